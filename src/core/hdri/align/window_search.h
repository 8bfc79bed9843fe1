#pragma once
// The search for a frame's window in the reference: the correlations of the window over an area of
// displacements (a surface), its local maxima, and what they tell of the match: whether a second
// match nearly as good lies apart from the best (a repeated pattern), and whether the best one is
// sharp in every direction (not a window along an edge).

#include "hdri/align/green_view.h"
#include "runtime/channel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <vector>

namespace qel::hdri::align {

// Half the side of the window compared at every reduced level (13 × 13 samples).
inline constexpr int k_level_radius = 6;
// How far, as a share of the best correlation, the correlation must dip between two matches for
// them to count as two.
inline constexpr float k_dip = 0.2f;

/// Correlation of the frame's window of `radius` around (cx, cy) with the reference's around
/// (cx + dx, cy + dy), over the pairs inside both planes: not a number when fewer than half the
/// window's pairs are inside or either side is flat.
float window_correlation(
    const _channel<float>& frame, const _channel<float>& reference, int cx, int cy, int dx, int dy, int radius);

/// Whether the correlation dips between two matches a and b (anything with a displacement dx, dy
/// and its correlation, score) by at least `dip` below the lower of them: two matches, not one
/// ridge seen twice (an edge, which looks alike all along itself). correlation_at(dx, dy) gives the
/// correlation at the whole displacements nearest the straight line between them: at every step
/// of the longer side or, when they lie more than `most_steps` apart, at the `most_steps` − 1
/// evenly spread between them; a value that is not a number is passed over.
template <class Match, class CorrelationAt>
bool dips_between(const Match& a, const Match& b, float dip, int most_steps, CorrelationAt correlation_at)
{
    const int steps = std::min(std::max(std::abs(b.dx - a.dx), std::abs(b.dy - a.dy)), most_steps);
    float lowest = std::min(a.score, b.score);
    for (int t = 1; t < steps; ++t) {
        const int dx = a.dx + static_cast<int>(std::lround(static_cast<double>(b.dx - a.dx) * t / steps));
        const int dy = a.dy + static_cast<int>(std::lround(static_cast<double>(b.dy - a.dy) * t / steps));
        const float v = correlation_at(dx, dy);
        if (!std::isnan(v))
            lowest = std::min(lowest, v);
    }
    return lowest <= std::min(a.score, b.score) - dip;
}

/// The correlations of a search area at one level: displacements (dx, dy) with |dx − cx| ≤ rx and
/// |dy − cy| ≤ ry.
struct _surface {
    int cx = 0;
    int cy = 0;
    int rx = 0;
    int ry = 0;
    std::vector<float> scores;

    int columns() const { return 2 * rx + 1; }
    int rows() const { return 2 * ry + 1; }
    float at(int i, int j) const { return scores[static_cast<std::size_t>(j) * columns() + i]; }
};

/// The surface of the level windows (k_level_radius) around sample (px, py), displacements within
/// ±rx, ±ry of (cx, cy).
_surface search_level(
    const _channel<float>& frame, const _channel<float>& reference, int px, int py, int cx, int cy, int rx, int ry);

/// The surface of the full-size windows around frame point (x, y), displacements within ±r of
/// (cx, cy).
_surface search_full_size(
    const _green_view& frame, const _green_view& reference, float saturation, int x, int y, int cx, int cy, int r);

/// A local maximum of a surface: its displacement and correlation.
struct _peak {
    int dx = 0;
    int dy = 0;
    float score = NAN;
};

/// The local maxima of the surface (none of the eight neighbours greater), best first.
std::vector<_peak> peaks_of(const _surface& s);

/// The best second match of a surface whose best peak is `best`: a local maximum two samples or
/// more from it, with a dip between them; not a number when there is none.
float second_match(const _surface& s, const std::vector<_peak>& peaks, const _peak& best);

/// Whether the correlation falls from the peak in every direction (three pixels away, in the eight
/// directions of the grid): not along an edge, where the window looks alike all along it.
bool sharp_in_every_direction(const _surface& s, const _peak& top);

} // namespace qel::hdri::align
