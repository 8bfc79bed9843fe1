#pragma once
// The engines behind the white, gray and black pipettes: the picked colour's brightness
// is brought to its target by a gain in log brightness, or a veil of linear brightness is
// taken away.

#include "runtime/channel.h"

namespace qel {
class _task_controller;
}

namespace qel::image {
class _internal_image;
}

namespace qel::transformation {

/// Multiplies linear brightness by ratio (> 0): the exposure engine with ln(ratio) / ln 2 stops, so plane
/// b rises by ln(ratio), times the weight where a mask is given. Errors and progress as apply_exposure.
void pipette_gain(
    image::_internal_image& image, _task_controller& controller, float ratio, const _channel<float>* mask);

/// Removes a veil: lowers every pixel's linear brightness by amount (times the mask weight) through
/// bleach_add with −amount, which keeps each pixel within the locus of its hue. Errors and progress as
/// bleach_add.
void pipette_black(
    image::_internal_image& image, _task_controller& controller, float amount, const _channel<float>* mask);

} // namespace qel::transformation
