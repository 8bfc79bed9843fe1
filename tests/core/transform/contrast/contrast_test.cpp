// Global contrast: the identity at gamma 1, the scaling about the pivot worked by hand,
// the fixed pivot, mask weights, the noise tag and progress.

#include "transform/contrast/contrast.h"

#include "../engine_test_support.h"
#include "image/internal_image.h"
#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qel::transformation {
namespace {

using engine_test::bit_identical;
using engine_test::make_image;
using engine_test::make_mask;
using engine_test::pixel_at;
using engine_test::qoz_pixel;
using engine_test::recording_controller;

class Contrast : public engine_test::EngineTest { };

const std::vector<qoz_pixel> k_pixels = {
    { 0.f, 0.1f, -0.1f },
    { -3.f, 0.f, 0.2f },
    { 1.5f, -0.2f, 0.05f },
    { -8.25f, 0.3f, 0.f },
    { 4.f, 0.f, 0.f },
};

TEST_F(Contrast, GammaOneLeavesThePlanesAsTheyAre)
{
    const auto source = make_image(5, 3, k_pixels, -2.f);
    for (const bool masked : { false, true }) {
        auto image = source->clone();
        const _channel<float> mask = make_mask(5, 3, { 0.f, 0.5f, 1.f, 2.f });
        contrast(*image, dummy_task_controller, 1.f, 0.3f, masked ? &mask : nullptr);
        EXPECT_TRUE(bit_identical(*image, *source)) << (masked ? "masked" : "plain");
    }
}

TEST_F(Contrast, ScalesLogBrightnessAboutThePivot)
{
    // gamma 0.5, binvariant 0.3, bnoise -2: pivot p = ln 0.3 + 2 = 0.79602280;
    // b' = 0.5 b + 0.5 p, worked in double.
    const double pivot = std::log(0.3) + 2.0;
    auto image = make_image(5, 1, k_pixels, -2.f);
    contrast(*image, dummy_task_controller, 0.5f, 0.3f, nullptr);
    for (int i = 0; i < 5; ++i) {
        const qoz_pixel was = k_pixels[static_cast<std::size_t>(i)];
        const qoz_pixel got = pixel_at(*image, i);
        EXPECT_NEAR(got.b, 0.5 * was.b + 0.5 * pivot, 2e-6) << i;
        EXPECT_EQ(got.e, was.e);
        EXPECT_EQ(got.f, was.f);
    }
    // Without a mask the noise tag moves by the shift.
    EXPECT_NEAR(image->get_bnoise(), -2.0 + 0.5 * pivot, 1e-5);

    // The pivot itself stays, for an expanding gamma too.
    auto fixed = make_image(2, 2, { { static_cast<float>(pivot), 0.f, 0.f } }, -2.f);
    contrast(*fixed, dummy_task_controller, 1.7f, 0.3f, nullptr);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(pixel_at(*fixed, i).b, pivot, 2e-6) << i;
}

TEST_F(Contrast, MaskWeightsTheScalingAndTheShift)
{
    // gamma 2, binvariant 0.5, bnoise -1: shift s × ln 2 = (ln 0.5 + 1) × (1 − 2) = −0.30685282.
    const double shift = (std::log(0.5) + 1.0) * (1.0 - 2.0);
    const std::vector<float> weights = { 0.f, 0.5f, 1.f, -0.5f, 0.25f };
    auto image = make_image(5, 2, k_pixels, -1.f);
    const _channel<float> mask = make_mask(5, 2, weights);
    contrast(*image, dummy_task_controller, 2.f, 0.5f, &mask);
    for (int i = 0; i < 10; ++i) {
        const double b = k_pixels[static_cast<std::size_t>(i % 5)].b;
        const double m = weights[static_cast<std::size_t>(i % 5)];
        // Weights at or below 0 skip the scaling; the shift is weighted as stored.
        const double scaled = m > 0.0 ? (1.0 - m) * b + m * 2.0 * b : b;
        EXPECT_NEAR(pixel_at(*image, i).b, scaled + m * shift, 4e-6) << i;
    }
    // Weight 0.5 goes halfway toward gamma × b, then adds half the shift.
    EXPECT_NEAR(pixel_at(*image, 1).b, -3.0 * 1.5 + 0.5 * shift, 4e-6);
    // A masked run leaves the noise tag.
    EXPECT_EQ(image->get_bnoise(), -1.f);
}

TEST_F(Contrast, RefusesAMaskOfAnotherSizeBeforeChangingAnything)
{
    const auto source = make_image(5, 3, k_pixels, -2.f);
    auto image = source->clone();
    const _channel<float> mask = make_mask(3, 5, { 1.f });
    EXPECT_THROW(contrast(*image, dummy_task_controller, 0.5f, 0.3f, &mask), _nvterror_bad_argument);
    EXPECT_TRUE(bit_identical(*image, *source));
}

TEST_F(Contrast, ReportsTheScalingThenTheShift)
{
    auto image = make_image(5, 4, k_pixels, -2.f);
    recording_controller progress;
    contrast(*image, progress, 0.8f, 0.3f, nullptr);
    EXPECT_TRUE(progress.saw(0.99f * 0.25f));
    EXPECT_TRUE(progress.saw(0.99f));
    EXPECT_FLOAT_EQ(progress.reports.back(), 1.f);
    EXPECT_TRUE(std::is_sorted(progress.reports.begin(), progress.reports.end()));

    // A cancellation in the scaling passes through with the rows before it done.
    auto cancelled = make_image(5, 4, k_pixels, -2.f);
    recording_controller stop(0.6f);
    EXPECT_THROW(contrast(*cancelled, stop, 0.5f, 0.3f, nullptr), _nvterror_cancelled);
    EXPECT_EQ(pixel_at(*cancelled, 1).b, -1.5f);
    EXPECT_EQ(pixel_at(*cancelled, 19).b, k_pixels[4].b);
}

} // namespace
} // namespace qel::transformation
