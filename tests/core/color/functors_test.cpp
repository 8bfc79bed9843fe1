// The colour functors without the spectral locus: matrices, DEF ↔ Qoz, brightness,
// permutations, the SSE loops, the component copies and the one-block chains.

#include "color/functors.h"
#include "runtime/logger.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace qel::color {
namespace {

using _color = std::array<float, 3>;

// The functor works in place on the by-value copy, so the caller's colour stays as it was. One
// record is passed with a stride of three floats.
_color run_one(const _ccs2ccs_itf& f, _color c, float B0 = 1.f)
{
    f.run_interleaved(c.data(), sizeof(_color), 1, B0);
    return c;
}

// Treats the three components as three planes of length one, so the planar loop runs on the same
// input as run_one.
_color run_one_planar(const _ccs2ccs_itf& f, _color c, float B0 = 1.f)
{
    f.run_planar(&c[0], &c[1], &c[2], 1, B0);
    return c;
}

// A tolerance of 0 asks for equal values, though -0 still matches 0. A NaN fails at any tolerance.
void expect_near(const _color& got, const _color& want, float tol)
{
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(got[k], want[k], tol) << "component " << k;
}

/// Every non-locus functor, in the engine's order.
std::vector<std::unique_ptr<_ccs2ccs_itf>> all_functors()
{
    // IdsAndStatementTexts compares this list with its table by index, so a functor added here
    // needs its row at the same position there.
    std::vector<std::unique_ptr<_ccs2ccs_itf>> v;
    v.push_back(std::make_unique<_XYZ2DEF>());
    v.push_back(std::make_unique<_DEF2XYZ>());
    v.push_back(std::make_unique<_DEF2Qoz>());
    v.push_back(std::make_unique<_Qoz2DEF>());
    v.push_back(std::make_unique<_Qoz2qoz>());
    v.push_back(std::make_unique<_qoz2Qoz>());
    v.push_back(std::make_unique<_Qoz2ef>());
    v.push_back(std::make_unique<_ef2Qoz>());
    v.push_back(std::make_unique<_qoz2ef>());
    v.push_back(std::make_unique<_ef2qoz>());
    v.push_back(std::make_unique<_Bch2bch>());
    v.push_back(std::make_unique<_bch2Bch>());
    v.push_back(std::make_unique<_Bch2ch>());
    v.push_back(std::make_unique<_ch2Bch>());
    v.push_back(std::make_unique<_bch2ch>());
    v.push_back(std::make_unique<_ch2bch>());
    return v;
}

class _sse_switch : public ::testing::Test {
protected:
    // Switches SSE on explicitly, so the test does not depend on the state an earlier test left.
    void SetUp() override { utils::enable_sse(); }
};

// --- XYZ ↔ DEF ----------------------------------------------------------------

// Reference DEF values in double precision:
//   python3 -c "import numpy as np; M=np.array([[0.205306174899,0.712507383474,0.467030773380],
//     [1.853667530752,-1.279659252039,-0.442858592322],[-0.365451028589,1.011998221820,-0.610424538127]]);
//     print(M@[0.95047,1,1.08883], M@[0.9642,1,0.8249], M@[0.4124,0.2126,0.0193], M@[0.1805,0.0722,0.9505])"
TEST(ColorFunctors, XyzToDefMatchesDoublePrecisionMatrix)
{
    struct _case {
        _color xyz;
        _color def;
    };
    // First row, D: 0.95047 x 0.205306 + 1 x 0.712507 + 1.08883 x 0.467031 = 0.195137 + 0.712507 +
    // 0.508517 = 1.416162.
    const _case cases[] = {
        { { 0.95047f, 1.f, 1.08883f }, { 1.41616186f, -1.59516311e-06f, -5.67171808e-07f } }, // D65
        { { 0.9642f, 1.f, 0.8249f }, { 1.29571728f, 0.14233293f, 0.15609114f } }, // D50
        { { 0.4124f, 0.2126f, 0.0193f }, { 0.24516103f, 0.48384976f, 0.05265762f } }, // sRGB red
        { { 0.1805f, 0.0722f, 0.9505f }, { 0.53241355f, -0.1787415f, -0.57310616f } }, // sRGB blue
    };
    const _XYZ2DEF f;
    for (const _case& c : cases) {
        expect_near(run_one(f, c.xyz), c.def, 2e-6f);
        expect_near(run_one_planar(f, c.xyz), c.def, 2e-6f);
    }
    // The D65 white lies on the achromatic axis.
    const _color d65 = run_one(f, cases[0].xyz);
    EXPECT_NEAR(d65[0], 1.41616f, 1e-5f);
    // The terms of E cancel for this white: 1.761855 - 1.279659 - 0.482198 is about -1.6e-6, hence
    // a bound just above that.
    EXPECT_LT(std::fabs(d65[1]), 2e-6f);
    EXPECT_LT(std::fabs(d65[2]), 2e-6f);
}

TEST(ColorFunctors, XyzDefRoundTrip)
{
    const _XYZ2DEF to;
    const _DEF2XYZ back;
    // A fixed seed makes a failure repeatable.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.f, 2.f);
    for (int i = 0; i < 1000; ++i) {
        const _color xyz { u(rng), u(rng), u(rng) };
        // The two matrices are separate sets of constants, so this is what shows that one is still
        // the inverse of the other after either is edited.
        expect_near(run_one(back, run_one(to, xyz)), xyz, 2e-6f);
    }
}

// --- DEF ↔ Qoz ----------------------------------------------------------------

TEST(ColorFunctors, DefToQozEdgeCases)
{
    const _DEF2Qoz f;
    struct _case {
        _color def;
        _color qoz;
        float tol;
    };
    // The clamp shortens the chroma pair but leaves the brightness alone. For (0.1, 1, 0), B =
    // sqrt(1.01) = 1.004988 and e = 1 / B = 0.99504, which becomes 0.96 while B is kept.
    const _case cases[] = {
        { { 0.f, 1.f, 0.f }, { 0.f, 0.f, 0.f }, 0.f }, // D = 0: black
        { { -1.f, 0.3f, 0.2f }, { 0.f, 0.f, 0.f }, 0.f }, // negative D: black
        { { FLT_MIN / 2, 0.f, 0.f }, { 0.f, 0.f, 0.f }, 0.f }, // D below FLT_MIN
        { { 1.f, 0.f, 0.f }, { 1.f, 0.f, 0.f }, 0.f }, // achromatic
        { { 0.1f, 1.f, 0.f }, { 1.00498756f, 0.96f, 0.f }, 1e-6f }, // e = 0.99504 clamped to 0.96
        { { 0.3f, 0.4f, 0.f }, { 0.5f, 0.8f, 0.f }, 1e-6f }, // inside: kept
        // Clamp keeps the hue: (E, F) = (0.6, 0.8) × 5 with D = 0.5 → radius 0.995 → 0.96.
        { { 0.5f, 3.f, 4.f }, { 5.02493781f, 0.576f, 0.768f }, 1e-6f },
    };
    for (const _case& c : cases) {
        expect_near(run_one(f, c.def), c.qoz, c.tol);
        expect_near(run_one_planar(f, c.def), c.qoz, c.tol);
    }
    // A chroma radius whose square reaches 0.5 × FLT_MAX comes only from non-finite
    // components; every finite DEF keeps a radius at most 1 before the clamp.
    const _color big = run_one(f, { 1e30f, 1e30f, 1e30f });
    // The square of 1e30 is beyond the float range, so the brightness may overflow. That is why
    // the check covers just the chroma pair.
    EXPECT_TRUE(std::isfinite(big[1]) && std::isfinite(big[2]));
}

TEST(ColorFunctors, QozToDefProjectsOntoUnitCircle)
{
    const _Qoz2DEF f;
    // The squared chroma radius is 0.36 + 0.64 = 1, the border between the two branches: D is 0
    // and E, F are 2 x 0.6 and 2 x 0.8.
    expect_near(run_one(f, { 2.f, 0.6f, 0.8f }), { 0.f, 1.2f, 1.6f }, 1e-6f);
    // Outside the circle the pair is scaled back to radius 1: 1.44 + 2.56 = 4, B / sqrt(4) = 1, so
    // E = 1.2 and F = 1.6, the same colour as on the border.
    expect_near(run_one(f, { 2.f, 1.2f, 1.6f }), { 0.f, 1.2f, 1.6f }, 1e-6f);
    expect_near(run_one(f, { 3.f, 0.f, 0.f }), { 3.f, 0.f, 0.f }, 0.f);
    // Inside the circle D takes what the chroma leaves: 1 - (0.09 + 0.16) = 0.75, and D is its
    // root times B.
    expect_near(run_one(f, { 1.f, 0.3f, -0.4f }), { std::sqrt(0.75f), 0.3f, -0.4f }, 1e-6f);
    expect_near(run_one_planar(f, { 2.f, 1.2f, 1.6f }), { 0.f, 1.2f, 1.6f }, 1e-6f);
}

TEST(ColorFunctors, DefQozRoundTripInsideTheClamp)
{
    const _DEF2Qoz to;
    const _Qoz2DEF back;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    int checked = 0;
    // Counts accepted colours instead of draws, so the rejected ones do not reduce the 1000
    // checks.
    while (checked < 1000) {
        // D > 0 and a chroma radius below 0.96 survive the round trip.
        const _color def { std::fabs(u(rng)) + 0.01f, u(rng), u(rng) };
        const float B = std::sqrt(def[0] * def[0] + def[1] * def[1] + def[2] * def[2]);
        // Stops at 0.95, a little short of the 0.96 clamp, so that rounding cannot push an
        // accepted colour into it.
        if (std::hypot(def[1], def[2]) / B > 0.95f)
            continue;
        const _color back_def = run_one(back, run_one(to, def));
        // The error grows with the size of the colour, so the tolerance is scaled by its
        // brightness.
        expect_near(back_def, def, 4e-6f * B);
        ++checked;
    }
}

// Inputs that exercise every branch of DEF → Qoz and Qoz → DEF: black, tiny and
// huge values, chroma just inside and outside the clamp and the unit circle,
// negative and zero components, and a random spread.
std::vector<_color> branch_inputs()
{
    // The 0.28 row sits right at the clamp, since 0.28 squared + 0.96 squared = 1 and the chroma
    // ratio is 0.96. Its neighbours with 0.2799 and 0.2801 fall just outside and just inside.
    std::vector<_color> v = {
        { 0.f, 0.f, 0.f },
        { -0.f, 1.f, 1.f },
        { FLT_MIN, 0.f, 0.f },
        { FLT_MIN / 4, FLT_MIN, 0.f },
        { 1e-30f, 1e-30f, 1e-30f },
        { 1e30f, -1e30f, 1e30f },
        { 3e38f, 3e38f, 0.f },
        { 1.f, 0.f, 0.f },
        { 0.28f, 0.96f, 0.f },
        { 0.2799f, 0.96f, 0.f },
        { 0.2801f, 0.96f, 0.f },
        { 0.1f, 0.6f, -0.8f },
        { 2.f, 0.6f, 0.8f },
        { 2.f, 1.2f, 1.6f },
        { 5.f, 0.9999999f, 0.f },
        { 5.f, 1.0000001f, 0.f },
        { -3.f, 0.5f, 0.5f },
    };
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-2.f, 2.f);
    // Exponents for a scale factor between 2^-40 and 2^40, drawn per component, so that one colour
    // can mix very small and very large values.
    std::uniform_real_distribution<float> ex(-40.f, 40.f);
    for (int i = 0; i < 4000; ++i)
        v.push_back({ u(rng), u(rng), u(rng) });
    for (int i = 0; i < 1000; ++i)
        v.push_back({ u(rng) * std::exp2(ex(rng)), u(rng) * std::exp2(ex(rng)), u(rng) * std::exp2(ex(rng)) });
    // 17 listed + 4000 + 1000 + 1 = 5018 colours, which leaves two over after groups of four, the
    // number of floats in an SSE register.
    v.push_back({ 0.5f, 0.5f, 0.5f }); // one more, so that a scalar remainder is left
    return v;
}

// Runs both loops on equal input and compares the results bit by bit. It is a template because the
// scalar and SSE loops are called on the concrete functor type.
template <class Functor> void expect_sse_equals_scalar(const Functor& f, const std::vector<_color>& in)
{
    const int n = static_cast<int>(in.size());
    std::vector<float> a0(n), a1(n), a2(n);
    for (int i = 0; i < n; ++i) {
        a0[i] = in[i][0];
        a1[i] = in[i][1];
        a2[i] = in[i][2];
    }
    // The copies must be made before the scalar run, which overwrites its planes with results.
    std::vector<float> b0 = a0, b1 = a1, b2 = a2;
    f.run_planar_scalar(a0.data(), a1.data(), a2.data(), n);
    f.run_planar_sse(b0.data(), b1.data(), b2.data(), n);
    for (int i = 0; i < n; ++i) {
        // Comparing bytes is stricter than ==: it tells -0 from 0 and accepts a NaN if its bits
        // are the same. ASSERT stops at the first difference, so one wrong branch does not print
        // thousands of lines.
        ASSERT_EQ(std::memcmp(&a0[i], &b0[i], 4), 0) << "c0 of colour " << i << ": " << a0[i] << " vs " << b0[i];
        ASSERT_EQ(std::memcmp(&a1[i], &b1[i], 4), 0) << "c1 of colour " << i << ": " << a1[i] << " vs " << b1[i];
        ASSERT_EQ(std::memcmp(&a2[i], &b2[i], 4), 0) << "c2 of colour " << i << ": " << a2[i] << " vs " << b2[i];
    }
}

TEST(ColorFunctors, SseLoopsGiveTheScalarBits)
{
    const std::vector<_color> in = branch_inputs();
    expect_sse_equals_scalar(_DEF2Qoz {}, in);
    expect_sse_equals_scalar(_Qoz2DEF {}, in);
    // The Qoz inputs of Qoz → DEF as they come from DEF → Qoz.
    std::vector<_color> qoz = in;
    for (_color& c : qoz)
        c = run_one(_DEF2Qoz {}, c);
    // These chroma radii have been through the clamp, so the pass stays inside the unit circle,
    // while the raw inputs above reach both branches.
    expect_sse_equals_scalar(_Qoz2DEF {}, qoz);
}

TEST(ColorFunctors, SseLoopsAgreeOnNonFiniteInput)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Eight colours make two full groups of four, so no scalar remainder hides what the vector
    // code does with them.
    const std::vector<_color> in = { { inf, 0.f, 0.f }, { 1.f, inf, 0.f }, { nan, 1.f, 1.f }, { 1.f, nan, 0.f },
        { -inf, 1.f, 1.f }, { 1.f, -inf, inf }, { inf, inf, inf }, { 0.f, nan, nan } };
    for (const bool def2qoz : { true, false }) {
        const int n = static_cast<int>(in.size());
        std::vector<float> a0(n), a1(n), a2(n);
        for (int i = 0; i < n; ++i) {
            a0[i] = in[i][0];
            a1[i] = in[i][1];
            a2[i] = in[i][2];
        }
        std::vector<float> b0 = a0, b1 = a1, b2 = a2;
        if (def2qoz) {
            _DEF2Qoz().run_planar_scalar(a0.data(), a1.data(), a2.data(), n);
            _DEF2Qoz().run_planar_sse(b0.data(), b1.data(), b2.data(), n);
        } else {
            _Qoz2DEF().run_planar_scalar(a0.data(), a1.data(), a2.data(), n);
            _Qoz2DEF().run_planar_sse(b0.data(), b1.data(), b2.data(), n);
        }
        // Scalar and vector code may produce NaNs with different bits, so two NaNs count as equal
        // whatever their pattern. Other values are compared with ==, which also lets -0 match 0.
        const auto same = [](float x, float y) { return (std::isnan(x) && std::isnan(y)) || x == y; };
        for (int i = 0; i < n; ++i)
            EXPECT_TRUE(same(a0[i], b0[i]) && same(a1[i], b1[i]) && same(a2[i], b2[i]))
                << (def2qoz ? "DEF2Qoz" : "Qoz2DEF") << " colour " << i;
    }
}

TEST_F(_sse_switch, PlanarFollowsTheSseSwitchAndMatchesInterleaved)
{
    // Guards the premise of the test: with the switch off, the planar run would not be the SSE
    // one.
    ASSERT_TRUE(utils::use_sse());
    const std::vector<_color> in = branch_inputs();
    const _DEF2Qoz to;
    const _Qoz2DEF back;
    for (const _ccs2ccs_itf* f : std::initializer_list<const _ccs2ccs_itf*> { &to, &back }) {
        // Each functor starts from a new copy, because the run converts the records in place.
        std::vector<_color> records = in;
        f->run_interleaved(records[0].data(), sizeof(_color), static_cast<int>(records.size()), 1.f);
        const int n = static_cast<int>(in.size());
        std::vector<float> p0(n), p1(n), p2(n);
        for (int i = 0; i < n; ++i) {
            p0[i] = in[i][0];
            p1[i] = in[i][1];
            p2[i] = in[i][2];
        }
        f->run_planar(p0.data(), p1.data(), p2.data(), n, 1.f);
        // Compares with == on each component, so the match has to be exact, and a NaN in either
        // result would fail.
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(records[i] == (_color { p0[i], p1[i], p2[i] })) << "colour " << i;
    }
}

// --- brightness and permutations ----------------------------------------------

TEST(ColorFunctors, BrightnessFunctorsChangeOnlyC0)
{
    const float e = std::exp(1.f);
    const _Qoz2qoz lin2log;
    const _Bch2bch lin2log_polar;
    const _qoz2Qoz log2lin;
    const _bch2Bch log2lin_polar;
    for (const _ccs2ccs_itf* f : std::initializer_list<const _ccs2ccs_itf*> { &lin2log, &lin2log_polar }) {
        // The logarithm is taken relative to B0: ln(2e / 2) = 1. The chroma pair passes through.
        expect_near(run_one(*f, { 2.f * e, 0.3f, -0.2f }, 2.f), { 1.f, 0.3f, -0.2f }, 1e-6f);
        expect_near(run_one_planar(*f, { 2.f * e, 0.3f, -0.2f }, 2.f), { 1.f, 0.3f, -0.2f }, 1e-6f);
        // Zero brightness has no finite logarithm; the result is -20 instead of minus infinity.
        expect_near(run_one(*f, { 0.f, 0.3f, -0.2f }, 2.f), { -20.f, 0.3f, -0.2f }, 0.f);
    }
    for (const _ccs2ccs_itf* f : std::initializer_list<const _ccs2ccs_itf*> { &log2lin, &log2lin_polar }) {
        expect_near(run_one(*f, { 1.f, 0.3f, -0.2f }, 2.f), { 2.f * e, 0.3f, -0.2f }, 1e-5f);
        expect_near(run_one_planar(*f, { 1.f, 0.3f, -0.2f }, 2.f), { 2.f * e, 0.3f, -0.2f }, 1e-5f);
        // exp(1000) is far beyond the float range, and the result must be FLT_MAX, not infinity.
        EXPECT_EQ(run_one(*f, { 1000.f, 0.f, 0.f }, 2.f)[0], FLT_MAX);
    }
}

TEST(ColorFunctors, BrightnessRoundTrip)
{
    const _Qoz2qoz to;
    const _qoz2Qoz back;
    for (const float B0 : { 1.f, 0.18f, 250.f }) {
        // The lowest case, 1e-6 with B0 = 250, gives ln(4e-9), about -19.3. That is still above
        // the -20 used for black, so it can come back.
        for (const float B : { 1e-6f, 0.01f, 0.5f, 1.f, 3.f, 1e4f }) {
            const _color c = run_one(back, run_one(to, { B, 0.1f, 0.2f }, B0), B0);
            // Relative tolerance, since B covers ten orders of magnitude.
            EXPECT_NEAR(c[0], B, 3e-6f * B) << "B0 " << B0;
        }
    }
}

TEST(ColorFunctors, PermutationsMoveTheChromaPair)
{
    const _Qoz2ef qoz2ef;
    // Interleaved records keep their old third component.
    expect_near(run_one(qoz2ef, { 5.f, 0.3f, -0.2f }), { 0.3f, -0.2f, -0.2f }, 0.f);
    // Planes: whole-plane copies, the third plane unchanged.
    expect_near(run_one_planar(qoz2ef, { 5.f, 0.3f, -0.2f }), { 0.3f, -0.2f, -0.2f }, 0.f);

    // The pair moves up one place and B0 fills the free first component. The 9 is overwritten, so
    // whatever lies in the third component of a two-component colour has no effect.
    expect_near(run_one(_ef2Qoz {}, { 0.3f, -0.2f, 9.f }, 5.f), { 5.f, 0.3f, -0.2f }, 0.f);
    // For the logarithmic systems the filled-in brightness is 1 and B0 is ignored, although 5 is
    // passed.
    expect_near(run_one(_ef2qoz {}, { 0.3f, -0.2f, 9.f }, 5.f), { 1.f, 0.3f, -0.2f }, 0.f);
    expect_near(run_one(_ch2Bch {}, { 0.3f, -0.2f, 9.f }, 5.f), { 5.f, 0.3f, -0.2f }, 0.f);
    expect_near(run_one(_ch2bch {}, { 0.3f, -0.2f, 9.f }, 5.f), { 1.f, 0.3f, -0.2f }, 0.f);
    expect_near(run_one_planar(_ef2Qoz {}, { 0.3f, -0.2f, 9.f }, 5.f), { 5.f, 0.3f, -0.2f }, 0.f);
    expect_near(run_one_planar(_ch2bch {}, { 0.3f, -0.2f, 9.f }, 5.f), { 1.f, 0.3f, -0.2f }, 0.f);

    // Round trips: dropping and adding the brightness keeps the chroma pair.
    const _qoz2ef qoz2ef_log;
    const _Bch2ch bch2ch_lin;
    const _bch2ch bch2ch_log;
    const _ef2Qoz ef2Qoz;
    const _ef2qoz ef2qoz;
    const _ch2Bch ch2Bch;
    const _ch2bch ch2bch;
    // Each functor that drops the brightness stands beside the one that adds it back for the same
    // system.
    const std::pair<const _ccs2ccs_itf*, const _ccs2ccs_itf*> pairs[]
        = { { &qoz2ef, &ef2Qoz }, { &qoz2ef_log, &ef2qoz }, { &bch2ch_lin, &ch2Bch }, { &bch2ch_log, &ch2bch } };
    for (const auto& [drop, add] : pairs) {
        EXPECT_EQ(drop->to(), add->from());
        EXPECT_EQ(add->to(), drop->from());
        // The first component is left unchecked because it differs by system: B0 = 7 for the
        // linear ones, 1 for the logarithmic ones.
        const _color c = run_one(*add, run_one(*drop, { 7.f, 0.25f, 0.5f }), 7.f);
        EXPECT_EQ(c[1], 0.25f);
        EXPECT_EQ(c[2], 0.5f);
    }
}

TEST(ColorFunctors, IdsAndStatementTexts)
{
    struct _expect {
        int from, to;
        const char* code;
    };
    // The statements are what the OpenCL kernels are generated from; a changed
    // character changes the device results.
    const _expect table[] = {
        { 0, 1,
            "float X = c0;float Y = c1;float Z = c2;c0 = X * 0.205306174899f + Y * 0.712507383474f + Z * "
            "0.467030773380f;c1 = X * 1.853667530752f + Y *-1.279659252039f + Z *-0.442858592322f;c2 = X "
            "*-0.365451028589f + Y * 1.011998221820f + Z *-0.610424538127f;" },
        { 1, 0,
            "float D = c0;float E = c1;float F = c2;c0 = D * 0.67115978f + E * 0.49550010f + F * 0.15401706f;c1 = D "
            "* 0.70613421f + E * 0.02476116f + F * 0.52229341f;c2 = D * 0.76885922f + E *-0.25559715f + F "
            "*-0.86452240f;" },
        { 1, 2,
            "float D = c0;float E = c1;float F = c2;float B = sqrt( D * D + E * E + F * F );float e = 0.0f;float f = "
            "0.0f;float ef_max = +0.96f;float ef_limit = sqrt( 0.5f * FLT_MAX );if( ( D < FLT_MIN ) || ( B < FLT_MIN "
            ") ){B = 0.0f;}else{e = E / B;f = F / B;float rad = sqrt( e * e + f * f );if( rad > ef_max ){if( rad < "
            "ef_limit ){float\tk = ef_max / rad;e *= k;f *= k;}else{B = 0.0f;e = 0.0f;f = 0.0f;}}}c0 = B;c1 = e;c2 = "
            "f;" },
        { 2, 1,
            "float B = c0;float e = c1;float f = c2;float\tD;float\tE;float\tF;float\tef = e * e + f * f;if( ef > 1.f "
            "){ef = B / sqrt( ef );D = 0.f;E = e * ef;F = f * ef;}else{D = sqrt( 1.f - ef );D *= B;E = e * B;F = f * "
            "B;}c0 = D;c1 = E;c2 = F;" },
        { 2, 4, "c0 = _B2b( B0, c0 );" },
        { 4, 2, "c0 = _b2B( B0, c0 );" },
        { 2, 6, "c0 = c1;c1 = c2;" },
        { 6, 2, "c2 = c1;c1 = c0;c0 = B0;" },
        { 4, 6, "c0 = c1;c1 = c2;" },
        { 6, 4, "c2 = c1;c1 = c0;c0 = 1.0f;" },
        { 3, 5, "c0 = _B2b( B0, c0 );" },
        { 5, 3, "c0 = _b2B( B0, c0 );" },
        { 3, 7, "c0 = c1;c1 = c2;" },
        { 7, 3, "c2 = c1;c1 = c0;c0 = B0;" },
        { 5, 7, "c0 = c1;c1 = c2;" },
        { 7, 5, "c2 = c1;c1 = c0;c0 = 1.0f;" },
    };
    const auto functors = all_functors();
    // Must be an ASSERT, since the loop below uses one index for both the list and the table.
    ASSERT_EQ(functors.size(), std::size(table));
    for (std::size_t i = 0; i < functors.size(); ++i) {
        EXPECT_EQ(functors[i]->from(), table[i].from) << i;
        EXPECT_EQ(functors[i]->to(), table[i].to) << i;
        // The flag makes no difference for these functors, so both calls have to return the same
        // text.
        EXPECT_EQ(functors[i]->cl_code(true), table[i].code) << i;
        EXPECT_EQ(functors[i]->cl_code(false), table[i].code) << i;
        // A null cast shows that the functor does not implement the locus interface.
        EXPECT_EQ(dynamic_cast<const _ccs2ccs_locus_itf*>(functors[i].get()), nullptr) << i;
    }
    // Equals the ef_max written into the DEF to Qoz statements above, so changing one without the
    // other would make host and device clamp differently.
    EXPECT_EQ(ef_max(), 0.96f);
    EXPECT_EQ(ccs_components(ccs_ef), 2);
    EXPECT_EQ(ccs_components(ccs_ch), 2);
    EXPECT_EQ(ccs_components(ccs_bch), 3);
}

// Planar and interleaved loops of every functor agree, with any record stride.
TEST(ColorFunctors, PlanarEqualsInterleavedForEveryFunctor)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.01f, 1.f);
    // 37 = 9 x 4 + 1, so a loop working in groups of four has one colour left over.
    constexpr int n = 37;
    for (const auto& f : all_functors()) {
        std::vector<float> p0(n), p1(n), p2(n);
        // Colours take 12 of each 16 bytes. A loop that stepped by the size of a colour instead of
        // the given stride would read and overwrite the guards.
        std::vector<float> rec(4 * n); // 16-byte records with a guard float
        for (int i = 0; i < n; ++i) {
            // The chained assignment puts the same random value in both layouts, so any later
            // difference comes from the loops.
            p0[i] = rec[4 * i] = u(rng);
            p1[i] = rec[4 * i + 1] = u(rng) * 0.5f;
            p2[i] = rec[4 * i + 2] = u(rng) * 0.5f;
            rec[4 * i + 3] = -99.f;
        }
        // B0 differs from 1 on purpose: with 1 its logarithm is 0, and a loop that left it out
        // would give the same result.
        f->run_planar(p0.data(), p1.data(), p2.data(), n, 0.7f);
        f->run_interleaved(rec.data(), 16, n, 0.7f);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(rec[4 * i], p0[i]) << f->from() << "→" << f->to();
            EXPECT_EQ(rec[4 * i + 1], p1[i]) << f->from() << "→" << f->to();
            EXPECT_EQ(rec[4 * i + 2], p2[i]) << f->from() << "→" << f->to();
            EXPECT_EQ(rec[4 * i + 3], -99.f);
        }
    }
}

// --- component copies ---------------------------------------------------------

TEST(ColorCopies, CopiesTwoOrThreeComponents)
{
    const float p0[] = { 1, 2 }, p1[] = { 3, 4 }, p2[] = { 5, 6 };
    float rec[8];
    std::fill(std::begin(rec), std::end(rec), -1.f);
    // Strides are in bytes: 16 is four floats, so the second colour starts at rec[4] and rec[3]
    // keeps its -1.
    copy_planar_to_interleaved(p0, p1, p2, rec, 16, 3, 2);
    EXPECT_EQ((std::vector<float>(rec, rec + 8)), (std::vector<float> { 1, 3, 5, -1, 2, 4, 6, -1 }));
    std::fill(std::begin(rec), std::end(rec), -1.f);
    // With two components the third plane may be null. At 12 bytes the second colour starts at
    // rec[3], and rec[2] stays -1.
    copy_planar_to_interleaved(p0, p1, nullptr, rec, 12, 2, 2);
    EXPECT_EQ((std::vector<float>(rec, rec + 8)), (std::vector<float> { 1, 3, -1, 2, 4, -1, -1, -1 }));

    const float src[] = { 1, 2, 3, 4, 5, 6 };
    float q0[2] = {}, q1[2] = {}, q2[2] = { -1, -1 };
    copy_interleaved_to_planar(src, 12, q0, q1, q2, 3, 2);
    EXPECT_EQ(
        (std::vector<float> { q0[0], q0[1], q1[0], q1[1], q2[0], q2[1] }), (std::vector<float> { 1, 4, 2, 5, 3, 6 }));
    q2[0] = q2[1] = -1;
    copy_interleaved_to_planar(src, 12, q0, q1, nullptr, 2, 2);
    EXPECT_EQ(q2[0], -1.f);

    float dst[8];
    std::fill(std::begin(dst), std::end(dst), -1.f);
    // Source and destination strides are independent. The 3 and 6 of the source are skipped, and
    // the destination keeps -1 in the places between.
    copy_interleaved(src, 12, dst, 16, 2, 2);
    EXPECT_EQ((std::vector<float>(dst, dst + 8)), (std::vector<float> { 1, 2, -1, -1, 4, 5, -1, -1 }));

    float d0[2], d1[2], d2[2] = { -1, -1 };
    // Here the third plane is a real pointer, yet a count of 2 must leave it untouched, so d2
    // still holds -1.
    copy_planar(p0, p1, p2, d0, d1, d2, 2, 2);
    EXPECT_EQ((std::vector<float> { d0[0], d0[1], d1[0], d1[1], d2[0] }), (std::vector<float> { 1, 2, 3, 4, -1 }));
    copy_planar(p0, p1, p2, d0, d1, d2, 3, 2);
    EXPECT_EQ(d2[1], 6.f);
}

TEST(ColorCopies, WrongComponentCountIsALogicError)
{
    float a[3] = {}, b[3] = {};
    // 4 components would run past the three floats of each array, so the count has to be refused
    // before anything is copied.
    for (const int k : { 0, 1, 4, -3 }) {
        try {
            copy_interleaved(a, 12, b, 12, k, 1);
            FAIL() << "k = " << k;
        } catch (const _nvterror_logic& e) {
            EXPECT_STREQ(e.what(), "Wrong color components count");
            EXPECT_STREQ(e.detail(), "");
            EXPECT_STREQ(e.location(), ", 0");
        }
        EXPECT_THROW(copy_planar(a, a, a, b, b, b, k, 1), _nvterror_logic);
        EXPECT_THROW(copy_planar_to_interleaved(a, a, a, b, 12, k, 1), _nvterror_logic);
        EXPECT_THROW(copy_interleaved_to_planar(a, 12, b, b, b, k, 1), _nvterror_logic);
    }
}

// --- one-block chains ---------------------------------------------------------

class _recording_controller : public _task_controller {
public:
    void set_progress(float x) override
    {
        reports.push_back(x);
        // The report is stored before the check, so the one that cancels is counted too. With
        // cancel_at = 0 the first report throws; a negative value turns cancelling off.
        if (cancel_at >= 0 && static_cast<int>(reports.size()) > cancel_at)
            throw_cancelled();
    }
    std::vector<float> reports;
    int cancel_at = -1;
};

TEST(ColorChains, AppliesFunctorsInOrderWithOneStepEach)
{
    const _XYZ2DEF a;
    const _DEF2Qoz b;
    const _Qoz2ef c;
    const _ccs2ccs_itf* chain[] = { &a, &b, &c };

    std::vector<_color> rec = { { 0.95047f, 1.f, 1.08883f }, { 0.4124f, 0.2126f, 0.0193f } };
    _recording_controller progress;
    apply_interleaved(chain, rec[0].data(), sizeof(_color), 2, 1.f, progress);
    for (int i = 0; i < 2; ++i) {
        _color want = { 0.95047f, 1.f, 1.08883f };
        if (i == 1)
            want = { 0.4124f, 0.2126f, 0.0193f };
        // The expected colour comes from running the functors one at a time in the same order, so
        // the test covers the chaining and not the arithmetic.
        for (const _ccs2ccs_itf* f : chain)
            want = run_one(*f, want);
        EXPECT_TRUE(rec[i] == want) << i;
    }
    // One report per functor, however many colours are converted.
    ASSERT_EQ(progress.reports.size(), 3u);
    EXPECT_FLOAT_EQ(progress.reports.back(), 1.f);

    float p0[] = { 0.4124f }, p1[] = { 0.2126f }, p2[] = { 0.0193f };
    _recording_controller planar;
    apply_separated(chain, p0, p1, p2, 1, 1.f, planar);
    // Same colour as the second record, so both layouts have to agree exactly. The third plane is
    // not compared, because the chain ends in ef, which has two components.
    EXPECT_EQ(p0[0], rec[1][0]);
    EXPECT_EQ(p1[0], rec[1][1]);
    EXPECT_EQ(planar.reports.size(), 3u);
}

TEST(ColorChains, EmptyChainChangesAndReportsNothing)
{
    _color c = { 1.f, 2.f, 3.f };
    _recording_controller progress;
    // With no functor there is no step to report, so progress does not even reach 1.
    apply_interleaved({}, c.data(), sizeof(_color), 1, 1.f, progress);
    apply_separated({}, &c[0], &c[1], &c[2], 1, 1.f, progress);
    EXPECT_TRUE(c == (_color { 1.f, 2.f, 3.f }));
    EXPECT_TRUE(progress.reports.empty());
}

TEST(ColorChains, CancellationStopsAfterTheCurrentFunctor)
{
    const _XYZ2DEF a;
    const _DEF2XYZ b;
    const _ccs2ccs_itf* chain[] = { &a, &b };
    _color c = { 0.5f, 0.5f, 0.5f };
    _recording_controller progress;
    progress.cancel_at = 0;
    EXPECT_THROW(apply_interleaved(chain, c.data(), sizeof(_color), 1, 1.f, progress), _nvterror_cancelled);
    // The throw does not undo the work: the caller's buffer is left in DEF, between source and
    // target, and cannot be used as either.
    EXPECT_TRUE(c == run_one(a, { 0.5f, 0.5f, 0.5f })); // only the first functor ran
}

} // namespace
} // namespace qel::color
