#include "hdri/blend.h"

#include "color/colorspace.h"
#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using qel::_channel;
using qel::hdri::_merge;
using qel::hdri::_merge_options;
using qel::image::_bitmap_image_float;
using qel::image::_bitmap_image_meta;

std::unique_ptr<_bitmap_image_float> make_raster(int width, int height, float value)
{
    auto raster = std::make_unique<_bitmap_image_float>(
        std::make_unique<_bitmap_image_meta>(width, height, qel::color::_colorspace_sRGB::create(false)));
    std::fill(raster->data(), raster->data() + static_cast<std::ptrdiff_t>(width) * height * 3, value);
    return raster;
}

void set_pixel(_bitmap_image_float& raster, int x, int y, float r, float g, float b)
{
    float* p = raster.data() + (static_cast<std::ptrdiff_t>(y) * raster.get_width() + x) * 3;
    p[0] = r;
    p[1] = g;
    p[2] = b;
}

const float* pixel(const _bitmap_image_float& raster, int x, int y)
{
    return raster.data() + (static_cast<std::ptrdiff_t>(y) * raster.get_width() + x) * 3;
}

// Records every progress value and cancels once progress passes a limit.
class recording_controller : public qel::_task_controller {
public:
    explicit recording_controller(float cancel_above = 2.0f)
        : cancel_above_(cancel_above)
    {
    }
    void set_progress(float x) override
    {
        progress.push_back(x);
        if (x > cancel_above_)
            qel::throw_cancelled();
    }
    void set_text(const std::wstring& t) override { texts.push_back(t); }
    std::vector<float> progress;
    std::vector<std::wstring> texts;

private:
    float cancel_above_;
};

// A mask with the given pixels marked as ghost candidates, and an alpha plane of one value.
struct ghost_planes {
    ghost_planes(int width, int height, float weight)
        : mask(width, height)
        , alpha(width, height)
    {
        std::fill(alpha.data(), alpha.data() + alpha.size(), weight);
    }
    void mark_rect(int x0, int y0, int w, int h)
    {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                mask.row(y)[x] = qel::hdri::k_ghost_candidate;
    }
    std::uint8_t m(int x, int y) { return mask.row(y)[x]; }
    float a(int x, int y) { return alpha.row(y)[x]; }
    _channel<std::uint8_t> mask;
    _channel<float> alpha;
};

TEST(BlendWeight, RampBetweenTheTwoLevels)
{
    struct row {
        float w, f, g, expected;
    };
    const row rows[] = {
        { -9.0f, -7.0f, -1.0f, 1.0f }, // well below F
        { -7.0f, -7.0f, -1.0f, 1.0f }, // at F
        { -4.0f, -7.0f, -1.0f, 0.5f }, // mid ramp
        { -1.0f, -7.0f, -1.0f, 0.0f }, // at G
        { 0.5f, -7.0f, -1.0f, 0.0f }, // above G
        { -FLT_MAX, -7.0f, -1.0f, 1.0f }, // black
        // F >= G (neighbours six stops or more apart): a step at F, no ramp.
        { -3.0f, -3.0f, -5.0f, 1.0f },
        { -2.9f, -3.0f, -5.0f, 0.0f },
        { -4.0f, -3.0f, -3.0f, 1.0f },
        { -2.0f, -3.0f, -3.0f, 0.0f },
    };
    for (const row& r : rows)
        EXPECT_FLOAT_EQ(qel::hdri::blend_weight(r.w, r.f, r.g), r.expected) << r.w << " " << r.f << " " << r.g;
}

TEST(BlendWeight, LevelOfThePixelIsLog2OfItsLargestSample)
{
    const float bright[] = { 0.25f, 1.0f, 0.5f };
    const float quarter[] = { 0.25f, 0.0f, 0.125f };
    const float black[] = { 0.0f, 0.0f, 0.0f };
    const float negative[] = { -1.0f, -0.5f, -2.0f };
    const float nan[] = { std::nanf(""), std::nanf(""), std::nanf("") };
    EXPECT_FLOAT_EQ(qel::hdri::blend_level(bright), 0.0f);
    EXPECT_FLOAT_EQ(qel::hdri::blend_level(quarter), -2.0f);
    EXPECT_EQ(qel::hdri::blend_level(black), -FLT_MAX);
    EXPECT_EQ(qel::hdri::blend_level(negative), -FLT_MAX);
    EXPECT_EQ(qel::hdri::blend_level(nan), -FLT_MAX);
}

TEST(Merge, WithoutGhostRemovalAlphaIsTheRootOfBothWeightsAndBlendMixes)
{
    // Levels -9, -4, -2 and 0 on both sides give weights 1, 0.5, 1/6 and 0 for F = -7, G = -1.
    const float levels[] = { -9.0f, -4.0f, -2.0f, 0.0f };
    auto frame = make_raster(4, 4, 0.0f);
    auto base = make_raster(4, 4, 0.0f);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const float v = std::exp2(levels[x]);
            const float b = std::exp2(levels[y]);
            set_pixel(*frame, x, y, v, v / 2, v / 4);
            set_pixel(*base, x, y, b / 2, b, b / 4);
        }
    auto original = base->clone();

    recording_controller controller;
    _merge merge(*frame, *base, -7.0f, -1.0f, _merge_options {}.enable_deghost(), controller);
    const float weight[] = { 1.0f, 0.5f, 1.0f / 6.0f, 0.0f };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_NEAR(merge.alpha().row(y)[x], std::sqrt(weight[x] * weight[y]), 1e-6) << x << "," << y;
    EXPECT_FLOAT_EQ(controller.progress.back(), 1.0f);

    recording_controller blend_controller;
    merge.blend(blend_controller);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const float a = merge.alpha().row(y)[x];
            for (int c = 0; c < 3; ++c)
                EXPECT_FLOAT_EQ(
                    pixel(*base, x, y)[c], a * pixel(*frame, x, y)[c] + (1 - a) * pixel(*original, x, y)[c]);
        }
    // Alpha 1 gives the frame's pixel, alpha 0 leaves the base.
    EXPECT_EQ(pixel(*base, 0, 0)[1], pixel(*frame, 0, 0)[1]);
    EXPECT_EQ(pixel(*base, 3, 3)[1], pixel(*original, 3, 3)[1]);
    EXPECT_FLOAT_EQ(blend_controller.progress.back(), 1.0f);
}

TEST(Merge, RefusesFramesOfDifferentSizesAndPassesCancellation)
{
    auto frame = make_raster(8, 6, 0.1f);
    auto base = make_raster(6, 8, 0.1f);
    recording_controller controller;
    EXPECT_THROW(_merge(*frame, *base, -7.0f, -1.0f, _merge_options {}, controller), qel::_nvterror_logic);

    auto same = make_raster(8, 6, 0.1f);
    recording_controller cancelling(0.3f);
    EXPECT_THROW(_merge(*frame, *same, -7.0f, -1.0f, _merge_options {}, cancelling), qel::_nvterror_cancelled);
}

TEST(RetouchGhosts, RegionsOfAHundredPixelsAreForcedSmallerOnesKeepTheirWeights)
{
    // A region that fills the whole image has no border at all.
    qel::_task_controller_dummy controller;
    ghost_planes hundred(10, 10, 0.5f);
    hundred.mark_rect(0, 0, 10, 10);
    qel::hdri::retouch_ghosts(hundred.mask, hundred.alpha, controller);
    ghost_planes ninety_nine(11, 9, 0.5f);
    ninety_nine.mark_rect(0, 0, 11, 9);
    qel::hdri::retouch_ghosts(ninety_nine.mask, ninety_nine.alpha, controller);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(hundred.mask.data()[i], qel::hdri::k_ghost_to_frame);
        EXPECT_EQ(hundred.alpha.data()[i], 1.0f);
    }
    for (int i = 0; i < 99; ++i) {
        EXPECT_EQ(ninety_nine.mask.data()[i], qel::hdri::k_ghost_visited);
        EXPECT_EQ(ninety_nine.alpha.data()[i], 0.5f);
    }
}

TEST(RetouchGhosts, ASquareIsForcedToTheFrameAndRingedByBorderMarks)
{
    ghost_planes planes(40, 40, 0.5f);
    planes.mark_rect(2, 2, 20, 20); // area 400, border 80
    qel::_task_controller_dummy controller;
    qel::hdri::retouch_ghosts(planes.mask, planes.alpha, controller);
    for (int y = 2; y < 22; ++y)
        for (int x = 2; x < 22; ++x) {
            EXPECT_EQ(planes.m(x, y), qel::hdri::k_ghost_to_frame);
            EXPECT_EQ(planes.a(x, y), 1.0f);
        }
    // The ring around it carries the border mark and keeps its weight.
    EXPECT_EQ(planes.m(1, 5), qel::hdri::k_ghost_border_frame);
    EXPECT_EQ(planes.m(22, 5), qel::hdri::k_ghost_border_frame);
    EXPECT_EQ(planes.m(5, 1), qel::hdri::k_ghost_border_frame);
    EXPECT_EQ(planes.m(5, 22), qel::hdri::k_ghost_border_frame);
    EXPECT_EQ(planes.a(1, 5), 0.5f);
    EXPECT_EQ(planes.m(0, 5), qel::hdri::k_ghost_none);
    EXPECT_EQ(planes.m(30, 30), qel::hdri::k_ghost_none);
}

TEST(RetouchGhosts, ADarkNeighbourForcesTheRegionToTheBase)
{
    ghost_planes planes(40, 40, 0.5f);
    planes.mark_rect(5, 5, 20, 20);
    planes.alpha.row(10)[4] = 0.0f; // the left stop of row 10's run
    qel::_task_controller_dummy controller;
    qel::hdri::retouch_ghosts(planes.mask, planes.alpha, controller);
    for (int y = 5; y < 25; ++y)
        for (int x = 5; x < 25; ++x) {
            EXPECT_EQ(planes.m(x, y), qel::hdri::k_ghost_to_base);
            EXPECT_EQ(planes.a(x, y), 0.0f);
        }
    EXPECT_EQ(planes.m(4, 10), qel::hdri::k_ghost_border_base);
    EXPECT_EQ(planes.m(25, 10), qel::hdri::k_ghost_border_base);
}

TEST(RetouchGhosts, ThinRegionsKeepTheirWeights)
{
    // A line of 200 pixels has a border count far above a third of its area.
    ghost_planes planes(220, 5, 0.5f);
    planes.mark_rect(10, 2, 200, 1);
    qel::_task_controller_dummy controller;
    qel::hdri::retouch_ghosts(planes.mask, planes.alpha, controller);
    for (int x = 10; x < 210; ++x) {
        EXPECT_EQ(planes.m(x, 2), qel::hdri::k_ghost_visited);
        EXPECT_EQ(planes.a(x, 2), 0.5f);
    }
}

TEST(RetouchGhosts, EveryPixelOfAWindingRegionIsForcedEvenWhenSeedsMeetTwice)
{
    // A ring with a gap and a spiral arm: runs are reached from above and from below, so
    // some seeds are pushed twice. No pixel of the region may end up as a border pixel.
    ghost_planes planes(70, 70, 0.5f);
    planes.mark_rect(5, 5, 60, 12); // top bar
    planes.mark_rect(5, 53, 60, 12); // bottom bar
    planes.mark_rect(5, 5, 12, 60); // left bar
    planes.mark_rect(53, 5, 12, 60); // right bar
    planes.mark_rect(22, 24, 26, 6); // inner bar, joined to the bottom bar by a stem
    planes.mark_rect(33, 30, 6, 23);
    std::vector<std::pair<int, int>> region;
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 70; ++x)
            if (planes.m(x, y) == qel::hdri::k_ghost_candidate)
                region.emplace_back(x, y);
    qel::_task_controller_dummy controller;
    qel::hdri::retouch_ghosts(planes.mask, planes.alpha, controller);
    for (auto [x, y] : region) {
        EXPECT_EQ(planes.m(x, y), qel::hdri::k_ghost_to_frame) << x << "," << y;
        EXPECT_EQ(planes.a(x, y), 1.0f) << x << "," << y;
    }
}

TEST(SmoothGhostEdges, PullsWeightsWithinTheRadiusTowardsTheRegion)
{
    ghost_planes planes(41, 41, 0.5f);
    planes.mask.row(20)[20] = qel::hdri::k_ghost_border_frame;
    planes.mask.row(20)[21] = qel::hdri::k_ghost_to_frame;
    planes.alpha.row(20)[21] = 1.0f;
    qel::_task_controller_dummy controller;
    qel::hdri::smooth_ghost_edges(planes.mask, planes.alpha, 10, controller);

    auto expected = [](float d) {
        const float q = d / 11.0f;
        const float m = 1.0f - q * q;
        return m >= 0.05f ? 1.0f - 0.5f * (1.0f - m) : 0.5f;
    };
    EXPECT_FLOAT_EQ(planes.a(20, 20), expected(0.5f));
    EXPECT_FLOAT_EQ(planes.a(20, 30), expected(10.5f)); // distance 10 is still reached
    EXPECT_FLOAT_EQ(planes.a(10, 20), expected(10.5f));
    EXPECT_FLOAT_EQ(planes.a(30, 23), 0.5f); // 10.44 + 0.5: a pull below 0.05 is not applied
    EXPECT_FLOAT_EQ(planes.a(20, 31), 0.5f); // outside the radius
    EXPECT_EQ(planes.a(21, 20), 1.0f); // region pixels are never changed
    EXPECT_GT(planes.a(25, 24), 0.5f);
}

TEST(SmoothGhostEdges, PullsDownNearRegionsForcedToTheBaseAndRadiusZeroChangesNothing)
{
    ghost_planes planes(21, 21, 0.5f);
    planes.mask.row(10)[10] = qel::hdri::k_ghost_border_base;
    planes.mask.row(10)[11] = qel::hdri::k_ghost_to_base;
    planes.alpha.row(10)[11] = 0.0f;
    ghost_planes untouched(21, 21, 0.5f);
    untouched.mask.row(10)[10] = qel::hdri::k_ghost_border_base;

    qel::_task_controller_dummy controller;
    qel::hdri::smooth_ghost_edges(planes.mask, planes.alpha, 4, controller);
    const float q = 1.5f / 5.0f; // neighbour at distance 1
    EXPECT_FLOAT_EQ(planes.a(9, 10), (1.0f + (q * q - 1.0f)) * 0.5f);
    EXPECT_EQ(planes.a(11, 10), 0.0f);

    qel::hdri::smooth_ghost_edges(untouched.mask, untouched.alpha, 0, controller);
    for (int i = 0; i < untouched.alpha.size(); ++i)
        EXPECT_EQ(untouched.alpha.data()[i], 0.5f);
}

TEST(Merge, GhostRemovalForcesAMovedObjectToOneExposure)
{
    // Both frames show a mid-grey wall (weight 0.5 for F = -7, G = -1); in the frame a dark
    // object of 20 x 20 pixels stands where the base shows the wall.
    const float wall = std::exp2(-4.0f);
    auto frame = make_raster(64, 48, wall);
    auto base = make_raster(64, 48, wall);
    for (int y = 10; y < 30; ++y)
        for (int x = 20; x < 40; ++x)
            set_pixel(*frame, x, y, wall / 8, wall / 8, wall / 8);

    recording_controller plain;
    _merge without(*frame, *base, -7.0f, -1.0f, _merge_options {}, plain);
    EXPECT_LT(without.alpha().row(20)[30], 1.0f);

    recording_controller controller;
    _merge merge(*frame, *base, -7.0f, -1.0f, _merge_options {}.enable_deghost(), controller);
    for (int y = 10; y < 30; ++y)
        for (int x = 20; x < 40; ++x)
            ASSERT_EQ(merge.alpha().row(y)[x], 1.0f) << x << "," << y;
    EXPECT_FLOAT_EQ(merge.alpha().row(5)[5], 0.5f);
    EXPECT_NE(std::find(controller.texts.begin(), controller.texts.end(), L"removing ghosts"), controller.texts.end());

    // With smoothing the wall next to the object leans towards the frame too.
    recording_controller smooth_controller;
    _merge smooth(
        *frame, *base, -7.0f, -1.0f, _merge_options {}.enable_deghost().enable_smooth_edges(), smooth_controller);
    EXPECT_GT(smooth.alpha().row(20)[18], 0.5f);
    EXPECT_FLOAT_EQ(smooth.alpha().row(20)[5], 0.5f);
    EXPECT_EQ(smooth.alpha().row(20)[30], 1.0f);
}

// Where the aligned frame shows nothing (all three samples -1) the base keeps its pixel, with
// and without ghost removal, even where a smoothed ghost edge reaches; only the exact marker
// counts, a pixel with one sample -1 is blended as any other.
TEST(Merge, PixelsTheAlignedFrameDoesNotShowKeepTheBase)
{
    const float wall = std::exp2(-4.0f);
    for (const _merge_options& options : { _merge_options {}, _merge_options {}.enable_deghost(),
             _merge_options {}.enable_deghost().enable_smooth_edges() }) {
        auto frame = make_raster(64, 48, wall / 16); // dark: weight 1 wherever the base is dark too
        auto base = make_raster(64, 48, wall / 16);
        set_pixel(*base, 3, 3, 0.001f, 0.002f, 0.003f);
        // The frame was moved: its last ten columns lie beyond its source.
        for (int y = 0; y < 48; ++y)
            for (int x = 54; x < 64; ++x)
                set_pixel(*frame, x, y, -1.0f, -1.0f, -1.0f);
        set_pixel(*frame, 3, 3, -1.0f, 0.0f, 0.0f);
        // A moving object next to the edge, so that ghost removal forces a region beside it.
        for (int y = 10; y < 30; ++y)
            for (int x = 40; x < 54; ++x)
                set_pixel(*frame, x, y, wall, wall, wall);
        auto before = make_raster(64, 48, 0.0f);
        std::copy(base->data(), base->data() + 64 * 48 * 3, before->data());

        recording_controller controller;
        _merge merge(*frame, *base, -7.0f, -1.0f, options, controller);
        merge.blend(controller);
        for (int y = 0; y < 48; ++y)
            for (int x = 54; x < 64; ++x) {
                ASSERT_EQ(pixel(*base, x, y)[0], pixel(*before, x, y)[0]) << x << "," << y;
                ASSERT_EQ(pixel(*base, x, y)[2], pixel(*before, x, y)[2]) << x << "," << y;
            }
        // Dark in both: the frame's pixel, whatever its samples.
        EXPECT_EQ(merge.alpha().row(3)[3], 1.0f);
        EXPECT_EQ(pixel(*base, 3, 3)[0], -1.0f);
        EXPECT_EQ(pixel(*base, 3, 3)[1], 0.0f);
        EXPECT_EQ(pixel(*base, 20, 20)[1], wall / 16);
    }
}

// The weights skip the logarithm for pixels far from the ramp; every pixel must still get
// exactly the weight of the level formula, right at the ramp's ends, across them, and for
// odd samples, also when the ramp is empty (f >= g), except a pixel the aligned frame does
// not show.
TEST(Merge, AlphaEqualsTheLevelFormulaAtAndAroundTheRampEnds)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float f;
        float g;
    } ramps[] = { { -7.0f, -1.0f }, { -1.0f, -7.0f }, { -3.0f, -3.0f }, { -20.0f, 3.0f } };
    for (const auto& ramp : ramps) {
        std::vector<float> values = { 0.0f, -0.0f, -1.0f, nan, inf, FLT_MAX, FLT_MIN, 1e-30f };
        for (const float level : { ramp.f, ramp.g }) {
            const float edge = std::exp2(level);
            float below = edge;
            float above = edge;
            values.push_back(edge);
            for (int n = 0; n < 40; ++n) {
                below = std::nextafter(below, 0.0f);
                above = std::nextafter(above, inf);
                values.push_back(below);
                values.push_back(above);
            }
            for (float d = -0.01f; d <= 0.01f; d += 0.0005f)
                values.push_back(std::exp2(level + d));
        }
        for (float level = -24.0f; level <= 4.0f; level += 0.37f)
            values.push_back(std::exp2(level));

        const int width = static_cast<int>(values.size());
        auto frame = make_raster(width, 2, 0.0f);
        auto base = make_raster(width, 2, 0.0f);
        for (int x = 0; x < width; ++x) {
            // Row 0: the value as the largest sample; row 1: against a dark and a bright base.
            set_pixel(*frame, x, 0, values[x] / 4, values[x], values[x] / 2);
            set_pixel(*base, x, 0, values[x], values[x] / 8, values[x] / 3);
            set_pixel(*frame, x, 1, values[x], values[x], values[x]);
            set_pixel(*base, x, 1, 1e-6f, 0.5f * (x % 2), 0.0f);
        }
        _merge merge(*frame, *base, ramp.f, ramp.g, _merge_options {}, qel::dummy_task_controller);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < width; ++x) {
                const float hv = qel::hdri::blend_weight(qel::hdri::blend_level(pixel(*frame, x, y)), ramp.f, ramp.g);
                const float hb = qel::hdri::blend_weight(qel::hdri::blend_level(pixel(*base, x, y)), ramp.f, ramp.g);
                // Except where the frame shows nothing (row 1 of -1): there the base stays.
                const bool hole = y == 1 && values[x] == -1.0f;
                ASSERT_EQ(merge.alpha().row(y)[x], hole ? 0.0f : std::sqrt(hv * hb))
                    << "f " << ramp.f << " g " << ramp.g << " value " << values[x] << " row " << y;
            }
    }
}

} // namespace
