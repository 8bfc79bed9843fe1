// The choice among a frame's motions on maps made from a known camera: a frame that a shift brings
// closer is laid by it even where a zoom leaves the details several pixels apart everywhere, and a
// motion that differs from "in place" by less than the places' precision leaves the frame where it
// is.

#include "hdri/align/motion_judge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace qel::hdri::align;

constexpr int k_width = 3000;
constexpr int k_height = 2000;

// The camera: a zoom about the frame's centre, then a shift. Frame point (x, y) shows what the
// reference shows at the point this returns.
struct _camera {
    double zoom = 0;
    double shift_x = 0;
    double shift_y = 0;

    std::pair<double, double> operator()(double x, double y) const
    {
        const double cx = (k_width - 1) * 0.5;
        const double cy = (k_height - 1) * 0.5;
        return { cx + (1 + zoom) * (x - cx) + shift_x, cy + (1 + zoom) * (y - cy) + shift_y };
    }
};

// A 20 × 13 map of the camera, one measured place in each cell, each where the camera puts it;
// with `field`, the camera's field as the homography it is (about the frame's centre, over half
// its longer side).
_displacement_map map_of(const _camera& camera, bool field)
{
    _displacement_map map;
    map.width = k_width;
    map.height = k_height;
    map.columns = 20;
    map.rows = 13;
    for (int row = 0; row < map.rows; ++row)
        for (int column = 0; column < map.columns; ++column) {
            _place p { 75 + 150 * column, 77 + 154 * row, column, row, _place_kind::measured };
            const auto [X, Y] = camera(p.x, p.y);
            p.dx = static_cast<float>(X - p.x);
            p.dy = static_cast<float>(Y - p.y);
            p.consistent = true;
            p.area = 1.0f;
            map.places.push_back(p);
        }
    if (field) {
        const double half = 0.5 * k_width;
        map.field.h = { 1 + camera.zoom, 0, camera.shift_x / half, 0, 1 + camera.zoom, camera.shift_y / half, 0, 0 };
        map.field.fitted = true;
    }
    return map;
}

_candidate candidate(std::string name, _rank rank, float tx, float ty)
{
    return { std::move(name), rank, { tx, ty, 0.0f } };
}

TEST(Choice, AShiftUnderAZoomIsTakenAndAMotionWithinThePlacesPrecisionIsNot)
{
    struct _case {
        std::string name;
        _camera camera;
        // The motion offered besides "in place" (the shift that the camera's, on the frame's
        // middle, is).
        float tx;
        float ty;
        bool taken;
    };
    const _case cases[] = {
        // A zoom of 1 % moves the corners 18 px; a shift of a pixel brings the middle home.
        { "zoom 1 %, 1 px right", { 0.01, 1, 0 }, 1, 0, true },
        { "zoom 1 %, 1 px left", { 0.01, -1, 0 }, -1, 0, true },
        { "zoom 1 %, 1 px down", { 0.01, 0, 1 }, 0, 1, true },
        { "zoom 1 %, 1 px up", { 0.01, 0, -1 }, 0, -1, true },
        { "zoom 0.6 %, 1 px diagonally", { 0.006, 0.7, -0.7 }, 0.7f, -0.7f, true },
        { "zoom 1 %, 3 px", { 0.01, -2.4, 1.8 }, -2.4f, 1.8f, true },
        // A zoom alone: a motion a twentieth of a pixel off is no better than leaving the frame.
        { "zoom 1 % alone", { 0.01, 0, 0 }, 0.05f, -0.03f, false },
        { "still", { 0, 0, 0 }, 0.06f, 0.0f, false },
        // A still frame: a motion half a pixel off is worse, whatever its rank.
        { "still, half a pixel off", { 0, 0, 0 }, 0.5f, 0.0f, false },
    };
    for (const bool field : { true, false })
        for (const _case& c : cases) {
            SCOPED_TRACE(c.name + (field ? ", judged on the field" : ", judged on the places"));
            const _displacement_map map = map_of(c.camera, field);
            if (field) {
                // The field is the camera's: at the corners and the centre.
                for (const auto& [x, y] : { std::pair { 0.0f, 0.0f }, { 2999.0f, 1999.0f }, { 1499.5f, 999.5f } }) {
                    const auto [fx, fy] = map.field_at(x, y);
                    const auto [X, Y] = c.camera(x, y);
                    ASSERT_NEAR(x + fx, X, 0.02);
                    ASSERT_NEAR(y + fy, Y, 0.02);
                }
            }
            const _judge judged(map);
            ASSERT_FLOAT_EQ(judged.tie(), k_place_precision) << "places exactly on the field tie at the floor";
            std::vector<_candidate> motions
                = { candidate("in place", _rank::in_place, 0, 0), candidate("shift", _rank::refined, c.tx, c.ty) };
            judge(motions, judged);
            EXPECT_EQ(choose(motions, judged), c.taken ? 1u : 0u)
                << "in place judged " << motions[0].judged << " px, the shift " << motions[1].judged << " px";
        }
}

TEST(Choice, OfTwoMotionsThatDifferTheSmallerJudgementWinsWhateverTheRank)
{
    // Under a zoom of 1 % and a shift of (2, -1) px, the shift and turn nearest the field ranks
    // before a refined estimate; one a pixel off the camera's shift loses to one on it, and one
    // within a twentieth of a pixel ties and wins by rank.
    const _displacement_map map = map_of({ 0.01, 2, -1 }, true);
    const _judge judged(map);
    std::vector<_candidate> motions = { candidate("in place", _rank::in_place, 0, 0),
        candidate("nearest to the field", _rank::field, 3, -1), candidate("refined", _rank::refined, 2, -1) };
    judge(motions, judged);
    EXPECT_EQ(choose(motions, judged), 2u);
    motions[1].motion = { 2.05f, -1.02f, 0.0f };
    judge(motions, judged);
    EXPECT_EQ(choose(motions, judged), 1u);
}

} // namespace
