// Polar chroma through the spectral locus: the normalising curve and the six functors.

#include "color/locus.h"
#include "color/locus_functors.h"
#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace qel::color {
namespace {

using _color = std::array<float, 3>;
namespace locus = utils::locus;

// Bounds the random hues in the round-trip test to one full turn.
constexpr float pi = 3.14159265358979f;

// Takes the colour by value: the functor overwrites its input, so the caller's colour survives for
// later comparison. The stride is one whole colour and the count is one.
_color run_one(const _ccs2ccs_itf& f, _color c)
{
    f.run_interleaved(c.data(), sizeof(_color), 1, 1.f);
    return c;
}

_color run_one_planar(const _ccs2ccs_itf& f, _color c)
{
    // The three planes are neighbouring floats of the same colour. That works because one pixel is
    // processed and each plane is touched at its first element only.
    f.run_planar(&c[0], &c[1], &c[2], 1, 1.f);
    return c;
}

class ColorPolar : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Builds the table before average() and R() read it. It runs ahead of each test of the
        // fixture, so none depends on an earlier one.
        locus::initialize();
        A = locus::average();
        // The curve functions take the reciprocal of the mean radius, while the expected values
        // below are written with A itself.
        T = 1.f / A;
    }
    float R(float h) const { return locus::table()->radius(h); }
    float A = 0.f;
    float T = 0.f;
};

// --- the curve ----------------------------------------------------------------

// Reference points of the general case, from python3 tools/locus_reference.py (float64):
// forward(0.9, 0.5) = 0.605813130, forward(0.9, 0.85) = 0.955224123,
// forward(0.65, 0.3) = 0.409182872, forward(0.65, 0.6) = 0.907713893.
TEST_F(ColorPolar, CurveMatchesIndependentComputation)
{
    // Covers two locus radii with a weaker and a stronger chroma each, all beyond the linear part
    // that ends at 0.1 or later.
    EXPECT_NEAR(rad2unity_forward(0.9f, 0.5f, T), 0.605813130f, 2e-6f);
    EXPECT_NEAR(rad2unity_forward(0.9f, 0.85f, T), 0.955224123f, 2e-6f);
    EXPECT_NEAR(rad2unity_forward(0.65f, 0.3f, T), 0.409182872f, 2e-6f);
    EXPECT_NEAR(rad2unity_forward(0.65f, 0.6f, T), 0.907713893f, 2e-6f);
}

TEST_F(ColorPolar, CurveIsLinearToTheKneeAndReachesOneAtTheLocus)
{
    for (const float locus_radius : { 0.65f, 0.7f, 0.85f, 0.9434f }) {
        for (const float r : { 0.f, 0.01f, 0.05f, 0.1f }) {
            // Up to r = 0.1 the slope is 1 / A for each locus radius tried, so weak chroma does
            // not depend on the hue's radius.
            EXPECT_NEAR(rad2unity_forward(locus_radius, r, T), r / A, 1e-6f);
            EXPECT_NEAR(rad2unity_inversed(locus_radius, r / A, T), r, 1e-6f);
        }
        EXPECT_EQ(rad2unity_forward(locus_radius, locus_radius, T), 1.f);
        // Chroma beyond the locus saturates at exactly 1, so the inverse cannot recover it and
        // returns the locus radius.
        EXPECT_EQ(rad2unity_forward(locus_radius, 1.f, T), 1.f);
        // Approaches the locus from inside, where the curve itself is evaluated and not the limit,
        // to rule out a jump at the end.
        EXPECT_NEAR(rad2unity_forward(locus_radius, locus_radius * 0.99999f, T), 1.f, 1e-4f); // continuous
        EXPECT_EQ(rad2unity_inversed(locus_radius, 1.f, T), locus_radius);
        EXPECT_EQ(rad2unity_inversed(locus_radius, 1.7f, T), locus_radius);
    }
}

// Near the mean radius the quadratic degenerates. There the curve must still be
// monotonic, reach 1 exactly at the locus and invert exactly: a locus radius
// 0.05% above the mean must not map chroma just outside the mean back down to
// about 0.77.
TEST_F(ColorPolar, DegenerateCurveStaysMonotonicAndInvertible)
{
    for (const float scale : { 0.9991f, 0.9995f, 1.f, 1.0005f, 1.0009f }) {
        const float locus_radius = A * scale;
        // Makes sure each scale really falls in the degenerate band: 1.0009 differs from 1 by
        // 0.0009, below the limit of 0.001.
        ASSERT_LE(std::fabs(locus_radius * T - 1.f), 0.001f);
        // Starts below the curve's range, so the first comparison at r = 0 holds.
        float previous = -1.f;
        for (int k = 0; k <= 1000; ++k) {
            const float r = static_cast<float>(k) / 1000.f;
            const float c = rad2unity_forward(locus_radius, r, T);
            EXPECT_GE(c, previous) << "r " << r << " scale " << scale;
            EXPECT_LE(c, 1.f);
            previous = c;
            // At the locus and beyond, the forward curve gives 1 and the inverse gives the locus
            // radius, so r can be expected back only from inside.
            if (r < locus_radius) {
                EXPECT_NEAR(rad2unity_inversed(locus_radius, c, T), r, 1e-6f) << "r " << r << " scale " << scale;
            }
        }
        EXPECT_EQ(rad2unity_forward(locus_radius, locus_radius, T), 1.f);
        // Just outside the mean the expected value is r / locus_radius, capped at 1. Scale 1.0005
        // gives 1.0002 / 1.0005, about 0.9997; scale 0.9995 puts the point beyond the locus and
        // gives 1.
        EXPECT_NEAR(rad2unity_forward(locus_radius, A * 1.0002f, T), std::min(1.f, A * 1.0002f / locus_radius), 1e-6f);
        EXPECT_EQ(rad2unity_inversed(locus_radius, 1.f, T), locus_radius);
        EXPECT_EQ(rad2unity_inversed(locus_radius, 3.f, T), locus_radius);
    }
}

// The general case just outside the degenerate band has a nearly flat quadratic;
// its inverse still returns r within float rounding.
TEST_F(ColorPolar, CurveRoundTripAtEveryTableHue)
{
    // Collects the largest error and checks it once, so a regression gives one message with the
    // worst value and not thousands.
    float worst = 0.f;
    for (int i = 0; i < locus::_radius_table::size; ++i) {
        const float locus_radius = (*locus::table())[i];
        for (int k = 1; k < 200; ++k) {
            // Samples from 0.5% to 99.5% of the radius. The end points are left out, as the tests
            // above check them exactly.
            const float r = locus_radius * static_cast<float>(k) / 200.f;
            const float back = rad2unity_inversed(locus_radius, rad2unity_forward(locus_radius, r, T), T);
            worst = std::max(worst, std::fabs(back - r));
        }
    }
    // About eight steps of a float between 0.5 and 1.
    EXPECT_LT(worst, 5e-7f);
}

// --- the functors -------------------------------------------------------------

struct _functors {
    // The first four functors convert components 1 and 2 and keep component 0. The last two
    // convert components 0 and 1 and keep component 2.
    _Qoz2Bch Qoz2Bch;
    _Bch2Qoz Bch2Qoz;
    _qoz2bch qoz2bch;
    _bch2qoz bch2qoz;
    _ef2ch ef2ch;
    _ch2ef ch2ef;
};

TEST_F(ColorPolar, OriginAndZeroChroma)
{
    const _functors f;
    // A hue has no meaning at the origin; atan2 of two zeros gives 0, so the result is fixed and
    // can be compared exactly.
    EXPECT_TRUE(run_one(f.ef2ch, { 0.f, 0.f, 7.f }) == (_color { 0.f, 0.f, 7.f }));
    EXPECT_TRUE(run_one(f.Qoz2Bch, { 3.f, 0.f, 0.f }) == (_color { 3.f, 0.f, 0.f }));
    for (const float h : { -3.f, -1.f, 0.f, 0.5f, 2.f, 3.14f }) {
        // With zero chroma the hue must have no influence. The sine of a negative hue may give -0,
        // which compares equal to 0.
        const _color ef = run_one(f.ch2ef, { 0.f, h, 7.f });
        EXPECT_EQ(ef[0], 0.f);
        EXPECT_EQ(ef[1], 0.f);
        EXPECT_EQ(ef[2], 7.f);
    }
}

TEST_F(ColorPolar, ChromaOnAndBeyondTheLocus)
{
    const _functors f;
    for (const float h : { -2.5f, -0.3f, 0.f, 1.f, 2.2f }) {
        const float locus_radius = R(h);
        // On the locus: c = 1.
        const _color on = run_one(f.ef2ch, { locus_radius * std::cos(h), locus_radius * std::sin(h), 0.f });
        EXPECT_NEAR(on[0], 1.f, 2e-6f);
        EXPECT_NEAR(on[1], h, 1e-6f);
        // c = 1 and above come back on the locus.
        for (const float c : { 1.f, 1.5f }) {
            const _color ef = run_one(f.ch2ef, { c, h, 0.f });
            EXPECT_NEAR(std::hypot(ef[0], ef[1]), locus_radius, 1e-6f);
        }
        // A chroma radius above 1 counts as 1, which lies beyond every locus radius.
        const _color far = run_one(f.ef2ch, { 3.f * std::cos(h), 3.f * std::sin(h), 0.f });
        EXPECT_EQ(far[0], 1.f);
    }
    // Weak chroma: c = r / A.
    const _color weak = run_one(f.ef2ch, { 0.06f, -0.08f, 0.f });
    EXPECT_NEAR(weak[0], 0.1f / A, 1e-6f);
    EXPECT_NEAR(weak[1], std::atan2(-0.08f, 0.06f), 1e-6f);
}

TEST_F(ColorPolar, RoundTripsOfEveryPairKeepBrightness)
{
    const _functors f;
    const std::pair<const _ccs2ccs_itf*, const _ccs2ccs_itf*> pairs[]
        = { { &f.Qoz2Bch, &f.Bch2Qoz }, { &f.qoz2bch, &f.bch2qoz }, { &f.ef2ch, &f.ch2ef } };
    // The fixed seed repeats the same colours in each run, so a failure can be reproduced.
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> hue(-pi, pi);
    // Stays below 1 to keep the chroma inside the locus; a colour beyond it would come back on the
    // locus and not where it started.
    std::uniform_real_distribution<float> frac(0.f, 0.999f);
    for (const auto& [to, back] : pairs) {
        EXPECT_EQ(to->to(), back->from());
        EXPECT_EQ(back->to(), to->from());
        EXPECT_NE(dynamic_cast<const _ccs2ccs_locus_itf*>(to), nullptr);
        EXPECT_NE(dynamic_cast<const _ccs2ccs_locus_itf*>(back), nullptr);
        // A two-component space has its chroma at index 0 and the spare value at index 2. The
        // others start the chroma at index 1, after the component to be kept.
        const bool two = ccs_components(to->from()) == 2;
        for (int i = 0; i < 2000; ++i) {
            const float h = hue(rng);
            const float r = R(h) * frac(rng);
            const float e = r * std::cos(h), fc = r * std::sin(h);
            const _color in = two ? _color { e, fc, 42.f } : _color { 5.5f, e, fc };
            const _color polar = run_one(*to, in);
            const _color out = run_one(*back, polar);
            const int at = two ? 0 : 1;
            ASSERT_NEAR(out[at], in[at], 1e-6f) << to->from() << "→" << to->to();
            ASSERT_NEAR(out[at + 1], in[at + 1], 1e-6f) << to->from() << "→" << to->to();
            ASSERT_EQ(out[two ? 2 : 0], in[two ? 2 : 0]); // untouched component
            ASSERT_GE(polar[at], 0.f);
            ASSERT_LT(polar[at], 1.f + 1e-6f);
            // The planar form gives the same bits.
            ASSERT_TRUE(run_one_planar(*to, in) == polar);
            ASSERT_TRUE(run_one_planar(*back, polar) == out);
        }
    }
}

TEST_F(ColorPolar, StatementTexts)
{
    const _functors f;
    // The expected text is compared character by character, so spacing and the order of statements
    // are part of the test.
    const std::string to_body = "float ef = sqrt( e * e + f * f );ef = clamp( ef, 0.0f, 1.0f );float h = atan2( f, e "
                                ");float maxrad = _locus_polar( locus, h );float c = _rad2unity_forward( maxrad, ef );";
    const std::string from_body
        = "float maxrad = _locus_polar( locus, h );float scale = _rad2unity_inversed( maxrad, c "
          ");float e = scale * cos( h );float f = scale * sin( h );";
    struct _expect {
        const _ccs2ccs_itf* f;
        int from, to;
        std::string code;
    };
    const _expect table[] = {
        { &f.Qoz2Bch, 2, 3, "float e = c1;float f = c2;" + to_body + "c1 = c;c2 = h;" },
        { &f.Bch2Qoz, 3, 2, "float c = c1;float h = c2;" + from_body + "c1 = e;c2 = f;" },
        { &f.qoz2bch, 4, 5, "float e = c1;float f = c2;" + to_body + "c1 = c;c2 = h;" },
        { &f.bch2qoz, 5, 4, "float c = c1;float h = c2;" + from_body + "c1 = e;c2 = f;" },
        { &f.ef2ch, 6, 7, "float e = c0;float f = c1;" + to_body + "c0 = c;c1 = h;" },
        { &f.ch2ef, 7, 6, "float c = c0;float h = c1;" + from_body + "c0 = e;c1 = f;" },
    };
    for (const _expect& e : table) {
        EXPECT_EQ(e.f->from(), e.from);
        EXPECT_EQ(e.f->to(), e.to);
        EXPECT_EQ(e.f->cl_code(true), e.code);
        // The variant without local memory differs only in the name of the lookup function.
        // Searching with the opening parenthesis replaces the full name, and one replacement is
        // enough because each text has one lookup.
        std::string nolocal = e.code;
        const std::string name = "_locus_polar(";
        nolocal.replace(nolocal.find(name), name.size(), "_locus_polar_nolocal(");
        EXPECT_EQ(e.f->cl_code(false), nolocal);
    }
}

// Uses no fixture, since SetUp() of ColorPolar would build the table whose absence is tested.
TEST(ColorPolarWithoutLocus, RunningBeforeTheTableIsBuiltIsALogicError)
{
    locus::finalize();
    _color c = { 0.1f, 0.2f, 0.f };
    EXPECT_THROW(_ef2ch().run_interleaved(c.data(), 12, 1, 1.f), _nvterror_logic);
    EXPECT_THROW(_Bch2Qoz().run_planar(&c[0], &c[1], &c[2], 1, 1.f), _nvterror_logic);
    // Rebuilds the shared table, both for the check below and so that it is not left missing for
    // whatever runs next in this process.
    locus::initialize();
    EXPECT_NO_THROW(_ef2ch().run_interleaved(c.data(), 12, 1, 1.f));
}

} // namespace
} // namespace qel::color
