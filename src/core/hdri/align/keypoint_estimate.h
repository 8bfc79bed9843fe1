#pragma once
// The motion of a frame from its keypoints: each keypoint is matched among the most textured
// positions of the reference within ±100 pixels (an exhaustive ±32 pixel search takes their
// place when they leave no consistent motion), the outliers are removed and the rigid motion is
// fitted to the rest. Matching compares 33 × 33 windows of the green samples, each divided by
// its mean.

#include "hdri/align/green_view.h"
#include "hdri/align/motion_fit.h"
#include "hdri/keypoints.h"
#include "runtime/task_controller.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace qel::hdri {

/// Normalised mean absolute difference of the 33 × 33 green windows around (x, y) in the
/// frame and (x + dx, y + dy) in the reference, over the pixel pairs inside both images,
/// with values clamped to `saturation`. The largest finite float when no pair takes part;
/// not a number when a window mean is 0.
float window_distance(const _raster& frame, const _raster& reference, float saturation, int x, int y, int dx, int dy);

/// The best displacement of keypoint (x, y) among (0, 0) and the 201 most textured
/// positions of the reference within ±100 pixels.
_movement find_poi_shift(const _raster& frame, const _raster& reference, float saturation, int x, int y);

/// Estimates the rigid motion of `frame` against `reference` (same size, float RGB, both in
/// memory) from at most 40 keypoints of the frame and returns the aligner that undoes it.
/// Green values above `saturation` are clamped to it before matching. Each keypoint is first
/// matched among the most textured positions within ±100 pixels; when those matches leave
/// no consistent motion, an exhaustive search within ±32 pixels takes their place. A frame
/// without keypoints gives the zero motion. Throws _nvterror_runtime "Keypoints list
/// optimization error." when fewer than three consistent matches remain, the keypoint
/// finder's _nvterror_logic for images below 636 pixels either way, _nvterror_logic for
/// frames of different sizes, std::bad_alloc, and a cancellation of `controller` (also from
/// the worker threads, as _nvterror_cancelled). The merge replaces a failed estimate by the
/// identity aligner (but lets a cancellation pass).
std::unique_ptr<_align_images_plane_motion> estimate_plane_motion(
    const _raster& reference, const _raster& frame, float saturation, _task_controller& controller);

} // namespace qel::hdri

namespace qel::hdri::align {

/// Half the side of the square matching window (33 × 33 pixels).
inline constexpr int k_window_radius = 16;
/// The candidate search covers ±100 pixels.
inline constexpr int k_search_radius = 100;
/// The exhaustive fallback covers ±32 pixels.
inline constexpr int k_brute_force_radius = 32;
/// How far around the position a fitted motion predicts a keypoint is matched afresh.
inline constexpr int k_second_pass_radius = 2;

/// A fitted motion with the agreeing matches it was fitted to.
struct _estimate {
    _plane_motion motion;
    std::vector<_movement> kept;
    /// How far the search that found the matches reached each way; 0 when it had no bound.
    int reach = 0;
};

/// window_distance on green views.
float window_distance(
    const _green_view& frame, const _green_view& reference, float saturation, int x, int y, int dx, int dy);

/// find_poi_shift on green views.
_movement find_poi_shift(const _green_view& frame, const _green_view& reference, float saturation, int x, int y);

/// The estimate from the keypoints `points` of the frame, reported on [0.5, 1] of `controller`
/// (the keypoint search has reported on [0, 0.5]). Throws "Keypoints list optimization error."
/// when the exhaustive search leaves fewer than three consistent matches.
_estimate keypoint_estimate(const _green_view& reference, const _green_view& frame, float saturation,
    const std::vector<_keypoint>& points, _task_controller& controller);

/// Where a motion puts a keypoint, as a whole-pixel displacement.
using _prediction = std::function<std::pair<int, int>(int, int)>;

/// For each keypoint, the displacement of lowest window cost within ±radius of the predicted
/// one, where the whole window stays inside the reference; keypoints without such a
/// displacement are left out.
std::vector<_movement> matches_near(const _green_view& frame, const _green_view& reference, float saturation,
    const std::vector<_keypoint>& points, const _prediction& predict, int radius);

} // namespace qel::hdri::align
