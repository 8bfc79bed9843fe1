#pragma once
// Toning: pulls the chroma planes e and f of a working image toward one tone, and the
// dark-noise reduction built on it, which takes the colour out of the darkest pixels.

#include "runtime/channel.h"

namespace qel {
class _task_controller;
}

namespace qel::image {
class _internal_image;
}

namespace qel::transformation {

/// Sets every pixel's chroma to the tone (e, f); with a mask weight m a pixel gets
/// (1 − m) × its own chroma + m × the tone (weights not clamped). Plane b stays. Progress: one report
/// of 1 without a mask, one step per row with one. A mask of another size is refused
/// (_nvterror_bad_argument) before anything changes; a cancellation leaves the rows done so far changed.
void toning(image::_internal_image& image, _task_controller& controller, float e, float f, const _channel<float>* mask);

/// Takes the colour out of dark pixels: with B the linear brightness e^b, a pixel keeps the share
/// B / threshold of its chroma where B is below threshold (a linear brightness above 0) and all of it
/// from there on; plane b stays. Progress: 0 to 0.3 the linear brightness, 0.3 to 0.9 the weights (one
/// report per 262144 pixels), 0.9 to 1 the toning. A cancellation before the toning leaves the image
/// unchanged; std::bad_alloc for the two scratch planes comes before any change.
void nr_dark(image::_internal_image& image, _task_controller& controller, float threshold);

} // namespace qel::transformation
