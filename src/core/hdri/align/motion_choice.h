#pragma once
// The aligner of one bracket frame. The camera's part of the frame is the group of places of the
// displacement map that agree on one field and stand for the largest part of the frame; places that
// move otherwise are a part of the scene moving on its own, told as such and left to the ghost
// reduction. The estimates (from the keypoints, coarse to fine and the shift and turn nearest the
// camera's places, each refined on the frame's windows, and the shift and turn nearest the camera's
// field as it is) and "in place" are judged by the root mean square of the distances the frame's
// details stay apart under each, as the camera's field (fitted over the whole frame) tells them
// evenly over its middle half, where the subject mostly is (over the whole frame when the camera's
// places stand for less than half of it or a part of it moves on its own, since the frame is then
// laid by the scene around that part). Of the candidates judged within what the places' precision
// tells of the smallest (twice the standard error of the camera's places about its field, a tenth
// of a pixel at least), the first by rank wins: "in place", then the shift and turn nearest the
// camera's field. What the user is told under the winner is read where the camera's part of the
// frame is known (residue_of).
//
// The steps of align_frame are measure → group → candidates → judge → choose → tell; the judge and
// the choice are in motion_judge.h, the candidates in motion_candidates.h, the figure told in
// motion_figure.h and the reason of a refusal in motion_refusal.h.

#include "hdri/align/aligners.h"
#include "runtime/channel.h"
#include "runtime/task_controller.h"

#include <cmath>
#include <memory>
#include <string>

namespace qel::hdri {

/// Why a frame was left without alignment.
enum class _alignment_failure {
    none, ///< aligned, or left in place by choice
    too_small, ///< below the size the keypoint finder needs (636 pixels each way)
    no_detail, ///< the frame (or the reference) shows no detail to match
    clipped, ///< too much of the frame is clipped to show the detail to match
    no_match, ///< the frame's details look alike at many places (a pattern that repeats)
    not_found, ///< too few of the frame's details were found in the reference at all
    moves_apart, ///< no motion is agreed on by enough of the frame: its parts move differently
    out_of_memory, ///< the estimation ran out of memory
    stopped, ///< an unforeseen error stopped the estimation (the judgement says which)
};

/// Details that stay further apart than this many pixels after the alignment are worth telling the
/// user about: at 1:1 they show as doubled edges.
inline constexpr float k_visible_apart = 1.0f;

/// How far apart, in pixels, the details of a frame stay from the reference's under the motion it
/// is merged with: the largest and the typical (median) distance near the edges (outside the
/// middle half of the width and of the height) and in the middle half; 0 where no place there
/// could be measured.
struct _alignment_residue {
    float edges = 0.0f;
    float edges_typical = 0.0f;
    float middle = 0.0f;
    float middle_typical = 0.0f;

    /// The most the frame's details stay apart: the larger of edges and middle.
    float largest() const { return std::fmax(edges, middle); }
};

/// The aligner chosen for one frame and, when it is the identity against the caller's wish,
/// why.
struct _frame_alignment {
    std::unique_ptr<_align_images> aligner; ///< never null
    _alignment_failure failure = _alignment_failure::none;
    /// No shift and turn lines the frame's details up with the reference better than leaving it
    /// as it is: it is merged where it is (the identity aligner), by choice.
    bool left_in_place = false;
    /// The correlation (−1 … 1) of the aligned frame's detail with the reference's on reduced
    /// copies; not a number when it was not checked. For the log only.
    float score = NAN;
    /// How far apart the frame's details stay (when failure is none).
    _alignment_residue residue;
    /// The share of the frame (0 … 1) that moves otherwise than the camera: a subject moving on
    /// its own, left to the ghost reduction; 0 when no such part was found.
    float moving_share = 0.0f;
    /// The share of the frame that is clipped (for the reason of a frame left unaligned).
    float clipped_share = 0.0f;
    /// The motions judged and their distances, and the map's places, in words for the log.
    std::string judgement;
};

/// The aligner of `frame` against `reference` (same size, float RGB, both in memory), green values
/// above `saturation` clamped to it. A frame is left unaligned (failure) only when it is too
/// small, either image shows no detail, no motion is agreed on by at least 8 places standing for
/// 15 % of the frame (the reason tells why: too little detail, too much of it clipped, a
/// repeated pattern, parts that move differently), or memory runs out; otherwise the winner of the judgement is
/// taken, "in place" included. Nothing the estimation throws leaves this call except a
/// cancellation of `controller`.
_frame_alignment align_frame(
    const _raster& reference, const _raster& frame, float saturation, _task_controller& controller);

/// As above, for the green samples of the reference and of the frame kept on their own (same size).
_frame_alignment align_frame(const _channel<float>& reference_green, const _channel<float>& frame_green,
    float saturation, _task_controller& controller);

} // namespace qel::hdri
