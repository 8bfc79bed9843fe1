#pragma once
// The motions a frame may be laid by: "in place", the keypoints' estimate, the shift and turn
// nearest the map, the search coarse to fine, the shift and turn nearest the camera's field and the
// fits over the middle of the frame, each made only while the judge finds none before it that holds.

#include "hdri/align/detail_pyramid.h"
#include "hdri/align/displacement_map.h"
#include "hdri/align/green_view.h"
#include "hdri/align/keypoint_estimate.h"
#include "hdri/align/motion_judge.h"
#include "hdri/keypoints.h"
#include "runtime/task_controller.h"

#include <optional>
#include <vector>

namespace qel::hdri::align {

/// What the measurement of a frame gives: its keypoints and the keypoints' estimate (none when they
/// agree on no motion within their reach), the reduced copies of both images, and the displacement
/// map (none when either image shows no detail at the checking level).
struct _measurement {
    std::vector<_keypoint> points;
    std::optional<_estimate> by_keypoints;
    _detail_pyramid reference_levels;
    _detail_pyramid frame_levels;
    std::optional<_displacement_map> map;
};

/// The candidates, in this order: "in place" and the keypoints' estimate; when neither holds, the
/// shift and turn nearest the map; the search coarse to fine when no motion holds yet and the
/// keypoints lay the frame less closely than that shift and turn, or whenever their matches lie at
/// the edge of their reach; when neither of the first two held, the shift and turn nearest the
/// camera's field; and while no motion holds, the fits over the middle of the frame (whether a later
/// one is needed follows from how `judged` judges those before it).
std::vector<_candidate> candidates(const _green_view& reference, const _green_view& frame, float saturation,
    const _measurement& m, const _judge& judged, bool& short_of_memory, _task_controller& controller);

} // namespace qel::hdri::align
