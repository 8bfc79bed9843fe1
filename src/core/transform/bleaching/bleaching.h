#pragma once
// Brightness engines that work on linear brightness: the image is converted from
// qoz (b, e, f) into the linear DEF coordinates, its D plane is changed (add,
// multiply or set) and the planes are converted back. Hue never changes, and
// lowering D never pushes a colour beyond the spectral locus of its hue.
//
// Every engine takes the working image, which it changes in place and which the
// caller gives to the run alone (no lock is taken), a controller for progress and
// cancellation, and an optional mask: a plane of the image's size whose weights
// say how much of the change each pixel gets (null: the full change everywhere).
// A mask of another size is refused (_nvterror_bad_argument) before anything changes.
//
// Progress of one bleaching run: 0 to 0.33 the conversion to DEF, 0.33 to 0.67 the
// row loop, 0.67 to 1 the conversion back. The run works on planes of its own that
// replace the image's planes only at the end, so a run that fails or is cancelled at
// any stage leaves the image untouched; the failure reaches the caller by kind. Every
// pixel passes through DEF and back, so pixels the mask keeps may still move by
// rounding.

#include "runtime/channel.h"
#include "runtime/threads.h"

namespace qel {
class _task_controller;
class _task_step_counter;
} // namespace qel

namespace qel::image {
class _internal_image;
}

namespace qel::transformation {

/// Adds v to the linear brightness D of every pixel (v × m with a mask weight m). A negative
/// amount lowers D no further than the value at which the pixel's chroma reaches the locus radius
/// of its hue; a grey pixel (E² + F² below 1e-40) stops at 0 and gets E = F = 0.
void bleach_add(image::_internal_image& image, _task_controller& controller, float v, const _channel<float>* mask);

/// Multiplies D by factor; with a mask D × ((factor − 1) × m + 1).
void bleach_multiply(
    image::_internal_image& image, _task_controller& controller, float factor, const _channel<float>* mask);

/// Sets D to v wherever the mask weight is not 0 (NaN included), everywhere without a mask.
void bleach_set(image::_internal_image& image, _task_controller& controller, float v, const _channel<float>* mask);

/// Multiplies D by 2^p: p <= -126 sets D to 0, p >= 128 sets it to FLT_MAX (both under the set
/// rule of the mask), |p| <= 1.72e-7 changes nothing (no conversion, no progress); other p,
/// NaN included, go to bleach_multiply.
void bleach_relative(image::_internal_image& image, _task_controller& controller, float p, const _channel<float>* mask);

/// Adds percent / 100 of the mean linear brightness to D, as bleach_add. The mean is taken over the
/// pixels whose linear brightness exceeds FLT_MIN (with a mask, over those whose weight is above 0) and
/// reports 0 to 0.3; the bleaching run reports 0.3 to 1. When no pixel counts, or the mean is e^-20 or
/// less, the image is left as it is after the mean.
void bleach_average(
    image::_internal_image& image, _task_controller& controller, float percent, const _channel<float>* mask);

/// Adds ev × ln 2 to the log brightness b of every pixel (times the weight with a mask, weights not
/// clamped), which scales linear brightness by 2^ev. Without a mask the image's "NVT::bnoise" tag
/// moves by the same amount first; with a mask it stays. Runs on the calling thread, one progress step
/// per row; a stop part-way leaves the rows before it shifted.
void apply_exposure(image::_internal_image& image, _task_controller& controller, float ev, const _channel<float>* mask);

/// The reduction that measures the mean linear brightness of an image: over the rows it is given,
/// counts the pixels whose e^b exceeds FLT_MIN (with a mask, only pixels with weight above 0) and sums
/// their e^b in double precision. One counter step per row.
class _mean_calculator {
public:
    /// Image, counter and mask are borrowed; count and sum start at 0.
    _mean_calculator(const image::_internal_image& image, _task_step_counter& counter, const _channel<float>* mask);
    /// A body for a split-off range: same image, counter and mask, empty totals.
    _mean_calculator(_mean_calculator& other, threads::split);

    /// Adds the rows [y0, y1).
    void operator()(int y0, int y1);
    /// Adds the totals of another body.
    void join(const _mean_calculator& other);

    /// The image's height: the rows a whole run covers.
    int rows() const;
    int count() const { return count_; }
    double sum() const { return sum_; }

private:
    const image::_internal_image* image_;
    _task_step_counter* counter_;
    const _channel<float>* mask_;
    int count_ = 0;
    double sum_ = 0.0;
};

/// Runs the calculator over all rows of its image as a parallel reduction (grain 1; on the calling
/// thread alone when threading is off); the totals end up in `calculator`.
void run_mean_calculator(_mean_calculator& calculator);

} // namespace qel::transformation
