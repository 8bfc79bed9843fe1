// The pipette engines: a gain in log brightness and the removal of a veil, worked through
// the colour model's single-colour conversion.

#include "transform/pipettes/pipettes.h"

#include "../engine_test_support.h"
#include "image/internal_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qel::transformation {
namespace {

using engine_test::make_image;
using engine_test::make_mask;
using engine_test::pixel_at;
using engine_test::qoz_pixel;

class Pipettes : public engine_test::EngineTest { };

const std::vector<qoz_pixel> k_pixels = {
    { 0.f, 0.1f, -0.1f },
    { -3.f, 0.f, 0.2f },
    { 1.5f, -0.2f, 0.05f },
};

TEST_F(Pipettes, GainAddsTheLogOfTheRatio)
{
    const float ln2 = std::log(2.f);
    struct case_t {
        float ratio;
        float added;
    };
    for (const case_t c :
        { case_t { 2.f, ln2 }, case_t { 0.5f, -ln2 }, case_t { 1.f, 0.f }, case_t { 8.f, 3.f * ln2 } }) {
        auto image = make_image(3, 2, k_pixels, -5.f);
        pipette_gain(*image, dummy_task_controller, c.ratio, nullptr);
        for (int i = 0; i < 6; ++i) {
            const qoz_pixel was = k_pixels[static_cast<std::size_t>(i % 3)];
            EXPECT_NEAR(pixel_at(*image, i).b, was.b + c.added, 1e-6f) << c.ratio;
            EXPECT_EQ(pixel_at(*image, i).e, was.e);
        }
        EXPECT_NEAR(image->get_bnoise(), -5.f + c.added, 1e-5f);
    }
    // With a mask the gain is weighted and the noise level stays.
    const std::vector<float> weights = { 0.f, 0.5f, 1.f };
    auto image = make_image(3, 2, k_pixels, -5.f);
    const _channel<float> mask = make_mask(3, 2, weights);
    pipette_gain(*image, dummy_task_controller, 0.5f, &mask);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(pixel_at(*image, i).b, k_pixels[static_cast<std::size_t>(i % 3)].b - ln2 * weights[i % 3], 1e-6f);
    EXPECT_EQ(image->get_bnoise(), -5.f);
}

TEST_F(Pipettes, BlackTakesTheAmountOffLinearBrightness)
{
    // Grey pixels: D is the linear brightness; a veil of 0.25 comes off, half of it under weight 0.5.
    const std::vector<qoz_pixel> greys = { { 0.f, 0.f, 0.f }, { 1.f, 0.f, 0.f } };
    const std::vector<float> weights = { 1.f, 0.5f, 0.f, 1.f };
    auto image = make_image(2, 2, greys);
    const _channel<float> mask = make_mask(2, 2, weights);
    pipette_black(*image, dummy_task_controller, 0.25f, &mask);
    for (int i = 0; i < 4; ++i) {
        const qoz_pixel was = greys[static_cast<std::size_t>(i % 2)];
        const float d = engine_test::to_def(was).c0 - 0.25f * weights[static_cast<std::size_t>(i)];
        const qoz_pixel want = engine_test::from_def(d, 0.f, 0.f);
        EXPECT_NEAR(pixel_at(*image, i).b, want.b, 1e-5f) << i;
        EXPECT_NEAR(pixel_at(*image, i).e, 0.f, 1e-6f) << i;
    }
    // A negative amount adds brightness.
    auto lighter = make_image(1, 1, { { 0.f, 0.f, 0.f } });
    pipette_black(*lighter, dummy_task_controller, -1.f, nullptr);
    EXPECT_NEAR(pixel_at(*lighter, 0).b,
        engine_test::from_def(engine_test::to_def({ 0.f, 0.f, 0.f }).c0 + 1.f, 0.f, 0.f).b, 1e-5f);
}

} // namespace
} // namespace qel::transformation
