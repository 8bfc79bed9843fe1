#include "hdri/align/window_search.h"

#include "hdri/align/correlation.h"
#include "hdri/align/subpixel_fit.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace qel::hdri::align {

namespace {

// A match is sharp in every direction when the correlation three pixels from it falls, in the
// direction it falls least, by at least this much, and by this share of what it falls in the
// direction it falls most.
constexpr float k_least_fall = 0.001f;
constexpr float k_least_fall_share = 0.03f;

// Correlation of the frame's clamped green window of `radius` around (x, y) with the reference's
// around (x + dx, y + dy); not a number when a window leaves its image or either is flat.
float green_correlation(
    const _green_view& frame, const _green_view& reference, float saturation, int x, int y, int dx, int dy, int radius)
{
    if (x - radius < 0 || y - radius < 0 || x + radius >= frame.width || y + radius >= frame.height
        || x + dx - radius < 0 || y + dy - radius < 0 || x + dx + radius >= reference.width
        || y + dy + radius >= reference.height)
        return NAN;
    _correlation<float> c;
    for (int j = -radius; j <= radius; ++j)
        for (int i = -radius; i <= radius; ++i)
            c.add(clamped(frame(x + i, y + j), saturation), clamped(reference(x + dx + i, y + dy + j), saturation));
    return c.value();
}

// Whether the correlation dips between the two peaks of the surface (by at least `dip` below the
// lower one, along the straight line between them): two matches, not one ridge seen twice (an
// edge, which looks alike all along itself).
bool dips_between(const _surface& s, const _peak& a, const _peak& b, float dip)
{
    const int steps = std::max(std::abs(b.dx - a.dx), std::abs(b.dy - a.dy));
    float lowest = std::min(a.score, b.score);
    for (int t = 1; t < steps; ++t) {
        const int dx = a.dx + static_cast<int>(std::lround(static_cast<double>(b.dx - a.dx) * t / steps));
        const int dy = a.dy + static_cast<int>(std::lround(static_cast<double>(b.dy - a.dy) * t / steps));
        const float v = s.at(dx - s.cx + s.rx, dy - s.cy + s.ry);
        if (!std::isnan(v))
            lowest = std::min(lowest, v);
    }
    return lowest <= std::min(a.score, b.score) - dip;
}

} // namespace

float window_correlation(
    const _channel<float>& frame, const _channel<float>& reference, int cx, int cy, int dx, int dy, int radius)
{
    const int w = frame.width();
    const int h = frame.height();
    const int x0 = std::max({ cx - radius, 0, -dx });
    const int x1 = std::min({ cx + radius, w - 1, w - 1 - dx });
    const int y0 = std::max({ cy - radius, 0, -dy });
    const int y1 = std::min({ cy + radius, h - 1, h - 1 - dy });
    const int side = 2 * radius + 1;
    if (x0 > x1 || y0 > y1 || 2 * (x1 - x0 + 1) * (y1 - y0 + 1) < side * side)
        return NAN;
    _correlation<float> c;
    for (int y = y0; y <= y1; ++y) {
        const float* f = frame.row(y);
        const float* r = reference.row(y + dy) + dx;
        for (int x = x0; x <= x1; ++x)
            c.add(f[x], r[x]);
    }
    return c.value();
}

_surface search_level(
    const _channel<float>& frame, const _channel<float>& reference, int px, int py, int cx, int cy, int rx, int ry)
{
    _surface out { cx, cy, rx, ry, {} };
    out.scores.resize(static_cast<std::size_t>(out.columns()) * out.rows());
    for (int j = 0; j < out.rows(); ++j)
        for (int i = 0; i < out.columns(); ++i)
            out.scores[static_cast<std::size_t>(j) * out.columns() + i]
                = window_correlation(frame, reference, px, py, cx + i - rx, cy + j - ry, k_level_radius);
    return out;
}

_surface search_full_size(
    const _green_view& frame, const _green_view& reference, float saturation, int x, int y, int cx, int cy, int r)
{
    _surface out { cx, cy, r, r, {} };
    out.scores.resize(static_cast<std::size_t>(out.columns()) * out.rows());
    for (int j = 0; j < out.rows(); ++j)
        for (int i = 0; i < out.columns(); ++i)
            out.scores[static_cast<std::size_t>(j) * out.columns() + i]
                = green_correlation(frame, reference, saturation, x, y, cx + i - r, cy + j - r, k_fit_radius);
    return out;
}

std::vector<_peak> peaks_of(const _surface& s)
{
    std::vector<_peak> out;
    for (int j = 0; j < s.rows(); ++j)
        for (int i = 0; i < s.columns(); ++i) {
            const float v = s.at(i, j);
            if (std::isnan(v))
                continue;
            bool peak = true;
            for (int b = std::max(j - 1, 0); peak && b <= std::min(j + 1, s.rows() - 1); ++b)
                for (int a = std::max(i - 1, 0); peak && a <= std::min(i + 1, s.columns() - 1); ++a)
                    peak = !(s.at(a, b) > v);
            if (peak)
                out.push_back({ s.cx + i - s.rx, s.cy + j - s.ry, v });
        }
    std::stable_sort(out.begin(), out.end(), [](const _peak& a, const _peak& b) { return a.score > b.score; });
    return out;
}

float second_match(const _surface& s, const std::vector<_peak>& peaks, const _peak& best)
{
    for (const _peak& p : peaks)
        if (std::max(std::abs(p.dx - best.dx), std::abs(p.dy - best.dy)) >= 2
            && dips_between(s, best, p, k_dip * best.score))
            return p.score;
    return NAN;
}

bool sharp_in_every_direction(const _surface& s, const _peak& top)
{
    constexpr int d = 3;
    float least = FLT_MAX;
    float most = 0.0f;
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
            if (i == 0 && j == 0)
                continue;
            const int a = top.dx + d * i - s.cx + s.rx;
            const int b = top.dy + d * j - s.cy + s.ry;
            if (a < 0 || b < 0 || a >= s.columns() || b >= s.rows() || std::isnan(s.at(a, b)))
                return false;
            const float fall = top.score - s.at(a, b);
            least = std::min(least, fall);
            most = std::max(most, fall);
        }
    return least >= k_least_fall && least >= k_least_fall_share * most;
}

} // namespace qel::hdri::align
