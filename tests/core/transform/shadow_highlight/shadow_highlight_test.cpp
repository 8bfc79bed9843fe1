// The shadow and highlight engines: the two curves worked by hand on given bases, then the
// properties of all six forms on a synthetic scene (neutral gains, neutral sides keeping their
// pixels, the second family's middle band, the mask rules) and cancellation freeing the base.

#include "transform/shadow_highlight/shadow_highlight.h"

#include "../engine_test_support.h"
#include "../tone_engine_test_support.h"
#include "compute/average.h"
#include "compute/convolve_2d.h"
#include "compute/fast_average.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace qel::transformation {
namespace {

using engine_test::recording_controller;
using tone_test::copy_plane;
using tone_test::make_scene;
using tone_test::same_bits;

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
// Radius and sigma are shared by the engines and by the reference averages. The expected values
// hold only while both sides use the same ones.
constexpr float k_radius = 6.f;
constexpr float k_sigma = 3.f;

/// The parameters of one run: the pivot (first family) or the two thresholds (second family).
struct gains {
    // The tests fill these fields by position, so their order matters: shadow gain, highlight
    // gain, detail gain, pivot or lower threshold, upper threshold. The first family never reads
    // the last one.
    float shadow;
    float highlight;
    float lcntr_adj;
    float pivot_or_low;
    float high;
};

/// One of the six engines with its averaging engine alone.
struct form {
    std::string name;
    bool second_family;
    // Runs the whole engine in place on the image's brightness. The last argument is the mask,
    // null for a run without one.
    std::function<void(image::_internal_image&, _task_controller&, const gains&, const _channel<float>*)> run;
    // Recomputes the base the engine works from. It must be given the brightness from before the
    // run, since the run overwrites that plane.
    std::function<_channel<float>(const _channel<float>&)> average;
};

std::vector<form> forms()
{
    const auto separable = [](const _channel<float>& b) { return image::average(b, dummy_task_controller, k_radius); };
    const auto edge_aware
        = [](const _channel<float>& b) { return image::convolve_2d(b, dummy_task_controller, k_radius, k_sigma); };
    const auto fast = [](const _channel<float>& b) {
        // The last two numbers must match those handed to the two fast engines below, or the
        // reference base would differ from theirs.
        return image::fast_advanced_average(b, dummy_task_controller, k_radius, k_sigma, 0.1f, 10.f);
    };
    return {
        { "pivot, separable", false,
            [](auto& i, auto& c, const gains& g, auto* m) {
                // The engines take the detail gain after the pivot or thresholds, unlike the order
                // in gains. As all are floats, a swapped pair would still compile.
                shadow_highlight(i, c, k_radius, g.shadow, g.highlight, g.pivot_or_low, g.lcntr_adj, m);
            },
            separable },
        { "pivot, edge-aware", false,
            [](auto& i, auto& c, const gains& g, auto* m) {
                shadow_highlight2(i, c, k_radius, g.shadow, g.highlight, g.pivot_or_low, g.lcntr_adj, m, k_sigma);
            },
            edge_aware },
        { "pivot, fast", false,
            [](auto& i, auto& c, const gains& g, auto* m) {
                shadow_highlight3(
                    i, c, k_radius, g.shadow, g.highlight, g.pivot_or_low, g.lcntr_adj, 0.1f, 10.f, m, k_sigma);
            },
            fast },
        { "thresholds, separable", true,
            [](auto& i, auto& c, const gains& g, auto* m) {
                shadow_highlight21(i, c, k_radius, g.shadow, g.highlight, g.pivot_or_low, g.high, g.lcntr_adj, m);
            },
            separable },
        { "thresholds, edge-aware", true,
            [](auto& i, auto& c, const gains& g, auto* m) {
                shadow_highlight22(
                    i, c, k_radius, g.shadow, g.highlight, g.pivot_or_low, g.high, g.lcntr_adj, m, k_sigma);
            },
            edge_aware },
        { "thresholds, fast", true,
            [](auto& i, auto& c, const gains& g, auto* m) {
                shadow_highlight23(
                    i, c, k_radius, g.shadow, g.highlight, g.pivot_or_low, g.high, g.lcntr_adj, 0.1f, 10.f, m, k_sigma);
            },
            fast },
    };
}

/// The expected value of a pixel: the curve of the family applied to base w, or v itself on a neutral side.
float expected(bool second_family, const gains& g, float v, float w)
{
    // A gain within 0.001 of one counts as neutral, so 1.0008 is neutral.
    const auto is_neutral = [](float gain) { return std::fabs(gain - 1.f) <= 0.001f; };
    float t;
    if (!second_family) {
        const float p = g.pivot_or_low;
        if (w < p) {
            // A neutral side returns the pixel itself, which also skips the detail gain: the pixel
            // is left alone, not merely its base.
            if (is_neutral(g.shadow))
                return v;
            t = p + g.shadow * (w - p);
        } else {
            if (is_neutral(g.highlight))
                return v;
            // A base exactly at the pivot comes here. Both lines pass through the pivot, so the
            // curve has no jump there.
            t = p + g.highlight * (w - p);
        }
    } else if (w < g.pivot_or_low) {
        if (is_neutral(g.shadow))
            return v;
        t = g.pivot_or_low + g.shadow * (w - g.pivot_or_low);
    } else if (w > g.high) {
        if (is_neutral(g.highlight))
            return v;
        t = g.high + g.highlight * (w - g.high);
    } else {
        // Both comparisons above are strict, so a base equal to either threshold belongs to the
        // middle band and stays as it is.
        t = w;
    }
    // The detail is the pixel's distance from its base. With v = 0.3, w = 0.2, pivot 0.4, shadow
    // gain 2 and detail gain 1.5, t is 0.4 + 2 × (−0.2) = 0 and the result 1.5 × 0.1 = 0.15.
    return t + g.lcntr_adj * (v - w);
}

class ShadowHighlight : public engine_test::EngineTest { };

TEST_F(ShadowHighlight, CoresBendTheBaseAndScaleTheDetail)
{
    struct row {
        bool second_family;
        gains g;
        // v is the pixel's brightness, w the base handed to the core, want the brightness
        // afterwards.
        float v, w, want;
    };
    // Worked by hand: t from the curve, then t + d (v − w).
    const std::vector<row> table = {
        { false, { 2.f, 0.5f, 1.5f, 0.4f, 0.f }, 0.3f, 0.2f, 0.15f },
        { false, { 2.f, 0.5f, 1.5f, 0.4f, 0.f }, 0.4f, 0.4f, 0.4f },
        { false, { 2.f, 0.5f, 1.5f, 0.4f, 0.f }, 1.0f, 1.4f, 0.3f },
        { false, { 1.0008f, 0.5f, 1.5f, 0.4f, 0.f }, 0.3f, 0.2f, 0.3f },
        { true, { 2.f, 0.5f, 1.5f, 0.2f, 0.6f }, 0.2f, 0.1f, 0.15f },
        { true, { 2.f, 0.5f, 1.5f, 0.2f, 0.6f }, 0.5f, 0.4f, 0.55f },
        { true, { 2.f, 0.5f, 1.5f, 0.2f, 0.6f }, 0.8f, 1.0f, 0.5f },
        { true, { 2.f, 1.f, 1.5f, 0.4f, 0.4f }, 0.6f, 0.4f, 0.7f },
        { true, { 2.f, 1.f, 1.5f, 0.2f, 0.6f }, 0.8f, 1.0f, 0.8f },
    };
    // Row 2 gives t = 0.4 + 0.5 × 1.0 = 0.9, less 1.5 × 0.4, so 0.3. Row 7 has both thresholds at
    // 0.4 and the base on them: the band has no width but still applies, giving 0.4 + 1.5 × 0.2 =
    // 0.7 despite the neutral highlight gain.
    for (std::size_t i = 0; i < table.size(); ++i) {
        const row& r = table[i];
        // One pixel with a base set by hand, so no averaging takes part and a failure points at
        // the curve alone.
        auto image = make_scene(1, 1);
        image->chnb().data()[0] = r.v;
        _channel<float> base(1, 1);
        base.data()[0] = r.w;
        if (r.second_family)
            shadow_highlight2_core(*image, dummy_task_controller, base, r.g.shadow, r.g.highlight, r.g.pivot_or_low,
                r.g.high, r.g.lcntr_adj, nullptr);
        else
            shadow_highlight_core(*image, dummy_task_controller, base, r.g.shadow, r.g.highlight, r.g.pivot_or_low,
                r.g.lcntr_adj, nullptr);
        EXPECT_NEAR(image->chnb().data()[0], r.want, 1e-6f) << "row " << i;
    }
}

TEST_F(ShadowHighlight, NearlyNeutralGainsMakeTheBaseThenChangeNothing)
{
    for (const form& f : forms()) {
        SCOPED_TRACE(f.name);
        // The first set is neutral only through the tolerance, the second exactly. The detail gain
        // of 2 would show in any pixel that was processed after all.
        for (const gains& g : { gains { 1.0005f, 0.9995f, 2.f, 0.4f, 0.4f }, gains { 1.f, 1.f, 2.f, 0.2f, 1.2f } }) {
            auto original = make_scene(40, 30, 0.5f);
            auto image = make_scene(40, 30, 0.5f);
            recording_controller progress;
            f.run(*image, progress, g, nullptr);
            // Compared with an untouched scene and not with expected(), which would still apply
            // the detail gain between the second family's thresholds. With both gains neutral that
            // band must keep its bits too.
            EXPECT_TRUE(same_bits(image->chnb(), original->chnb()));
            // A run that changes nothing must still report the halfway point and finish at 1.
            EXPECT_TRUE(progress.saw(0.5f));
            EXPECT_FLOAT_EQ(progress.highest(), 1.f);
        }
    }
}

TEST_F(ShadowHighlight, EveryFormFollowsItsCurveAndNeutralSidesKeepTheirBits)
{
    // First family: shadows neutral, highlights halved, detail raised; the pivot splits the scene's
    // base. Second family: shadows doubled, highlights neutral; the middle band gets only the detail gain.
    for (const form& f : forms()) {
        SCOPED_TRACE(f.name);
        const gains g = f.second_family ? gains { 2.f, 1.f, 1.5f, 0.8f, 1.9f } : gains { 1.f, 0.5f, 1.7f, 1.4f, 0.f };
        auto original = make_scene(48, 36, 0.5f);
        auto image = make_scene(48, 36, 0.5f);
        f.run(*image, dummy_task_controller, g, nullptr);
        // Averaged from the untouched copy, because the image's own brightness has already been
        // replaced.
        const _channel<float> base = f.average(original->chnb());
        int kept = 0, band = 0, moved = 0;
        for (int i = 0; i < base.size(); ++i) {
            const float v = original->chnb().data()[i];
            const float w = base.data()[i];
            const float got = image->chnb().data()[i];
            const float want = expected(f.second_family, g, v, w);
            // Bits and not values are compared, so a kept pixel is one that was not even
            // recomputed to an equal-looking result.
            if (want == v && std::memcmp(&got, &v, sizeof(float)) == 0) {
                ++kept;
                continue;
            }
            ASSERT_NEAR(got, want, 1e-5f) << "pixel " << i << " base " << w;
            // Inclusive at both ends, to match the strict comparisons in expected().
            if (f.second_family && w >= g.pivot_or_low && w <= g.high)
                ++band;
            else
                ++moved;
        }
        // The scene covers every branch.
        EXPECT_GT(kept, 50);
        // These counts fail the test if a change to the scene or the gains leaves a branch of the
        // curve without pixels.
        EXPECT_GT(moved, 50);
        if (f.second_family) {
            EXPECT_GT(band, 50);
        }
    }
}

TEST_F(ShadowHighlight, MaskBlendsBaseAndResultAndKeepsUnweightedPixelsBitForBit)
{
    // Zero, negative and NaN weights stand beside full and partial ones; the first three must all
    // leave a pixel alone.
    const std::vector<float> weights = { 0.5f, 0.f, -1.f, k_nan, 1.f, 0.75f };
    for (const form& f : forms()) {
        SCOPED_TRACE(f.name);
        const gains g = f.second_family ? gains { 2.f, 0.5f, 1.5f, 0.4f, 1.2f } : gains { 2.f, 0.5f, 1.5f, 0.8f, 0.f };
        auto original = make_scene(40, 30, 0.5f);
        auto image = make_scene(40, 30, 0.5f);
        const _channel<float> mask = engine_test::make_mask(40, 30, weights);
        f.run(*image, dummy_task_controller, g, &mask);
        const _channel<float> average = f.average(original->chnb());
        for (int i = 0; i < mask.size(); ++i) {
            const float m = mask.data()[i];
            const float v = original->chnb().data()[i];
            const float got = image->chnb().data()[i];
            // Written as a negation because a NaN compares false with everything: m <= 0 would let
            // it through to the blend.
            if (!(m > 0.f)) {
                EXPECT_EQ(std::memcmp(&got, &v, sizeof(float)), 0) << "pixel " << i << " weight " << m;
                continue;
            }
            // The weight acts twice, first drawing the base towards the pixel, then blending the
            // result. In the first family, m = 0.5, v = 1.0 and an average of 1.4 give w = 1.2, a
            // curve value of 0.8 + 0.5 × 0.4 − 1.5 × 0.2 = 0.7 and a final 0.85.
            const float w = (1.f - m) * v + m * average.data()[i];
            const float want = m * expected(f.second_family, g, v, w) + (1.f - m) * v;
            ASSERT_NEAR(got, want, 1e-5f) << "pixel " << i << " weight " << m;
        }
    }
}

TEST_F(ShadowHighlight, CancellationFreesTheBaseAndBadPlanesAreRefused)
{
    for (const form& f : forms()) {
        SCOPED_TRACE(f.name);
        const gains g { 2.f, 0.5f, 1.5f, 0.4f, 1.f };
        // One cancellation falls before the halfway mark, while the base is being made, the other
        // after it, when the finished base is in use.
        for (float cancel_at : { 0.2f, 0.6f }) {
            auto image = make_scene(64, 48);
            // Created after the scene, so the scene's own planes do not enter the count and
            // anything outstanding comes from the cancelled run.
            tone_test::counting_allocator counter;
            recording_controller cancelling(cancel_at);
            EXPECT_THROW(f.run(*image, cancelling, g, nullptr), _nvterror_cancelled);
            EXPECT_EQ(counter.outstanding.load(), 0) << "cancelled above " << cancel_at;
        }
        auto image = make_scene(20, 10);
        const _channel<float> before = copy_plane(image->chnb());
        // The mask has as many pixels as the image, 200, but its sides are swapped, so a check of
        // the pixel count alone would accept it.
        const _channel<float> mask(10, 20);
        EXPECT_THROW(f.run(*image, dummy_task_controller, g, &mask), _nvterror_bad_argument);
        EXPECT_TRUE(same_bits(image->chnb(), before));
    }
    auto image = make_scene(20, 10);
    // The core takes its base from the caller, so it has to check the size itself: this one covers
    // only half of the image's columns.
    const _channel<float> small(10, 10);
    EXPECT_THROW(shadow_highlight_core(*image, dummy_task_controller, small, 2.f, 1.f, 0.4f, 1.f, nullptr),
        _nvterror_bad_argument);
}

} // namespace
} // namespace qel::transformation
