// The camera's field on maps made from a known camera: a 20 × 13 grid over a 3000 × 2000 frame, one
// place in each cell where the scene shows detail, each displaced as the camera model of the test
// support moves that point (a camera held by hand turns a little about every axis and zooms), plus
// the motion of its own where a subject moves, plus the noise of a measurement. The field must follow
// the camera over the scene's cells whatever the subject's shape, place and texture; where two parts
// of the frame hold comparable evidence, it says so.

#include "hdri/align/field_fit.h"

#include "support/camera_turn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace qel::hdri::align;

constexpr int k_width = 3000;
constexpr int k_height = 2000;
constexpr int k_columns = 20;
constexpr int k_rows = 13;

// The view of table (b)'s camera held by hand: turned 0.3° down, 0.4° left, 0.3° in the plane, zoomed
// 0.4 % and moved (12, -7) px; the lens's focal length two thirds of the width.
const nvt_test::camera_turn k_hand { 0.3, -0.4, 0.3, 0.004 };

// Where the camera puts frame point (x, y) in the reference: `turn` about the frame's centre, then
// moved by (mx, my).
std::pair<double, double> camera_at(const nvt_test::camera_turn& turn, double mx, double my, double x, double y)
{
    const nvt_test::homography view = nvt_test::turned_view(turn, 2.0 / 3.0 * k_width);
    const double cx = (k_width - 1) * 0.5;
    const double cy = (k_height - 1) * 0.5;
    const auto [vx, vy] = view(x - cx, y - cy);
    return { vx + cx + mx, vy + cy + my };
}

using _cells = std::function<bool(int column, int row)>;

// A part of the frame moving on its own: its cells and its motion, pixels, on top of the camera's.
struct _subject {
    _cells cells;
    double mx;
    double my;
    /// The share of its cells that hold a place (the scene's share is the map's own).
    double textured = 1.0;
};

struct _scene {
    std::string name;
    nvt_test::camera_turn turn = k_hand;
    double mx = 12;
    double my = -7;
    std::vector<_subject> subjects;
    /// Cells of the scene without detail (sky, a wall): no place there.
    _cells plain = [](int, int) { return false; };
    /// The share of the scene's other cells that hold a place.
    double textured = 1.0;
    /// The standard deviation of a place's measurement each way, pixels.
    double noise = 0.1;
    unsigned seed = 1;
};

// The subject whose cells hold (column, row), if any.
const _subject* subject_at(const _scene& s, int column, int row)
{
    for (const _subject& subject : s.subjects)
        if (subject.cells(column, row))
            return &subject;
    return nullptr;
}

std::vector<_place> places_of(const _scene& s)
{
    std::mt19937 random(s.seed);
    std::normal_distribution<double> noise(0.0, s.noise);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<_place> out;
    for (int row = 0; row < k_rows; ++row)
        for (int column = 0; column < k_columns; ++column) {
            const _subject* subject = subject_at(s, column, row);
            const double textured = subject ? subject->textured : s.plain(column, row) ? 0.0 : s.textured;
            if (unit(random) >= textured)
                continue;
            _place p { 75 + 150 * column, 77 + 154 * row, column, row, _place_kind::measured };
            const auto [vx, vy] = camera_at(s.turn, s.mx, s.my, p.x, p.y);
            p.dx = static_cast<float>(vx - p.x + (subject ? subject->mx : 0.0) + noise(random));
            p.dy = static_cast<float>(vy - p.y + (subject ? subject->my : 0.0) + noise(random));
            p.area = 1.0f;
            out.push_back(p);
        }
    return out;
}

// How far the field lies from the camera at worst over the cells of the scene (every cell that no
// subject holds, plain or not), pixels.
double worst_over_scene(const _scene& s, const _field& field)
{
    double worst = 0;
    for (int row = 0; row < k_rows; ++row)
        for (int column = 0; column < k_columns; ++column) {
            if (subject_at(s, column, row))
                continue;
            const double x = 75 + 150 * column;
            const double y = 77 + 154 * row;
            const auto [vx, vy] = camera_at(s.turn, s.mx, s.my, x, y);
            const auto [fx, fy] = field.at(static_cast<float>(x), static_cast<float>(y), k_width, k_height);
            worst = std::max(worst, std::hypot(x + fx - vx, y + fy - vy));
        }
    return worst;
}

// The cells of a band along one side of the frame, `share` of its width or height.
_cells left_band(double share)
{
    return [=](int column, int) { return column < std::lround(share * k_columns); };
}
_cells right_band(double share)
{
    return [=](int column, int) { return column >= k_columns - std::lround(share * k_columns); };
}
_cells bottom_band(double share)
{
    return [=](int, int row) { return row >= k_rows - std::lround(share * k_rows); };
}
_cells top_band(double share)
{
    return [=](int, int row) { return row < std::lround(share * k_rows); };
}
// The cells of a box from (c0, r0) to (c1, r1), inclusive.
_cells box(int c0, int r0, int c1, int r1)
{
    return [=](int column, int row) { return column >= c0 && column <= c1 && row >= r0 && row <= r1; };
}

std::vector<_scene> group_choice_scenes()
{
    std::vector<_scene> out;
    for (const double share : { 0.3, 0.4, 0.45 }) {
        const std::string percent = std::to_string(std::lround(100 * share)) + " %";
        out.push_back({ "left band " + percent + " moved 150 px", k_hand, 12, -7, { { left_band(share), 150, 0 } } });
        out.push_back(
            { "bottom band " + percent + " moved 150 px", k_hand, 12, -7, { { bottom_band(share), 0, 150 } } });
        out.push_back(
            { "right band " + percent + " moved 150 px", k_hand, 12, -7, { { right_band(share), -106, 106 } } });
        out.push_back({ "top band " + percent + " moved 150 px", k_hand, 12, -7, { { top_band(share), 150, -10 } } });
        if (share > 0.4)
            continue;
        // The band three times as textured as the scene (at 45 % it holds nearly as much of the
        // border as the scene: two parts of comparable evidence).
        _scene textured { "left band " + percent + ", three times as textured, moved 150 px", k_hand, 12, -7,
            { { left_band(share), 150, 0 } } };
        textured.textured = 0.33;
        textured.seed = 7;
        out.push_back(textured);
    }
    out.push_back({ "a subject in a corner", k_hand, 12, -7, { { box(12, 6, 19, 12), -80, -60 } } });
    // A centred subject of 50 to 55 % on a plainer scene (two of its three cells without detail).
    for (const auto& [c0, r0, c1, r1] : { std::array { 3, 2, 16, 10 }, std::array { 3, 2, 17, 10 } }) {
        _scene centred { "a centred subject of " + std::to_string((c1 - c0 + 1) * (r1 - r0 + 1) * 100 / 260)
                + " % on a plainer scene",
            k_hand, 12, -7, { { box(c0, r0, c1, r1), 90, 70 } } };
        centred.textured = 0.4;
        centred.seed = 3;
        out.push_back(centred);
    }
    out.push_back(
        { "two subjects", k_hand, 12, -7, { { box(1, 1, 6, 6), 60, -45 }, { box(12, 5, 17, 11), -120, 30 } } });
    // A sky over the top 60 % of the frame, plain but for a textured subject in it (20 and 40 % of
    // the frame), the scene's detail below.
    for (const auto& [name, cells] : { std::pair { "20", box(6, 0, 14, 5) }, std::pair { "40", box(3, 0, 16, 5) } }) {
        _scene sky { std::string("a textured subject of ") + name + " % on a plain sky", k_hand, 12, -7,
            { { cells, -104, 40 } } };
        sky.plain = [](int, int row) { return row < 8; };
        out.push_back(sky);
    }
    // A band along the bottom under a sky: the scene holds the middle rows.
    _scene under_sky { "a bottom band under a sky", k_hand, 12, -7, { { bottom_band(0.3), 30, 150 } } };
    under_sky.plain = [](int, int row) { return row < 4; };
    out.push_back(under_sky);
    out.push_back({ "a still camera with a subject", {}, 0, 0, { { box(7, 3, 12, 8), 40, 25 } } });
    _scene noisy { "a left band of 40 % on a noisy frame", k_hand, 12, -7, { { left_band(0.4), 150, 0 } } };
    noisy.noise = 0.4;
    out.push_back(noisy);
    return out;
}

TEST(CameraField, FollowsTheSceneWhateverTheSubject)
{
    for (const _scene& s : group_choice_scenes()) {
        SCOPED_TRACE(s.name);
        std::vector<_place> places = places_of(s);
        const _field field = fit_camera_field(places, k_width, k_height, k_columns, k_rows);
        ASSERT_TRUE(field.fitted);
        EXPECT_LE(worst_over_scene(s, field), 0.5);
        EXPECT_FALSE(field.contested);
        // Every place of the scene is the camera's, none of a subject.
        int wrong = 0;
        for (const _place& p : places)
            wrong += p.consistent == (subject_at(s, p.column, p.row) != nullptr) ? 1 : 0;
        EXPECT_LE(wrong, 2) << "places marked wrongly";
    }
}

TEST(CameraField, TwoPartsOfComparableEvidenceAreToldWithTheirShares)
{
    // The frame's left half moved 150 px on its own, or its right half: nothing tells which of the
    // two the camera's move is.
    for (const bool left : { true, false }) {
        SCOPED_TRACE(left ? "the left half moved" : "the right half moved");
        _scene halves { "halves", k_hand, 12, -7, { { left ? left_band(0.5) : right_band(0.5), 150, 0 } } };
        std::vector<_place> places = places_of(halves);
        const _field field = fit_camera_field(places, k_width, k_height, k_columns, k_rows);
        EXPECT_TRUE(field.contested);
        EXPECT_EQ(field.camera.places + field.rival.places, 260);
        EXPECT_NEAR(field.camera.cells, 0.5, 0.01);
        EXPECT_NEAR(field.rival.cells, 0.5, 0.01);
        EXPECT_NEAR(field.camera.border, 0.5, 0.05);
        EXPECT_NEAR(field.rival.border, 0.5, 0.05);
    }
    // A subject band of 30 %: the scene's evidence is clearly the greater, and the shares are
    // the cells each part holds.
    _scene band { "band", k_hand, 12, -7, { { left_band(0.3), 150, 0 } } };
    std::vector<_place> places = places_of(band);
    const _field field = fit_camera_field(places, k_width, k_height, k_columns, k_rows);
    EXPECT_FALSE(field.contested);
    EXPECT_EQ(field.camera.places, 14 * 13);
    EXPECT_EQ(field.rival.places, 6 * 13);
    // The band holds the left side and 6 of 20 columns of the top and of the bottom: 25 of 66.
    EXPECT_NEAR(field.rival.border, (13.0 + 12.0) / 66.0, 0.05);
}

} // namespace
