#pragma once
// Shadow and highlight: plane b is split into a base w (a local average) and a detail v − w; the
// base is bent by a two-sided linear curve and the detail scaled by lcntr_adj (d):
// v' = t(w) + d × (v − w).
//
// The first family bends the base about one pivot p (binvariant): t = p + shadow × (w − p) below
// the pivot, p + highlight × (w − p) at and above it. A side whose gain is neutral (|gain − 1| <=
// 0.001) keeps its pixels exactly, detail included.
//
// The second family has a shadow threshold s and a highlight threshold h (s <= h): below s,
// t = s + shadow × (w − s); above h, t = h + highlight × (w − h); between them t = w, so the middle
// band gets only the detail gain. A side whose gain is neutral keeps its pixels exactly.
//
// In both families nothing changes when both gains are neutral (the base is still made). Three forms
// of each differ in the average that makes the base: separable (shadow_highlight,
// shadow_highlight21), edge-aware (…2, …22) and fast edge-aware (…3, …23).
//
// With a weight plane ("mask", the image's size; null means the whole image) the base is blended,
// (1 − m) × b + m × average, and a pixel of weight m > 0 becomes m × v' + (1 − m) × v; a pixel whose
// weight is not above 0 (NaN included) keeps its bits. A mask of another size is refused
// (_nvterror_bad_argument) before anything changes.
//
// Progress: 0 to 0.5 the base, 0.5 to 1 the pixel pass (one step per row). Only plane b changes. A
// cancellation or out-of-memory failure passes to the caller with the base freed.

#include "runtime/channel.h"

namespace qel {
class _task_controller;
}

namespace qel::image {
class _internal_image;
}

namespace qel::transformation {

/// First family, separable base at radius (> 0).
void shadow_highlight(image::_internal_image& image, _task_controller& controller, float radius, float shadow,
    float highlight, float binvariant, float lcntr_adj, const _channel<float>* mask);

/// First family, edge-aware base at radius with range sigma (> 0).
void shadow_highlight2(image::_internal_image& image, _task_controller& controller, float radius, float shadow,
    float highlight, float binvariant, float lcntr_adj, const _channel<float>* mask, float sigma);

/// First family, fast edge-aware base at radius with range sigma, agreement threshold maskthreshold and
/// reduction step gridradius.
void shadow_highlight3(image::_internal_image& image, _task_controller& controller, float radius, float shadow,
    float highlight, float binvariant, float lcntr_adj, float maskthreshold, float gridradius,
    const _channel<float>* mask, float sigma);

/// Second family, separable base.
void shadow_highlight21(image::_internal_image& image, _task_controller& controller, float radius, float shadow,
    float highlight, float shadow_threshold, float highlight_threshold, float lcntr_adj, const _channel<float>* mask);

/// Second family, edge-aware base.
void shadow_highlight22(image::_internal_image& image, _task_controller& controller, float radius, float shadow,
    float highlight, float shadow_threshold, float highlight_threshold, float lcntr_adj, const _channel<float>* mask,
    float sigma);

/// Second family, fast edge-aware base.
void shadow_highlight23(image::_internal_image& image, _task_controller& controller, float radius, float shadow,
    float highlight, float shadow_threshold, float highlight_threshold, float lcntr_adj, float maskthreshold,
    float gridradius, const _channel<float>* mask, float sigma);

/// The first family's pixel pass on a given base (the image's size). Rows run in parallel, one controller
/// step each; with both gains neutral it only reports progress 1. Throws _nvterror_bad_argument for a base
/// or mask of another size, before anything changes.
void shadow_highlight_core(image::_internal_image& image, _task_controller& controller, const _channel<float>& base,
    float shadow, float highlight, float binvariant, float lcntr_adj, const _channel<float>* mask);

/// The second family's pixel pass on a given base; as shadow_highlight_core.
void shadow_highlight2_core(image::_internal_image& image, _task_controller& controller, const _channel<float>& base,
    float shadow, float highlight, float shadow_threshold, float highlight_threshold, float lcntr_adj,
    const _channel<float>* mask);

} // namespace qel::transformation
