// Colour correction: the worked cases of one correction (its disc of influence, the move at
// and around the source, the brightness weight), the refusal of a shift that leaves its disc
// and the positions that refusal names, and the weight plane.

#include "transform/color_correction/color_correction.h"

#include "../engine_test_support.h"
#include "image/internal_image.h"
#include "runtime/channel.h"
#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace qel::transformation {
namespace {

using engine_test::bit_identical;
using engine_test::make_image;
using engine_test::make_mask;
using engine_test::pixel_at;
using engine_test::qoz_pixel;
using engine_test::recording_controller;
using grid::_point_2d;
using grid::_point_3d;

class ColorCorrection : public engine_test::EngineTest { };

const float k_ln2 = std::log(2.f);

_point_3d convert_one(const _converter_cc& c, _point_2d p)
{
    _point_3d out {};
    c.convert(&p, &out, 1);
    return out;
}

std::string error_of(std::span<const _cc_entry> entries)
{
    try {
        const _converter_cc c(entries);
    } catch (const _nvterror_runtime& e) {
        return e.what();
    }
    return "";
}

// The worked cases of one correction: converter value at a chroma, and the pixel of that chroma (b = 0.25)
// after the engine, up to the interpolation of a grid of steps 1/768. That is sharpest at the source, the apex
// of the fall-off: a slope of 0.5 in chroma and 10 stops per unit there rounds the apex off by up to half a
// step times the slope, 3.3e-4 in chroma and 4.5e-3 in b.
TEST_F(ColorCorrection, OneCorrectionMovesItsDiscAndLeavesTheRest)
{
    struct row {
        const char* what;
        _cc_entry correction;
        _point_2d at;
        _point_3d expected; // new e, new f, weight in stops
    };
    const _cc_entry move { 0.2f, 0.f, 0.25f, 0.f, 0.f };
    const _cc_entry brighten { 0.2f, 0.f, 0.2f, 0.f, 1.f };
    const std::vector<row> rows = {
        { "source goes to target", move, { 0.2f, 0.f }, { 0.25f, 0.f, 0.f } },
        { "halfway to the edge moves half", move, { 0.25f, 0.f }, { 0.275f, 0.f, 0.f } },
        { "disc edge stays", move, { 0.3f, 0.f }, { 0.3f, 0.f, 0.f } },
        { "beyond the disc stays", move, { 0.f, 0.1f }, { 0.f, 0.1f, 0.f } },
        { "neutral stays", move, { 0.f, 0.f }, { 0.f, 0.f, 0.f } },
        { "one stop at the source", brighten, { 0.2f, 0.f }, { 0.2f, 0.f, 1.f } },
        { "half a stop mid-disc", brighten, { 0.2f, 0.05f }, { 0.2f, 0.05f, 0.5f } },
        { "nothing outside the disc", brighten, { 0.35f, 0.f }, { 0.35f, 0.f, 0.f } },
    };
    std::vector<qoz_pixel> pixels;
    for (const row& r : rows) {
        const _converter_cc c(std::span(&r.correction, 1));
        ASSERT_EQ(c.radii().size(), 1u);
        EXPECT_NEAR(c.radii()[0], 0.1f, 1e-7f);
        const _point_3d v = convert_one(c, r.at);
        EXPECT_NEAR(v.x, r.expected.x, 1e-6f) << r.what;
        EXPECT_NEAR(v.y, r.expected.y, 1e-6f) << r.what;
        EXPECT_NEAR(v.z, r.expected.z, 1e-6f) << r.what;

        auto image = make_image(1, 1, { { 0.25f, r.at.e, r.at.f } });
        recording_controller progress;
        color_correction(*image, progress, std::span(&r.correction, 1), nullptr);
        const qoz_pixel now = pixel_at(*image, 0);
        EXPECT_NEAR(now.e, r.expected.x, 4e-4f) << r.what;
        EXPECT_NEAR(now.f, r.expected.y, 4e-4f) << r.what;
        EXPECT_NEAR(now.b, 0.25f + k_ln2 * r.expected.z, 5e-3f) << r.what;
        // The engine's own progress fills the first half of its range.
        EXPECT_TRUE(progress.saw(0.5f)) << r.what;
        EXPECT_LE(progress.highest(), 0.5f + 1e-6f) << r.what;
    }
}

TEST_F(ColorCorrection, DiscsStayApartAndShiftsThatLeaveTheirDiscAreRefused)
{
    const std::vector<_cc_entry> pair = { { 0.3f, 0.f, 0.31f, 0.f, 0.f }, { 0.3f, 0.1f, 0.3f, 0.1f, 0.5f } };
    const _converter_cc c(pair);
    EXPECT_NEAR(c.radii()[0], 0.05f, 1e-7f);
    EXPECT_NEAR(c.radii()[1], 0.05f, 1e-7f);

    struct refusal {
        const char* what;
        std::vector<_cc_entry> groups; // as the five parameter groups give them
        std::string message; // empty: accepted
    };
    const std::string too_big = "Color tuning error: source-target color #";
    const std::vector<refusal> cases = {
        { "shift beyond the radius", { { 0.2f, 0.f, 0.35f, 0.f, 0.f } }, too_big + "0 shift is too big" },
        { "shift inside the radius", { { 0.2f, 0.f, 0.29f, 0.f, 0.f } }, "" },
        { "neutral source", { { 0.f, 0.f, 0.01f, 0.f, 0.f } }, too_big + "0 shift is too big" },
        { "brightness only at neutral", { { 0.f, 0.f, 0.f, 0.f, 1.f } }, "" },
        { "same source twice", { { 0.2f, 0.1f, 0.2f, 0.1f, 1.f }, { 0.2f, 0.1f, 0.21f, 0.1f, 0.f } },
            too_big + "1 shift is too big" },
        // Groups that change nothing do not count: the failing group is the third, the second kept.
        { "positions count kept groups only",
            { { 0.f, 0.f, 0.f, 0.f, 0.f }, { 0.3f, 0.3f, 0.3f, 0.3f, 1e-8f }, { -0.2f, 0.1f, -0.2f, 0.1f, -1.f },
                { 0.f, 0.f, 0.f, 0.f, 0.f }, { 0.1f, -0.3f, 0.3f, -0.3f, 0.f } },
            too_big + "1 shift is too big" },
    };
    for (const refusal& r : cases) {
        const auto kept = kept_corrections(r.groups);
        const std::string message = error_of(kept);
        if (r.message.empty())
            EXPECT_EQ(message, "") << r.what;
        else
            EXPECT_NE(message.find(r.message), std::string::npos) << r.what << ": " << message;
    }

    // The refusal comes before the image is touched.
    const std::vector<qoz_pixel> pixels = { { 0.1f, 0.2f, 0.f }, { -1.f, 0.25f, 0.01f } };
    auto image = make_image(2, 1, pixels);
    const auto before = make_image(2, 1, pixels);
    const _cc_entry bad { 0.2f, 0.f, 0.35f, 0.f, 0.f };
    EXPECT_THROW(color_correction(*image, dummy_task_controller, std::span(&bad, 1), nullptr), _nvterror_runtime);
    EXPECT_TRUE(bit_identical(*image, *before));
}

TEST_F(ColorCorrection, KeptGroupsAreThoseThatChangeSomething)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<_cc_entry> groups = { { 0.1f, 0.1f, 0.1f, 0.1f, 0.f }, { 0.1f, 0.1f, 0.1f, 0.1f, 1e-7f },
        { 0.1f, 0.1f, 0.1f, 0.1f, -1.2e-7f }, { 0.1f, 0.1f, 0.11f, 0.1f, 0.f }, { nan, 0.1f, nan, 0.1f, 0.f } };
    const auto kept = kept_corrections(groups);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].b, -1.2e-7f);
    EXPECT_EQ(kept[1].en, 0.11f);
    EXPECT_TRUE(std::isnan(kept[2].e));
}

TEST_F(ColorCorrection, EmptyListChangesOnlyByInterpolationAndKeepsBrightness)
{
    std::vector<qoz_pixel> pixels;
    for (int k = 0; k < 30; ++k)
        pixels.push_back({ 0.1f * static_cast<float>(k) - 1.f, 0.03f * static_cast<float>(k % 11) - 0.15f,
            0.021f * static_cast<float>(k % 7) - 0.06f });
    auto image = make_image(6, 5, pixels);
    color_correction(*image, dummy_task_controller, {}, nullptr);
    for (int i = 0; i < 30; ++i) {
        const qoz_pixel now = pixel_at(*image, i);
        EXPECT_EQ(now.b, pixels[static_cast<std::size_t>(i)].b);
        EXPECT_NEAR(now.e, pixels[static_cast<std::size_t>(i)].e, 1e-6f);
        EXPECT_NEAR(now.f, pixels[static_cast<std::size_t>(i)].f, 1e-6f);
    }
}

TEST_F(ColorCorrection, WeightsOfZeroOrBelowKeepPixelsExactly)
{
    const std::vector<qoz_pixel> pixels
        = { { 0.3f, 0.2f, 0.f }, { -0.f, 0.21f, 0.01f }, { 1.f, 0.22f, -0.02f }, { -2.f, 0.19f, 0.03f } };
    const std::vector<float> weights = { 0.f, -0.5f, 1.f, 0.5f };
    const auto mask = make_mask(4, 3, weights);
    const _cc_entry correction { 0.2f, 0.f, 0.24f, 0.03f, 1.f };
    auto image = make_image(4, 3, pixels);
    auto full = make_image(4, 3, pixels);
    color_correction(*image, dummy_task_controller, std::span(&correction, 1), &mask);
    color_correction(*full, dummy_task_controller, std::span(&correction, 1), nullptr);
    for (int i = 0; i < 12; ++i) {
        const float w = weights[static_cast<std::size_t>(i % 4)];
        const qoz_pixel was = pixels[static_cast<std::size_t>(i % 4)];
        const qoz_pixel now = pixel_at(*image, i);
        const qoz_pixel target = pixel_at(*full, i);
        if (!(w > 0.f)) {
            EXPECT_EQ(std::memcmp(&now, &was, sizeof now), 0) << i;
            continue;
        }
        EXPECT_NEAR(now.e, (1.f - w) * was.e + w * target.e, 1e-6f) << i;
        EXPECT_NEAR(now.f, (1.f - w) * was.f + w * target.f, 1e-6f) << i;
        EXPECT_NEAR(now.b, was.b + w * (target.b - was.b), 1e-5f) << i;
    }
}

} // namespace
} // namespace qel::transformation
