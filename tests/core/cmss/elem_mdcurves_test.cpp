// The per-channel curve element: identity records, functional and tabular
// curves, sampling and inversion (flat parametric segments included), absorbing
// a scale, the interpolation that both apply paths share (a uniform table from
// 2^-8 up, a table spaced by octaves below), and its precision where encoding
// curves are steep.

#include "cmss/elem_mdcurves.h"
#include "runtime/logger.h"
#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace qel::cmss {
namespace {

using namespace elem_mdcurves;

_icc_curve function(float g, float a, float b, float e, float c, float f, float d)
{
    _icc_curve r;
    r.kind = _icc_curve::k_function;
    r.g = g;
    r.a = a;
    r.b = b;
    r.e = e;
    r.c = c;
    r.f = f;
    r.d = d;
    return r;
}

_icc_curve table(std::vector<float> values)
{
    _icc_curve r;
    r.kind = _icc_curve::k_table;
    r.table = std::move(values);
    return r;
}

_icc_curve kind(int k)
{
    _icc_curve r;
    r.kind = k;
    return r;
}

const _icc_curve k_srgb = function(2.4f, 0.94786733f, 0.052132703f, 0.f, 0.077399381f, 0.f, 0.04045f);

TEST(MDCurves, IdentityRecords)
{
    struct row {
        const char* title;
        _icc_curve record;
        bool identity;
    };
    const std::vector<row> rows = {
        { "unit power without linear part", function(1, 1, 0, 0, 5, 3, 0), true },
        { "unit power, linear part below 0.5 that is not the identity", function(1, 1, 0, 0, 5, 3, 0.5f), false },
        { "unit power, identity linear part", function(1, 1, 0, 0, 1, 0, 0.5f), true },
        { "gamma one step above 1", function(1.0000001f, 1, 0, 0, 1, 0, 0), false },
        { "offset", function(1, 1, 0, 0.01f, 1, 0, 0), false },
        { "sRGB", k_srgb, false },
        { "table (0, 1)", table({ 0.f, 1.f }), true },
        { "table (0, 0.5, 1)", table({ 0.f, 0.5f, 1.f }), false },
        { "table (0, 0.9)", table({ 0.f, 0.9f }), false },
        { "no curve", kind(_icc_curve::k_none), true },
        { "unknown kind", kind(7), true },
    };
    for (const auto& r : rows)
        EXPECT_EQ(is_identity_curve(r.record), r.identity) << r.title;
    EXPECT_TRUE(all_identity_curves({}));
    EXPECT_TRUE(all_identity_curves({ kind(2), table({ 0.f, 1.f }) }));
    EXPECT_FALSE(all_identity_curves({ kind(2), k_srgb }));
}

TEST(MDCurves, ElementIdentityAndPadding)
{
    EXPECT_TRUE(make_mdcurves({ kind(2), kind(2), kind(2) })->is_identity());
    // Not an identity record, but its sampled table is within half a step of one.
    EXPECT_TRUE(make_mdcurves({ table({ 0.f, 0.5f, 1.f }) })->is_identity());
    EXPECT_FALSE(make_mdcurves({ kind(2), k_srgb, kind(2) })->is_identity());

    struct row {
        std::size_t channels, curves;
    };
    for (const row r : { row { 1, 4 }, row { 3, 4 }, row { 4, 4 }, row { 5, 8 }, row { 15, 16 }, row { 16, 16 } }) {
        auto e = make_mdcurves(std::vector<_icc_curve>(r.channels, k_srgb));
        EXPECT_EQ(e->channels(), r.channels);
        EXPECT_EQ(e->curve_count(), r.curves);
        EXPECT_EQ(e->channels_in(), int(r.channels));
        EXPECT_EQ(e->name(), "MDCurves");
    }
    EXPECT_THROW(make_mdcurves({}), _nvterror_logic);
    EXPECT_THROW(make_mdcurves(std::vector<_icc_curve>(17, k_srgb)), _nvterror_logic);
}

TEST(MDCurves, ShortTablesAreRefused)
{
    for (const auto& values : { std::vector<float> { 0.5f }, std::vector<float> {} }) {
        try {
            make_mdcurves({ k_srgb, table(values) });
            FAIL() << values.size() << " entries accepted";
        } catch (const _nvterror_runtime& e) {
            EXPECT_STREQ(e.what(), "Invalid 1d table");
        }
    }
}

TEST(MDCurves, TabularInterpolationBothWays)
{
    const _1d_tabular curve({ 0.f, 0.25f, 1.f });
    EXPECT_FLOAT_EQ(curve.forward(0.75f), 0.625f);
    EXPECT_FLOAT_EQ(curve.forward(0.25f), 0.125f);
    EXPECT_EQ(curve.forward(-1.f), 0.f);
    EXPECT_EQ(curve.forward(2.f), 1.f);
    EXPECT_FLOAT_EQ(curve.backward(0.625f), 0.75f);
    EXPECT_FLOAT_EQ(curve.backward(0.125f), 0.25f);
    EXPECT_EQ(curve.backward(-0.5f), 0.f);
    EXPECT_EQ(curve.backward(3.f), 1.f);

    // Flat stretches in the values still invert to finite numbers.
    auto flat = make_mdcurves({ table({ 0.f, 0.f, 0.f, 0.5f, 0.5f, 1.f }) });
    flat->invert();
    for (float v : flat->table(0))
        ASSERT_TRUE(std::isfinite(v));
}

TEST(MDCurves, SrgbSamplesAndInverse)
{
    auto e = make_mdcurves({ k_srgb, k_srgb, k_srgb });
    EXPECT_NEAR(e->table(0)[65535], 1.f, 1e-6f);
    EXPECT_EQ(e->table(0)[0], 0.f);
    for (int i : { 100, 2650, 2651, 30000, 65000 }) {
        const double x = i / 65535.0;
        const double y = x < 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        EXPECT_NEAR(e->table(1)[i], y, 2e-6) << i;
    }
    e->invert();
    EXPECT_EQ(e->table(0)[0], 0.f);
    for (int i : { 100, 205, 206, 30000, 65535 }) {
        const double y = i / 65535.0;
        const double x = y <= 0.0031308 ? 12.92 * y : 1.055 * std::pow(y, 1 / 2.4) - 0.055;
        EXPECT_NEAR(e->table(2)[i], x, 5e-6) << i;
    }
    // Inverting again samples the inverse again: the element stays inverted.
    const float before = e->table(0)[1234];
    e->invert();
    EXPECT_EQ(e->table(0)[1234], before);
}

// Parametric curves without a linear part (slope 0) are flat below their threshold. Their inverse
// gives the start of the power segment there, never NaN or infinity from a division by 0.
TEST(MDCurves, FlatParametricSegmentsInvertToFiniteValues)
{
    struct row {
        const char* title;
        _icc_curve record;
        float inverse_of_black;
    };
    const std::vector<row> rows = {
        { "Y = X^2.2", function(2.2f, 1.f, 0.f, 0.f, 0.f, 0.f, 0.f), 0.f },
        { "Y = (1.25 X - 0.25)^2.2 above 0.2, else 0", function(2.2f, 1.25f, -0.25f, 0.f, 0.f, 0.f, 0.2f), 0.2f },
        { "Y = (1.25 X - 0.25)^2.2 + 0.1 above 0.2, else 0.1", function(2.2f, 1.25f, -0.25f, 0.1f, 0.f, 0.1f, 0.2f),
            0.2f },
        { "Y = (X + 0.1)^2 with the threshold below 0", function(2.f, 1.f, 0.1f, 0.f, 0.f, 0.f, -0.1f), 0.f },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.title);
        auto e = make_mdcurves({ r.record, r.record, r.record });
        e->invert();
        for (int j = 0; j < 3; ++j)
            for (float v : e->table(j))
                ASSERT_TRUE(std::isfinite(v));
        EXPECT_FLOAT_EQ(e->table(0)[0], r.inverse_of_black);

        // Black through the inverse curves stays a number.
        _pixel_buffer black(2);
        black.pixel(1)[0] = black.pixel(1)[1] = black.pixel(1)[2] = -0.01f;
        e->apply_vector(black);
        for (int i = 0; i < 2; ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(black.pixel(i)[k], r.inverse_of_black);
    }
    // The inverse meets the power segment continuously: just above the threshold it is near d.
    auto e = make_mdcurves({ function(2.2f, 1.25f, -0.25f, 0.f, 0.f, 0.f, 0.2f) });
    e->invert();
    EXPECT_NEAR(e->table(0)[1], 0.2f, 0.02f);
}

TEST(MDCurves, LookupInterpolatesBetweenEntriesAndClamps)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct row {
        float v;
        double expected; // the output of an identity scaled by 65535
    };
    const std::vector<row> rows = {
        { 0.f, 0 },
        { -0.2f, 0 },
        { -inf, 0 },
        { nan, 0 },
        { 1e-30f, 1e-30 * 65535 }, // below the dark-end table: between the curve at 0 and at 2^-64
        { 0x1p-64f, 0x1p-64 * 65535 },
        { 3e-7f, 3e-7 * 65535 },
        { 0.0039f, 0.0039 * 65535 }, // just below 2^-8, the last octave of the dark-end table
        { 0x1p-8f, 0x1p-8 * 65535 },
        { 1.f / 65535.f * 1.5f, 1.5 }, // halfway between two entries, which was rounded to one of them
        { 0.25f, 16383.75 },
        { 0.5f, 32767.5 },
        { 0.99999f, 65534.34 },
        { 1.f, 65535 },
        { 7.f, 65535 },
        { inf, 65535 },
    };
    auto e = make_mdcurves({ kind(2), kind(2), kind(2) });
    e->absorb_next_scale(65535.f, 65535.f, 65535.f);
    auto five = make_mdcurves(std::vector<_icc_curve>(5, kind(2)));
    five->absorb_next_scale(65535.f, 65535.f, 65535.f);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.v);
        const double tolerance = 1e-6 * std::max(1.0, r.expected) + 1e-6;
        EXPECT_NEAR(e->lookup(0, r.v), r.expected, tolerance);
        for (auto* element : { e.get(), five.get() }) {
            _pixel_buffer vector_buffer(1), plain_buffer(1);
            vector_buffer.data[0] = plain_buffer.data[0] = r.v;
            element->apply_vector(vector_buffer);
            element->apply_plain(plain_buffer);
            EXPECT_NEAR(vector_buffer.data[0], r.expected, tolerance);
            EXPECT_EQ(vector_buffer.data[0], plain_buffer.data[0]);
        }
    }
}

// Encoding curves are steep at the dark end: the inverse of gamma 2.2 climbs a sixth of its range
// over the first 1/65535 of its input. Every 16-bit value, made linear and encoded again through the
// inverted element, must come back as itself, and a dense sweep must stay close to the curve.
TEST(MDCurves, InverseCurvesKeepSixteenBitPrecisionAtTheDarkEnd)
{
    struct row {
        const char* title;
        _icc_curve record;
    };
    std::vector<float> gamma_table(1024);
    for (std::size_t i = 0; i < gamma_table.size(); ++i)
        gamma_table[i] = static_cast<float>(std::pow(i / 1023.0, 1.8));
    const std::vector<row> rows = {
        { "gamma 2.2", function(2.2f, 1.f, 0.f, 0.f, 0.f, 0.f, 0.f) },
        { "gamma 1.8", function(1.8f, 1.f, 0.f, 0.f, 0.f, 0.f, 0.f) },
        { "gamma 3.0", function(3.f, 1.f, 0.f, 0.f, 0.f, 0.f, 0.f) },
        { "sRGB", k_srgb },
        { "table of gamma 1.8, 1024 entries", table(gamma_table) },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.title);
        auto linear = make_mdcurves({ r.record });
        auto encode = make_mdcurves({ r.record });
        encode->invert();
        const _icc_curve& c = r.record;
        const std::unique_ptr<_1d_basic> curve = c.kind == _icc_curve::k_table
            ? std::unique_ptr<_1d_basic>(std::make_unique<_1d_tabular>(c.table))
            : std::make_unique<_1d_functional>(c.g, c.a, c.b, c.e, c.c, c.f, c.d);
        int failures = 0;
        for (int k = 0; k <= 65535; ++k) {
            const float back = encode->lookup(0, linear->lookup(0, k / 65535.f)) * 65535.f;
            if (std::lround(back) != k && ++failures < 5)
                ADD_FAILURE() << k << " came back as " << back;
        }
        // Inputs from 2^-70 to 1, eight per octave: against the curve's own inverse.
        double worst = 0;
        for (float v = 0x1p-70f; v <= 1.f; v *= 1.0905077f)
            worst = std::max(worst, std::fabs(double(encode->lookup(0, v)) - curve->backward(v)) * 65535);
        EXPECT_LT(worst, 0.25) << "16-bit steps";
    }
}

TEST(MDCurves, VectorAndPlainPathsGiveTheSameColours)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<_icc_curve> kinds
        = { k_srgb, table({ 0.f, 0.1f, 0.45f, 1.f }), kind(2), function(2.2f, 1.f, 0.f, 0.f, 0.f, 0.f, 0.f) };
    std::mt19937 random(17);
    std::uniform_real_distribution<float> uniform(-0.5f, 1.5f);
    std::uniform_real_distribution<float> octaves(-70.f, 0.f);
    // Half the values spread over the octaves below 1, where the dark-end table serves.
    const auto value = [&](std::mt19937& r) { return (r() & 1) ? uniform(r) : std::exp2(octaves(r)); };
    for (std::size_t n : { 1, 2, 3, 4, 5, 8, 15, 16 }) {
        SCOPED_TRACE(n);
        std::vector<_icc_curve> records;
        for (std::size_t j = 0; j < n; ++j)
            records.push_back(kinds[j % kinds.size()]);
        auto e = make_mdcurves(records);
        e->absorb_next_scale(1.5f, 1.f, 0.5f); // identity channels carry the scale too
        constexpr std::uint64_t count = 2000;
        _pixel_buffer vector_buffer(count), plain_buffer(count);
        for (std::uint64_t i = 0; i < count; ++i)
            for (int k = 0; k < 16; ++k)
                vector_buffer.pixel(i)[k] = plain_buffer.pixel(i)[k] = (i % 97 == 0) ? nan : value(random);
        e->apply_vector(vector_buffer);
        e->apply_plain(plain_buffer);
        for (std::uint64_t i = 0; i < count; ++i) {
            ASSERT_EQ(std::memcmp(vector_buffer.pixel(i), plain_buffer.pixel(i), n * sizeof(float)), 0) << i;
            for (std::size_t k = 0; k < n; ++k)
                ASSERT_TRUE(std::isfinite(plain_buffer.pixel(i)[k]));
        }
        if (n == 3) { // three channels: the fourth float is left alone by both paths
            for (std::uint64_t i = 0; i < count; ++i)
                ASSERT_EQ(std::memcmp(vector_buffer.pixel(i) + 3, plain_buffer.pixel(i) + 3, sizeof(float)), 0);
        }
    }
}

TEST(MDCurves, CallersRoundingModeNeitherMattersNorChanges)
{
    auto e = make_mdcurves({ k_srgb, k_srgb, k_srgb });
    constexpr std::uint64_t count = 512;
    _pixel_buffer reference(count);
    for (std::uint64_t i = 0; i < count; ++i)
        for (int k = 0; k < 3; ++k)
            reference.pixel(i)[k] = float(i * 3 + k) / float(count * 3);
    std::vector<float> input(reference.data, reference.data + count * 16);
    e->apply_vector(reference);

    const int saved = std::fegetround();
    for (int mode : { FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO }) {
        ASSERT_EQ(std::fesetround(mode), 0);
        _pixel_buffer vector_buffer(count), plain_buffer(count);
        std::memcpy(vector_buffer.data, input.data(), input.size() * sizeof(float));
        std::memcpy(plain_buffer.data, input.data(), input.size() * sizeof(float));
        e->apply_vector(vector_buffer);
        EXPECT_EQ(std::fegetround(), mode);
        e->apply_plain(plain_buffer);
        EXPECT_EQ(std::fegetround(), mode);
        std::fesetround(saved);
        EXPECT_EQ(std::memcmp(vector_buffer.data, reference.data, input.size() * sizeof(float)), 0) << mode;
        EXPECT_EQ(std::memcmp(plain_buffer.data, reference.data, input.size() * sizeof(float)), 0) << mode;
    }
}

TEST(MDCurves, AbsorbedScaleMultipliesTheFirstThreeTables)
{
    utils::enable_sse();
    auto e = make_mdcurves({ k_srgb, k_srgb, k_srgb });
    auto plain = make_mdcurves({ k_srgb, k_srgb, k_srgb });
    e->absorb_next_scale(2.f, 1.f, 1.f);
    _pixel_buffer a(1), b(1);
    for (auto* p : { &a, &b }) {
        p->data[0] = 0.6f;
        p->data[1] = 0.6f;
        p->data[2] = 0.6f;
    }
    e->apply(a);
    plain->apply(b);
    EXPECT_EQ(a.data[0], 2.f * b.data[0]);
    EXPECT_EQ(a.data[1], b.data[1]);
    EXPECT_EQ(a.data[2], b.data[2]);
    // Inverting samples the curves afresh: the absorbed scale is gone.
    e->invert();
    plain->invert();
    EXPECT_EQ(e->table(0)[40000], plain->table(0)[40000]);
}

} // namespace
} // namespace qel::cmss
