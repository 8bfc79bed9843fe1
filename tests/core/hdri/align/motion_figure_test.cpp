// The figure told where most of the frame stirs (leaves, water) and the camera's places hold only a
// band along its top: a camera turned by hand moves the corners far beyond that band, and is told
// so; a still camera whose field, fitted to the band, tilts a little where it is carried over the
// rest is told as still.

#include "hdri/align/motion_figure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace qel::hdri::align;
using qel::hdri::_alignment_residue;
using qel::hdri::_plane_motion;

constexpr int k_width = 3000;
constexpr int k_height = 2000;

// Where the camera's field `h` (about the frame's centre, over half its longer side) takes frame
// point (x, y), worked out here from the homography.
std::pair<double, double> taken(const std::array<double, 8>& h, double x, double y)
{
    const double cx = (k_width - 1) * 0.5;
    const double cy = (k_height - 1) * 0.5;
    const double scale = 0.5 * k_width;
    const double u = (x - cx) / scale;
    const double v = (y - cy) / scale;
    const double w = h[6] * u + h[7] * v + 1;
    return { (h[0] * u + h[1] * v + h[2]) / w * scale + cx, (h[3] * u + h[4] * v + h[5]) / w * scale + cy };
}

// A 20 × 13 map of the camera `truth` whose top `still_rows` rows move as the camera does and whose
// other rows stir up to 4 px about it, with the field `fitted` as the map's camera field.
_displacement_map stirring_map(const std::array<double, 8>& truth, const std::array<double, 8>& fitted, int still_rows)
{
    _displacement_map map;
    map.width = k_width;
    map.height = k_height;
    map.columns = 20;
    map.rows = 13;
    map.field.h = fitted;
    map.field.fitted = true;
    for (int row = 0; row < map.rows; ++row)
        for (int column = 0; column < map.columns; ++column) {
            _place p { 75 + 150 * column, 77 + 154 * row, column, row, _place_kind::measured };
            const auto [X, Y] = taken(truth, p.x, p.y);
            p.dx = static_cast<float>(X - p.x);
            p.dy = static_cast<float>(Y - p.y);
            p.consistent = row < still_rows;
            if (!p.consistent) {
                const double a = 0.9 * column + 1.7 * row;
                p.dx += static_cast<float>(2.0 + 2.0 * std::sin(a));
                p.dy += static_cast<float>(-2.5 + 1.5 * std::cos(a));
            }
            p.area = 1.0f;
            map.places.push_back(p);
        }
    return map;
}

// The largest distance between where `m` and the field put the frame's points near the edges
// (outside the middle half of the width and of the height), every 10th pixel.
double truly_apart_near_edges(const std::array<double, 8>& h, const _plane_motion& m)
{
    double out = 0;
    for (int y = 0; y < k_height; y += 10)
        for (int x = 0; x < k_width; x += 10) {
            if (4 * std::fabs(x - (k_width - 1) * 0.5) <= k_width
                && 4 * std::fabs(y - (k_height - 1) * 0.5) <= k_height)
                continue;
            const double c = std::cos(static_cast<double>(m.theta));
            const double s = std::sin(static_cast<double>(m.theta));
            const double mx = x * c + y * s + m.tx;
            const double my = -x * s + y * c + m.ty;
            if (mx < 0 || my < 0 || mx > k_width - 1 || my > k_height - 1)
                continue;
            const auto [X, Y] = taken(h, x, y);
            out = std::max(out, std::hypot(mx - X, my - Y));
        }
    return out;
}

TEST(FigureWhereTheFrameStirs, AHandHeldTurnIsToldAtTheCornersAndAStillCameraAsStill)
{
    struct _case {
        std::string name;
        std::array<double, 8> camera;
        std::array<double, 8> fitted;
        _plane_motion laid;
    };
    constexpr std::array<double, 8> k_turned { 1.004, 0.005, 0.006, -0.005, 1.004, -0.003, 0.003, -0.004 };
    constexpr std::array<double, 8> k_still { 1, 0, 0, 0, 1, 0, 0, 0 };
    const _case cases[] = {
        // A camera turned by hand: a tilt, a pan, a roll and a zoom of 0.4 %, laid by a shift and
        // turn that fits the band; the corners below stay some 20 px apart.
        { "turned by hand", k_turned, k_turned, { 9.0f, -4.5f, -0.005f } },
        // A still camera whose field, fitted to the band (within 0.05 px there), grows by 0.6 px
        // towards the bottom.
        { "still, the field tilted below the band", k_still, { 1, 0, 0, 0, 1.000329, 0.000181, 0, 0 }, {} },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.name);
        const _displacement_map map = stirring_map(c.camera, c.fitted, 4);
        const double truth = truly_apart_near_edges(c.camera, c.laid);
        const _alignment_residue told = residue_of(map, c.laid);
        // Within a quarter of the truth, and 0.3 px at least (what a place is measured to on photographs).
        EXPECT_NEAR(told.edges, truth, std::max(0.25 * truth, 0.3)) << "truth " << truth << " px";
    }
}

} // namespace
