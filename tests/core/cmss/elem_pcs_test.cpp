// The small PCS elements: Lab encoding both ways, grey to and from the PCS,
// clamps, subtractive inks and RGB highlight rendering, against closed forms.

#include "cmss/elem_gray.h"
#include "cmss/elem_lab.h"
#include "cmss/elem_render_rgb.h"
#include "cmss/elem_subtractive.h"
#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace qel::cmss {
namespace {

using _pixel = std::array<float, 16>;

// Runs an element over pixels and returns them.
std::vector<_pixel> run(const _transformation_op_itf& op, const std::vector<_pixel>& pixels)
{
    // The element works in place on the buffer, so the pixels are copied in and out; the caller's
    // vector keeps its input values for later comparison.
    _pixel_buffer buffer(pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i)
        std::copy(pixels[i].begin(), pixels[i].end(), buffer.pixel(i));
    op.apply(buffer);
    std::vector<_pixel> out(pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i)
        std::copy(buffer.pixel(i), buffer.pixel(i) + 16, out[i].begin());
    return out;
}

// Channels left out become 0, while slots 4 to 15 get 104 to 115, so a test can tell an untouched
// slot from a written one: slot 5 must still read 105.
_pixel px(float a, float b = 0, float c = 0, float d = 0)
{
    _pixel p {};
    p[0] = a;
    p[1] = b;
    p[2] = c;
    p[3] = d;
    for (int k = 4; k < 16; ++k)
        p[k] = 100.f + k; // scratch that the elements must not need
    return p;
}

// CIE Lab from white-relative XYZ in double precision, encoded as the chain encodes it.
std::array<double, 3> reference_lab(double x, double y, double z)
{
    // Cube root above 216/24389, a straight line below. Both branches meet at the limit: there the
    // line gives (8 + 16) / 116 = 6/29, which is also the cube root.
    auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; };
    const double L = 116 * f(y) - 16, a = 500 * (f(x) - f(y)), b = 200 * (f(y) - f(z));
    // The offset of 128 keeps negative a and b above zero in the encoded range. White has L = 100
    // and a = b = 0, which encodes to 100 / 100.390625 = 0.9961089 and 128 / 255.99609375 =
    // 0.50000763.
    return { L / 100.390625, (a + 128) / 255.99609375, (b + 128) / 255.99609375 };
}

TEST(LabElements, RelativeXyzToEncodedLab)
{
    const auto out = run(_relxyz2lab(), { px(1, 1, 1), px(0, 0, 0) });
    EXPECT_FLOAT_EQ(out[0][0], 0.9961089f);
    EXPECT_FLOAT_EQ(out[0][1], 0.50000763f);
    EXPECT_FLOAT_EQ(out[0][2], 0.50000763f);
    // An absolute tolerance is needed here, since EXPECT_FLOAT_EQ allows only a few units in the
    // last place and next to zero that is almost nothing.
    EXPECT_NEAR(out[1][0], 0.f, 1e-6f);
    EXPECT_FLOAT_EQ(out[1][1], 0.50000763f);
    EXPECT_FLOAT_EQ(out[1][2], 0.50000763f);
    EXPECT_EQ(out[1][5], 105.f);

    // The first two triples lie wholly on the cube root branch; the third is below 216/24389,
    // about 0.00886, in all channels and so covers the straight line.
    for (const auto& xyz : { std::array<float, 3> { 0.2f, 0.3f, 0.4f }, std::array<float, 3> { 0.9f, 0.05f, 0.5f },
             std::array<float, 3> { 0.004f, 0.002f, 0.001f } }) {
        const auto lab = run(_relxyz2lab(), { px(xyz[0], xyz[1], xyz[2]) })[0];
        const auto ref = reference_lab(xyz[0], xyz[1], xyz[2]);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(lab[k], ref[k], 2e-4) << k; // 0.008856 and 7.787 are rounded CIE constants
    }
}

TEST(LabElements, EncodedLabBackToRelativeXyz)
{
    // The last triple is brighter than the white in X and Y, so a conversion that clipped at 1
    // would fail the round trip.
    const std::vector<_pixel> triples = { px(1, 1, 1), px(0.2f, 0.3f, 0.4f), px(0.9f, 0.05f, 0.5f),
        px(0.004f, 0.002f, 0.001f), px(1.5f, 1.2f, 0.8f) };
    const auto back = run(_lab2relxyz(), run(_relxyz2lab(), triples));
    for (std::size_t i = 0; i < triples.size(); ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(back[i][k], triples[i][k], 2e-6f * (1 + triples[i][k])) << i << " " << k;

    // A lightness of zero, one below the smallest normal float and a negative one must all give
    // exact black, whatever a and b hold.
    const auto black = run(_lab2relxyz(), { px(0, 0.3f, 0.9f), px(1e-39f, 0.2f, 0.1f), px(-0.5f, 0.7f, 0.7f) });
    for (const auto& p : black)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(p[k], 0.f);
}

TEST(LabElements, ClampLab)
{
    // Lightness 2 is cut to the upper limit, and a lightness as small as 5e-6 drops to 0 and takes
    // a and b with it. In the third pixel a and b lie outside 0..1 and still pass through, so only
    // lightness is limited.
    const auto out = run(_clamplab(), { px(2.f, 0.3f, 0.4f), px(5e-6f, 0.3f, 0.4f), px(0.5f, -0.1f, 1.7f) });
    EXPECT_EQ(out[0][0], 1.1988146f);
    EXPECT_EQ(out[0][1], 0.3f);
    EXPECT_EQ(out[1][0], 0.f);
    EXPECT_EQ(out[1][1], 0.f);
    EXPECT_EQ(out[1][2], 0.f);
    EXPECT_EQ(out[2][0], 0.5f);
    EXPECT_EQ(out[2][1], -0.1f);
    EXPECT_EQ(out[2][2], 1.7f);
}

TEST(GreyElements, ToAndFromThePcs)
{
    const _triple d50 { 0.9642f, 1.0f, 0.8249f };
    // Grey scales the white: 0.5 * 0.9642 = 0.4821 and 0.5 * 0.8249 = 0.41245. The 7s must be
    // overwritten, not mixed in.
    const auto xyz = run(_elem_gray2xyz(d50), { px(0.5f, 7.f, 7.f) })[0];
    EXPECT_FLOAT_EQ(xyz[0], 0.4821f);
    EXPECT_FLOAT_EQ(xyz[1], 0.5f);
    EXPECT_FLOAT_EQ(xyz[2], 0.41245f);
    EXPECT_FLOAT_EQ(run(_elem_xyz2gray(d50), { xyz })[0][0], 0.5f);
    // Only Y counts on the way back, divided by the Y of the white: 1 / 2 = 0.5 although X and Z
    // are zero.
    EXPECT_FLOAT_EQ(run(_elem_xyz2gray({ 0.95f, 2.f, 1.f }), { px(0, 1.f, 0) })[0][0], 0.5f);

    // Grey through Lab is neutral: X = Y = Z relative to the white.
    for (float grey : { 0.05f, 0.25f, 0.5f, 0.9961089f }) {
        const auto lab = run(_elem_gray2lab(), { px(grey, 3.f, -3.f) })[0];
        EXPECT_EQ(lab[0], grey);
        EXPECT_EQ(lab[1], k_lab_neutral);
        EXPECT_EQ(lab[2], k_lab_neutral);
        const auto rel = run(_lab2relxyz(), { lab })[0];
        EXPECT_NEAR(rel[0], rel[1], 1e-6f * rel[1]);
        EXPECT_NEAR(rel[2], rel[1], 1e-6f * rel[1]);
    }
    EXPECT_EQ(run(_elem_lab2gray(), { px(0.4f, 0.1f, 0.2f) })[0][0], 0.4f);
}

TEST(SubtractiveAndRendering, ClosedForms)
{
    // Each of the first four channels becomes one minus itself, and the slots after them keep
    // their scratch values.
    const auto inks = run(_subtractive(4), { px(0.2f, 0.3f, 0.4f, 0.5f) })[0];
    EXPECT_FLOAT_EQ(inks[0], 0.8f);
    EXPECT_FLOAT_EQ(inks[1], 0.7f);
    EXPECT_FLOAT_EQ(inks[2], 0.6f);
    EXPECT_FLOAT_EQ(inks[3], 0.5f);
    for (int k = 4; k < 16; ++k)
        EXPECT_EQ(inks[k], 100.f + k);
    // With three channels the fourth is not an ink and must stay at 0.3 rather than turn into 0.7.
    EXPECT_EQ(run(_subtractive(3), { px(0.25f, 0.5f, 1.f, 0.3f) })[0][3], 0.3f);
    EXPECT_THROW(_subtractive(0), _nvterror_logic);

    const auto rendered = run(render_rgb::_elem_render_rgb(),
        { px(2.f, 1.f, 0.f), px(0.5f, 0.8f, 1.0f), px(4.f, 4.f, 4.f), px(0.f, 9.f, 1.f) });
    // The largest channel lands on 1 and the zero channel on 1 - 1/sqrt(2) = 0.29289322. The
    // middle input lies halfway between them, and so does its result.
    EXPECT_FLOAT_EQ(rendered[0][0], 1.f);
    EXPECT_FLOAT_EQ(rendered[0][1], 0.64644661f);
    EXPECT_FLOAT_EQ(rendered[0][2], 0.29289322f);
    // No channel exceeds 1 here, so the pixel must come back bit for bit, hence the exact
    // comparison.
    EXPECT_EQ(rendered[1][0], 0.5f);
    EXPECT_EQ(rendered[1][1], 0.8f);
    EXPECT_EQ(rendered[1][2], 1.0f);
    for (int k = 0; k < 3; ++k)
        EXPECT_FLOAT_EQ(rendered[2][k], 1.f);
    // The order of the channels stays; the largest sits at 1.
    EXPECT_LT(rendered[3][0], rendered[3][2]);
    EXPECT_LT(rendered[3][2], rendered[3][1]);
    EXPECT_FLOAT_EQ(rendered[3][1], 1.f);
}

} // namespace
} // namespace qel::cmss
