#include "hdri/align/subpixel_fit.h"

#include "hdri/align/median.h"
#include "runtime/threads.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace qel::hdri::align {

namespace {

// Matches this many pixels or less from the edge of the search that found them may stand for a
// move beyond it.
constexpr int k_edge_margin = 4;
// How often at most an estimate is matched afresh around where it puts the keypoints, and how
// little (pixels at a corner) a fit that has settled still moves.
constexpr int k_settling_rounds = 3;
constexpr float k_settled_motion = 1.0f;
// The least mean square, per pixel, of the gradient (of the window divided by its mean) in its
// weaker direction, of a window that can tell where it belongs.
constexpr double k_fit_texture = 1.0e-5;

// Every keypoint whose window lies wholly inside the frame matched afresh within ±2 pixels of
// where the motion puts it (wherever that whole search stays inside the reference), and the
// motion fitted to the matches that agree; nothing when fewer than three agree.
std::optional<_estimate> rematched(const _green_view& reference, const _green_view& frame, float saturation,
    const std::vector<_keypoint>& points, const _plane_motion& motion)
{
    const int w = frame.width;
    const int h = frame.height;
    constexpr int r = k_second_pass_radius;
    const auto inside = [&](int x, int y, int margin) {
        return x - margin >= 0 && y - margin >= 0 && x + margin < w && y + margin < h;
    };
    std::vector<_keypoint> usable;
    for (const _keypoint& p : points) {
        const auto [px, py] = displacement(motion, p.x, p.y);
        if (inside(p.x, p.y, k_window_radius) && inside(p.x + px, p.y + py, k_window_radius + r))
            usable.push_back(p);
    }
    std::vector<_movement> movements = matches_near(
        frame, reference, saturation, usable, [&](int x, int y) { return displacement(motion, x, y); }, r);
    if (movements.size() < 3 || !remove_outliers(movements))
        return std::nullopt;
    _estimate out { fit_plane_motion(movements), std::move(movements), 0 };
    return out;
}

// Whether the window around frame point (x, y), and the pixel beside it in the reference that a
// gradient reads, lie inside both images when the motion, and then the offset (ox, oy), moves it.
bool window_inside(const _plane_motion& m, int x, int y, float ox, float oy, int w, int h)
{
    if (x - k_fit_radius < 0 || y - k_fit_radius < 0 || x + k_fit_radius >= w || y + k_fit_radius >= h)
        return false;
    for (const int dy : { -k_fit_radius, k_fit_radius })
        for (const int dx : { -k_fit_radius, k_fit_radius }) {
            const auto [px, py] = moved(m, static_cast<float>(x + dx), static_cast<float>(y + dy));
            if (!(px + ox >= 1.0f && py + oy >= 1.0f && px + ox < static_cast<float>(w - 2)
                    && py + oy < static_cast<float>(h - 2)))
                return false;
        }
    return true;
}

// One window laid onto the reference where the motion (and then the offset) puts it, each side
// divided by its mean as window_distance compares them, its nearly saturated pixels left out: the
// sums of a Gauss-Newton step for the translation and the turn (JᵀJ as its upper triangle, Jᵀr)
// and the mean absolute difference. A window of which fewer than half the pixels remain takes no
// part.
struct _window_fit {
    double a[6] = {};
    double b[3] = {};
    double difference = 0;
    bool used = false;
};

_window_fit fit_window(const _green_view& fv, const _green_view& rv, float saturation, const _plane_motion& m, int x0,
    int y0, float ox, float oy)
{
    constexpr int side = 2 * k_fit_radius + 1;
    constexpr int n = side * side;
    _window_fit out;
    const float c = std::cos(m.theta);
    const float s = std::sin(m.theta);
    const float limit = k_unsaturated * saturation;
    // Per pixel: the frame, the reference and its gradient (x, y), or a negative frame value when
    // the pixel takes no part.
    std::array<float, n> f;
    std::array<float, n> r;
    std::array<float, n> gx;
    std::array<float, n> gy;
    double sum_f = 0;
    double sum_r = 0;
    int count = 0;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const int q = j * side + i;
            const int x = x0 - k_fit_radius + i;
            const int y = y0 - k_fit_radius + j;
            // Where the motion puts the pixel (as moved() does, with the turn's sine and cosine
            // taken once for the window).
            const float fx = static_cast<float>(x);
            const float fy = static_cast<float>(y);
            const float qx = fx * c + fy * s + m.tx + ox;
            const float qy = -fx * s + fy * c + m.ty + oy;
            const float left = green_at(rv, saturation, qx - 1.0f, qy);
            const float right = green_at(rv, saturation, qx + 1.0f, qy);
            const float up = green_at(rv, saturation, qx, qy - 1.0f);
            const float down = green_at(rv, saturation, qx, qy + 1.0f);
            f[q] = clamped(fv(x, y), saturation);
            r[q] = green_at(rv, saturation, qx, qy);
            gx[q] = 0.5f * (right - left);
            gy[q] = 0.5f * (down - up);
            if (!(std::max({ f[q], r[q], left, right, up, down }) < limit)) {
                f[q] = -1.0f;
                continue;
            }
            sum_f += f[q];
            sum_r += r[q];
            ++count;
        }
    if (4 * count < n || !(sum_f > 0) || !(sum_r > 0))
        return out;
    const double nf = count / sum_f;
    const double nr = count / sum_r;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const int q = j * side + i;
            if (f[q] < 0.0f)
                continue;
            const float x = static_cast<float>(x0 - k_fit_radius + i);
            const float y = static_cast<float>(y0 - k_fit_radius + j);
            const double dx = nr * gx[q];
            const double dy = nr * gy[q];
            // How the reference position moves with tx, ty and θ.
            const double jac[3] = { dx, dy, dx * (-x * s + y * c) + dy * (-x * c - y * s) };
            const double e = f[q] * nf - r[q] * nr;
            int k = 0;
            for (int p = 0; p < 3; ++p) {
                for (int t = p; t < 3; ++t)
                    out.a[k++] += jac[p] * jac[t];
                out.b[p] += jac[p] * e;
            }
            out.difference += std::fabs(e);
        }
    out.difference /= count;
    out.used = true;
    return out;
}

// Solves the symmetric 3 × 3 system (a0 a1 a2 / a1 a3 a4 / a2 a4 a5) x = b by Cramer's rule; false
// when it has no single solution.
bool solve3(const double* a, const double* b, double* x)
{
    const double m00 = a[0], m01 = a[1], m02 = a[2], m11 = a[3], m12 = a[4], m22 = a[5];
    const double c0 = m11 * m22 - m12 * m12;
    const double c1 = m01 * m22 - m12 * m02;
    const double c2 = m01 * m12 - m11 * m02;
    const double det = m00 * c0 - m01 * c1 + m02 * c2;
    if (!(std::fabs(det) > 0) || !std::isfinite(det))
        return false;
    x[0] = (b[0] * c0 - m01 * (b[1] * m22 - m12 * b[2]) + m02 * (b[1] * m12 - m11 * b[2])) / det;
    x[1] = (m00 * (b[1] * m22 - m12 * b[2]) - b[0] * c1 + m02 * (m01 * b[2] - b[1] * m02)) / det;
    x[2] = (m00 * (m11 * b[2] - b[1] * m12) - m01 * (m01 * b[2] - b[1] * m02) + b[0] * c2) / det;
    return std::isfinite(x[0]) && std::isfinite(x[1]) && std::isfinite(x[2]);
}

} // namespace

// The smaller eigenvalue of the 2 × 2 symmetric matrix (a b / b c).
double weaker(double a, double b, double c)
{
    return 0.5 * (a + c) - std::sqrt(std::max(0.0, 0.25 * (a - c) * (a - c) + b * b));
}

std::optional<_plane_motion> refined_to_subpixel(const _green_view& reference, const _green_view& frame,
    float saturation, const std::vector<_keypoint>& places, const _plane_motion& start, float reach)
{
    const int w = frame.width;
    const int h = frame.height;
    const _green_view& fv = frame;
    const _green_view& rv = reference;
    constexpr int k_rounds = 8;
    constexpr int k_trimmed_after = 3;
    std::vector<char> taking_part(places.size(), 1);
    _plane_motion m = start;
    for (int round = 0; round < k_rounds; ++round) {
        std::vector<_window_fit> fits(places.size());
        threads::parallel_for(0, static_cast<int>(places.size()), [&](int from, int to) {
            for (int n = from; n < to; ++n)
                if (taking_part[n] && window_inside(m, places[n].x, places[n].y, 0.0f, 0.0f, w, h))
                    fits[n] = fit_window(fv, rv, saturation, m, places[n].x, places[n].y, 0.0f, 0.0f);
        });
        if (round == k_trimmed_after) {
            // Windows that match more than three times worse than the median take no further part.
            std::vector<double> differences;
            for (const _window_fit& f : fits)
                if (f.used)
                    differences.push_back(f.difference);
            if (!differences.empty()) {
                const double limit = 3.0 * median_of(std::move(differences));
                for (std::size_t n = 0; n < fits.size(); ++n)
                    if (fits[n].used && fits[n].difference > limit) {
                        fits[n].used = false;
                        taking_part[n] = 0;
                    }
            }
        }
        // Summed in the order of the places, so that the result does not depend on the threads.
        double a[6] = {};
        double b[3] = {};
        int used = 0;
        for (const _window_fit& f : fits) {
            if (!f.used)
                continue;
            ++used;
            for (int k = 0; k < 6; ++k)
                a[k] += f.a[k];
            for (int k = 0; k < 3; ++k)
                b[k] += f.b[k];
        }
        double step[3];
        if (used < 3 || !solve3(a, b, step))
            return std::nullopt;
        const _plane_motion before = m;
        m.tx += static_cast<float>(step[0]);
        m.ty += static_cast<float>(step[1]);
        m.theta += static_cast<float>(step[2]);
        if (!(corner_distance(m, start, w, h) <= reach))
            return std::nullopt;
        if (round >= k_trimmed_after && corner_distance(m, before, w, h) < 0.01f)
            break;
    }
    return m;
}

std::optional<_offset> refined_offset(const _green_view& reference, const _green_view& frame, float saturation, int x0,
    int y0, float ox, float oy, float reach)
{
    constexpr int n = (2 * k_fit_radius + 1) * (2 * k_fit_radius + 1);
    const float cx = static_cast<float>(x0);
    const float cy = static_cast<float>(y0);
    const float from_x = ox;
    const float from_y = oy;
    float theta = 0.0f;
    for (int round = 0; round < 10; ++round) {
        // The window turned by θ about its centre and moved by (ox, oy), as a motion of the plane.
        const float c = std::cos(theta);
        const float s = std::sin(theta);
        const _plane_motion m { cx + ox - (cx * c + cy * s), cy + oy - (-cx * s + cy * c), theta };
        if (!window_inside(m, x0, y0, 0.0f, 0.0f, frame.width, frame.height))
            return std::nullopt;
        const _window_fit f = fit_window(frame, reference, saturation, m, x0, y0, 0.0f, 0.0f);
        if (!f.used)
            return std::nullopt;
        // The translation part: JᵀJ (a0 a1 / a1 a3).
        if (round == 0 && !(weaker(f.a[0], f.a[1], f.a[3]) / n >= k_fit_texture))
            return std::nullopt;
        // The fit is of (tx, ty, θ) about the origin; about the window's centre the turn's column
        // gains p·(tx column) + q·(ty column), with (p, q) how the centre's shift moves with θ.
        const double p = cx * s - cy * c;
        const double q = cx * c + cy * s;
        double a[6]
            = { f.a[0], f.a[1], f.a[2] + p * f.a[0] + q * f.a[1], f.a[3], f.a[4] + p * f.a[1] + q * f.a[3], 0.0 };
        a[5] = f.a[5] + 2.0 * p * f.a[2] + 2.0 * q * f.a[4] + p * p * f.a[0] + 2.0 * p * q * f.a[1] + q * q * f.a[3];
        const double b[3] = { f.b[0], f.b[1], f.b[2] + p * f.b[0] + q * f.b[1] };
        double step[3];
        if (!solve3(a, b, step))
            return std::nullopt;
        ox += static_cast<float>(std::clamp(step[0], -1.0, 1.0));
        oy += static_cast<float>(std::clamp(step[1], -1.0, 1.0));
        theta += static_cast<float>(std::clamp(step[2], -0.02, 0.02));
        if (!(std::hypot(ox - from_x, oy - from_y) <= reach) || !(std::fabs(theta) <= 0.1f))
            return std::nullopt;
        if (std::hypot(step[0], step[1]) + std::fabs(step[2]) * k_fit_radius < 0.01)
            break;
    }
    return _offset { ox, oy };
}

bool at_edge_of_reach(const _estimate& e)
{
    if (e.reach <= 0)
        return false;
    return std::any_of(e.kept.begin(), e.kept.end(),
        [&](const _movement& m) { return std::max(std::abs(m.dx), std::abs(m.dy)) >= e.reach - k_edge_margin; });
}

_estimate rematched_until_settled(const _green_view& reference, const _green_view& frame, float saturation,
    const std::vector<_keypoint>& points, _estimate e)
{
    const int w = frame.width;
    const int h = frame.height;
    for (int round = 0; round < k_settling_rounds; ++round) {
        std::optional<_estimate> again = rematched(reference, frame, saturation, points, e.motion);
        if (!again)
            break;
        const bool stays = corner_distance(again->motion, e.motion, w, h) <= k_settled_motion;
        e = std::move(*again);
        if (stays)
            break;
    }
    return e;
}

} // namespace qel::hdri::align
