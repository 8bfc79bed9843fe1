// The map of displacements: at places spread over the frame, how far the frame's details lie from
// the reference's, against the view each frame was cut with (the truth), on a real photograph and
// on a repeated pattern, whose places must never be measured a period off.

#include "hdri/align/displacement_map.h"

#include "hdri/align/detail_pyramid.h"
#include "hdri/align/green_view.h"
#include "support/camera_turn.h"
#include "support/photo_frames.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using namespace qel::hdri::align;
using qel::hdri::_raster;

// Where frame pixel (x, y) looks in the reference.
using _view = std::function<std::pair<double, double>(double, double)>;

_displacement_map map_of(const _raster& reference, const _raster& frame)
{
    const _green_view r(reference);
    const _green_view f(frame);
    return measure_displacements(r, f, build_pyramid(r, 1.0f), build_pyramid(f, 1.0f), 1.0f);
}

TEST(PhotoMap, MeasuredPlacesLieWhereTheViewPutsTheirDetail)
{
    // 1000 × 680 frames of the photograph enlarged 1.6 times (1229 × 819), every view inside it.
    constexpr int w = 1000;
    constexpr int h = 680;
    struct _case {
        std::string name;
        _view view;
    };
    const _case cases[] = {
        { "still", nvt_test::shifted_and_turned(0, 0, 0) },
        { "shifted", nvt_test::shifted_and_turned(-37.4, 21.7, 0) },
        { "shifted and turned", nvt_test::shifted_and_turned(20, -30, 1.5) },
        { "held by hand", nvt_test::held_by_hand({ 0.6, -0.5, 0.4, 0.006 }, w, h) },
    };
    const auto reference
        = nvt_test::render_view(nvt_test::small_photo(), w, h, 1.6, 110, 70, nvt_test::shifted_and_turned(0, 0, 0));
    for (const _case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = nvt_test::render_view(nvt_test::small_photo(), w, h, 1.6, 110, 70, c.view);
        const _displacement_map map = map_of(*reference, *frame);
        ASSERT_GE(map.places.size(), 120u);
        std::vector<double> errors;
        int consistent_off = 0;
        for (const _place& p : map.places) {
            if (p.kind != _place_kind::measured)
                continue;
            const auto [vx, vy] = c.view(p.x, p.y);
            const double error = std::hypot(p.x + p.dx - vx, p.y + p.dy - vy);
            errors.push_back(error);
            if (p.consistent && error > 1.5)
                ++consistent_off;
        }
        ASSERT_GE(errors.size(), map.places.size() / 3) << "a photograph is measured at many places";
        std::sort(errors.begin(), errors.end());
        EXPECT_LT(errors[errors.size() / 2], 0.1);
        EXPECT_LT(errors[errors.size() * 9 / 10], 0.35);
        EXPECT_EQ(consistent_off, 0) << "a place a pixel and a half off is not consistent";
        EXPECT_GE(map.consistent(), map.count(_place_kind::measured) * 9 / 10);
        // The smooth field follows the view between the places too.
        for (const auto& [x, y] : { std::pair { 300.0, 200.0 }, std::pair { 700.0, 500.0 } }) {
            const auto [fx, fy] = map.field_at(static_cast<float>(x), static_cast<float>(y));
            const auto [vx, vy] = c.view(x, y);
            EXPECT_LT(std::hypot(x + fx - vx, y + fy - vy), 0.3) << x << ", " << y;
        }
    }
}

std::unique_ptr<_raster> facade_frame(
    const nvt_test::photo* photo, int w, int h, const _view& view, const std::function<bool(double, double)>& inside)
{
    auto r = nvt_test::make_raster(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto [vx, vy] = view(x, y);
            float* out = r->data() + (static_cast<std::ptrdiff_t>(y) * w + x) * 3;
            if (photo && !inside(vx, vy)) {
                nvt_test::sample_photo(*photo, (vx + 110) / 1.6, (vy + 70) / 1.6, out);
                continue;
            }
            out[0] = out[1] = out[2] = nvt_test::facade(vx, vy);
        }
    return r;
}

TEST(PhotoMap, APlaceOnARepeatedPatternIsNeverMeasuredAPeriodOff)
{
    constexpr int w = 1000;
    constexpr int h = 680;
    const auto everywhere = [](double, double) { return true; };
    const auto middle_half = [](double x, double y) { return x > 250 && x < 750 && y > 170 && y < 510; };
    struct _case {
        std::string name;
        bool photo_around;
        _view view;
    };
    const _case cases[] = {
        { "pattern still", false, nvt_test::shifted_and_turned(0, 0, 0) },
        { "pattern moved by less than a period", false, nvt_test::shifted_and_turned(5, 3, 0) },
        { "pattern moved by more than a period", false, nvt_test::shifted_and_turned(21, 15, 0) },
        { "pattern turned", false, nvt_test::shifted_and_turned(6, -4, 0.3) },
        { "facade in a photograph, moved", true, nvt_test::shifted_and_turned(21, 15, 0) },
        { "facade in a photograph, held by hand", true, nvt_test::held_by_hand({ 0.2, -0.3, 0.2, 0.003 }, w, h) },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::function<bool(double, double)> inside
            = c.photo_around ? std::function<bool(double, double)>(middle_half) : everywhere;
        const nvt_test::photo* photo = c.photo_around ? &nvt_test::small_photo() : nullptr;
        const auto reference = facade_frame(photo, w, h, nvt_test::shifted_and_turned(0, 0, 0), inside);
        const auto frame = facade_frame(photo, w, h, c.view, inside);
        const _displacement_map map = map_of(*reference, *frame);
        int on_pattern = 0;
        int measured_on_photo = 0;
        for (const _place& p : map.places) {
            const auto [vx, vy] = c.view(p.x, p.y);
            // The window of a place on the pattern (and its reach) lies wholly on it.
            const bool pattern = c.photo_around ? middle_half(vx - 40, vy - 40) && middle_half(vx + 40, vy + 40) : true;
            if (pattern)
                ++on_pattern;
            // A frame of nothing but the pattern: every place the map calls measured must be right,
            // whatever group it falls in; beside a photograph, the places the camera's part holds.
            if (p.kind != _place_kind::measured || (c.photo_around && !p.consistent))
                continue;
            EXPECT_LT(std::hypot(p.x + p.dx - vx, p.y + p.dy - vy), 1.0)
                << "place " << p.x << ", " << p.y << (pattern ? " on the pattern" : " on the photograph");
            if (!pattern)
                ++measured_on_photo;
        }
        EXPECT_GT(on_pattern, 10);
        if (c.photo_around) {
            EXPECT_GE(measured_on_photo, 30) << "the photograph around the facade is measured";
        }
    }
}

// A still camera (the identity field) over a 20 × 13 grid, one measured place in each cell standing
// for that cell, every place where the camera puts it unless `moved` gives it a motion of its own.
_displacement_map still_map(const std::function<std::pair<float, float>(int column, int row)>& moved)
{
    _displacement_map map;
    map.width = 3000;
    map.height = 2000;
    map.columns = 20;
    map.rows = 13;
    for (int row = 0; row < map.rows; ++row)
        for (int column = 0; column < map.columns; ++column) {
            _place p { 75 + 150 * column, 77 + 154 * row, column, row, _place_kind::measured };
            std::tie(p.dx, p.dy) = moved(column, row);
            p.consistent = p.dx == 0.0f && p.dy == 0.0f;
            p.area = 1.0f;
            map.places.push_back(p);
        }
    return map;
}

TEST(MovingPart, OnlyNeighboursDepartingTogetherMoveOnTheirOwn)
{
    struct _case {
        std::string name;
        std::function<std::pair<float, float>(int, int)> moved;
        int places;
    };
    const auto none = [](int, int) { return std::pair { 0.0f, 0.0f }; };
    const _case cases[] = {
        { "still", none, 0 },
        // A dark corner whose places, measured a little off, point every which way by up to 2 px:
        // none of them moves.
        { "places measured a little off",
            [](int column, int row) {
                if (column < 14 || row < 7)
                    return std::pair { 0.0f, 0.0f };
                const float a = 2.1f * static_cast<float>(column * 13 + row * 7);
                return std::pair { 1.9f * std::cos(a), 1.9f * std::sin(a) };
            },
            0 },
        // Two wrong matches side by side, far off each their own way.
        { "wrong matches side by side",
            [](int column, int row) {
                if (row != 2 || (column != 5 && column != 6))
                    return std::pair { 0.0f, 0.0f };
                return column == 5 ? std::pair { -26.0f, 5.0f } : std::pair { 34.0f, -49.0f };
            },
            0 },
        // A subject of 4 × 3 cells moved 60, -45 px, and a lone place matched 30 px off.
        { "a subject",
            [](int column, int row) {
                if (column == 1 && row == 1)
                    return std::pair { 30.0f, 0.0f };
                if (column < 8 || column > 11 || row < 5 || row > 7)
                    return std::pair { 0.0f, 0.0f };
                return std::pair { 60.0f + 0.3f * static_cast<float>(column), -45.0f - 0.4f * static_cast<float>(row) };
            },
            12 },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.name);
        const _displacement_map map = still_map(c.moved);
        EXPECT_EQ(map.moving_places(), c.places);
        EXPECT_FLOAT_EQ(map.moving_share(), static_cast<float>(c.places) / 260.0f);
    }
}

TEST(MovingPart, TheShareToldIsThePartsOwnNotThePlainGroundAroundIt)
{
    // A subject of 4 × 3 cells (12 of 260) moved 60, -45 px, in cells 8 to 11 of rows 3 to 5.
    const auto on_subject = [](int column, int row) { return column >= 8 && column <= 11 && row >= 3 && row <= 5; };
    const auto subject = [&](int column, int row) {
        return on_subject(column, row) ? std::pair { 60.0f, -45.0f } : std::pair { 0.0f, 0.0f };
    };
    struct _case {
        std::string name;
        std::function<bool(int column, int row)> plain; ///< cells that hold no place
        int places; ///< the places of the part
        int least; ///< cells the part covers at least
        int most; ///< and at most
    };
    // Above row 7 the frame is sky but for the subject (`wide`: all of it; `narrow`: columns 5 to
    // 14): nothing there tells that the sky moves, and the subject's edge lies at most a cell
    // beyond its outermost places (20 cells around it), however much sky there is.
    const auto wide = [&](int column, int row) { return row < 7 && !on_subject(column, row); };
    const auto narrow = [&](int column, int row) { return wide(column, row) && column >= 5 && column <= 14; };
    const _case cases[] = {
        { "among detail", [](int, int) { return false; }, 12, 12, 12 },
        { "in a wide sky", wide, 12, 12, 32 },
        { "in a narrow sky", narrow, 12, 12, 32 },
        // Its plain or clipped inside, between its places, is the subject's all the same.
        { "with a plain inside", [](int column, int row) { return (column == 9 || column == 10) && row == 4; }, 10, 12,
            12 },
    };
    std::vector<float> shares;
    for (const _case& c : cases) {
        SCOPED_TRACE(c.name);
        _displacement_map map = still_map(subject);
        std::erase_if(map.places, [&](const _place& p) { return c.plain(p.column, p.row); });
        EXPECT_EQ(map.moving_places(), c.places);
        const float cells = map.moving_share() * 260.0f;
        EXPECT_GE(cells, static_cast<float>(c.least) - 0.01f);
        EXPECT_LE(cells, static_cast<float>(c.most) + 0.01f);
        shares.push_back(cells);
    }
    EXPECT_FLOAT_EQ(shares[1], shares[2]) << "the share told does not grow with the sky around the subject";
}

TEST(CameraPart, KnownOnlyWhereItsPlacesStandAwayFromPlacesMovingOtherwise)
{
    struct _case {
        std::string name;
        std::function<std::pair<float, float>(int, int)> moved;
        std::function<bool(int column, int row)> known; ///< the cells where the camera is known
    };
    const _case cases[] = {
        { "still",
            [](int, int) {
                return std::pair { 0.0f, 0.0f };
            },
            [](int, int) { return true; } },
        // One place matched off: the camera is not known in its cell, and its neighbours' places,
        // which may share its error, stand for nothing of it.
        { "a lone place matched off",
            [](int column, int row) {
                return column == 7 && row == 4 ? std::pair { 12.0f, -3.0f } : std::pair { 0.0f, 0.0f };
            },
            [](int column, int row) { return std::abs(column - 7) > 1 || std::abs(row - 4) > 1; } },
        // Below row 5 the scene stirs: every other place moves a few pixels, and those between
        // agree with the camera only by chance. The places of row 4 stand beside the stirring ones.
        { "the lower part stirring",
            [](int column, int row) {
                return row >= 5 && (column + row) % 2 == 0 ? std::pair { 2.5f, -1.5f } : std::pair { 0.0f, 0.0f };
            },
            [](int, int row) { return row < 4; } },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.name);
        const _displacement_map map = still_map(c.moved);
        const std::vector<char> known = map.camera_cells();
        ASSERT_EQ(known.size(), 260u);
        for (const _place& p : map.places) {
            EXPECT_EQ(known[static_cast<std::size_t>(p.row) * 20 + p.column] != 0, c.known(p.column, p.row))
                << "cell " << p.column << ", " << p.row;
        }
    }
}

// A place in cell (column, row) that only the reduced copies found, there at (dx, dy): the
// full-size step could not measure it (most of its window clipped, say).
struct _reduced_only {
    int column;
    int row;
    float dx;
    float dy;
};

TEST(MovingPart, PlacesFoundOnlyAtReducedSizesJoinAMovingNeighbour)
{
    // A subject moved 60, -45 px; the reduced copies find its places to a sample of 4 px.
    const auto subject = [](int column, int row) {
        const bool on = (column == 9 || column == 10) && row == 5;
        return on ? std::pair { 60.4f + 0.3f * static_cast<float>(column), -45.2f } : std::pair { 0.0f, 0.0f };
    };
    const auto slow = [](int column, int row) {
        const bool on = (column == 9 || column == 10) && row == 5;
        return on ? std::pair { 4.2f, 0.0f } : std::pair { 0.0f, 0.0f };
    };
    // Only one place measured, matched 60 px off in error.
    const auto lone = [](int column, int row) {
        return column == 9 && row == 5 ? std::pair { 60.0f, -44.0f } : std::pair { 0.0f, 0.0f };
    };
    struct _case {
        std::string name;
        std::function<std::pair<float, float>(int, int)> moved;
        std::vector<_reduced_only> reduced;
        int places;
        int cells; ///< the cells the part covers
    };
    const _case cases[] = {
        { "beside the measured pair, by its motion", subject,
            { { 11, 5, 64, -44 }, { 10, 6, 60, -48 }, { 8, 4, 64, -48 }, { 11, 6, 60, -44 } }, 6, 6 },
        // The place below the pair moves, though otherwise: its cell, nearest to the pair, lies
        // at the part's edge.
        { "beside it, by another motion or the camera's", subject,
            { { 11, 5, 72, -44 }, { 10, 6, 60, -36 }, { 8, 4, 0, 0 } }, 2, 3 },
        // A part moving a few pixels: a place that the reduced copies put near the camera's field
        // may lie there only for their coarser precision.
        { "beside a part moving 4 px, near the camera's field", slow, { { 11, 5, 0, 0 }, { 8, 5, 4, 0 } }, 2, 2 },
        { "two cells away", subject, { { 12, 5, 60, -44 }, { 9, 7, 60, -44 } }, 2, 2 },
        // A still frame: a place matched in error has no measured neighbour moving with it, and
        // places found only at the reduced sizes never make a moving part on their own.
        { "beside a lone wrong match", lone, { { 10, 5, 60, -44 }, { 9, 6, 60, -44 }, { 8, 5, 64, -44 } }, 0, 0 },
        { "beside each other only", subject, { { 2, 2, 60, -44 }, { 3, 2, 60, -44 }, { 2, 3, 60, -44 } }, 2, 2 },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.name);
        _displacement_map map = still_map(c.moved);
        for (const _reduced_only& r : c.reduced) {
            _place& p = map.places[static_cast<std::size_t>(r.row * map.columns + r.column)];
            p.kind = _place_kind::no_detail;
            p.consistent = false;
            p.area = 0.0f;
            p.reduced_dx = r.dx;
            p.reduced_dy = r.dy;
        }
        EXPECT_EQ(map.moving_places(), c.places);
        // The part covers the cells of its places, those found only at the reduced sizes too.
        EXPECT_FLOAT_EQ(map.moving_share(), static_cast<float>(c.cells) / 260.0f);
    }
}

} // namespace
