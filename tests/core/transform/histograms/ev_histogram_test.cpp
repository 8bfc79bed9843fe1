// The brightness histogram: bins of single values, the sampling step and the threshold
// taken from the whole plane, the bounds, the log-weighted mean, and resampling with its
// normalisation. Expected values are worked by hand from the bin definition
// (nearest 1/120 of a unit above −20).

#include "transform/histograms/ev_histogram.h"

#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace qel::image {
namespace {

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();

_channel<float> plane_of(int width, int height, float value)
{
    _channel<float> plane(width, height);
    std::fill(plane.data(), plane.data() + plane.size(), value);
    return plane;
}

long long counted(const _ev_histogram& h)
{
    return std::accumulate(h.bins().begin(), h.bins().end(), 0LL);
}

TEST(EvHistogram, BinsOfSingleValues)
{
    struct case_t {
        float v;
        int bin;
    };
    const std::vector<case_t> cases = {
        { -20.f, 0 },
        { -25.f, 0 },
        { -k_inf, 0 },
        { k_nan, 0 },
        { 0.f, 2400 },
        { 1.f / 240.f - 1e-4f, 2400 },
        { 1.f / 240.f + 1e-4f, 2401 },
        { -10.f, 1200 },
        { 19.99f, 4799 },
        { 20.f, 4799 },
        { 35.f, 4799 },
        { k_inf, 4799 },
    };
    for (const case_t& c : cases)
        EXPECT_EQ(_ev_histogram::bin_of(c.v), c.bin) << c.v;
}

TEST(EvHistogram, LargePlanesAreSampledButTheThresholdFollowsTheWholePlane)
{
    struct case_t {
        int width, height;
        long long counted;
    };
    // step 1 below 2.25 million values, 4 from 2.25 million, 9 from 6.25 million.
    const std::vector<case_t> cases = {
        { 1000, 1000, 1000000 },
        { 1500, 1499, 2248500 },
        { 1500, 1500, 562500 },
        { 2500, 2500, 694445 },
    };
    for (const case_t& c : cases)
        EXPECT_EQ(counted(_ev_histogram(plane_of(c.width, c.height, 0.f))), c.counted) << c.width << "x" << c.height;

    // 4,000,000 values (threshold 400), every 4th counted. Only counted values at −10 move the lower bound,
    // and it takes more than 400 of them, not more than 100.
    for (const int dark : { 400, 401 }) {
        _channel<float> plane = plane_of(2000, 2000, 0.f);
        for (int i = 0; i < 4000; ++i)
            plane.data()[4 * i + 1] = -15.f; // never counted
        for (int i = 0; i < dark; ++i)
            plane.data()[4 * i] = -10.f;
        const _ev_histogram h(plane);
        EXPECT_EQ(h.bins()[1200], dark);
        EXPECT_EQ(h.bins()[600], 0);
        EXPECT_EQ(h.low_bin(), dark == 400 ? 2400 : 1200) << dark;
    }
}

TEST(EvHistogram, BoundsLeaveOutTheExtremeShareAtEachEnd)
{
    // Fewer than 10,000 values: threshold 0, the lower bound is the first filled bin, the upper one bin
    // below the last filled bin (3 is bin 2760), not the top of the scale where no value lies; 4798 when
    // bin 4799 holds a count.
    _channel<float> small(50, 50);
    for (int i = 0; i < small.size(); ++i)
        small.data()[i] = i % 2 == 0 ? -5.f : 3.f;
    const _ev_histogram a(small);
    EXPECT_EQ(a.low_bin(), 1800);
    EXPECT_FLOAT_EQ(a.min_ev(), -5.f);
    EXPECT_EQ(a.high_bin(), 2759);
    EXPECT_FLOAT_EQ(a.max_ev(), 3.f - 40.f / 4800.f);
    small.data()[7] = 30.f;
    EXPECT_EQ(_ev_histogram(small).high_bin(), 4798);

    // 20,000 values (threshold 2): two values at each end are left out, the third is not.
    _channel<float> plane = plane_of(200, 100, 0.f);
    plane.data()[0] = -12.f;
    plane.data()[1] = -12.f;
    plane.data()[2] = -11.f;
    plane.data()[3] = 9.f;
    plane.data()[4] = 10.f;
    plane.data()[5] = 10.f;
    const _ev_histogram b(plane);
    EXPECT_EQ(b.low_bin(), 1080); // −11: the running count 3 exceeds 2
    EXPECT_FLOAT_EQ(b.min_ev(), -11.f);
    // From the top: 2 at bin 3600 reaches the threshold exactly, so the bound is that bin.
    EXPECT_EQ(b.high_bin(), 3600);
    EXPECT_FLOAT_EQ(b.max_ev(), 10.f);

    // All values in one bin k: the bounds meet at k and the plane spans no range, whether the
    // threshold is 2 (20,000 values) or 0 (a 64 × 64 picture of one colour).
    for (const int width : { 200, 64 }) {
        const _ev_histogram one(plane_of(width, width == 200 ? 100 : 64, 2.5f));
        EXPECT_EQ(one.low_bin(), 2700) << width;
        EXPECT_EQ(one.high_bin(), 2700) << width;
        EXPECT_EQ(one.max_ev(), one.min_ev()) << width;
        std::vector<float> out(37);
        one.resample(out);
        for (float x : out)
            EXPECT_EQ(x, 1.f);
    }
}

TEST(EvHistogram, BlackTakesNoPartInTheLowerBound)
{
    // 300 × 200 values (threshold 6) rising from −8 to 4 over every hundred columns: the lower bound is
    // −8 alone, as 600 values lie there. Black (stored at −20, or NaN) added as a border,
    // a patch or scattered dead pixels, far more than the 1e-4 share, leaves both bounds where they were.
    const auto ramp = [] {
        _channel<float> plane(300, 200);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x)
                plane.data()[y * 300 + x] = -8.f + 12.f * static_cast<float>(x % 100) / 99.f;
        return plane;
    };
    const _ev_histogram clean(ramp());
    ASSERT_FLOAT_EQ(clean.min_ev(), -8.f);

    struct case_t {
        const char* name;
        std::function<void(_channel<float>&)> blacken;
    };
    const std::vector<case_t> cases = {
        { "three-column border",
            [](_channel<float>& p) {
                for (int y = 0; y < 200; ++y)
                    for (int x = 0; x < 3; ++x)
                        p.data()[y * 300 + x] = -20.f;
            } },
        { "10 x 10 patch",
            [](_channel<float>& p) {
                for (int y = 50; y < 60; ++y)
                    for (int x = 150; x < 160; ++x)
                        p.data()[y * 300 + x] = -20.f;
            } },
        { "dead pixels, some NaN",
            [](_channel<float>& p) {
                for (int i = 0; i < 60; ++i)
                    p.data()[i * 997] = i % 3 == 0 ? k_nan : -25.f;
            } },
    };
    for (const case_t& c : cases) {
        _channel<float> plane = ramp();
        c.blacken(plane);
        const _ev_histogram h(plane);
        EXPECT_FLOAT_EQ(h.min_ev(), clean.min_ev()) << c.name;
        EXPECT_FLOAT_EQ(h.max_ev(), clean.max_ev()) << c.name;
    }

    // Nearly all black: the values above black are no more than the threshold, so the floor stays.
    _channel<float> dark = plane_of(300, 200, -20.f);
    for (int i = 0; i < 6; ++i)
        dark.data()[i] = 1.f;
    EXPECT_EQ(_ev_histogram(dark).low_bin(), 0);
    EXPECT_EQ(_ev_histogram(dark).min_ev(), -20.f);
    EXPECT_EQ(_ev_histogram(plane_of(300, 200, -20.f)).min_ev(), -20.f);
    // A black picture spans no range: its upper bound does not climb to the top of the scale.
    EXPECT_EQ(_ev_histogram(plane_of(300, 200, -20.f)).max_ev(), -20.f);
    EXPECT_EQ(_ev_histogram(plane_of(30, 20, -20.f)).max_ev(), -20.f);
}

// A toned plane counted beside its source: where the source is black, the toned value counts as black,
// whatever the tone lifted it to. The source rises from −8 to 4 over every hundred columns; the tone adds
// 1.5, so the clean toned plane spans −6.5 up to its top bin, 5.5 less a bin: the last 600 values lie at
// 5.5, above the threshold, so the upper bound is one bin lower. Black in the source lifted to −18.5
// would put the lower bound there (far more than the 1e-4 share of it); counted beside the source it
// leaves both bounds where the clean plane has them. A source that is dark but not black keeps its
// pixels: at −15 they lift to −13.5 and set the lower bound, source or not. Both sizes are counted: the
// small one by one thread, the large one in parallel parts.
TEST(EvHistogram, WhatTheSourceSawNotIsLeftOutOfAToningOfIt)
{
    constexpr float lift = 1.5f;
    struct case_t {
        const char* name;
        std::function<bool(int x, int y, int width, int height)> where;
        float value; // in the source
        float min; // expected lower bound counted beside the source, and without it
        float min_alone;
    };
    const std::vector<case_t> cases = {
        { "black border of 3 columns", [](int x, int, int, int) { return x < 3; }, -20.f, -6.5f, -18.5f },
        { "black border of 12 columns", [](int x, int, int, int) { return x < 12; }, -20.f, -6.5f, -18.5f },
        { "black border of 3 rows", [](int, int y, int, int) { return y < 3; }, -20.f, -6.5f, -18.5f },
        { "black corners",
            [](int x, int y, int w, int h) {
                const float dx = (x - w / 2.f) / (w / 2.f), dy = (y - h / 2.f) / (h / 2.f);
                return dx * dx + dy * dy > 1.f;
            },
            -20.f, -6.5f, -18.5f },
        { "not a number", [](int x, int y, int, int) { return x < 4 && y % 2 == 0; }, k_nan, -6.5f, -18.5f },
        { "a dark border, not black", [](int x, int, int, int) { return x < 3; }, -15.f, -13.5f, -13.5f },
    };
    for (const auto& [width, height] : { std::pair { 300, 200 }, std::pair { 2000, 1000 } }) {
        const auto ramp = [&] {
            _channel<float> plane(width, height);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    plane.data()[y * width + x] = -8.f + 12.f * static_cast<float>(x % 100) / 99.f;
            return plane;
        };
        const auto toned = [&](const _channel<float>& source) {
            _channel<float> plane(width, height);
            for (int i = 0; i < source.size(); ++i)
                plane.data()[i] = std::isnan(source.data()[i]) ? -20.f + lift : source.data()[i] + lift;
            return plane;
        };
        const _channel<float> clean_source = ramp();
        const _ev_histogram clean(toned(clean_source), clean_source);
        ASSERT_FLOAT_EQ(clean.min_ev(), -6.5f);
        ASSERT_NEAR(clean.max_ev(), 5.5f - 1.f / 120.f, 1e-5f);
        for (const case_t& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(width) + " x " + std::to_string(height));
            _channel<float> source = ramp();
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    if (c.where(x, y, width, height))
                        source.data()[y * width + x] = c.value;
            const _channel<float> plane = toned(source);
            const _ev_histogram beside(plane, source);
            EXPECT_FLOAT_EQ(beside.min_ev(), c.min);
            EXPECT_FLOAT_EQ(beside.max_ev(), clean.max_ev());
            EXPECT_EQ(counted(beside), static_cast<long long>(width) * height);
            EXPECT_FLOAT_EQ(_ev_histogram(plane).min_ev(), c.min_alone);
        }
    }
    // A source of another size is refused.
    EXPECT_THROW(_ev_histogram(plane_of(30, 20, 0.f), plane_of(20, 30, 0.f)), _nvterror_bad_argument);
}

TEST(EvHistogram, MeanWeightsBinsByTheLogOfTheirCounts)
{
    // One value at −10 (bin 1200, weight ln 2), three at 10 (bin 3600, weight ln 4 = 2 ln 2):
    // mean bin (1200 + 2 × 3600) / 3 = 2800, EV 2800 × 40 / 4800 − 20 = 10 / 3.
    _channel<float> plane(2, 2);
    plane.data()[0] = -10.f;
    plane.data()[1] = 10.f;
    plane.data()[2] = 10.f;
    plane.data()[3] = 10.f;
    EXPECT_NEAR(_ev_histogram(plane).mean_ev(), 10.f / 3.f, 1e-4f);

    // An empty plane: lower bound −20, upper bin 4799, no mean.
    const _ev_histogram empty(_channel<float>(0, 0));
    EXPECT_EQ(empty.low_bin(), 0);
    EXPECT_EQ(empty.min_ev(), -20.f);
    EXPECT_EQ(empty.high_bin(), 4799);
    EXPECT_TRUE(std::isnan(empty.mean_ev()));
}

TEST(EvHistogram, ResampleCopiesOneToOneAndNormalisesWithoutTheFirstDisplayBin)
{
    // 100 values spread over bins 2400 … 2409 with counts 1 … 10 and the rest in 2409 (threshold 0):
    // low 2400, high 2408.
    _channel<float> plane(10, 10);
    int at = 0;
    for (int k = 0; k < 10; ++k) {
        for (int c = 0; c <= k; ++c) {
            if (at < 100)
                plane.data()[at++] = static_cast<float>(k) / 120.f;
        }
    }
    for (; at < 100; ++at)
        plane.data()[at] = 9.f / 120.f;
    const _ev_histogram h(plane);
    ASSERT_EQ(h.low_bin(), 2400);
    ASSERT_EQ(h.high_bin(), 2408);
    // As many display bins as bins between the bounds: display bin i takes bin 2400 + i.
    std::vector<float> out(static_cast<std::size_t>(h.high_bin() - h.low_bin()), -1.f);
    ASSERT_EQ(out.size(), 8u);
    h.resample(out);
    const float largest = static_cast<float>(h.bins()[2407]);
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(out[static_cast<std::size_t>(i)], static_cast<float>(h.bins()[2400 + i]) / largest) << i;

    // The first display bin takes no part in the normalisation: a huge first bin is scaled but does
    // not set the scale.
    // 997 values at 0 (bin 2400), 2 at 1/60 (bin 2402) and one at 1/12 (bin 2410), threshold 0:
    // low 2400, high 2409.
    _channel<float> spike = plane_of(100, 10, 0.f);
    spike.data()[997] = 2.f / 120.f;
    spike.data()[998] = 2.f / 120.f;
    spike.data()[999] = 10.f / 120.f;
    const _ev_histogram s(spike);
    ASSERT_EQ(s.high_bin(), 2409);
    std::vector<float> wide(static_cast<std::size_t>(s.high_bin() - s.low_bin()));
    s.resample(wide);
    EXPECT_FLOAT_EQ(wide[2], 1.f);
    EXPECT_FLOAT_EQ(wide[0], 997.f / 2.f);

    // Bin 0 shows at most 1; entries of at most 1 are not scaled. Black all but the threshold's 6
    // values at 1 (bin 2520): the bounds are bins 0 and 2520.
    _channel<float> dark = plane_of(300, 200, -30.f);
    for (int i = 0; i < 6; ++i)
        dark.data()[i * 1000] = 1.f;
    const _ev_histogram bottom(dark);
    ASSERT_EQ(bottom.low_bin(), 0);
    ASSERT_EQ(bottom.high_bin(), 2520);
    std::vector<float> three(3);
    bottom.resample(three);
    EXPECT_EQ(three, (std::vector<float> { 1.f, 0.f, 0.f }));
}

} // namespace
} // namespace qel::image
