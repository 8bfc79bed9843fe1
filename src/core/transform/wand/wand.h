#pragma once
// Automatic tone mapping of a high-dynamic-range working image onto the range of a display, in one
// pass: a global curve compresses plane b, local contrast passes give the detail back and a chroma
// boost the colour.
//
// - Wand contrast: one global power law (the contrast engine) chosen from the largest b and the wished
//   display contrast, the largest b moved to 1, then local contrast at the stage radius and at 0.4 and
//   chroma × 1.1. Three forms differ in the average of the local contrast passes: separable, edge-aware
//   (sigma 3) and fast edge-aware.
// - Wand highlights: exposure to a mean of ln 0.18, a little black cut, then only the bright part of a
//   fast edge-aware base is compressed and the detail raised by 1.2.
// - Wand shl: a bleaching that lifts the darkest local average, then a base at the stage radius bent by a
//   two-sided curve about its mean (shadows and highlights separately), an exposure for the display's
//   brightness, two fast edge-aware local contrast passes and chroma × 1.05. Three forms differ in the
//   average that makes the base.
//
// The stage radius is 1 % of the shorter side, kept within 20 … 100. Every engine changes the image in
// place, reports progress through sub-ranges of its controller and frees its base planes before it
// returns, also when a cancellation or an out-of-memory failure passes to the caller (the image then
// keeps the steps already done). Pixels whose values would have no meaning on the curves (a base at or
// below 0 under a positive value, a degenerate base) are left as they are rather than made NaN.

#include "runtime/channel.h"

namespace qel {
class _task_controller;
}

namespace qel::image {
class _internal_image;
}

namespace qel::transformation {

/// Wand contrast with separable local contrast; contrast is the wished display contrast ratio (>= 175).
void wand_contrast(image::_internal_image& image, _task_controller& controller, float contrast);

/// Wand contrast with edge-aware local contrast (sigma 3).
void wand_contrast2(image::_internal_image& image, _task_controller& controller, float contrast);

/// Wand contrast with fast edge-aware local contrast (sigma 3, the given agreement threshold and step).
void wand_contrast3(
    image::_internal_image& image, _task_controller& controller, float contrast, float maskthreshold, float gridradius);

/// Wand highlights from the mean b `bavg`; at or below FLT_MIN the mean of b over the pixels above −30
/// is used instead (no shift when no pixel is above −30).
void wand_highlights(image::_internal_image& image, _task_controller& controller, float bavg);

/// Wand shl with a separable base; bmax is the display's largest brightness (> 0).
void wand_shl(image::_internal_image& image, _task_controller& controller, float contrast, float bmax);

/// Wand shl with an edge-aware base (sigma 3).
void wand_shl2(image::_internal_image& image, _task_controller& controller, float contrast, float bmax);

/// Wand shl with a fast edge-aware base (sigma 3, the given agreement threshold and step).
void wand_shl3(image::_internal_image& image, _task_controller& controller, float contrast, float bmax,
    float maskthreshold, float gridradius);

/// The first step of wand shl: the separable average A of b at radius (first half of the progress); then a
/// bleaching by −(min A / mean A) percent of the mean linear brightness (second half). Without a usable
/// percent (mean A of 0, or a ratio that is not finite) the image is left as it is.
void wand_shl_prepare(image::_internal_image& image, _task_controller& controller, float radius);

/// The rest of wand shl on a base (the image's size): when the base's mean is below 1 it only reports
/// progress 1; otherwise the two-sided curve (see _wand_shl_curve), the exposure for bmax, two local
/// contrast passes and the chroma boost. Throws _nvterror_bad_argument for a base of another size.
void wand_shl_core(image::_internal_image& image, _task_controller& controller, const _channel<float>& base,
    float contrast, float bmax);

/// The stage radius of an image: 0.01 × min(width, height), within 20 … 100.
float wand_stage_radius(int width, int height);

/// The two-sided curve of wand shl for a base with largest value wmax and mean mean (>= 1) and a display
/// contrast. It works on levels: a value v stands for v when v <= 1 and for e^(v − 1) above, and moves 1
/// to 1, the mean to the target T = A / 2 and wmax to A = 1 + ln(contrast / 64), shadows by the power
/// gamma_shadows = (T − 1) / (mean − 1), highlights by the slope gamma_highlights = (A − T) / (wmax − mean).
/// A side whose gamma has no positive finite value (mean exactly 1, a flat base) is left as it is.
struct _wand_shl_curve {
    float gamma_shadows;
    float gamma_highlights;
    float mean;
    float target;
    float cap;

    _wand_shl_curve(float wmax, float mean, float contrast);
    /// The new value of a pixel of value v over base w. Values below FLT_MIN, bases at or below 0 and NaN
    /// bases keep v.
    float operator()(float v, float w) const;
};

/// The exposure step of wand shl in stops: log2(bmax × 64 / contrast) − 1.
float wand_shl_exposure(float contrast, float bmax);

/// The compression slope of wand highlights for a base whose largest value is h: 3.5 / (√1.2 × q) with
/// q = (h + 3.5 ln 2) / ln 2 for h > 0 and 3.5 otherwise, kept within 1/3 … 1.
float wand_highlights_slope(float h);

} // namespace qel::transformation
