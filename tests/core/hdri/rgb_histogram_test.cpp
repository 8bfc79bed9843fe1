// The log2 RGB histogram: bin placement, the cumulative table and the two look-ups.

#include "hdri/rgb_histogram.h"

#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using qel::hdri::_rgb_histogram;

int bin_of(float sample)
{
    const _rgb_histogram h(&sample, 1);
    for (int b = 0; b < _rgb_histogram::k_bins; ++b)
        if (h.bin(b) == 1)
            return b;
    return -1;
}

TEST(RgbHistogram, SamplesFallInTheirBins)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct _case {
        float sample;
        int bin;
    };
    const _case cases[] = {
        { 1.f, 1023 }, // level 0
        { 4.f, 1023 }, // above 1
        { inf, 1023 },
        { 0.5f, 960 }, // level -1: (15 × 64)
        { std::ldexp(1.f, -8), 512 },
        { std::ldexp(1.f, -8) * 1.0109f, 513 }, // a hair over 1/64 stop above -8
        { 0.99999994f, 1023 }, // just below 1 rounds into the top bin, never past it
        { std::ldexp(1.f, -16), 0 }, // level -16 exactly
        { std::ldexp(1.f, -20), 0 },
        { 0.f, 0 },
        { -0.5f, 0 },
        { nan, 0 },
    };
    for (const _case& c : cases)
        EXPECT_EQ(bin_of(c.sample), c.bin) << "sample " << c.sample;
}

// Bins are found from the sample's bits where that is safe; the counts must equal those of
// the level formula everywhere, bin edges included, over many stops and odd samples.
TEST(RgbHistogram, CountsEqualTheLevelFormulaAcrossEveryBinEdge)
{
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> samples = { 0.f, -0.f, -1.f, -inf, inf, std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(), 1.f, 2.f };
    for (int edge = -17 * 64; edge <= 64; ++edge) {
        float below = std::exp2(static_cast<float>(edge) / 64.f);
        float above = below;
        samples.push_back(below);
        for (int n = 0; n < 6; ++n) {
            below = std::nextafter(below, 0.f);
            above = std::nextafter(above, inf);
            samples.push_back(below);
            samples.push_back(above);
        }
    }
    for (float x = std::ldexp(1.f, -17); x < 1.5f; x *= 1.00007f)
        samples.push_back(x);

    std::vector<std::uint64_t> expected(_rgb_histogram::k_bins, 0);
    const float inv_ln2 = 1.f / std::log(2.f);
    for (const float x : samples) {
        const float l = std::log(x) * inv_ln2;
        int b = 0;
        if (l >= 0.f)
            b = _rgb_histogram::k_bins - 1;
        else if (l > -16.f)
            b = std::clamp(static_cast<int>(std::floor((l + 16.f) * 64.f)), 0, _rgb_histogram::k_bins - 1);
        ++expected[static_cast<std::size_t>(b)];
    }
    const _rgb_histogram h(samples.data(), static_cast<std::int64_t>(samples.size()));
    for (int b = 0; b < _rgb_histogram::k_bins; ++b)
        ASSERT_EQ(h.bin(b), expected[static_cast<std::size_t>(b)]) << "bin " << b;
}

TEST(RgbHistogram, ConstantGreyHasTwoTablePairs)
{
    const std::vector<float> grey(3 * 40, 0.25f); // level -2: bin 896
    const _rgb_histogram h(grey.data(), static_cast<std::int64_t>(grey.size()));
    EXPECT_EQ(h.total(), 120u);
    ASSERT_EQ(h.table().size(), 2u);
    EXPECT_EQ(h.table()[0].position, 896u);
    EXPECT_EQ(h.table()[0].count, 0u);
    EXPECT_EQ(h.table()[1].position, 1024u); // no further non-empty bin: the top edge
    EXPECT_EQ(h.table()[1].count, 120u);
    EXPECT_DOUBLE_EQ(h.mean_level(), 896.5 / 64 - 16);
}

TEST(RgbHistogram, TableEndsAtTheTopWithTheTotal)
{
    const std::vector<float> samples = { 0.f, 0.001f, 0.001f, 0.2f, 1.f, 3.f };
    const _rgb_histogram h(samples.data(), 6);
    const auto& table = h.table();
    ASSERT_EQ(table.size(), 5u); // bins 0, 0.001's, 0.2's and 1023, plus the top edge
    EXPECT_EQ(table.front().position, 0u);
    EXPECT_EQ(table.front().count, 0u);
    EXPECT_EQ(table.back().position, 1024u);
    EXPECT_EQ(table.back().count, 6u);
    EXPECT_EQ(table[1].count, 1u);
    EXPECT_EQ(table[2].count, 3u);
    EXPECT_EQ(table[3].position, 1023u);
    EXPECT_EQ(table[3].count, 4u);
}

TEST(RgbHistogram, LookUpEnds)
{
    const std::vector<float> samples = { 0.01f, 0.1f, 0.3f };
    const _rgb_histogram h(samples.data(), 3);
    EXPECT_EQ(h.level_at(0.f), -16.f);
    EXPECT_EQ(h.level_at(-0.5f), -16.f);
    EXPECT_EQ(h.level_at(1.f), 0.f);
    EXPECT_EQ(h.level_at(2.f), 0.f);
    EXPECT_EQ(h.fraction_below(-16.f), 0.f);
    EXPECT_EQ(h.fraction_below(-30.f), 0.f);
    EXPECT_EQ(h.fraction_below(0.f), 1.f);
    EXPECT_EQ(h.fraction_below(5.f), 1.f);
    EXPECT_EQ(_rgb_histogram::lowest_level(), -16.f);
}

// Half the samples at level -8, half at -2: the table is (512, 0), (896, 1/2), (1024, 1),
// and both look-ups interpolate linearly between those edges.
TEST(RgbHistogram, LookUpsInterpolateBetweenEdges)
{
    std::vector<float> samples(30, std::ldexp(1.f, -8));
    samples.resize(60, 0.25f);
    const _rgb_histogram h(samples.data(), 60);
    EXPECT_FLOAT_EQ(h.fraction_below(-5.f), 0.25f);
    EXPECT_FLOAT_EQ(h.fraction_below(-2.f), 0.5f);
    EXPECT_FLOAT_EQ(h.fraction_below(-1.f), 0.75f);
    EXPECT_FLOAT_EQ(h.level_at(0.25f), -5.f);
    EXPECT_FLOAT_EQ(h.level_at(0.5f), -2.f);
    EXPECT_FLOAT_EQ(h.level_at(0.75f), -1.f);
    EXPECT_EQ(h.fraction_below(-8.f), 0.f);
}

// A lopsided table (a crowd of close edges at the bottom, one far edge at the top) is where
// a bisection against the mean of the end levels stops on a pair that does not bracket
// the argument and extrapolates. The look-ups must stay in range and never fall.
TEST(RgbHistogram, LookUpsStayInRangeAndMonotone)
{
    std::vector<float> samples;
    for (int b = 0; b < 40; ++b)
        samples.push_back(std::ldexp(1.f, -15) * std::exp2(b / 64.f)); // 40 neighbouring bins
    samples.insert(samples.end(), 400, 0.7f);
    samples.insert(samples.end(), 3, std::ldexp(1.f, -9));
    const _rgb_histogram h(samples.data(), static_cast<std::int64_t>(samples.size()));

    float previous = 0.f;
    for (float x = -17.f; x <= 1.f; x += 1.f / 512) {
        const float f = h.fraction_below(x);
        ASSERT_GE(f, 0.f) << x;
        ASSERT_LE(f, 1.f) << x;
        ASSERT_GE(f, previous) << x;
        previous = f;
    }
    float previous_level = -16.f;
    for (float f = 0.f; f <= 1.f; f += 1.f / 4096) {
        const float l = h.level_at(f);
        ASSERT_GE(l, -16.f) << f;
        ASSERT_LE(l, 0.f) << f;
        ASSERT_GE(l, previous_level) << f;
        previous_level = l;
        if (f > 0.f && f < 1.f) { // the two look-ups undo each other inside the table
            ASSERT_NEAR(h.fraction_below(l), f, 1e-5f) << f;
        }
    }
}

TEST(RgbHistogram, NoSamplesIsAnAssertion)
{
    const float sample = 1.f;
    EXPECT_THROW(_rgb_histogram(&sample, 0), qel::_nvterror_logic);
}

// Many samples go through the parallel count: every one is counted once.
TEST(RgbHistogram, LargeRasterCountsEverySample)
{
    std::vector<float> samples(3 * 400 * 300);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::ldexp(1.f, -static_cast<int>(i % 17));
    const _rgb_histogram h(samples.data(), static_cast<std::int64_t>(samples.size()));
    std::uint64_t sum = 0;
    for (int b = 0; b < _rgb_histogram::k_bins; ++b)
        sum += h.bin(b);
    EXPECT_EQ(sum, samples.size());
    EXPECT_EQ(h.total(), samples.size());
    EXPECT_EQ(h.bin(1023), (samples.size() + 16) / 17); // the 2^0 samples
}

} // namespace
