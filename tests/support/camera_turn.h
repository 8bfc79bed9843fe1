#pragma once
// The view of a camera held by hand: between two frames of a bracket it turns a little about its
// own centre (about the horizontal axis, the vertical axis and the optical axis) and moves a little
// towards or away from the scene, which for a distant scene is a slight zoom. A pinhole camera
// with the focal length f (pixels) and its principal point at the frame's centre sees a direction
// d at K·d, K = diag(f, f, 1); after the turn R and the zoom s it sees the same direction at
// K'·Rᵀ·d, K' = diag(s·f, s·f, 1). So the frame's pixel p shows what the first frame shows at
// K·R·K'⁻¹·p: a homography of the plane, with the perspective change a turn about the horizontal
// or vertical axis brings. Coordinates are relative to the frame's centre.
//
// Also the shift and turn in the plane that lies nearest such a view (least squares over the
// frame), which tells what the best rigid alignment of the frame can give.

#include <array>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace nvt_test {

/// A projective map of the plane: (x, y) → ((m0 x + m1 y + m2) / w, (m3 x + m4 y + m5) / w) with
/// w = m6 x + m7 y + m8.
struct homography {
    std::array<double, 9> m { 1, 0, 0, 0, 1, 0, 0, 0, 1 };

    std::pair<double, double> operator()(double x, double y) const
    {
        const double w = m[6] * x + m[7] * y + m[8];
        return { (m[0] * x + m[1] * y + m[2]) / w, (m[3] * x + m[4] * y + m[5]) / w };
    }

    /// This map after `first`: p → this(first(p)).
    homography after(const homography& first) const
    {
        homography out;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                double s = 0;
                for (int k = 0; k < 3; ++k)
                    s += m[3 * r + k] * first.m[3 * k + c];
                out.m[3 * r + c] = s;
            }
        return out;
    }

    homography inverse() const
    {
        const auto& a = m;
        homography out;
        out.m = { a[4] * a[8] - a[5] * a[7], a[2] * a[7] - a[1] * a[8], a[1] * a[5] - a[2] * a[4],
            a[5] * a[6] - a[3] * a[8], a[0] * a[8] - a[2] * a[6], a[2] * a[3] - a[0] * a[5], a[3] * a[7] - a[4] * a[6],
            a[1] * a[6] - a[0] * a[7], a[0] * a[4] - a[1] * a[3] };
        const double det = a[0] * out.m[0] + a[1] * out.m[3] + a[2] * out.m[6];
        for (double& v : out.m)
            v /= det;
        return out;
    }
};

/// How the camera moved between the first frame and this one: degrees about its horizontal axis
/// (the picture tilts up or down), its vertical axis (it pans left or right) and its optical axis
/// (it turns in the plane), and the zoom (0.004: the scene shows 0.4 % larger).
struct camera_turn {
    double tilt = 0;
    double pan = 0;
    double roll = 0;
    double zoom = 0;
};

/// The map from a pixel of the frame of the turned camera to the pixel of the first frame that
/// shows the same, for a pinhole of focal length `focal` pixels (coordinates relative to the
/// frame's centre).
inline homography turned_view(const camera_turn& turn, double focal)
{
    const double k = std::numbers::pi / 180.0;
    const double a = turn.tilt * k;
    const double b = turn.pan * k;
    const double g = turn.roll * k;
    // R = Rz(roll) · Ry(pan) · Rx(tilt).
    const std::array<double, 9> rx { 1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a) };
    const std::array<double, 9> ry { std::cos(b), 0, std::sin(b), 0, 1, 0, -std::sin(b), 0, std::cos(b) };
    const std::array<double, 9> rz { std::cos(g), -std::sin(g), 0, std::sin(g), std::cos(g), 0, 0, 0, 1 };
    const homography r = homography { rz }.after(homography { ry }).after(homography { rx });
    const double s = 1.0 + turn.zoom;
    const homography k_first { { focal, 0, 0, 0, focal, 0, 0, 0, 1 } };
    const homography k_turned_inverse { { 1 / (s * focal), 0, 0, 0, 1 / (s * focal), 0, 0, 0, 1 } };
    return k_first.after(r).after(k_turned_inverse);
}

/// The shift and turn in the plane (x' = x·cos θ + y·sin θ + tx, y' = −x·sin θ + y·cos θ + ty)
/// that lays the points (x, y) of `pairs` nearest their partners (x', y'), least squares, as a
/// homography; given as (x, y, x', y'). The identity for none.
inline homography least_squares_shift_and_turn(const std::vector<std::array<double, 4>>& pairs)
{
    if (pairs.empty())
        return {};
    double sx = 0, sy = 0, sX = 0, sY = 0;
    for (const auto& p : pairs) {
        sx += p[0];
        sy += p[1];
        sX += p[2];
        sY += p[3];
    }
    const double n = static_cast<double>(pairs.size());
    // About the means, the turn that best lays (x, y) onto (X, Y): tan θ = Σ(y·X − x·Y) / Σ(x·X + y·Y).
    double cross = 0;
    double dot = 0;
    for (const auto& p : pairs) {
        const double x = p[0] - sx / n;
        const double y = p[1] - sy / n;
        const double X = p[2] - sX / n;
        const double Y = p[3] - sY / n;
        dot += x * X + y * Y;
        cross += y * X - x * Y;
    }
    const double theta = std::atan2(cross, dot);
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const double tx = (sX - c * sx - s * sy) / n;
    const double ty = (sY + s * sx - c * sy) / n;
    return homography { { c, s, tx, -s, c, ty, 0, 0, 1 } };
}

/// The shift and turn in the plane (x' = x·cos θ + y·sin θ + tx, y' = −x·sin θ + y·cos θ + ty)
/// that lies nearest `view` over the middle `part` of the width and of the height of a width ×
/// height frame (1: all of it), least squares on a grid of its pixels, as a homography.
inline homography nearest_shift_and_turn(const homography& view, int width, int height, double part = 1.0)
{
    constexpr int k_grid = 32;
    std::vector<std::array<double, 4>> pairs;
    for (int j = 0; j <= k_grid; ++j)
        for (int i = 0; i <= k_grid; ++i) {
            const double x = (i / double(k_grid) - 0.5) * part * (width - 1);
            const double y = (j / double(k_grid) - 0.5) * part * (height - 1);
            const auto [X, Y] = view(x, y);
            pairs.push_back({ x, y, X, Y });
        }
    return least_squares_shift_and_turn(pairs);
}

} // namespace nvt_test
