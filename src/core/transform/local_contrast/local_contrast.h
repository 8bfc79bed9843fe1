#pragma once
// Local contrast: each pixel's distance from a local average of plane b (its "base") is
// multiplied by a gain, v' = w + gain × (v − w). Gain 1 keeps the image, gain 0 replaces b by its
// base, gains above 1 raise detail. Three forms differ only in the average that makes the base:
// the separable Gaussian average (local_contrast), the edge-aware 2-D average (local_contrast2)
// and the fast edge-aware average (local_contrast3).
//
// With a weight plane ("mask", the image's size; null means the whole image) a pixel of weight
// m > 0 moves to (1 − m) × v + m × (w + gain × (v − w)) on a base that is itself blended,
// (1 − m) × b + m × average; a pixel whose weight is not above 0 (NaN included) keeps its bits.
// A mask of another size is refused (_nvterror_bad_argument) before anything changes.
//
// Progress: 0 to 0.95 the base, 0.95 to 1 the pixel pass (one step per row). Only plane b
// changes. A cancellation or out-of-memory failure passes to the caller with the base freed; a
// cancellation during the pixel pass leaves some rows changed.

#include "runtime/channel.h"

namespace qel {
class _task_controller;
}

namespace qel::image {
class _internal_image;
}

namespace qel::transformation {

/// Local contrast on a base from the separable average at radius (>= 0). The threshold (0 to 60) is
/// accepted and has no effect on the result.
void local_contrast(image::_internal_image& image, _task_controller& controller, float radius, float gain,
    float threshold, const _channel<float>* mask);

/// Local contrast on a base from the edge-aware average at radius with range sigma (> 0).
void local_contrast2(image::_internal_image& image, _task_controller& controller, float radius, float gain,
    float threshold, const _channel<float>* mask, float sigma);

/// Local contrast on a base from the fast edge-aware average at radius with range sigma, the agreement
/// threshold maskthreshold (>= 0) and the reduction step gridradius (> 0).
void local_contrast3(image::_internal_image& image, _task_controller& controller, float radius, float gain,
    float threshold, float maskthreshold, float gridradius, const _channel<float>* mask, float sigma);

/// The fast edge-aware average of a log-brightness plane (radius, range sigma, agreement threshold
/// maskthreshold, reduction step gridradius), blended by the mask when one is given. The average itself
/// marks the pixels it must compute exactly with a negative value, so every pixel below 0 would take the
/// slow exact path; log brightness is below 0 in every dark area, so the plane is lifted to start at 0 for
/// the average and the result lowered again. The average moves with a constant added to the plane, so
/// only rounding differs. When the step does not reduce the plane (radius below twice gridradius) the
/// fast average is the edge-aware average itself, which is then called directly. Throws as the average.
_channel<float> fast_log_average(const _channel<float>& plane, _task_controller& controller, float radius, float sigma,
    float maskthreshold, float gridradius, const _channel<float>* mask);

/// The pixel pass on a given base (the image's size): v' = w + gain × (v − w), blended by the mask as
/// above. One controller step per row; rows run in parallel. Throws _nvterror_bad_argument for a base or
/// mask of another size, before anything changes.
void local_contrast_core(image::_internal_image& image, _task_controller& controller, const _channel<float>& base,
    float gain, float threshold, const _channel<float>* mask);

} // namespace qel::transformation
