// The LinLogQoz pixel model: depth and level sizes, quantisation factors, reduction and
// expansion, quantisation, LinLog, and the closed loop that keeps the decoder in step.

#include "qoz/huffman/level_coding.h"
#include "qoz/llq/sqoz_helper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace qel::iQoz {
namespace {

// Checks the pixel coding on small inputs first and then as a whole. The early tests fix depth,
// level sizes, factors, reduction, expansion and both ways of quantising with numbers that can be
// traced by hand; later ones compare two routes to the same result, or take a pyramid through
// quantising, Huffman coding and rebuilding. Pixels live in an owner of three float vectors, and
// the codec works on wrapped images that share this memory, so the owner must outlive the image. A
// pyramid runs from the full size down, while quantised levels and factors run from the coarsest
// up.
struct planes {
    std::vector<float> b, e, f;
    planes(int n, float vb = 0, float ve = 0, float vf = 0)
        : b(static_cast<std::size_t>(n), vb)
        , e(static_cast<std::size_t>(n), ve)
        , f(static_cast<std::size_t>(n), vf)
    {
    }
    // The image points into the three vectors, so a value written to them after this call is seen
    // through the image, and results written to the image appear in the vectors. Each vector must
    // hold w * h values and must not be resized while the image is in use.
    _qoz_image_t wrap(int w, int h) { return _qoz_image_t::wrap(w, h, b.data(), e.data(), f.data()); }
};

// Turns the outcome of a call into text, so one comparison covers both the exception type and its
// message. An _nvterror gives its what() string and a normal return gives a fixed text that no
// expected message equals. Other exception types pass through and fail the test.
template <class F> std::string error_text(F&& f)
{
    try {
        f();
    } catch (const _nvterror& e) {
        return e.what();
    }
    return "no error";
}

TEST(PixelModel, DepthTable)
{
    // Each entry is the smallest square side that reaches its depth. The sides grow by a factor of
    // about 2.718 from one entry to the next, as in 600 to 1631, so depth follows the natural
    // logarithm of the side.
    const std::vector<std::pair<int, int>> first_side_of_depth { { 30, 1 }, { 82, 2 }, { 221, 3 }, { 600, 4 },
        { 1631, 5 }, { 4433, 6 }, { 12048, 7 }, { 32750, 8 }, { 89022, 9 } };
    for (auto [side, depth] : first_side_of_depth) {
        EXPECT_EQ(compute_depth(side, side), depth) << side;
        EXPECT_EQ(compute_depth(side - 1, side - 1), depth - 1) << side;
        EXPECT_EQ(compute_depth(200000, side), depth) << side; // the shorter side counts
    }
    EXPECT_EQ(compute_depth(1, 1), 0);
    // The shorter side, 2000, lies between the thresholds 1631 and 4433, which gives depth 5.
    EXPECT_EQ(compute_depth(3000, 2000), 5);
    EXPECT_EQ(error_text([] { compute_depth(0, 5); }), "Assertion 'width > 0 && height > 0'");
}

TEST(PixelModel, LevelSizes)
{
    // Each size is the previous one divided by 3 and rounded up, so 1000 gives 334 and 667 gives
    // 223. The full size is not in the list, and the list ends once a side reaches 1. It has seven
    // entries although this image has depth 5, so it is not cut at the depth.
    EXPECT_EQ(compute_level_sizes(3000, 2000),
        (std::vector<std::pair<int, int>> {
            { 1000, 667 }, { 334, 223 }, { 112, 75 }, { 38, 25 }, { 13, 9 }, { 5, 3 }, { 2, 1 } }));
    // One side is already 1, so there is nothing to reduce, however long the other side is.
    EXPECT_TRUE(compute_level_sizes(1, 500).empty());

    // The sizes come coarsest first and end with the full size: 100 x 50 reduces to 34 x 17 and
    // then to 12 x 6. Depth 3 gives three levels, without an entry for the next reduction to 4 x
    // 2.
    const auto levels = create_quant_levels(3, 100, 50);
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(std::make_pair(levels[0].get_width(), levels[0].get_height()), std::make_pair(12, 6));
    EXPECT_EQ(std::make_pair(levels[1].get_width(), levels[1].get_height()), std::make_pair(34, 17));
    EXPECT_EQ(std::make_pair(levels[2].get_width(), levels[2].get_height()), std::make_pair(100, 50));
    EXPECT_EQ(error_text([] { create_quant_levels(0, 10, 10); }), "Assertion 'depth > 0'");
    EXPECT_EQ(error_text([] { create_quant_levels(1, 0, 10); }), "Assertion '( width > 0 ) && ( height > 0 )'");
}

TEST(PixelModel, QuantisationFactors)
{
    // There are depth + 1 factors, coarsest first. The last is 100 / precision, and each step
    // towards the coarse end multiplies by 3 until the cap of 10000. Precision 1 gives 100, 300,
    // 900, 2700 and 8100, and then 24300 is cut to 10000.
    struct Case {
        float precision;
        int depth;
        std::vector<float> factors;
    };
    const std::vector<Case> cases {
        { 1.0f, 5, { 10000, 8100, 2700, 900, 300, 100 } },
        { 0.001f, 3, { 10000, 10000, 10000, 10000 } }, // clamped to 0.01
        { 200.0f, 2, { 9, 3, 1 } }, // clamped to 100
        { 10.0f, 0, { 10 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(compute_quant_factors(c.precision, c.depth), c.factors) << c.precision;
    // The b factors of precision 1: 0.3 × v in single precision.
    const std::vector<float> b_factors { 3000, 2430, 810, 270, 90, 30 };
    const auto v = compute_quant_factors(1.0f, 5);
    for (std::size_t i = 0; i < v.size(); ++i)
        EXPECT_FLOAT_EQ(v[i] * 0.3f, b_factors[i]);
    // The exact comparison records single-precision rounding: 0.3f is slightly above 0.3, so the
    // product lands one step above 30. Replacing the multiplication by a division or by double
    // arithmetic would change this value and could change codes near a rounding boundary.
    EXPECT_EQ(v[5] * 0.3f, 30.000002f);
}

TEST(PixelModel, ReductionOfA4x4Plane)
{
    // A side of 4 is one whole block of three and a remainder of one, so this plane has all four
    // block shapes: 3 x 3, 1 x 3, 3 x 1 and a single pixel.
    planes src(16);
    for (int i = 0; i < 16; ++i)
        src.b[static_cast<std::size_t>(i)] = static_cast<float>(i);
    const _qoz_image_t image = src.wrap(4, 4);
    // The target starts without a size, and reduce_image gives it one. It is used again below for
    // a result of another size.
    _qoz_image_t target;
    reduce_image(image, target);
    ASSERT_EQ(target.get_width(), 2);
    ASSERT_EQ(target.get_height(), 2);
    const float* out = target.plane(0);
    // The sum is multiplied by the single-precision reciprocal of the pixel count, not divided by
    // the count. The expected value is written in the same way because the comparison is exact.
    // Here 0+1+2+4+5+6+8+9+10 is 45, giving about 5.
    EXPECT_EQ(out[0], 45.0f * 0.11111111f); // 3 × 3 block
    EXPECT_EQ(out[1], 21.0f * 0.33333334f); // right column block: 3, 7, 11
    EXPECT_EQ(out[2], 39.0f * 0.33333334f); // bottom row block: 12, 13, 14
    EXPECT_EQ(out[3], 15.0f); // corner: one pixel
    EXPECT_EQ(target.plane(1)[3], 0.0f);

    planes odd(5 * 2, 0, 1.0f, -2.0f);
    for (int i = 0; i < 10; ++i)
        odd.b[static_cast<std::size_t>(i)] = static_cast<float>(i);
    // Five columns leave a last block two wide, and two rows make a single block two high. The
    // weights are therefore 1/6 and 1/4: the first brightness is 21 / 6 = 3.5 and the second 24 /
    // 4 = 6.
    reduce_image(odd.wrap(5, 2), target); // blocks of 3 × 2 and 2 × 2 pixels
    EXPECT_EQ(target.plane(0)[0], (0.0f + 1 + 2 + 5 + 6 + 7) * 0.16666667f);
    EXPECT_EQ(target.plane(0)[1], (3.0f + 4 + 8 + 9) * 0.25f);
    EXPECT_EQ(target.plane(1)[1], 4.0f * 0.25f);
    EXPECT_EQ(target.plane(2)[0], -12.0f * 0.16666667f);
}

TEST(PixelModel, ExpansionOfALine)
{
    const float c[] = { 1.0f, 4.0f };
    // Coarse value k belongs to the middle pixel of its block, at 3k + 1. Two whole blocks have
    // centres three pixels apart, so the slope per pixel is a third of the difference, here 1.
    const float d = (4.0f - 1.0f) * 0.33333334f;
    // A last block of two pixels has its centre at 3.5, which is 2.5 from the centre at 1. Its
    // pixels lie half a pixel either side, so the offset is 0.5 / 2.5 = 0.2 of the difference,
    // here 0.6.
    const float d5 = (4.0f - 1.0f) * 0.2f;
    struct Case {
        int a;
        std::vector<float> y;
    };
    // The three lengths cover a last block of one, two and three pixels. In numbers the lines are
    // 0 1 2 4, then 0 1 2 3.4 4.6, then 0 1 2 3 4 5. A lone last pixel takes its coarse value
    // unchanged.
    const std::vector<Case> cases {
        { 4, { 1.0f - d, 1.0f, d + 1.0f, 4.0f } },
        { 5, { 1.0f - d, 1.0f, d + 1.0f, 4.0f - d5, d5 + 4.0f } },
        { 6, { 1.0f - d, 1.0f, d + 1.0f, 4.0f - d, 4.0f, d + 4.0f } },
    };
    for (const Case& k : cases) {
        std::vector<float> y(static_cast<std::size_t>(k.a));
        expand_line(c, k.a, y.data());
        EXPECT_EQ(y, k.y) << k.a;
    }

    // A constant stays constant; a single coarse value gives a constant line.
    const std::vector<float> flat(10, 2.5f);
    std::vector<float> y(28);
    expand_line(flat.data(), 28, y.data());
    EXPECT_EQ(y, std::vector<float>(28, 2.5f));
    std::vector<float> three(3);
    // Three pixels have one coarse value, so the second entry of c must not be used. Without a
    // neighbour there is no slope, and all three pixels are 1.
    expand_line(c, 3, three.data());
    EXPECT_EQ(three, std::vector<float>(3, 1.0f));

    // A ramp: every three values average to their coarse value.
    std::vector<float> ramp(10);
    // The values grow with the square of k, so neighbouring differences are unequal and the blocks
    // get different slopes. Equal steps would not show a slope taken from the wrong pair.
    for (int k = 0; k < 10; ++k)
        ramp[static_cast<std::size_t>(k)] = 0.5f * static_cast<float>(k * k);
    std::vector<float> out(30);
    expand_line(ramp.data(), 30, out.data());
    // A block holds c - d, c and c + d, so the slope cancels in the sum whatever its size. The
    // tolerance covers rounding on values up to about 40.
    for (int k = 0; k < 10; ++k)
        EXPECT_NEAR((out[3 * k] + out[3 * k + 1] + out[3 * k + 2]) / 3.0f, ramp[static_cast<std::size_t>(k)], 1e-4)
            << k;
}

TEST(PixelModel, PlaneExpansionIsSeparableAndInvertedByReduction)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    // The sides leave remainders of 0, 1 and 2 when divided by 3, and the height of 2 gives a
    // single coarse row, which must be spread as a constant in the vertical direction.
    for (auto [W, H] : { std::pair { 11, 14 }, std::pair { 30, 27 }, std::pair { 4, 5 }, std::pair { 13, 2 } }) {
        const int cw = reduce_side(W);
        const int ch = reduce_side(H);
        std::vector<float> coarse(static_cast<std::size_t>(cw * ch));
        for (float& x : coarse)
            x = u(rng);
        std::vector<float> plane(static_cast<std::size_t>(W * H));
        expand_plane(W, H, plane.data(), coarse.data(), cw, ch);

        // Columns first, then rows, with the line filter.
        std::vector<float> mid(static_cast<std::size_t>(cw * H)), col(static_cast<std::size_t>(ch)),
            out(static_cast<std::size_t>(H));
        // The intermediate plane already has the full height but still the coarse width. Doing
        // rows before columns would be equal on paper but could round differently, and the
        // comparison below is exact.
        for (int x = 0; x < cw; ++x) {
            for (int k = 0; k < ch; ++k)
                col[static_cast<std::size_t>(k)] = coarse[static_cast<std::size_t>(k * cw + x)];
            expand_line(col.data(), H, out.data());
            for (int y = 0; y < H; ++y)
                mid[static_cast<std::size_t>(y * cw + x)] = out[static_cast<std::size_t>(y)];
        }
        std::vector<float> expected(static_cast<std::size_t>(W * H));
        for (int y = 0; y < H; ++y)
            expand_line(&mid[static_cast<std::size_t>(y * cw)], W, &expected[static_cast<std::size_t>(y * W)]);
        EXPECT_EQ(plane, expected) << W << " x " << H;
    }

    // With whole blocks, reducing the expansion gives the coarse plane back.
    const int W = 30, H = 27;
    planes fine(W * H);
    std::vector<float> coarse(10 * 9);
    for (float& x : coarse)
        x = u(rng);
    // Only the brightness plane is filled from the coarse values; the two chroma planes of the
    // same owner stay zero and are not checked.
    expand_plane(W, H, fine.b.data(), coarse.data(), 10, 9);
    _qoz_image_t reduced;
    reduce_image(fine.wrap(W, H), reduced);
    for (std::size_t i = 0; i < coarse.size(); ++i)
        EXPECT_NEAR(reduced.plane(0)[i], coarse[i], 1e-5f) << i;
}

TEST(PixelModel, DirectQuantisation)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    planes p(6);
    // With factor 100 the brightness factor is 30: 0.51 gives 15.3 and the code 15. The NaN gives
    // the code 30000, and 1e30 is held at the largest 32-bit value.
    p.b = { 0.51f, -0.51f, nan, 0.0f, 1e30f, 1.0f };
    p.e = { nan, 0.3f, -0.96f, 0.0f, 5.0f, -5.0f };
    p.f = { 0.0f, 0.0f, 0.0f, nan, 0.0f, 0.0f };
    _sqoz_image q;
    quantize_level(p.wrap(6, 1), q, 100.0f);
    EXPECT_EQ(std::vector<std::int32_t>(q.b(), q.b() + 6),
        (std::vector<std::int32_t> { 15, -15, 30000, 0, std::numeric_limits<std::int32_t>::max(), 30 }));
    // A NaN chroma counts as 0.96; values beyond 16 bits saturate instead of wrapping.
    EXPECT_EQ(std::vector<std::int16_t>(q.e(), q.e() + 6), (std::vector<std::int16_t> { 96, 30, -96, 0, 500, -500 }));
    EXPECT_EQ(q.f()[3], 96);
    // The higher factor takes the chroma 5 and -5 to 50000 and -50000, both outside 16 bits, so
    // each ends at the nearest limit.
    quantize_level(p.wrap(6, 1), q, 10000.0f);
    EXPECT_EQ(q.e()[4], 32767);
    EXPECT_EQ(q.e()[5], -32768);
}

TEST(PixelModel, PredictiveQuantisation)
{
    planes level(3, 1.0f, 0.9f, -0.9f);
    planes pred(3, 0.5f, -2.7f, 0.0f);
    _sqoz_image q;
    // The code is the level minus its prediction, times the factor. For brightness this is (1 -
    // 0.5) * 10000 * 0.3 = 1500, and for the first chroma plane (0.9 + 2.7) * 10000 = 36000, which
    // does not fit.
    quantize_error(level.wrap(3, 1), pred.wrap(3, 1), q, 10000.0f, dummy_task_controller);
    EXPECT_EQ(q.b()[0], 1500);
    EXPECT_EQ(q.e()[0], 32767); // 36000 would wrap to -29536
    EXPECT_EQ(q.f()[0], -9000);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        int plane;
        bool in_level, in_prediction;
        const char* text;
    };
    // Unlike direct quantisation, this path refuses NaN. When both inputs hold one at the same
    // pixel, the original is the one named, so it has to be tested before the prediction. Both
    // chroma planes share one message.
    const std::vector<Case> cases {
        { 0, true, true, "Qoz file error: original b value is NaN" },
        { 0, false, true, "Qoz file error: predict b value is NaN" },
        { 1, true, true, "Qoz file error: original ef value is NaN" },
        { 2, false, true, "Qoz file error: predict ef value is NaN" },
    };
    for (const Case& c : cases) {
        planes l(3), p(3);
        // The references pick the plane to damage in this round's fresh planes, and the NaN goes
        // to the middle pixel, so it is neither the first nor the last of its row.
        auto& lp = c.plane == 0 ? l.b : c.plane == 1 ? l.e : l.f;
        auto& pp = c.plane == 0 ? p.b : c.plane == 1 ? p.e : p.f;
        if (c.in_level)
            lp[1] = nan;
        if (c.in_prediction)
            pp[1] = nan;
        EXPECT_EQ(
            error_text([&] { quantize_error(l.wrap(3, 1), p.wrap(3, 1), q, 100.0f, dummy_task_controller); }), c.text);
    }
}

TEST(PixelModel, DequantisationChecks)
{
    _sqoz_image q(4, 2);
    for (int i = 0; i < 8; ++i) {
        q.b()[i] = 30 * i;
        q.e()[i] = static_cast<std::int16_t>(-100 * i);
        q.f()[i] = 1;
    }
    // The output is larger than the 4 x 2 input on purpose. Index 7 must still be the last input
    // value, so results are packed at the input width; with rows of 5 it would hold value 6.
    _qoz_image_t recon = _qoz_image_t::sized(5, 3);
    dequantize_level(q, recon, 100.0f);
    EXPECT_FLOAT_EQ(recon.plane(0)[7], 7.0f);
    // Chroma is not limited on this path: the code -700 divided by 100 stays -7, far outside the
    // 0.96 used elsewhere.
    EXPECT_FLOAT_EQ(recon.plane(1)[7], -7.0f);
    EXPECT_FLOAT_EQ(recon.plane(2)[0], 0.01f);

    _qoz_image_t small = _qoz_image_t::sized(3, 2);
    // An output narrower than the four input columns is refused by both functions, each naming its
    // own parameter in the message.
    EXPECT_EQ(error_text([&] { dequantize_level(q, small, 100.0f); }),
        "Assertion 'recon_out.get_width() >= quant_in.get_width()'");
    EXPECT_EQ(error_text([&] { reconstruct_level(q, recon, small, 100.0f); }),
        "Assertion 'reconstruction.get_width() >= quant_in.get_width()'");
    // A b factor of 1 or less (precision 30 and above at the full size) has no reciprocal below 1.
    EXPECT_EQ(error_text([&] { dequantize_level(q, recon, 3.0f); }), "Assertion 'm_dequant_reciprocal < 1'");
}

TEST(PixelModel, LinLogTransfer)
{
    // From h upwards the transfer is linear, b - h + 1, and below h it is exp(b - h). Both halves
    // give 1 at h itself, so the curve has no jump there.
    const float h = -5.0f;
    std::vector<float> b { -5.0f, -4.0f, -6.0f, std::numeric_limits<float>::quiet_NaN() };
    linlog_forward(b.data(), 4, h);
    EXPECT_EQ(b[0], 1.0f);
    EXPECT_EQ(b[1], 2.0f);
    EXPECT_FLOAT_EQ(b[2], std::exp(-1.0f));
    EXPECT_TRUE(std::isnan(b[3]));
    // Works in place on the transferred values and switches halves at 1. The linear half returns
    // exactly here, while exp(-1) comes back through a logarithm and needs a tolerance. NaN passes
    // through both directions.
    linlog_inverse(b.data(), 4, h);
    EXPECT_EQ(b[0], -5.0f);
    EXPECT_EQ(b[1], -4.0f);
    EXPECT_NEAR(b[2], -6.0f, 1e-6f);
    EXPECT_TRUE(std::isnan(b[3]));

    // Zero and negative values have no logarithm, and the logarithm of 1e-12 would give about
    // -32.6. All three end at the floor h - 21 = -26.
    std::vector<float> v { 0.0f, -3.0f, 1e-12f };
    linlog_inverse(v.data(), 3, h);
    EXPECT_EQ(v, (std::vector<float> { -26.0f, -26.0f, -26.0f }));
}

TEST(PixelModel, AddedPredictionMatchesTheReconstruction)
{
    // Dequantised values plus a prediction made row by row give exactly what reconstruct_from_coarse
    // gives, for every remainder of the height by 3 and for a coarse level of a single row.
    std::mt19937 rng(8);
    std::uniform_int_distribution<int> q(-300, 300);
    std::uniform_real_distribution<float> c(-3.0f, 3.0f);
    // The heights 30, 31 and 32 leave remainders of 0, 1 and 2. Heights 2 and 3 both reduce to one
    // coarse row, so there is no second row to interpolate towards.
    for (auto [w, h] : { std::pair { 31, 30 }, std::pair { 29, 31 }, std::pair { 40, 32 }, std::pair { 7, 2 },
             std::pair { 5, 3 }, std::pair { 10, 7 } }) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const int cw = reduce_side(w), ch = reduce_side(h);
        planes coarse(cw * ch);
        for (std::size_t i = 0; i < coarse.b.size(); ++i) {
            coarse.b[i] = c(rng);
            coarse.e[i] = c(rng) * 0.1f;
            coarse.f[i] = c(rng) * 0.1f;
        }
        _sqoz_image quant(w, h);
        for (std::int64_t i = 0; i < quant.size(); ++i) {
            quant.b()[i] = q(rng);
            quant.e()[i] = static_cast<std::int16_t>(q(rng));
            quant.f()[i] = static_cast<std::int16_t>(q(rng));
        }
        // The reciprocal of 33 is not exact in binary, so a different order of multiplying and
        // adding can show in the last bit.
        const float v = 33.0f;
        planes want(w * h), got(w * h);
        _qoz_image_t want_img = want.wrap(w, h);
        reconstruct_from_coarse(quant, coarse.wrap(cw, ch), want_img, v);
        _qoz_image_t got_img = got.wrap(w, h);
        // This call overwrites the output and add_prediction then adds to it, so the two must stay
        // in this order.
        dequantize_level(quant, got_img, v);
        add_prediction(coarse.wrap(cw, ch), got_img);
        EXPECT_EQ(got.b, want.b);
        EXPECT_EQ(got.e, want.e);
        EXPECT_EQ(got.f, want.f);
    }
}

TEST(PixelModel, LinLogOnReadMatchesATransferredCopy)
{
    // Taking the brightness through the LinLog transfer as it is read gives the levels of a pyramid built
    // on a transferred copy, bit for bit: with levels (depth 2) and as its own miniature (depth 0).
    std::mt19937 rng(4);
    // The range reaches far to both sides of h = -6.5, so both the exponential and the linear half
    // of the transfer are used.
    std::uniform_real_distribution<float> b(-25.0f, 12.0f), ef(-0.9f, 0.9f);
    const float h = -6.5f;
    for (auto [W, H] : { std::pair { 100, 91 }, std::pair { 20, 9 } }) {
        SCOPED_TRACE(W);
        const int depth = compute_depth(W, H);
        planes raw(W * H);
        for (std::size_t i = 0; i < raw.b.size(); ++i) {
            raw.b[i] = b(rng);
            raw.e[i] = ef(rng);
            raw.f[i] = ef(rng);
        }
        // The copy is taken before the transfer, which works in place. The raw planes must stay
        // untransferred for the second route.
        planes copy = raw;
        linlog_forward(copy.b.data(), W * H, h);

        std::vector<_qoz_image_t> want_pyramid(static_cast<std::size_t>(depth) + 1);
        std::vector<_qoz_image_t> got_pyramid(static_cast<std::size_t>(depth) + 1);
        want_pyramid[0] = copy.wrap(W, H);
        got_pyramid[0] = raw.wrap(W, H);
        for (std::size_t i = 0; i < static_cast<std::size_t>(depth); ++i) {
            reduce_image(want_pyramid[i], want_pyramid[i + 1]);
            // The transfer belongs to the first reduction alone. Its result is already
            // transferred, so using it again further down would apply the curve twice.
            if (i == 0)
                reduce_image_linlog(got_pyramid[0], got_pyramid[1], h);
            else
                reduce_image(got_pyramid[i], got_pyramid[i + 1]);
            const std::size_t n = static_cast<std::size_t>(want_pyramid[i + 1].size());
            ASSERT_TRUE(std::equal(
                want_pyramid[i + 1].plane(0), want_pyramid[i + 1].plane(0) + n, got_pyramid[i + 1].plane(0)));
        }
        std::vector<_sqoz_image> want(static_cast<std::size_t>(depth) + 1), got(static_cast<std::size_t>(depth) + 1);
        quantize_pyramid(want_pyramid, want, 0.7f, depth, dummy_task_controller);
        // Entry 0 of this pyramid is still raw, so h has to be passed again here. At depth 0 the
        // loop above does not run and this call is the one place where the transfer happens.
        quantize_pyramid_linlog(got_pyramid, got, 0.7f, depth, h, dummy_task_controller);
        for (std::size_t i = 0; i < want.size(); ++i) {
            const std::size_t n = static_cast<std::size_t>(want[i].size());
            ASSERT_EQ(got[i].size(), want[i].size());
            EXPECT_TRUE(std::equal(want[i].b(), want[i].b() + n, got[i].b())) << i;
            EXPECT_TRUE(std::equal(want[i].e(), want[i].e() + n, got[i].e())) << i;
            EXPECT_TRUE(std::equal(want[i].f(), want[i].f() + n, got[i].f())) << i;
        }
    }
}

TEST(PixelModel, PyramidNamesTheFirstNaNOfARow)
{
    // A NaN in a finer level is reported by plane, whatever else the row holds.
    const int W = 40, H = 40;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        int plane;
        int x;
        const char* text;
    };
    // The columns are the first, the last and one in the middle of a 40-pixel row, so a check that
    // skips either end of the row would miss a case.
    const Case cases[] = { { 0, 0, "Qoz file error: original b value is NaN" },
        { 1, 39, "Qoz file error: original ef value is NaN" }, { 2, 17, "Qoz file error: original ef value is NaN" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plane);
        planes image(W * H, 2.0f, 0.1f, -0.1f);
        std::vector<_qoz_image_t> pyramid(2);
        pyramid[0] = image.wrap(W, H);
        // The reduction comes before the NaN is planted, so the coarse level stays finite and the
        // fault sits in the full-size level alone. The wrapped image shares memory with the planes
        // and sees the later write.
        reduce_image(pyramid[0], pyramid[1]);
        auto& plane = c.plane == 0 ? image.b : c.plane == 1 ? image.e : image.f;
        plane[static_cast<std::size_t>(13 * W + c.x)] = nan;
        std::vector<_sqoz_image> levels(2);
        EXPECT_EQ(error_text([&] { quantize_pyramid(pyramid, levels, 1.0f, 1, dummy_task_controller); }), c.text);
    }
}

TEST(PixelModel, ClosedLoopKeepsTheDecoderWithinHalfAQuantum)
{
    const int W = 250, H = 240;
    // The shorter side, 240, lies between 221 and 600. The levels are 10 x 9, 28 x 27, 84 x 80 and
    // 250 x 240.
    const int depth = compute_depth(W, H);
    ASSERT_EQ(depth, 3);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    planes image(W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::size_t i = static_cast<std::size_t>(y * W + x);
            image.b[i] = 5.0f + 3.0f * std::sin(0.05f * x) * std::cos(0.03f * y) + noise(rng);
            image.e[i] = 0.5f * std::sin(0.02f * (x + y)) + noise(rng);
            image.f[i] = ((x / 7 + y / 5) % 2 ? 0.96f : -0.96f) * 0.9f; // hard chroma edges
        }
    for (float precision : { 1.0f, 0.1f }) {
        SCOPED_TRACE(precision);
        std::vector<_qoz_image_t> pyramid(static_cast<std::size_t>(depth) + 1);
        pyramid[0] = image.wrap(W, H);
        for (int i = 0; i < depth; ++i)
            reduce_image(pyramid[static_cast<std::size_t>(i)], pyramid[static_cast<std::size_t>(i) + 1]);
        std::vector<_sqoz_image> levels(static_cast<std::size_t>(depth) + 1);
        // The pyramid has the full size at index 0, but the resulting levels have the miniature
        // there. The rebuild below depends on this reversed order.
        quantize_pyramid(pyramid, levels, precision, depth, dummy_task_controller);

        // The levels survive Huffman coding unchanged.
        std::vector<_sqoz_image> coded(levels.begin() + 1, levels.end());
        // The miniature was left out of the coded levels. Brightness has a table of 32-bit symbols
        // of its own, while both chroma planes share one table of 16-bit symbols.
        codelength<std::int32_t> tb;
        codelength<std::int16_t> tc;
        build_code_tables(coded, compute_symbol_range(coded), tb, tc, dummy_task_controller);
        const auto strings = encode_levels(coded, tb, tc, dummy_task_controller);
        // The decoder is built from the tables after they were written and read back, so the
        // stored form of the tables is checked together with the coded strings.
        const decoder<std::int32_t> db(codelength<std::int32_t>::read(tb.write()));
        const decoder<std::int16_t> dc(codelength<std::int16_t>::read(tc.write()));
        for (std::size_t i = 0; i < coded.size(); ++i) {
            _sqoz_image back(coded[i].get_width(), coded[i].get_height());
            decode_level(strings[i], db, dc, back, single_symbol_bits::one_per_value);
            const std::size_t n = static_cast<std::size_t>(back.size());
            ASSERT_TRUE(std::equal(back.b(), back.b() + n, coded[i].b()));
            ASSERT_TRUE(std::equal(back.f(), back.f() + n, coded[i].f()));
        }

        // Rebuild as the decoder does: dequantise the miniature, then predict and correct level by level.
        const auto v = compute_quant_factors(precision, depth);
        _qoz_image_t recon = _qoz_image_t::sized(levels[0].get_width(), levels[0].get_height());
        dequantize_level(levels[0], recon, v[0]);
        for (int i = 1; i <= depth; ++i) {
            const _sqoz_image& q = levels[static_cast<std::size_t>(i)];
            _qoz_image_t P = _qoz_image_t::sized(q.get_width(), q.get_height());
            // The prediction must be taken from recon while it still holds the coarser level. The
            // resize after this loop prepares it for the finer one, so it cannot come first.
            for (int k = 0; k < 3; ++k)
                expand_plane(q.get_width(), q.get_height(), P.plane(k), recon.plane(k), reduce_side(q.get_width()),
                    reduce_side(q.get_height()));
            recon.resize(q.get_width(), q.get_height());
            reconstruct_level(q, P, recon, v[static_cast<std::size_t>(i)]);
        }
        // One quantum is 1 / factor. At precision 1 the factors are 30 and 100, so the bounds are
        // about 0.0167 and 0.005. Only the finest factor counts: each residual was taken against
        // the decoder's own prediction, so errors of coarser levels do not add up.
        const float vb = v.back() * 0.3f;
        const float ve = v.back();
        for (std::size_t i = 0; i < image.b.size(); ++i) {
            ASSERT_LE(std::fabs(recon.plane(0)[i] - image.b[i]), 0.5f / vb + 1e-5f) << i;
            ASSERT_LE(std::fabs(recon.plane(1)[i] - image.e[i]), 0.5f / ve + 1e-6f) << i;
            ASSERT_LE(std::fabs(recon.plane(2)[i] - image.f[i]), 0.5f / ve + 1e-6f) << i;
        }
    }
}

TEST(PixelModel, SymbolRange)
{
    std::vector<_sqoz_image> levels;
    levels.emplace_back(2, 1);
    levels.emplace_back(3, 2);
    for (auto& l : levels)
        for (std::int64_t i = 0; i < l.size(); ++i) {
            l.b()[i] = static_cast<std::int32_t>(i * 100 - 50);
            l.e()[i] = static_cast<std::int16_t>(-i);
            l.f()[i] = static_cast<std::int16_t>(i + 3);
        }
    // The extremes are taken over both levels, while the last size is that of the final entry and
    // the total counts 2 + 6 pixels. The brightness maximum comes from index 5: 5 * 100 - 50 =
    // 450.
    const _symbol_range r = compute_symbol_range(levels);
    EXPECT_EQ(r.b_min, -50);
    EXPECT_EQ(r.b_max, 450);
    EXPECT_EQ(r.e_min, -5);
    EXPECT_EQ(r.e_max, 0);
    EXPECT_EQ(r.f_min, 3);
    EXPECT_EQ(r.f_max, 8);
    EXPECT_EQ(r.last_width, 3);
    EXPECT_EQ(r.last_height, 2);
    EXPECT_EQ(r.total, 8);
}

} // namespace
} // namespace qel::iQoz
