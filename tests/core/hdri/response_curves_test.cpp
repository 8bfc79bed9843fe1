// Image-to-image curves (constant gain and quadratic fit on synthetic histograms, the
// singular fit) and the stacked chain with its block-wise application.

#include "hdri/response_curves.h"

#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

namespace {

using namespace qel::hdri;

TEST(Img2ImgCurve, ConstantCurve)
{
    const _img2img_curve curve = _img2img_curve::constant(-2.f);
    EXPECT_TRUE(curve.is_constant());
    EXPECT_EQ(curve.value(1.f), 0.25f);
    EXPECT_EQ(curve.value(0.f), 0.f);
    EXPECT_EQ(curve.value(8.f), 2.f);
    EXPECT_EQ(curve.value(std::ldexp(1.f, -20)), std::ldexp(1.f, -22));
    // Negative samples keep their sign instead of turning into NaN.
    EXPECT_EQ(curve.value(-1.f), -0.25f);
}

TEST(Img2ImgCurve, FittedCurveIsContinuousAtItsLimits)
{
    const float c0 = -0.3f, c1 = 1.1f, c2 = 0.02f;
    const _img2img_curve curve = _img2img_curve::fitted(-6.f, -1.f, c0, c1, c2);
    EXPECT_FALSE(curve.is_constant());
    const auto y = [&](float a) { return std::exp2(c0 + c1 * a + c2 * a * a); };
    EXPECT_NEAR(curve.value(std::exp2(-6.f)), y(-6.f), 1e-6f * y(-6.f));
    EXPECT_NEAR(curve.value(std::exp2(-1.f)), y(-1.f), 1e-5f * y(-1.f));
    EXPECT_NEAR(curve.value(std::exp2(-3.5f)), y(-3.5f), 1e-5f * y(-3.5f));
    // Pure gains outside: just below lo and above hi the curve is linear in x.
    EXPECT_NEAR(curve.value(std::exp2(-8.f)) / std::exp2(-8.f), curve.gain_lo(), 1e-6f);
    EXPECT_NEAR(curve.value(4.f) / 4.f, curve.gain_hi(), 1e-6f);
    EXPECT_EQ(curve.value(-2.f), -2.f * curve.gain_lo());
}

// Samples exp2 of levels spread evenly over [from, to] (three per level), passed through
// `map` (a function of the log2 level).
template <class Map> _rgb_histogram histogram(float from, float to, int n, Map map)
{
    std::vector<float> samples;
    samples.reserve(static_cast<std::size_t>(3 * n));
    for (int i = 0; i < n; ++i) {
        const float u = from + (to - from) * static_cast<float>(i) / static_cast<float>(n - 1);
        for (int c = 0; c < 3; ++c)
            samples.push_back(std::exp2(map(u)));
    }
    return _rgb_histogram(samples.data(), static_cast<std::int64_t>(samples.size()));
}

// Applying a curve to a block skips the logarithm away from the fitted range; every sample
// must still come out exactly as value() makes it, right at and across lo and hi, and for
// zero, negative, tiny, huge, infinite and NaN samples.
TEST(Img2ImgCurve, ApplyEqualsValueAtAndAroundTheRangeEnds)
{
    const float inf = std::numeric_limits<float>::infinity();
    const _img2img_curve curves[] = {
        _img2img_curve::fitted(-6.f, -1.f, -0.4f, 1.1f, 0.02f),
        _img2img_curve::fitted(-9.5f, -0.25f, 0.3f, 0.9f, -0.01f),
        _img2img_curve::constant(-2.f),
    };
    for (const _img2img_curve& curve : curves) {
        std::vector<float> samples = { 0.f, -0.f, -3.f, std::numeric_limits<float>::quiet_NaN(), inf, -inf,
            std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(), 1e-38f };
        for (const float level : { curve.lo(), curve.hi() }) {
            float below = std::exp2(level);
            float above = below;
            samples.push_back(below);
            for (int n = 0; n < 40; ++n) {
                below = std::nextafter(below, 0.f);
                above = std::nextafter(above, inf);
                samples.push_back(below);
                samples.push_back(above);
            }
            for (float d = -0.01f; d <= 0.01f; d += 0.0005f)
                samples.push_back(std::exp2(level + d));
        }
        for (float level = -30.f; level <= 10.f; level += 0.173f)
            samples.push_back(std::exp2(level));

        std::vector<float> applied = samples;
        curve.apply(applied.data(), static_cast<std::int64_t>(applied.size()));
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const float expected = curve.value(samples[i]);
            if (std::isnan(expected))
                EXPECT_TRUE(std::isnan(applied[i])) << samples[i];
            else
                ASSERT_EQ(applied[i], expected) << "sample " << samples[i] << " lo " << curve.lo();
        }
    }
}

TEST(Img2ImgCurveFromHistograms, SortedBracketGivesTheConstantGain)
{
    // a: the darker frame; b: the same scene two stops brighter.
    const _rgb_histogram a = histogram(-14.f, -2.f, 100000, [](float u) { return u; });
    const _rgb_histogram b = histogram(-14.f, -2.f, 100000, [](float u) { return std::min(0.f, u + 2.f); });
    const _img2img_curve curve = img2img_curve(a, b, -2.f);
    EXPECT_TRUE(curve.is_constant());
    EXPECT_EQ(curve.value(1.f), 0.25f);
}

TEST(Img2ImgCurveFromHistograms, NarrowCommonRangeGivesTheConstantGain)
{
    // Common usable range below 1 %: a all below -1, b almost all below -7.
    const _rgb_histogram a = histogram(-12.f, -1.5f, 50000, [](float u) { return u; });
    const _rgb_histogram b = histogram(-12.f, -7.05f, 50000, [](float u) { return u; });
    EXPECT_TRUE(img2img_curve(a, b, -1.f).is_constant());
    // Usable range of a of two stops or less: b stays below -7 until a reaches -2.8, and
    // a passes -1 at the top, so only [-2.8, -1] of a is usable. Every level of a lies
    // above b's, so without that limit the curve would be fitted.
    const _rgb_histogram narrow = histogram(-7.5f, -0.5f, 50000, [](float u) { return u; });
    const _rgb_histogram darker = histogram(-7.5f, -0.5f, 50000, [](float u) { return u - 4.2f; });
    EXPECT_TRUE(img2img_curve(narrow, darker, -4.2f).is_constant());
}

// When every sampled level of a lies at or above b's, the levels are related by a
// least-squares quadratic: b's levels are made from a's by a known quadratic, and the fit
// finds it again over a's usable range.
TEST(Img2ImgCurveFromHistograms, QuadraticFitRecoversTheLevelMap)
{
    const float c0 = -0.02f, c1 = 1.28f, c2 = 0.02f; // = u - 1 + 0.02 (u + 7)^2, below u on [-13, -0.5]
    const auto q = [&](float u) { return c0 + c1 * u + c2 * u * u; };
    // The top level ends half-way into a bin, so that the last table segment of a (which
    // reaches level 0) stays above that of b.
    const float top = -0.5f - 1.f / 128;
    const _rgb_histogram a = histogram(-13.f, top, 200000, [](float u) { return u; });
    const _rgb_histogram b = histogram(-13.f, top, 200000, q);
    const _img2img_curve curve = img2img_curve(a, b, -1.f);
    ASSERT_FALSE(curve.is_constant());
    EXPECT_NEAR(curve.hi(), -1.f, 0.02f);
    EXPECT_GT(curve.hi() - curve.lo(), 2.f);
    EXPECT_NEAR(curve.c0(), c0, 0.05f);
    EXPECT_NEAR(curve.c1(), c1, 0.03f);
    EXPECT_NEAR(curve.c2(), c2, 0.005f);
    for (float u = curve.lo(); u <= curve.hi(); u += 0.25f)
        EXPECT_NEAR(std::log2(curve.value(std::exp2(u))), q(u), 0.02f) << u;
    // Continuous at the limits, so the gains carry the fit's end values.
    EXPECT_NEAR(std::log2(curve.gain_lo()), q(curve.lo()) - curve.lo(), 0.02f);
    EXPECT_NEAR(std::log2(curve.gain_hi()), q(curve.hi()) - curve.hi(), 0.02f);
}

// b sits in one bin, so its level hardly moves and no level pair is taken: the normal
// equations are singular. The curve falls back to the constant gain instead of turning
// every sample into NaN.
TEST(Img2ImgCurveFromHistograms, SingularFitFallsBackToTheConstantGain)
{
    const _rgb_histogram a = histogram(-12.f, -0.5f, 50000, [](float u) { return u; });
    std::vector<float> flat(3 * 50000, std::exp2(-6.6f));
    flat.push_back(std::exp2(-6.58f));
    const _rgb_histogram b(flat.data(), static_cast<std::int64_t>(flat.size()));
    const _img2img_curve curve = img2img_curve(a, b, -1.f);
    EXPECT_TRUE(curve.is_constant());
    for (const float x : { 0.f, 1e-4f, 0.3f, 1.f, 7.f })
        EXPECT_EQ(curve.value(x), x * 0.5f);
}

TEST(StackedCurves, ValueRunsFromTheLastCurveToTheFirst)
{
    _stacked_curves chain;
    EXPECT_EQ(chain.value(0.37f), 0.37f);
    chain.add(_img2img_curve::constant(-2.f));
    chain.add(_img2img_curve::constant(-1.f));
    EXPECT_EQ(chain.value(1.f), 0.125f);
    EXPECT_EQ(chain.size(), 2u);

    // Order matters for a fitted curve: the newest is applied first.
    _stacked_curves fitted;
    const _img2img_curve quad = _img2img_curve::fitted(-8.f, -1.f, 0.f, 1.f, 0.05f);
    fitted.add(quad);
    fitted.add(_img2img_curve::constant(-2.f));
    EXPECT_EQ(fitted.value(0.25f), quad.value(0.0625f));
}

class _recorder : public qel::_task_controller {
public:
    void set_progress(float x) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++calls;
        last = x;
        if (cancel_above >= 0.f && x > cancel_above)
            qel::throw_cancelled();
    }
    int calls = 0;
    float last = -1.f;
    float cancel_above = -1.f;

private:
    std::mutex lock_;
};

TEST(StackedCurves, ApplyInBlocksWithProgress)
{
    _stacked_curves chain;
    chain.add(_img2img_curve::constant(-2.f));
    chain.add(_img2img_curve::constant(-1.f));
    std::vector<float> samples(3000000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(i % 1000) / 1000.f;
    _recorder progress;
    chain.apply(samples.data(), static_cast<std::int64_t>(samples.size()), progress);
    EXPECT_GE(progress.calls, 3); // at least three blocks of 2^20
    EXPECT_FLOAT_EQ(progress.last, 1.f);
    for (std::size_t i = 0; i < samples.size(); i += 997)
        ASSERT_EQ(samples[i], static_cast<float>(i % 1000) / 1000.f * 0.125f) << i;
}

TEST(StackedCurves, ApplyEdgeCases)
{
    _stacked_curves chain;
    chain.add(_img2img_curve::constant(1.f));
    _recorder progress;
    float sample = 1.f;
    chain.apply(&sample, 0, progress);
    EXPECT_EQ(progress.calls, 0);
    EXPECT_EQ(sample, 1.f);
    EXPECT_THROW(chain.apply(&sample, -1, progress), qel::_nvterror_logic);

    std::vector<float> samples(3000000, 1.f);
    progress.cancel_above = 0.f;
    EXPECT_THROW(
        chain.apply(samples.data(), static_cast<std::int64_t>(samples.size()), progress), qel::_nvterror_cancelled);
}

} // namespace
