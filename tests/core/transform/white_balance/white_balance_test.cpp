// White balance by rotation of the lifted chroma sphere and by Bradford adaptation: the
// defining cases of each model, agreement of the adaptation with an independent colour
// engine, the refusal of a white with no finite adaptation, and the weight plane.

#include "transform/white_balance/white_balance.h"

#include "../engine_test_support.h"
#include "color/color.h"
#include "image/internal_image.h"
#include "runtime/channel.h"
#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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

class WhiteBalance : public engine_test::EngineTest { };

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();

// The converter takes arrays and a count, so one chroma goes through as an array of length 1.
_point_2d locus_of(const _converter_locus& c, _point_2d p)
{
    _point_2d out {};
    c.convert(&p, &out, 1);
    return out;
}

// Of the result, x is a factor on linear brightness, while y and z are the adapted chroma
// themselves, not offsets.
_point_3d bradford_of(const _converter_bradford& c, _point_2d p)
{
    _point_3d out {};
    c.convert(&p, &out, 1);
    return out;
}

// A spread of chroma inside the locus, with brightness varying along it.
std::vector<qoz_pixel> chroma_sweep()
{
    std::vector<qoz_pixel> pixels;
    // The angle grows by 0.37 rad per step and the radius climbs from 0.01 to 0.478 over 40 steps,
    // then starts again. For k = 10 the pixel has brightness −1.3 at radius 0.13 and angle 3.7.
    for (int k = 0; k < 60; ++k) {
        const float h = 0.37f * static_cast<float>(k);
        const float r = 0.01f + 0.012f * static_cast<float>(k % 40);
        pixels.push_back({ -2.f + 0.07f * static_cast<float>(k), r * std::cos(h), r * std::sin(h) });
    }
    // Neutral has to stay last: index 60 is read as the grey pixel, and the tests size their
    // images as 61 × 1 to match.
    pixels.push_back({ 0.5f, 0.f, 0.f });
    return pixels;
}

// Takes the source chroma itself through the converter, as it is the one point whose image is
// known without repeating the rotation's arithmetic. For (0.9, 0) to (−0.9, 0) the lifted vectors
// have dot product 0.19 − 0.81 = −0.62, an angle of about 128°. Their cross product has length
// 0.785, whose arcsine would give only about 52°.
TEST_F(WhiteBalance, RotationCarriesTheSourceToTheDestination)
{
    struct pair {
        _point_2d source;
        _point_2d destination;
    };
    // Small everyday shifts, a shift from neutral, and two across more than 90° of the sphere, whose
    // rotation angle an arcsine of the cross product alone would get wrong.
    const std::vector<pair> pairs = { { { 0.05f, -0.08f }, { 0.f, 0.f } }, { { 0.f, 0.f }, { 0.12f, 0.07f } },
        { { -0.2f, 0.3f }, { 0.25f, -0.1f } }, { { 0.9f, 0.f }, { -0.9f, 0.f } },
        { { 0.6f, 0.7f }, { -0.7f, -0.6f } } };
    for (const pair& p : pairs) {
        const _converter_locus c(p.source, p.destination);
        const _point_2d moved = locus_of(c, p.source);
        EXPECT_NEAR(moved.e, p.destination.e, 2e-6f) << p.source.e << ", " << p.source.f;
        EXPECT_NEAR(moved.f, p.destination.f, 2e-6f) << p.source.e << ", " << p.source.f;
        // Chroma on or beyond the unit circle maps to itself.
        for (const _point_2d q : { _point_2d { 1.f, 0.f }, _point_2d { 0.6f, -0.8f }, _point_2d { -1.5f, 2.f } }) {
            // The comparison is exact because such chroma must pass through without any
            // arithmetic. For (−1.5, 2) the lift would need the root of 1 − 6.25, which is not
            // real.
            const _point_2d out = locus_of(c, q);
            EXPECT_EQ(out.e, q.e);
            EXPECT_EQ(out.f, q.f);
        }
    }
}

TEST_F(WhiteBalance, RotationOfPerpendicularChromaStaysFinite)
{
    // Lifted, these chromas are (0.8, 0.6, 0) and (0.6, −0.8, 0): perpendicular, so |vs × vd| is 1 and its
    // rounding may pass 1. The rotation is a quarter turn and stays finite everywhere.
    const _converter_locus c({ 0.6f, 0.f }, { -0.8f, 0.f });
    // Asserted before any point is converted, so a bad angle shows up in the matrix itself and not
    // only as a wrong chroma later.
    for (std::uint64_t i = 0; i < 3; ++i)
        for (std::uint64_t j = 0; j < 3; ++j)
            ASSERT_TRUE(std::isfinite(c.matrix()(i, j)));
    const _point_2d moved = locus_of(c, { 0.6f, 0.f });
    EXPECT_NEAR(moved.e, -0.8f, 2e-6f);
    EXPECT_NEAR(moved.f, 0.f, 2e-6f);
}

TEST_F(WhiteBalance, RotationEngineMapsNeutralToTheDestinationAndIdentityCasesChangeNothing)
{
    const auto pixels = chroma_sweep();
    {
        auto image = make_image(61, 1, pixels);
        recording_controller progress;
        // The arguments are source e and f, then destination e and f. The null pointer in place of
        // a weight plane applies the change in full to each pixel.
        wb_locus(*image, progress, 0.f, 0.f, 0.1f, -0.05f, nullptr);
        // Neutral sits on a grid node, so it takes the sampled value.
        const qoz_pixel grey = pixel_at(*image, 60);
        EXPECT_NEAR(grey.e, 0.1f, 1e-6f);
        EXPECT_NEAR(grey.f, -0.05f, 1e-6f);
        // Rotation acts on chroma alone, so brightness has to come back exactly and not just
        // within a tolerance.
        EXPECT_EQ(grey.b, 0.5f);
        EXPECT_TRUE(progress.saw(1.f));
    }
    struct identity_case {
        const char* what;
        float se, sf, de, df;
    };
    // The last two cases have a white that cannot be lifted: 0.9² + 0.6² = 1.17 and 0.8² + 0.7² =
    // 1.13, both above 1. The engine then leaves the image as it is instead of raising an error.
    const std::vector<identity_case> cases
        = { { "source = destination", 0.1f, 0.2f, 0.1f, 0.2f }, { "source outside the disc", 0.9f, 0.6f, 0.f, 0.f },
              { "destination outside the disc", 0.f, 0.f, -0.8f, 0.7f } };
    for (const identity_case& c : cases) {
        auto image = make_image(61, 1, pixels);
        wb_locus(*image, dummy_task_controller, c.se, c.sf, c.de, c.df, nullptr);
        for (int i = 0; i < 61; ++i) {
            const qoz_pixel was = pixels[static_cast<std::size_t>(i)];
            const qoz_pixel now = pixel_at(*image, i);
            EXPECT_EQ(now.b, was.b) << c.what;
            // Chroma gets a small tolerance, while brightness above must match exactly.
            EXPECT_NEAR(now.e, was.e, 1e-6f) << c.what << " pixel " << i;
            EXPECT_NEAR(now.f, was.f, 1e-6f) << c.what << " pixel " << i;
        }
    }
}

TEST_F(WhiteBalance, BradfordOfEqualWhitesChangesNothing)
{
    // The white is off neutral on purpose: with equal whites the gains must cancel wherever the
    // white lies, giving a brightness factor of 1 and unchanged chroma.
    const _converter_bradford c({ 0.07f, -0.03f }, { 0.07f, -0.03f });
    for (const _point_2d p : { _point_2d { 0.f, 0.f }, _point_2d { 0.3f, 0.1f }, _point_2d { -0.2f, -0.25f } }) {
        const _point_3d v = bradford_of(c, p);
        EXPECT_NEAR(v.x, 1.f, 1e-5f);
        EXPECT_NEAR(v.y, p.e, 1e-5f);
        EXPECT_NEAR(v.z, p.f, 1e-5f);
    }
}

// Expected values from Little CMS 2.14, cmsAdaptToIlluminant (Bradford), in a small C program run once:
//   cmsAdaptToIlluminant(&out, &source_white, &destination_white, &colour)
// for the whites D65 (0.95047, 1, 1.08883), D50 (0.9642, 1, 0.8249) and A (1.0985, 1, 0.35585), given with
// Y = 1. Our whites are chroma at linear brightness 1, so our adaptation is theirs times B(source) / B(dest),
// B being the linear brightness of each white as given.
TEST_F(WhiteBalance, BradfordAgreesWithAnIndependentEngine)
{
    // The order matters, since the pairs below refer to these whites by index: 0 is D65, 1 is D50
    // and 2 is A.
    const color::_XYZ whites[3]
        = { { 0.95047f, 1.f, 1.08883f }, { 0.9642f, 1.f, 0.8249f }, { 1.0985f, 1.f, 0.35585f } };
    const color::_XYZ colours[4] = { { 0.4124f, 0.2126f, 0.0193f }, { 0.3576f, 0.7152f, 0.1192f },
        { 0.1805f, 0.0722f, 0.9505f }, { 0.2f, 0.3f, 0.25f } };
    struct pair {
        int source;
        int destination;
        // One row per entry of the colours array, in the same order, with X, Y and Z across.
        float adapted[4][3];
    };
    const std::vector<pair> pairs = {
        { 0, 1,
            { { 0.436029f, 0.222437f, 0.013900f }, { 0.385103f, 0.716934f, 0.097086f },
                { 0.143091f, 0.060626f, 0.714042f }, { 0.203892f, 0.298792f, 0.190630f } } },
        { 1, 2,
            { { 0.493383f, 0.244583f, 0.006263f }, { 0.461131f, 0.696826f, 0.064371f },
                { 0.094630f, 0.044919f, 0.395883f }, { 0.225925f, 0.289180f, 0.109600f } } },
        { 2, 0,
            { { 0.330902f, 0.180883f, 0.065863f }, { 0.264787f, 0.756207f, 0.312608f },
                { 0.519221f, 0.177834f, 3.039050f }, { 0.232265f, 0.336204f, 0.773600f } } },
    };
    for (const pair& p : pairs) {
        const color::_Qoz ws(whites[p.source], 1.f);
        const color::_Qoz wd(whites[p.destination], 1.f);
        // Only the chroma of each white goes in; the brightness it had as XYZ is dropped here and
        // has to be put back by the ratio below.
        const _converter_bradford c({ ws.c1, ws.c2 }, { wd.c1, wd.c2 });
        for (int k = 0; k < 4; ++k) {
            const color::_Qoz in(colours[k], 1.f);
            const _point_3d v = bradford_of(c, { in.c1, in.c2 });
            // Puts back the whites' own brightness. If the colour is the source white, in.c0
            // equals ws.c0 and v.x is 1, so the brightness becomes wd.c0 and the result is the
            // destination white as given.
            const color::_XYZ out(color::_Qoz(in.c0 * v.x * wd.c0 / ws.c0, v.y, v.z), 1.f);
            const float* expected = p.adapted[k];
            const float got[3] = { out.c0, out.c1, out.c2 };
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(got[i], expected[i], 2e-4f + 2e-4f * std::abs(expected[i]))
                    << "white " << p.source << " to " << p.destination << ", colour " << k << ", component " << i;
        }
    }
}

TEST_F(WhiteBalance, BradfordRefusesAWhiteWithoutFiniteAdaptationBeforeTouchingTheImage)
{
    const auto pixels = chroma_sweep();
    for (const _point_2d source : { _point_2d { k_nan, 0.f }, _point_2d { 0.f, k_inf }, _point_2d { -k_inf, 0.1f } }) {
        auto image = make_image(61, 1, pixels);
        // The engine works in place, so a second image from the same pixels serves as the
        // reference.
        const auto before = make_image(61, 1, pixels);
        try {
            wb_bradford(*image, dummy_task_controller, source.e, source.f, 0.f, 0.f, nullptr);
            // Reached only if the call returns normally; the test then goes on and still compares
            // the image.
            ADD_FAILURE() << "no error for source " << source.e << ", " << source.f;
        } catch (const _nvterror_runtime& e) {
            EXPECT_NE(std::string(e.what()).find("White balance error"), std::string::npos) << e.what();
        }
        // Compared bit by bit, so that even one pixel converted before the error was raised would
        // be noticed.
        EXPECT_TRUE(bit_identical(*image, *before));
    }
}

TEST_F(WhiteBalance, BradfordEngineFollowsItsConverter)
{
    const auto pixels = chroma_sweep();
    auto image = make_image(61, 1, pixels);
    const _point_2d source { 0.06f, 0.04f };
    const _point_2d destination { -0.02f, -0.03f };
    wb_bradford(*image, dummy_task_controller, source.e, source.f, destination.e, destination.f, nullptr);
    const _converter_bradford c(source, destination);
    for (int i = 0; i < 61; ++i) {
        const qoz_pixel was = pixels[static_cast<std::size_t>(i)];
        const qoz_pixel now = pixel_at(*image, i);
        const _point_3d v = bradford_of(c, { was.e, was.f });
        // Image brightness is a natural logarithm while the converter gives a linear factor, so
        // the factor is added as its logarithm: a factor of 1.1 raises b by about 0.095.
        EXPECT_NEAR(now.b, was.b + std::log(v.x), 2e-4f) << i;
        EXPECT_NEAR(now.e, v.y, 2e-4f) << i;
        EXPECT_NEAR(now.f, v.z, 2e-4f) << i;
    }
    // The source white itself becomes the destination.
    const _point_3d white = bradford_of(c, source);
    EXPECT_NEAR(white.y, destination.e, 1e-5f);
    EXPECT_NEAR(white.z, destination.f, 1e-5f);
}

TEST_F(WhiteBalance, WeightsOfZeroOrBelowKeepPixelsExactly)
{
    const auto pixels = chroma_sweep();
    // The five weights repeat along the row, so pixel i has weights[i % 5] and the neutral pixel
    // 60 gets weight 0. Negative zero is there because it must count as zero.
    const std::vector<float> weights = { 0.f, -1.f, 1.f, 0.5f, -0.f };
    const auto mask = make_mask(61, 1, weights);
    for (const bool bradford : { false, true }) {
        auto image = make_image(61, 1, pixels);
        // The unweighted run supplies the full-strength target that the weighted pixels are mixed
        // towards.
        auto full = make_image(61, 1, pixels);
        if (bradford) {
            wb_bradford(*image, dummy_task_controller, 0.05f, 0.02f, 0.f, 0.f, &mask);
            wb_bradford(*full, dummy_task_controller, 0.05f, 0.02f, 0.f, 0.f, nullptr);
        } else {
            wb_locus(*image, dummy_task_controller, 0.05f, 0.02f, 0.f, 0.f, &mask);
            wb_locus(*full, dummy_task_controller, 0.05f, 0.02f, 0.f, 0.f, nullptr);
        }
        for (int i = 0; i < 61; ++i) {
            const float w = weights[static_cast<std::size_t>(i) % weights.size()];
            const qoz_pixel was = pixels[static_cast<std::size_t>(i)];
            const qoz_pixel now = pixel_at(*image, i);
            const qoz_pixel target = pixel_at(*full, i);
            if (!(w > 0.f)) {
                // Compares bytes because a float comparison would take 0 and −0 for equal, and so
                // miss a pixel that was recomputed instead of skipped.
                EXPECT_EQ(std::memcmp(&now, &was, sizeof now), 0)
                    << (bradford ? "bradford" : "locus") << " pixel " << i;
                continue;
            }
            EXPECT_NEAR(now.e, (1.f - w) * was.e + w * target.e, 1e-6f);
            EXPECT_NEAR(now.f, (1.f - w) * was.f + w * target.f, 1e-6f);
            if (bradford) {
                // Brightness is mixed as a linear gain, not as a logarithm. With a full gain of
                // 1.2 and weight 0.5 the gain is 1.1, whereas halving the logarithm would give
                // about 1.095. The tolerance scales with the pixel's own linear brightness.
                EXPECT_NEAR(std::exp(now.b), ((std::exp(target.b - was.b) - 1.f) * w + 1.f) * std::exp(was.b),
                    1e-5f * std::exp(was.b));
            }
        }
    }
}

} // namespace
} // namespace qel::transformation
