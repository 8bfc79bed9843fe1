// Toning and the dark-noise reduction: uniform tone, mask weights, the share of chroma a
// dark pixel keeps, progress and cancellation.

#include "transform/toning/toning.h"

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

class Toning : public engine_test::EngineTest { };

// make_image repeats these four {b, e, f} entries to fill the image, so pixel i of a 4 × 3 image
// starts as entry i % 4. The checks below rely on that order.
const std::vector<qoz_pixel> k_pixels = {
    { 0.f, 0.1f, -0.1f },
    { -3.f, 0.f, 0.2f },
    { 1.5f, -0.2f, 0.05f },
    { -8.25f, 0.3f, 0.f },
};

TEST_F(Toning, WithoutAMaskEveryPixelTakesTheTone)
{
    auto image = make_image(4, 3, k_pixels);
    recording_controller progress;
    toning(*image, progress, 0.12f, -0.05f, nullptr);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(pixel_at(*image, i).b, k_pixels[static_cast<std::size_t>(i % 4)].b);
        EXPECT_EQ(pixel_at(*image, i).e, 0.12f);
        EXPECT_EQ(pixel_at(*image, i).f, -0.05f);
    }
    EXPECT_EQ(progress.reports, std::vector<float> { 1.f });
}

TEST_F(Toning, MaskWeightsBlendTowardTheTone)
{
    const auto source = make_image(4, 3, k_pixels);
    // Weight 0 changes nothing, weight 1 everywhere is the unmasked result.
    auto zero = source->clone();
    const _channel<float> none = make_mask(4, 3, { 0.f });
    toning(*zero, dummy_task_controller, 0.12f, -0.05f, &none);
    EXPECT_TRUE(bit_identical(*zero, *source));

    auto full = source->clone();
    auto plain = source->clone();
    const _channel<float> all = make_mask(4, 3, { 1.f });
    toning(*full, dummy_task_controller, 0.12f, -0.05f, &all);
    toning(*plain, dummy_task_controller, 0.12f, -0.05f, nullptr);
    EXPECT_TRUE(bit_identical(*full, *plain));

    // Weight 0.25: a quarter of the way; weights are not clamped.
    const std::vector<float> weights = { 0.25f, 0.5f, 2.f, -1.f };
    auto part = source->clone();
    const _channel<float> mask = make_mask(4, 3, weights);
    recording_controller progress;
    toning(*part, progress, 0.12f, -0.05f, &mask);
    for (int i = 0; i < 12; ++i) {
        const qoz_pixel was = k_pixels[static_cast<std::size_t>(i % 4)];
        const float m = weights[static_cast<std::size_t>(i % 4)];
        // Weights outside 0 … 1 overshoot. Weight 2 on e = -0.2 gives -1 × -0.2 + 2 × 0.12 = 0.44,
        // past the tone; weight -1 on e = 0.3 gives 2 × 0.3 - 0.12 = 0.48, away from it.
        EXPECT_NEAR(pixel_at(*part, i).e, (1.f - m) * was.e + m * 0.12f, 1e-7f) << i;
        EXPECT_NEAR(pixel_at(*part, i).f, (1.f - m) * was.f + m * -0.05f, 1e-7f) << i;
        EXPECT_EQ(pixel_at(*part, i).b, was.b);
    }
    ASSERT_EQ(progress.reports.size(), 3u);
    EXPECT_FLOAT_EQ(progress.reports.front(), 1.f / 3.f);

    // 3 × 4 has the same 12 pixels as 4 × 3, so comparing pixel counts alone would let this mask
    // through.
    const _channel<float> wrong = make_mask(3, 4, { 1.f });
    auto refused = source->clone();
    EXPECT_THROW(toning(*refused, dummy_task_controller, 0.f, 0.f, &wrong), _nvterror_bad_argument);
    EXPECT_TRUE(bit_identical(*refused, *source));
}

TEST_F(Toning, DarkPixelsKeepTheirShareOfTheThresholdAsChroma)
{
    const float threshold = 0.0078125f; // 2^-7
    struct case_t {
        float b;
        float kept; // share of e and f that stays
    };
    // The share is min(1, exp(b) / threshold). For b = ln(threshold / 4) that is 0.25, so e = 0.2
    // drops to 0.05. At b = -30 it is about 1.2e-11, not quite 0 but far below the tolerance.
    const std::vector<case_t> cases = {
        { std::log(threshold / 4.f), 0.25f },
        { std::log(threshold / 2.f), 0.5f },
        { std::log(threshold), 1.f },
        { std::log(threshold) + 0.01f, 1.f },
        { 2.f, 1.f },
        { -30.f, 0.f },
    };
    std::vector<qoz_pixel> pixels;
    for (const case_t& c : cases)
        pixels.push_back({ c.b, 0.2f, -0.12f });
    auto image = make_image(static_cast<int>(cases.size()), 1, pixels);
    nr_dark(*image, dummy_task_controller, threshold);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const qoz_pixel got = pixel_at(*image, static_cast<int>(i));
        EXPECT_EQ(got.b, cases[i].b) << i;
        EXPECT_NEAR(got.e, 0.2f * cases[i].kept, 2e-6f) << i;
        EXPECT_NEAR(got.f, -0.12f * cases[i].kept, 2e-6f) << i;
        // Above the threshold chroma must come back bit for bit. The entry at exactly
        // ln(threshold) is left out because exp(log(x)) may round to just under the threshold.
        if (cases[i].b > std::log(threshold)) {
            EXPECT_EQ(got.e, 0.2f) << i;
            EXPECT_EQ(got.f, -0.12f) << i;
        }
    }
}

TEST_F(Toning, DarkNoiseReportsPerChunkAndACancellationBeforeTheToningChangesNothing)
{
    // 300,000 pixels: two chunks of the weights.
    const auto source = make_image(600, 500, { { -6.f, 0.1f, 0.1f }, { 0.f, 0.f, 0.2f } });
    auto image = source->clone();
    recording_controller progress;
    nr_dark(*image, progress, 0.0078125f);
    EXPECT_TRUE(progress.saw(0.3f));
    // The weights take the progress from 0.3 to 0.9 by the share of pixels done. The first chunk
    // holds 262144 of 300000, so it ends at 0.3 + 0.6 × 0.8738 = 0.824, and the second goes
    // straight to 0.9.
    EXPECT_TRUE(progress.saw(0.3f + 0.6f * 262144.f / 300000.f));
    EXPECT_TRUE(progress.saw(0.9f));
    EXPECT_FLOAT_EQ(progress.reports.back(), 1.f);
    EXPECT_TRUE(progress.none_between(0.3f + 0.6f * 262144.f / 300000.f, 0.9f));

    auto cancelled = source->clone();
    // Cancels above 0.5, while the weights are still being worked out. The comparison below can
    // tell: pixels with b = -6 lie under ln(threshold) = -4.85 and would lose chroma if the toning
    // had begun.
    recording_controller stop(0.5f);
    EXPECT_THROW(nr_dark(*cancelled, stop, 0.0078125f), _nvterror_cancelled);
    EXPECT_TRUE(bit_identical(*cancelled, *source));
}

} // namespace
} // namespace qel::transformation
