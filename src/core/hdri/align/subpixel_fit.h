#pragma once
// Motions refined to a fraction of a pixel: windows of the frame laid onto the reference where a
// motion puts them, and Gauss-Newton steps on the differences of their green samples (each side
// divided by its mean, the nearly saturated pixels left out) for the translation and the turn, or
// for the translation of one window alone. Also the matching afresh of an estimate's keypoints
// around where it puts them, until its fit settles.

#include "hdri/align/keypoint_estimate.h"

#include <optional>
#include <vector>

namespace qel::hdri::align {

/// Half the side of a refinement window (33 × 33 pixels).
inline constexpr int k_fit_radius = 16;
/// Pixels at or above this share of the saturation level take no part in the windows: where the
/// brighter frame clips, the curve that maps it into the base's scale moves the edge of the
/// clipped area with the smallest error in its slope, which would read as a shift.
inline constexpr float k_unsaturated = 0.95f;
/// How far the refinement may take a motion from where it started (pixels at a corner) before it
/// counts as lost.
inline constexpr float k_refinement_reach = 2.0f;

/// The smaller eigenvalue of the 2 × 2 symmetric matrix (a b / b c).
double weaker(double a, double b, double c);

/// The motion refined to a fraction of a pixel: Gauss-Newton steps that lay the windows around
/// `places` onto the reference. Windows that match far worse than the others (a moving object,
/// say) are left out after the first steps. Nothing when fewer than three windows take part or
/// the steps run more than `reach` (pixels at a corner) from where they started.
std::optional<_plane_motion> refined_to_subpixel(const _green_view& reference, const _green_view& frame,
    float saturation, const std::vector<_keypoint>& places, const _plane_motion& start,
    float reach = k_refinement_reach);

/// Where, to a fraction of a pixel, the centre of the window around frame point (x0, y0) lies in
/// the reference: Gauss-Newton steps for its translation and its turn about its centre (a frame
/// turned as a whole turns each window too, which a translation alone would follow only at the
/// centre of its detail), from (x0 + ox, y0 + oy). The offset found, or nothing when the window
/// lacks the detail to tell in its weaker direction, leaves either image, or runs further than
/// `reach` from where it started.
struct _offset {
    float x = 0.0f;
    float y = 0.0f;
};
std::optional<_offset> refined_offset(const _green_view& reference, const _green_view& frame, float saturation, int x0,
    int y0, float ox, float oy, float reach);

/// The estimate matched afresh around where it puts the keypoints, a few rounds, until its fit
/// moves no corner of the frame by more than a pixel (as it is when too few keypoints agree).
_estimate rematched_until_settled(const _green_view& reference, const _green_view& frame, float saturation,
    const std::vector<_keypoint>& points, _estimate e);

/// Whether an agreeing match lies so near the edge of the search that found it that the true
/// move may lie beyond.
bool at_edge_of_reach(const _estimate& e);

} // namespace qel::hdri::align
