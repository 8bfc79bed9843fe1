#pragma once
// The motion of a frame also when it lies far beyond the keypoints' reach: the translation is
// first found on reduced copies of both images (up to 40 % of the width and of the height)
// together with the turn about the centre (±5° in quarter degrees), then every keypoint of the
// frame is matched at full size within ±20 pixels of where they put it, and the rigid motion is
// fitted to the consistent matches (and refined once more around where that fit puts each
// keypoint).

#include "hdri/align/detail_pyramid.h"
#include "hdri/align/keypoint_estimate.h"
#include "runtime/task_controller.h"

#include <vector>

namespace qel::hdri::align {

/// The share of the width and of the height that the coarse translation searches each way.
inline constexpr double k_coarse_reach = 0.4;
/// The largest turn, in degrees, that any estimate gives.
inline constexpr float k_largest_turn_degrees = 5.0f;

/// The coarse-to-fine estimate, reported on `controller`. Throws "Keypoints list optimization
/// error." when fewer than three consistent matches remain (also when there is no keypoint or
/// the reduced copies show nothing to match), std::bad_alloc and a cancellation.
_estimate estimate_large(const _green_view& reference, const _green_view& frame,
    const _detail_pyramid& reference_levels, const _detail_pyramid& frame_levels, float saturation,
    const std::vector<_keypoint>& points, _task_controller& controller);

} // namespace qel::hdri::align
