#include "hdri/align/window_search.h"

#include "hdri/align/correlation.h"
#include "hdri/align/subpixel_fit.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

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
        c.add_run(2 * radius + 1, [&](int n) {
            const int i = n - radius;
            return std::pair(
                clamped(frame(x + i, y + j), saturation), clamped(reference(x + dx + i, y + dy + j), saturation));
        });
    return c.value();
}

// How many displacements side by side search_level compares the frame's window with at once.
constexpr int k_side_by_side = 8;
typedef float _side_by_side __attribute__((vector_size(k_side_by_side * sizeof(float))));

// Whether the level window of the frame around (px, py), and the reference's around
// (px + dx, py + dy), lie wholly inside their planes.
bool wholly_inside(const _channel<float>& frame, int px, int py, int dx, int dy)
{
    const int r = k_level_radius;
    return px - r >= 0 && py - r >= 0 && px + r < frame.width() && py + r < frame.height() && px + dx - r >= 0
        && py + dy - r >= 0 && px + dx + r < frame.width() && py + dy + r < frame.height();
}

// The correlations of a frame's window of `radius` with the reference's at k_side_by_side
// displacements one beside the other at once, into out[n]: frame_row(j, to) writes row j of the
// frame's window, reference_row(j, to) row j of the reference's window at the first displacement
// and the k_side_by_side − 1 samples to its right. Each sum is taken pair by pair in the same
// order as a window is correlated on its own (_correlation::add_run row by row), so each
// correlation comes out exactly the same; but the frame's own sums are taken once for all of
// them, and the reference's side by side, as vector registers take them: the searches spend most
// of the alignment's time here.
template <class FrameRow, class ReferenceRow>
void side_by_side_correlations(int radius, FrameRow frame_row, ReferenceRow reference_row, float* out)
{
    // The rows are held on the stack, wide enough for the widest window searched.
    static_assert(k_level_radius <= k_fit_radius);
    const int side = 2 * radius + 1;
    float f[2 * k_fit_radius + 1];
    float q[2 * k_fit_radius + k_side_by_side];
    float a = 0;
    float aa = 0;
    _side_by_side b = {};
    _side_by_side bb = {};
    _side_by_side ab = {};
    for (int j = 0; j < side; ++j) {
        frame_row(j, f);
        reference_row(j, q);
        for (int i = 0; i < side; ++i) {
            const float v = f[i];
            _side_by_side w;
            std::memcpy(&w, q + i, sizeof w);
            a += v;
            aa += v * v;
            b += w;
            bb += w * w;
            ab += v * w;
        }
    }
    for (int n = 0; n < k_side_by_side; ++n) {
        _correlation<float> c;
        c.n = static_cast<float>(side * side);
        c.a = a;
        c.aa = aa;
        c.b = b[n];
        c.bb = bb[n];
        c.ab = ab[n];
        out[n] = c.value();
    }
}

// Whether the full-size window of the frame around (x, y), and the reference's around
// (x + dx, y + dy), lie wholly inside their images.
bool wholly_inside(const _green_view& frame, const _green_view& reference, int x, int y, int dx, int dy)
{
    const int r = k_fit_radius;
    return x - r >= 0 && y - r >= 0 && x + r < frame.width && y + r < frame.height && x + dx - r >= 0 && y + dy - r >= 0
        && x + dx + r < reference.width && y + dy + r < reference.height;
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
        const float* f = frame.row(y) + x0;
        const float* r = reference.row(y + dy) + dx + x0;
        c.add_run(x1 - x0 + 1, [&](int n) { return std::pair(f[n], r[n]); });
    }
    return c.value();
}

_surface search_level(
    const _channel<float>& frame, const _channel<float>& reference, int px, int py, int cx, int cy, int rx, int ry)
{
    _surface out { cx, cy, rx, ry, {} };
    out.scores.resize(static_cast<std::size_t>(out.columns()) * out.rows());
    for (int j = 0; j < out.rows(); ++j) {
        const int dy = cy + j - ry;
        float* row = out.scores.data() + static_cast<std::size_t>(j) * out.columns();
        int i = 0;
        for (; i + k_side_by_side <= out.columns(); i += k_side_by_side) {
            const int dx = cx + i - rx;
            if (wholly_inside(frame, px, py, dx, dy) && wholly_inside(frame, px, py, dx + k_side_by_side - 1, dy)) {
                const int r = k_level_radius;
                side_by_side_correlations(
                    r,
                    [&](int n, float* to) {
                        std::memcpy(to, frame.row(py - r + n) + px - r, (2 * r + 1) * sizeof(float));
                    },
                    [&](int n, float* to) {
                        std::memcpy(
                            to, reference.row(py + dy - r + n) + px + dx - r, (2 * r + k_side_by_side) * sizeof(float));
                    },
                    row + i);
            } else
                for (int n = 0; n < k_side_by_side; ++n)
                    row[i + n] = window_correlation(frame, reference, px, py, dx + n, dy, k_level_radius);
        }
        for (; i < out.columns(); ++i)
            row[i] = window_correlation(frame, reference, px, py, cx + i - rx, dy, k_level_radius);
    }
    return out;
}

_surface search_full_size(
    const _green_view& frame, const _green_view& reference, float saturation, int x, int y, int cx, int cy, int r)
{
    _surface out { cx, cy, r, r, {} };
    out.scores.resize(static_cast<std::size_t>(out.columns()) * out.rows());
    const int radius = k_fit_radius;
    for (int j = 0; j < out.rows(); ++j) {
        const int dy = cy + j - r;
        float* row = out.scores.data() + static_cast<std::size_t>(j) * out.columns();
        int i = 0;
        for (; i + k_side_by_side <= out.columns(); i += k_side_by_side) {
            const int dx = cx + i - r;
            if (wholly_inside(frame, reference, x, y, dx, dy)
                && wholly_inside(frame, reference, x, y, dx + k_side_by_side - 1, dy)) {
                side_by_side_correlations(
                    radius,
                    [&](int n, float* to) {
                        for (int k = 0; k < 2 * radius + 1; ++k)
                            to[k] = clamped(frame(x - radius + k, y - radius + n), saturation);
                    },
                    [&](int n, float* to) {
                        for (int k = 0; k < 2 * radius + k_side_by_side; ++k)
                            to[k] = clamped(reference(x + dx - radius + k, y + dy - radius + n), saturation);
                    },
                    row + i);
            } else {
                for (int n = 0; n < k_side_by_side; ++n)
                    row[i + n] = green_correlation(frame, reference, saturation, x, y, dx + n, dy, radius);
            }
        }
        for (; i < out.columns(); ++i)
            row[i] = green_correlation(frame, reference, saturation, x, y, cx + i - r, dy, radius);
    }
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
            && dips_between(best, p, k_dip * best.score, INT_MAX,
                [&](int dx, int dy) { return s.at(dx - s.cx + s.rx, dy - s.cy + s.ry); }))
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
