// Linear ↔ log brightness: single values, arrays, progress and the limits.

#include "color/brightness.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace qel::color {
namespace {

// Checks b = ln(B / B0) and its inverse B = B0 × e^b, one value at a time and over arrays. The
// single-value results serve as the reference: arrays must match them exactly, in place as well as
// into a second buffer. The controller stores each progress value and, when told, throws from
// inside the report, which shows both what a conversion reports and that the exception travels out
// through it. The limits get the closest look: logs go no lower than -20 and linear values no
// higher than FLT_MAX.
class _recording_controller : public _task_controller {
public:
    void set_progress(float x) override
    {
        reports.push_back(x);
        // The value is stored before the throw, so a cancelled run still leaves its report behind.
        if (cancel)
            throw_cancelled();
    }
    std::vector<float> reports;
    bool cancel = false;
};

TEST(ColorBrightness, LinearToLog)
{
    const _B2b b2(2.f);
    EXPECT_EQ(b2(2.f), 0.f);
    EXPECT_NEAR(b2(2.f * std::exp(1.f)), 1.f, 1e-6f);
    EXPECT_NEAR(b2(5.43656f), 1.f, 1e-5f);
    EXPECT_EQ(b2(0.f), -20.f);
    EXPECT_EQ(b2(2.f * std::exp(-21.f)), -20.f); // below B0 × e^-20: floored
    EXPECT_NEAR(b2(2.f * std::exp(-19.f)), -19.f, 1e-5f); // above: kept
    EXPECT_NEAR(b2(FLT_MAX), std::log(FLT_MAX / 2.f), 1e-4f);
    // The floor must let NaN through; a comparison that picks -20 whenever the log is not greater
    // would hide it.
    EXPECT_TRUE(std::isnan(b2(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_EQ(b2.impl().get_name(), "B2b");
    EXPECT_EQ(b2.impl().get_B0(), 2.f);
}

TEST(ColorBrightness, LogToLinearNeverInfinite)
{
    const _b2B b1(1.f);
    EXPECT_EQ(b1(0.f), 1.f);
    // The floor works one way only: brightness 0 becomes -20 and comes back as e^-20, about
    // 2.06e-9, not as 0.
    EXPECT_NEAR(b1(-20.f), 2.0612e-9f, 1e-13f);
    EXPECT_EQ(b1(88.8f), FLT_MAX); // above ln(FLT_MAX) = 88.7228
    EXPECT_EQ(b1(89.5f), FLT_MAX);
    EXPECT_EQ(b1(1000.f), FLT_MAX);
    EXPECT_EQ(b1(std::numeric_limits<float>::infinity()), FLT_MAX);
    // NaN counts as too large here, whereas the opposite conversion keeps it as NaN.
    EXPECT_EQ(b1(std::numeric_limits<float>::quiet_NaN()), FLT_MAX);
    EXPECT_EQ(b1(-std::numeric_limits<float>::infinity()), 0.f);
    EXPECT_NEAR(b1(88.f), std::exp(88.f), std::exp(88.f) * 1e-6f);
    EXPECT_EQ(b1.impl().get_name(), "b2B");

    // With B0 < 1, e^b overflows float before B0 × e^b does: 0.5 × e^89 = 2.2448064e38
    // (python3 -c "import math; print(0.5*math.exp(89))") is finite.
    const _b2B half(0.5f);
    const float B = half(89.f);
    EXPECT_TRUE(std::isfinite(B));
    EXPECT_NEAR(B / 2.2448064e38f, 1.f, 1e-6f);
    EXPECT_EQ(half(89.5f), FLT_MAX); // ln(FLT_MAX / 0.5) = 89.4159
    // With a large B0 the threshold drops: ln(FLT_MAX / 1e30) = 19.645.
    const _b2B big(1e30f);
    EXPECT_EQ(big(19.7f), FLT_MAX);
    EXPECT_TRUE(std::isfinite(big(19.64f)));
    // Just under the threshold of about 19.6453 rounding may give a finite value or the cap, so
    // both pass; infinity and NaN fail.
    EXPECT_LE(big(19.6452f), FLT_MAX);
}

TEST(ColorBrightness, RoundTrip)
{
    for (const float B0 : { 1.f, 0.01f, 3.5f, 1e6f }) {
        const _B2b to(B0);
        const _b2B back(B0);
        // The lowest B / B0 is 1e-8 with log -18.4, so the floor at -20 stays out of the trip.
        // Near |b| = 18 neighbouring floats lie 1.9e-6 apart, and an absolute error in b becomes a
        // relative one in B, which the factor 4e-6 has to cover.
        for (float B = B0 * 1e-8f; B < B0 * 1e8f; B *= 3.7f)
            EXPECT_NEAR(back(to(B)), B, B * 4e-6f) << "B0 " << B0 << " B " << B;
    }
}

TEST(ColorBrightness, ArraysMatchSingleValuesAndReportOnce)
{
    std::vector<float> src(1000);
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<float>(i) * 0.01f;
    const _B2b to(0.7f);
    std::vector<float> logs(src.size());
    to.convert(src.data(), logs.data(), static_cast<int>(src.size()));
    for (std::size_t i = 0; i < src.size(); ++i)
        ASSERT_EQ(logs[i], to(src[i])) << i;

    const _b2B back(0.7f);
    std::vector<float> lin(src.size());
    _recording_controller progress;
    back.convert_with_progress(logs.data(), lin.data(), static_cast<int>(lin.size()), progress);
    for (std::size_t i = 0; i < src.size(); ++i)
        ASSERT_EQ(lin[i], back(logs[i])) << i;
    ASSERT_FALSE(progress.reports.empty());
    EXPECT_EQ(progress.reports.back(), 1.f);

    // In place: source and destination the same array.
    std::vector<float> inplace = logs;
    back.convert(inplace.data(), inplace.data(), static_cast<int>(inplace.size()));
    EXPECT_EQ(inplace, lin);
}

TEST(ColorBrightness, EmptyArrays)
{
    float guard = 42.f;
    const _B2b to(1.f);
    to.convert(&guard, &guard, 0);
    to.convert(&guard, &guard, -5);
    EXPECT_EQ(guard, 42.f);

    _recording_controller progress;
    const _b2B back(1.f);
    back.convert_with_progress(&guard, &guard, 0, progress);
    EXPECT_EQ(guard, 42.f);
    // An empty array still reports completion, exactly once.
    EXPECT_EQ(progress.reports, std::vector<float> { 1.f });

    // run over zero elements changes nothing and still reports 1.
    _recording_controller run_progress;
    to.impl().run(&guard, 0, run_progress);
    EXPECT_EQ(guard, 42.f);
    EXPECT_EQ(run_progress.reports, std::vector<float> { 1.f });
}

TEST(ColorBrightness, CancellationReachesTheCaller)
{
    std::vector<float> v(16, 1.f);
    _recording_controller progress;
    progress.cancel = true;
    EXPECT_THROW(_b2B(1.f).convert_with_progress(v.data(), v.data(), 16, progress), _nvterror_cancelled);
}

} // namespace
} // namespace qel::color
