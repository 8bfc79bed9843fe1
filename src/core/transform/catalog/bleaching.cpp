/*
 * Turns the parameters of the brightness entries into calls of the bleaching and exposure engines.
 * Each describe publishes names and defaults through the same constants that the matching apply
 * reads back, so the two stay in step. An apply scales, checks or tests its value where the entry
 * needs it, then reads the mask and lets the engine change the image in place.
 */
#include "transform/catalog/bleaching.h"

#include "runtime/config_node.h"
#include "runtime/config_params.h"
#include "transform/bleaching/bleaching.h"
#include "transform/catalog/catalog_detail.h"
#include "transform/mask.h"

#include <cmath>

namespace qel::transformation {

using catalog_detail::k_epsilon;
using catalog_detail::refuse;
using catalog_detail::translate;

namespace {

// One name with a different unit in each entry that uses it: a scaled amount, a percentage or a
// power of two.
constexpr char k_white[] = "white";
constexpr char k_ev[] = "EV";
constexpr float k_white_default = 0.f;
constexpr float k_ev_default = 0.f;
// The linear brightness of the device white: "white" of bleaching-absolute counts in its units.
constexpr float k_device_white = 1.416372f;
constexpr float k_percent_limit = 100.f;

} // namespace

_config_node _bleaching_absolute::describe() const
{
    _config_node node("bleaching-absolute", translate("Bleaching - add white to each color's D coordinate"));
    node.add_float_parameter(k_white, translate("value of white (D65) addition to each color"), k_white_default);
    return node;
}

void _bleaching_absolute::apply(
    image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    // A white of 1.416372 gives x = 1, so D rises by 1; a negative white lowers D.
    const float x = parameters.get_float_or(k_white, k_white_default) / k_device_white;
    // The test is on the scaled amount, and returning here skips the mask as well as the
    // conversion to DEF and back, which could move pixels by rounding.
    if (std::abs(x) <= k_epsilon)
        return;
    bleach_add(image, controller, x, read_mask(parameters, image));
}

_config_node _bleaching_baverage::describe() const
{
    _config_node node("bleaching-baverage", translate("Bleaching transformation"));
    node.add_float_parameter(
        k_white, translate("addition in percent of average image brightness (-100..100)"), k_white_default);
    return node;
}

void _bleaching_baverage::apply(
    image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    const float white = parameters.get_float_or(k_white, k_white_default);
    // Written as a negated <= so that NaN, for which every comparison is false, is refused too;
    // exactly -100 and 100 pass.
    if (!(std::abs(white) <= k_percent_limit))
        refuse(QEL_FILE, __LINE__, "bleaching-baverage white should be in range [-100,+100]");
    if (std::abs(white) <= k_epsilon)
        return;
    // The engine takes percent, not a fraction: white = 50 with a mean of 0.2 adds 0.1 to D.
    bleach_average(image, controller, white, read_mask(parameters, image));
}

_config_node _bleaching_relative::describe() const
{
    _config_node node("bleaching-relative", translate("Bleaching transformation"));
    node.add_float_parameter(k_white,
        translate("smthng like exposure compensation - DEF D channel multiplier in LOG2 scale"), k_white_default);
    return node;
}

void _bleaching_relative::apply(
    image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    const float white = parameters.get_float_or(k_white, k_white_default);
    // No identity test is needed here, since the engine itself does nothing for a power near 0. A
    // white of 1 doubles D and -1 halves it.
    bleach_relative(image, controller, white, read_mask(parameters, image));
}

_config_node _brightness::describe() const
{
    _config_node node("brightness", translate("Brightness transformation, a software exposure compensation"));
    node.add_float_parameter(k_ev, translate("Exposure compensation in EV"), k_ev_default);
    return node;
}

void _brightness::apply(
    image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    const float ev = parameters.get_float_or(k_ev, k_ev_default);
    // An ev of 0 also goes to the engine, which still reports its progress row by row; ev = 1 adds
    // ln 2, about 0.693, to b.
    apply_exposure(image, controller, ev, read_mask(parameters, image));
}

} // namespace qel::transformation
