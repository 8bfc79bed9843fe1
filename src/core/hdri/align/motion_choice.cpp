#include "hdri/align/motion_choice.h"

#include "hdri/align/detail_pyramid.h"
#include "hdri/align/displacement_map.h"
#include "hdri/align/green_view.h"
#include "hdri/align/keypoint_estimate.h"
#include "hdri/align/motion_candidates.h"
#include "hdri/align/motion_figure.h"
#include "hdri/align/motion_fit.h"
#include "hdri/align/motion_judge.h"
#include "hdri/align/motion_refusal.h"
#include "hdri/keypoints.h"
#include "runtime/nvterror.h"

#include <cstdio>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace qel::hdri::align {

namespace {

// A part that moves on its own is told when it stands for at least this share of the frame and
// holds at least this many places. Its places depart from the camera's field by one motion in pairs
// at least, and a pair alone may still be two windows of a pattern matched a period off; a third
// moving with them makes it a part of the scene. A small subject seldom shows more: its plain and
// bright windows clip white or look alike in the brighter frames.
constexpr float k_told_moving_share = 0.02f;
constexpr int k_told_moving_places = 3;

std::string in_words(const _displacement_map& map)
{
    char text[240];
    std::snprintf(text, sizeof text,
        "places: %d measured (%d consistent), %d ambiguous, %d without detail, %d lost; the camera's part %.0f %% of "
        "the frame, moving on its own %.0f %% (%d places)",
        map.count(_place_kind::measured), map.consistent(), map.count(_place_kind::ambiguous),
        map.count(_place_kind::no_detail), map.count(_place_kind::lost), 100.0 * map.camera_share(),
        100.0 * map.moving_share(), map.moving_places());
    return text;
}

// The frame's keypoints: of its green channel, or of its green samples kept on their own.
std::vector<_keypoint> keypoints_of(const _green_view& frame, const _raster* raster, _task_controller& controller)
{
    if (raster)
        return find_keypoints(*raster, controller);
    _channel<float> green(frame.width, frame.height);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            green.row(y)[x] = frame(x, y);
    return find_channel_keypoints(green, controller);
}

// Measures the frame against the reference: its keypoints and their estimate, then the map.
// `short_of_memory` is set when the keypoints' estimate ran out of memory.
_measurement measure(const _green_view& reference, const _green_view& frame, const _raster* frame_raster,
    float saturation, bool& short_of_memory, _task_controller& controller)
{
    _measurement m;
    {
        _task_controller_scaled first(controller, 0.0, 0.4);
        {
            _task_controller_scaled stage(first, 0.0, 0.5);
            m.points = keypoints_of(frame, frame_raster, stage);
        }
        try {
            m.by_keypoints = keypoint_estimate(reference, frame, saturation, m.points, first);
        } catch (const _nvterror_cancelled&) {
            throw;
        } catch (const std::bad_alloc&) {
            short_of_memory = true;
        } catch (const std::exception&) {
            // No consistent motion within its reach: the other estimates follow.
        }
    }
    m.reference_levels = build_pyramid(reference, saturation);
    m.frame_levels = build_pyramid(frame, saturation);
    // A frame whose detail at the checking level is all flat cannot be matched.
    const std::size_t level = check_level(m.frame_levels);
    if (flat(m.frame_levels.detail[level]) || flat(m.reference_levels.detail[level]))
        return m;
    m.map = measure_displacements(reference, frame, m.reference_levels, m.frame_levels, saturation);
    controller.set_progress(0.5f);
    return m;
}

// The map's places grouped: whether the camera's group agrees on a motion over enough of the frame
// (when not, the share of the frame that is clipped goes into `out` for the reason), and the part
// moving on its own, told when it is large enough to see.
bool grouped(const _displacement_map& map, const _green_view& frame, float saturation, _frame_alignment& out)
{
    if (!agreed(map)) {
        out.clipped_share = clipped_share(frame, saturation);
        return false;
    }
    if (map.moving_places() >= k_told_moving_places && map.moving_share() >= k_told_moving_share)
        out.moving_share = map.moving_share();
    return true;
}

// What the frame is merged with, and what is told of it: the aligner of the motion chosen (the
// identity when the frame is left in place), how well it matches, and how far apart its details
// stay.
void tell(_frame_alignment& out, const _measurement& m, const _plane_motion& motion, bool in_place, int w, int h)
{
    out.left_in_place = in_place;
    out.aligner = in_place ? create_identity_alignment() : undoing(motion, w, h);
    out.score = match_score(m.reference_levels, m.frame_levels, *undoing(motion, w, h));
    out.residue = residue_of(*m.map, motion);
}

// Aligns one frame: measure → group → candidates → judge → choose → tell.
_frame_alignment align_on(const _green_view& reference, const _green_view& frame, const _raster* frame_raster,
    float saturation, _task_controller& controller)
{
    _frame_alignment out;
    const auto give_up = [&](_alignment_failure why) {
        out.aligner = create_identity_alignment();
        out.failure = why;
        return std::move(out);
    };
    if (!can_find_keypoints(frame.width, frame.height))
        return give_up(_alignment_failure::too_small);

    bool short_of_memory = false;
    const auto refused = [&](const _displacement_map& map, float clipped) {
        return give_up(short_of_memory ? _alignment_failure::out_of_memory : refusal(map, clipped));
    };
    try {
        const _measurement m = measure(reference, frame, frame_raster, saturation, short_of_memory, controller);
        if (!m.map)
            return give_up(_alignment_failure::no_detail);
        out.judgement = in_words(*m.map);
        if (!grouped(*m.map, frame, saturation, out))
            return refused(*m.map, out.clipped_share);
        const _judge judged(*m.map);
        std::vector<_candidate> motions
            = candidates(reference, frame, saturation, m, judged, short_of_memory, controller);
        judge(motions, judged);
        const std::size_t chosen = choose(motions, judged);
        out.judgement += "; " + in_words(motions, chosen, judged.tie());
        if (chosen == motions.size())
            return refused(*m.map, 0.0f);
        tell(out, m, motions[chosen].motion, chosen == 0, frame.width, frame.height);
    } catch (const _nvterror_cancelled&) {
        throw;
    } catch (const std::bad_alloc&) {
        return give_up(_alignment_failure::out_of_memory);
    } catch (const std::exception& e) {
        // Whatever else stops the estimation leaves the frame as it is and the merge goes on; the
        // reason says so rather than blaming the frame's content, and the log keeps the error.
        out.judgement += std::string(out.judgement.empty() ? "" : "; ") + "stopped by an error: " + e.what();
        return give_up(_alignment_failure::stopped);
    }
    controller.set_progress(1.0f);
    return out;
}

} // namespace

} // namespace qel::hdri::align

namespace qel::hdri {

_frame_alignment align_frame(
    const _raster& reference, const _raster& frame, float saturation, _task_controller& controller)
{
    align::check_pair(reference, frame);
    return align::align_on(align::_green_view(reference), align::_green_view(frame), &frame, saturation, controller);
}

_frame_alignment align_frame(const _channel<float>& reference_green, const _channel<float>& frame_green,
    float saturation, _task_controller& controller)
{
    QEL_ASSERT(reference_green.width() == frame_green.width());
    QEL_ASSERT(reference_green.height() == frame_green.height());
    return align::align_on(
        align::_green_view(reference_green), align::_green_view(frame_green), nullptr, saturation, controller);
}

} // namespace qel::hdri
