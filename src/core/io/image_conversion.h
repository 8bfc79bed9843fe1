#pragma once
// The one-shot colour conversion the file layer applies between a decoded bitmap and the
// working image (loading a file, making a thumbnail).
//
// The converter itself belongs to the colour model (qel::cmss::convert) and is built over
// the colour management's transform chain; tests may put a stand-in in its place.

#include "runtime/config_params.h"
#include "runtime/generic_image.h"
#include "runtime/task_controller.h"

namespace qel::io {

/// Converts every pixel of `source` into `target`, an image of the same size in another
/// colour space or sample type (a bitmap into the working image or back), from the
/// source's colour space into the target's. `params` may carry "intent" and "rendering";
/// the file layer passes an empty set. Reports progress to `progress`, which may cancel.
/// A bitmap converted into the working image leaves its colour space in the target meta's
/// block "External Colorspace". Conversion errors pass through.
void convert_image(const image::_generic_image& source, image::_generic_image& target, _task_controller& progress,
    const _config_params& params);

/// The signature of a converter.
using _image_converter = void (*)(const image::_generic_image& source, image::_generic_image& target,
    _task_controller& progress, const _config_params& params);

/// True unless a test has put a stand-in in the built-in converter's place.
bool uses_builtin_image_converter();

/// Makes convert_image call `replacement` (null: the built-in converter) and returns the
/// converter used until now, or null when that was the built-in one. For tests only.
_image_converter exchange_image_converter_for_testing(_image_converter replacement);

} // namespace qel::io
