// The spectral-locus polygon, the radius table, its mean and the lookup.

#include "color/cie1931_cmf.h"
#include "color/functors.h"
#include "color/locus.h"
#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace qel::utils::locus {
namespace {

constexpr float pi = 3.14159265358979f;

class ColorLocus : public ::testing::Test {
protected:
    void SetUp() override { initialize(); }
    const _radius_table& t() const { return *table(); }
};

TEST_F(ColorLocus, ColourMatchingTableIsTheStandardObserver)
{
    EXPECT_EQ(cie1931_cmf[0].wavelength, 360.f);
    EXPECT_EQ(cie1931_cmf[0].x, 0.0001299f);
    EXPECT_EQ(cie1931_cmf[0].y, 0.000003917f);
    EXPECT_EQ(cie1931_cmf[0].z, 0.0006061f);
    EXPECT_EQ(cie1931_cmf[cie1931_cmf_rows - 1].wavelength, 830.f);
    for (int i = 0; i < cie1931_cmf_rows; ++i)
        ASSERT_EQ(cie1931_cmf[i].wavelength, 360.f + static_cast<float>(i));
    // The peak of ȳ: 1.0 at 555 nm.
    EXPECT_EQ(cie1931_cmf[555 - 360].y, 1.f);
}

// Reference values recomputed in double precision by
//   python3 tools/locus_reference.py <CIE 1931 2° CMF CSV, 360-830 nm at 1 nm>
// polygon points 267, mean 0.772877605, R[0] 0.943440749, ...
TEST_F(ColorLocus, TableMatchesIndependentRecomputation)
{
    EXPECT_NEAR(average(), 0.772878f, 1e-6f);
    EXPECT_NEAR(average(), 0.772877605f, 1e-6f);
    struct _entry {
        int i;
        float r;
    };
    const _entry reference[] = { { 0, 0.943440749f }, { 1, 0.943523900f }, { 90, 0.695478480f }, { 180, 0.662917765f },
        { 270, 0.856198830f }, { 360, 0.779027631f }, { 450, 0.727562562f }, { 540, 0.787694705f },
        { 630, 0.785323921f }, { 719, 0.943429451f } };
    for (const _entry& e : reference)
        EXPECT_NEAR(t()[e.i], e.r, 1e-6f) << "entry " << e.i;

    float lo = 1.f, hi = 0.f;
    for (int i = 0; i < _radius_table::size; ++i) {
        lo = std::min(lo, t()[i]);
        hi = std::max(hi, t()[i]);
    }
    EXPECT_NEAR(lo, 0.647606148f, 1e-6f);
    EXPECT_NEAR(hi, 0.943523900f, 1e-6f);
    EXPECT_GT(lo, 0.f);
    EXPECT_LE(hi, 0.96f);
    EXPECT_FLOAT_EQ(t().scale(), 720.f / (2.f * pi));
    EXPECT_EQ(t().data()[123], t()[123]);
}

TEST_F(ColorLocus, PolygonIsClosedAndStartsAtTheVioletEnd)
{
    const std::vector<_ef_point>& p = *polygon();
    EXPECT_EQ(p.size(), 267u); // as the reference script
    EXPECT_EQ(p.front().e, p.back().e);
    EXPECT_EQ(p.front().f, p.back().f);

    float c[3] = { cie1931_cmf[0].x, cie1931_cmf[0].y, cie1931_cmf[0].z };
    color::_XYZ2DEF().run_interleaved(c, 12, 1, 1.f);
    color::_DEF2Qoz().run_interleaved(c, 12, 1, 1.f);
    EXPECT_EQ(p.front().e, c[1]);
    EXPECT_EQ(p.front().f, c[2]);
    for (const _ef_point& q : p)
        EXPECT_LE(std::hypot(q.e, q.f), 0.96f + 1e-6f);
}

TEST_F(ColorLocus, LookupWrapsAndInterpolates)
{
    const float r0 = t()[0];
    EXPECT_EQ(t().radius(0.f), r0);
    EXPECT_NEAR(t().radius(0.f), 0.9434f, 1e-4f);
    EXPECT_NEAR(t().radius(2.f * pi), r0, 1e-6f);
    EXPECT_NEAR(t().radius(-2.f * pi), r0, 1e-6f);
    EXPECT_NEAR(t().radius(-pi / 2.f), t().radius(3.f * pi / 2.f), 1e-6f);
    EXPECT_NEAR(t().radius(pi / 2.f), t()[180], 1e-6f);

    // Positions at 719.999 and above count as entry 0.
    const float step = 2.f * pi / 720.f;
    EXPECT_EQ(t().radius(719.9995f / t().scale()), r0);
    // Between 719 and 720 the lookup interpolates towards entry 0.
    EXPECT_NEAR(t().radius(719.5f / t().scale()), (t()[719] + r0) / 2.f, 1e-6f);
    // Halfway between two entries: their average.
    for (const int i : { 3, 100, 361, 600 })
        EXPECT_NEAR(t().radius((static_cast<float>(i) + 0.5f) * step), (t()[i] + t()[i + 1]) / 2.f, 2e-6f) << i;

    EXPECT_EQ(t().radius(std::numeric_limits<float>::quiet_NaN()), 0.f);
    EXPECT_EQ(t().radius(std::numeric_limits<float>::infinity()), 0.f);
    EXPECT_EQ(t().radius(-std::numeric_limits<float>::infinity()), 0.f);
}

TEST_F(ColorLocus, HugeHuesStayInsideTheTable)
{
    // float rounding of angle - floor(angle / 2π) × 2π leaves [0, 2π) for large angles.
    for (const float h : { 1e6f, -1e6f, 3.3e7f, 1e20f, -1e30f, FLT_MAX, -FLT_MAX, -6.2831855f, -6.2831860f }) {
        const float r = t().radius(h);
        EXPECT_GE(r, 0.64f) << h;
        EXPECT_LE(r, 0.96f) << h;
    }
}

TEST(ColorLocusLifecycle, InitializeOnceFinalizeClears)
{
    initialize();
    const _radius_table* first = table();
    const auto* poly = polygon();
    ASSERT_NE(first, nullptr);
    initialize();
    EXPECT_EQ(table(), first);
    EXPECT_EQ(polygon(), poly);

    finalize();
    EXPECT_EQ(table(), nullptr);
    EXPECT_EQ(polygon(), nullptr);
    EXPECT_EQ(average(), 0.f);
    finalize(); // harmless twice

    initialize();
    ASSERT_NE(table(), nullptr);
    EXPECT_NEAR(average(), 0.772878f, 1e-6f);
}

TEST(ColorLocusTable, PolygonThatMissesAHueIsAnError)
{
    const auto expect_outside = [](const std::vector<_ef_point>& p) {
        try {
            _radius_table bad(p);
            FAIL() << "no error for a polygon of " << p.size() << " points";
        } catch (const _nvterror_runtime& e) {
            EXPECT_STREQ(e.what(), "Non-existent color (outside of human gamut)");
        }
    };
    expect_outside({});
    expect_outside({ { 0.1f, 0.1f } });
    // A triangle beside the origin: most hue rays never meet it.
    expect_outside({ { 0.2f, 0.1f }, { 0.4f, 0.1f }, { 0.3f, 0.3f }, { 0.2f, 0.1f } });
    // A square around the origin is fine: its radius along +e is its half width.
    const _radius_table square({ { 0.5f, -0.5f }, { 0.5f, 0.5f }, { -0.5f, 0.5f }, { -0.5f, -0.5f }, { 0.5f, -0.5f } });
    EXPECT_NEAR(square[0], 0.5f, 1e-6f);
    EXPECT_NEAR(square[90], 0.5f * std::sqrt(2.f), 1e-6f);
}

TEST(ColorLocusTable, FirstSegmentHitInPolygonOrderWins)
{
    // Two nested squares walked outer first: the ray meets the outer one first in
    // polygon order, although the inner one is nearer.
    const _radius_table t({ { 0.8f, -0.8f }, { 0.8f, 0.8f }, { -0.8f, 0.8f }, { -0.8f, -0.8f }, { 0.8f, -0.8f },
        { 0.4f, -0.4f }, { 0.4f, 0.4f }, { -0.4f, 0.4f }, { -0.4f, -0.4f }, { 0.4f, -0.4f } });
    EXPECT_NEAR(t[0], 0.8f, 1e-6f);
    EXPECT_NEAR(t[360], 0.8f, 1e-6f);
}

} // namespace
} // namespace qel::utils::locus
