#pragma once
// Reduced copies of a frame's green samples for matching at coarse scales: level 0 is reduced by
// 4, each further level by 2 more, down to a shorter side of at most 48 samples. Each level also
// keeps its detail: the samples minus the mean of their 5 × 5 surroundings, which leaves out the
// large areas (sky, walls) that look alike at many shifts.

#include "hdri/align/aligners.h"
#include "hdri/align/correlation.h"
#include "hdri/align/green_view.h"
#include "runtime/channel.h"

#include <cstddef>
#include <vector>

namespace qel::hdri::align {

struct _detail_pyramid {
    std::vector<_channel<float>> plain;
    std::vector<_channel<float>> detail;
    /// How many full-size pixels one sample of each level spans each way.
    std::vector<int> factor;
};

/// The levels of the green samples, clamped to `saturation`.
_detail_pyramid build_pyramid(const _green_view& image, float saturation);

/// The first level whose shorter side is at most `side` samples (the last level otherwise).
std::size_t level_for(const _detail_pyramid& p, int side);

/// The level that the match check uses: at most 256 samples on the shorter side.
std::size_t check_level(const _detail_pyramid& p);

/// Correlation of the frame's detail at (x, y) with the reference's at (x + dx, y + dy), over
/// their overlap (not a number under a fifth of the plane; samples of the frame that are not a
/// number take no part).
float shifted_correlation(const _channel<float>& reference, const _channel<float>& frame, int dx, int dy);

/// Whether the plane shows no detail at all (its correlation with itself is not a number).
bool flat(const _channel<float>& detail);

/// The plane turned by `degrees` about its centre, in the sense of the motion model (a frame
/// point p shows the reference point R·(p − centre) + centre): sample q of the result is the
/// plane at R⁻¹·(q − centre) + centre, bilinear, and not a number where that lies outside.
_channel<float> turned_plane(const _channel<float>& plane, float degrees);

/// The correlation of the reference's detail at `level` with the frame's brought into the
/// reference geometry by `aligner`, where they overlap.
float match_score_at(const _detail_pyramid& reference, const _detail_pyramid& frame, std::size_t level,
    const _align_images_plane_motion& aligner);

/// How well the frame, brought into the reference geometry by `aligner`, matches the reference:
/// the correlation (−1 … 1) of their detail at the check level. Not a number when either shows
/// no detail there or the overlap is under a fifth of the reference.
float match_score(
    const _detail_pyramid& reference, const _detail_pyramid& frame, const _align_images_plane_motion& aligner);

} // namespace qel::hdri::align
