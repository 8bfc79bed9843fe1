/*
 * Forwards conversions to cmss::convert unless a replacement is held in an atomic pointer that the
 * three public functions share; null there stands for the built-in converter.
 */
#include "io/image_conversion.h"

#include "cmss/converter.h"

#include <atomic>

namespace qel::io {

namespace {

void builtin_converter(const image::_generic_image& source, image::_generic_image& target, _task_controller& progress,
    const _config_params& params)
{
    cmss::convert(source, target, progress, params);
}

std::atomic<_image_converter> g_test_converter { nullptr };

} // namespace

void convert_image(const image::_generic_image& source, image::_generic_image& target, _task_controller& progress,
    const _config_params& params)
{
    // Loaded once, so the null test and the call see the same pointer even if another thread
    // exchanges it in between.
    const _image_converter replacement = g_test_converter.load();
    (replacement ? replacement : builtin_converter)(source, target, progress, params);
}

bool uses_builtin_image_converter()
{
    return g_test_converter.load() == nullptr;
}

_image_converter exchange_image_converter_for_testing(_image_converter replacement)
{
    return g_test_converter.exchange(replacement);
}

} // namespace qel::io
