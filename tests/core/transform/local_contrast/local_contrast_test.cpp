// The local contrast engines: the pixel rule worked by hand, the properties every form must keep
// (gain 1, gain 0, the unused threshold, the mask rules, progress), a flat plane staying flat, and
// cancellation freeing the base.

#include "transform/local_contrast/local_contrast.h"

#include "../engine_test_support.h"
#include "../tone_engine_test_support.h"
#include "compute/average.h"
#include "compute/convolve_2d.h"
#include "compute/fast_average.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace qel::transformation {
namespace {

using engine_test::recording_controller;
using tone_test::copy_plane;
using tone_test::make_scene;
using tone_test::max_abs_difference;
using tone_test::same_bits;

// As a mask weight NaN makes m > 0 false, so such a pixel has to come out unweighted, like one of
// weight 0 or below.
constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();

/// One form: the engine with its fixed extra arguments, and its averaging engine alone.
struct form {
    std::string name;
    // Changes the image in place. A null mask means full weight at every pixel.
    std::function<void(image::_internal_image&, _task_controller&, float radius, float gain, float threshold,
        const _channel<float>* mask)>
        run;
    // Returns the base that run should have used, computed apart from the contrast step, so the
    // tests can work out expected pixels from it.
    std::function<_channel<float>(const _channel<float>&, float radius)> average;
};

// Goes into both run and average of the edge-aware forms. If the two got different values, the
// expected base would no longer be the one the engine used.
constexpr float k_sigma = 1.07f;

std::vector<form> forms()
{
    return {
        { "separable",
            [](auto& image, auto& c, float r, float g, float t, auto* m) { local_contrast(image, c, r, g, t, m); },
            [](const _channel<float>& b, float r) { return image::average(b, dummy_task_controller, r); } },
        { "edge-aware",
            [](auto& image, auto& c, float r, float g, float t, auto* m) {
                local_contrast2(image, c, r, g, t, m, k_sigma);
            },
            [](const _channel<float>& b, float r) {
                return image::convolve_2d(b, dummy_task_controller, r, k_sigma);
            } },
        { "fast edge-aware",
            [](auto& image, auto& c, float r, float g, float t, auto* m) {
                // The constants 0.1 and 10 are repeated in the averaging call below and must
                // change together with it.
                local_contrast3(image, c, r, g, t, 0.1f, 10.f, m, k_sigma);
            },
            [](const _channel<float>& b, float r) {
                return image::fast_advanced_average(b, dummy_task_controller, r, k_sigma, 0.1f, 10.f);
            } },
    };
}

class LocalContrast : public engine_test::EngineTest { };

TEST_F(LocalContrast, CoreMovesEachPixelByTheGainAboutItsBase)
{
    // v' = w + gain (v − w); with weight m > 0: (1 − m) v + m (w + gain (v − w)).
    struct row {
        float v, w, gain, m;
        float want;
    };
    // Third row by hand: the full result is 1 + 3 · (2 − 1) = 4, and weight 0.25 gives 0.75 · 2 +
    // 0.25 · 4 = 2.5. The last row has weight 0 and keeps v whatever the gain.
    const std::vector<row> table = {
        { 2.f, 1.f, 3.f, 1.f, 4.f },
        { -1.f, 0.5f, 0.5f, 1.f, -0.25f },
        { 2.f, 1.f, 3.f, 0.25f, 2.5f },
        { 2.f, 1.f, 0.f, 0.5f, 1.5f },
        { 2.f, 1.f, 3.f, 0.f, 2.f },
    };
    for (std::size_t i = 0; i < table.size(); ++i) {
        auto one = make_scene(1, 1);
        one->chnb().data()[0] = table[i].v;
        _channel<float> w(1, 1), m(1, 1);
        w.data()[0] = table[i].w;
        m.data()[0] = table[i].m;
        // The core takes the base ready made, so no averaging takes part and each row tests the
        // pixel rule alone.
        local_contrast_core(*one, dummy_task_controller, w, table[i].gain, 0.f, &m);
        EXPECT_FLOAT_EQ(one->chnb().data()[0], table[i].want) << "row " << i;
        // At weight 1 the blend reduces to the plain rule, so a null mask has to give the same
        // value.
        if (table[i].m == 1.f) {
            auto plain = make_scene(1, 1);
            plain->chnb().data()[0] = table[i].v;
            local_contrast_core(*plain, dummy_task_controller, w, table[i].gain, 0.f, nullptr);
            EXPECT_FLOAT_EQ(plain->chnb().data()[0], table[i].want) << "row " << i << " without mask";
        }
    }
}

TEST_F(LocalContrast, GainOneKeepsGainZeroGivesTheBaseAndTheThresholdIsIgnored)
{
    for (const form& f : forms()) {
        SCOPED_TRACE(f.name);
        const float radius = 6.f;
        auto original = make_scene(48, 36, 0.5f);

        auto same = make_scene(48, 36, 0.5f);
        // With gain 1 the rule is w + (v − w), which is v only up to rounding, hence a tolerance
        // and not a bit comparison.
        f.run(*same, dummy_task_controller, radius, 1.f, 0.f, nullptr);
        EXPECT_LT(max_abs_difference(same->chnb(), original->chnb()), 1e-5f);

        auto flattened = make_scene(48, 36, 0.5f);
        // With gain 0 only w is left, so the result can be held against the averaging engine run
        // on the untouched original.
        f.run(*flattened, dummy_task_controller, radius, 0.f, 0.f, nullptr);
        const _channel<float> base = f.average(original->chnb(), radius);
        EXPECT_LT(max_abs_difference(flattened->chnb(), base), 1e-6f);
        // The base really differs from the image, so the two checks above say something.
        EXPECT_GT(max_abs_difference(base, original->chnb()), 0.05f);

        auto reference = make_scene(48, 36, 0.5f);
        f.run(*reference, dummy_task_controller, radius, 2.5f, 0.f, nullptr);
        for (float threshold : { 0.001f, 17.5f, 60.f }) {
            auto other = make_scene(48, 36, 0.5f);
            f.run(*other, dummy_task_controller, radius, 2.5f, threshold, nullptr);
            // Bits are compared because an ignored threshold cannot alter even the rounding.
            EXPECT_TRUE(same_bits(other->chnb(), reference->chnb())) << "threshold " << threshold;
        }
        // Planes e and f are not touched.
        EXPECT_TRUE(same_bits(reference->chne(), original->chne()));
        EXPECT_TRUE(same_bits(reference->chnf(), original->chnf()));
    }
}

TEST_F(LocalContrast, MaskBlendsBaseAndResultAndKeepsUnweightedPixelsBitForBit)
{
    const std::vector<float> weights = { 0.5f, 0.f, -1.f, k_nan, 1.f, 0.5f, 0.25f };
    const float radius = 5.f;
    const float gain = 3.f;
    for (const form& f : forms()) {
        SCOPED_TRACE(f.name);
        auto original = make_scene(40, 30, 0.5f);
        auto image = make_scene(40, 30, 0.5f);
        const _channel<float> mask = engine_test::make_mask(40, 30, weights);
        f.run(*image, dummy_task_controller, radius, gain, 0.f, &mask);
        // The average is taken from the original, since run has already overwritten the image's
        // own plane.
        const _channel<float> average = f.average(original->chnb(), radius);
        for (int i = 0; i < mask.size(); ++i) {
            const float m = mask.data()[i];
            const float v = original->chnb().data()[i];
            const float got = image->chnb().data()[i];
            // Written as a negation so that NaN takes this branch too; m <= 0 would let it through
            // to the blend.
            if (!(m > 0.f)) {
                EXPECT_EQ(std::memcmp(&got, &v, sizeof(float)), 0) << "pixel " << i << " weight " << m;
                continue;
            }
            // The weight acts twice: first it pulls the base towards v, then it blends the result.
            // For v = 2, average 1, m = 0.5 and gain 3 the base is 1.5, the full result 3 and the
            // pixel 2.5; blending only once would give 3.
            const float w = (1.f - m) * v + m * average.data()[i];
            const float want = (1.f - m) * v + m * (w + gain * (v - w));
            ASSERT_NEAR(got, want, 1e-5f) << "pixel " << i << " weight " << m;
        }
    }
}

TEST_F(LocalContrast, MovingThePlaneMovesTheResult)
{
    // Log brightness below 0 is ordinary (every dark area): a scene lying wholly below 0 gives the result of
    // the same scene lifted above 0, lowered again.
    for (const form& f : forms()) {
        SCOPED_TRACE(f.name);
        auto dark = make_scene(64, 48, -3.f);
        auto bright = make_scene(64, 48, 0.5f);
        f.run(*dark, dummy_task_controller, 24.f, 2.f, 0.f, nullptr);
        f.run(*bright, dummy_task_controller, 24.f, 2.f, 0.f, nullptr);
        // The scenes start from −3 and 0.5, so 3.5 is added to the dark result before the two are
        // compared.
        float worst = 0.f;
        for (int i = 0; i < dark->chnb().size(); ++i)
            worst = std::fmax(worst, std::fabs(dark->chnb().data()[i] + 3.5f - bright->chnb().data()[i]));
        EXPECT_LT(worst, 2e-5f);
    }
}

TEST_F(LocalContrast, FlatPlaneStaysFlatAtAnyGain)
{
    for (const form& f : forms()) {
        SCOPED_TRACE(f.name);
        auto image = make_scene(33, 21, 0.7f, 0.f, 0.f);
        // The ramp is part of the scene; flatten it.
        for (int i = 0; i < image->chnb().size(); ++i)
            image->chnb().data()[i] = 0.7f;
        // Radius 40 is larger than both sides, so the average has to stay level where its window
        // runs past the borders. An error in the base reaches the pixel times 1 − gain = −4, so
        // 1e-5 here allows the base to be off by about 2.5e-6.
        f.run(*image, dummy_task_controller, 40.f, 5.f, 0.f, nullptr);
        for (int i = 0; i < image->chnb().size(); ++i)
            ASSERT_NEAR(image->chnb().data()[i], 0.7f, 1e-5f) << "pixel " << i;
    }
}

TEST_F(LocalContrast, ProgressEndsAtOneAndCancellationFreesTheBase)
{
    for (const form& f : forms()) {
        SCOPED_TRACE(f.name);
        auto image = make_scene(64, 48);
        recording_controller progress;
        f.run(*image, progress, 8.f, 2.f, 0.f, nullptr);
        EXPECT_TRUE(progress.saw(0.95f));
        EXPECT_FLOAT_EQ(progress.highest(), 1.f);

        // One limit lies below the 0.95 mark checked above and one beyond it, so the run is
        // cancelled on both sides of that mark.
        for (float cancel_at : { 0.3f, 0.96f }) {
            // Made after the image and anew for each limit, so the count covers a single cancelled
            // run. The image may be left half changed, which does not matter here because only
            // memory is checked.
            tone_test::counting_allocator counter;
            recording_controller cancelling(cancel_at);
            EXPECT_THROW(f.run(*image, cancelling, 8.f, 2.f, 0.f, nullptr), _nvterror_cancelled);
            EXPECT_EQ(counter.outstanding.load(), 0) << "cancelled above " << cancel_at;
        }
    }
}

TEST_F(LocalContrast, MaskOfAnotherSizeIsRefusedBeforeAnythingChanges)
{
    auto image = make_scene(20, 10);
    const _channel<float> before = copy_plane(image->chnb());
    // Has the same 200 pixels as the 20 × 10 image but with the sides swapped, so comparing pixel
    // counts would not be enough to refuse it.
    const _channel<float> mask(10, 20);
    for (const form& f : forms()) {
        SCOPED_TRACE(f.name);
        EXPECT_THROW(f.run(*image, dummy_task_controller, 3.f, 2.f, 0.f, &mask), _nvterror_bad_argument);
        // All forms share one image, which works because a refused run must leave the plane bit
        // for bit as it was.
        EXPECT_TRUE(same_bits(image->chnb(), before));
    }
}

} // namespace
} // namespace qel::transformation
