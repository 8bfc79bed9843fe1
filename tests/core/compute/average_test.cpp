// Separable Gaussian averaging and the edge mask: the kernel and reduction tables, the reduction and the
// interpolation rule, blurs against numpy references, constant planes at every radius and size (thin planes
// included), masked blends and the edge mask.

#include "compute/average.h"
#include "core/compute/averaging_reference.h"
#include "core/compute/averaging_test_support.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <gtest/gtest.h>

#include <cmath>

namespace img = qel::image;
using img::_plane;
using nvt_test::constant_plane;
using nvt_test::make_plane;
using nvt_test::max_difference;

namespace {

qel::_task_controller& quiet()
{
    return qel::dummy_task_controller;
}

float ripple(int x, int y)
{
    return 0.3f + 0.2f * std::sin(0.7f * static_cast<float>(x)) * std::cos(0.45f * static_cast<float>(y));
}

TEST(Gaussian1d, KernelTable)
{
    struct Case {
        float radius;
        int intradius;
    };
    // R = ceil((r + 0.5) · 2.145966).
    const Case cases[] = { { 0.0f, 2 }, { 1.0f, 4 }, { 5.0f, 12 }, { 7.0f, 17 }, { 10.0f, 23 } };
    for (const Case& c : cases) {
        const img::_gaussian_1d g(c.radius);
        EXPECT_EQ(g.intradius(), c.intradius) << c.radius;
        EXPECT_FLOAT_EQ(g.sigma(), c.radius + 0.5f);
        EXPECT_NEAR(g.extent(), (c.radius + 0.5f) * 2.145966f, 1e-4f);
        EXPECT_EQ(g.weight(0), 1.0f);
        for (int i = 1; i <= g.intradius(); ++i) {
            EXPECT_EQ(g.weight(i), g.weight(-i));
            EXPECT_NEAR(g.weight(i), std::exp(-double(i * i) / (g.sigma() * g.sigma())), 1e-6);
        }
    }
    const img::_gaussian_1d zero(0.0f);
    EXPECT_NEAR(zero.weight(1), std::exp(-4.0), 1e-7);
    EXPECT_NEAR(zero.weight(2), std::exp(-16.0), 1e-12);

    try {
        img::_gaussian_1d bad(-1.0f);
        FAIL() << "a negative radius was accepted";
    } catch (const qel::_nvterror_logic& e) {
        EXPECT_STREQ(e.what(), "Assertion 'radius >= 0.f'");
    }
    EXPECT_THROW(img::_gaussian_1d(NAN), qel::_nvterror_logic);
}

TEST(Average, ReductionTable)
{
    struct Case {
        float radius;
        float step;
        int factor;
        float reduced;
    };
    const Case cases[] = {
        { 0.0f, 5.0f, 1, 0.0f }, { 5.0f, 5.0f, 1, 5.0f }, // 5 is not above the step
        { 5.5f, 5.0f, 1, 5.5f }, // floor(1.1) = 1
        { 10.0f, 5.0f, 2, 5.0f }, { 12.0f, 5.0f, 2, 6.0f }, { 40.0f, 5.0f, 8, 5.0f }, { 80.0f, 10.0f, 8, 10.0f },
        { 50.0f, 10.0f, 5, 10.0f }, { 1.0e9f, 5.0f, 300, 1.0e9f / 300.0f }, // never beyond the longer side
    };
    for (const Case& c : cases) {
        const img::_reduction r = img::reduction_for(c.radius, c.step, 300);
        EXPECT_EQ(r.factor, c.factor) << c.radius;
        EXPECT_FLOAT_EQ(r.radius, c.reduced) << c.radius;
    }
}

TEST(Average, ReducePlane)
{
    // Width 7, factor 3: blocks of columns 0-2, 3-5 and the lone column 6; rows 0-2 and 3-4.
    const _plane p = make_plane(7, 5, [](int x, int y) { return static_cast<float>(x + 10 * y); });
    const _plane r = img::reduce_plane(p, quiet(), 3);
    ASSERT_EQ(r.width(), 3);
    ASSERT_EQ(r.height(), 2);
    EXPECT_FLOAT_EQ(r.row(0)[0], 11.0f);
    EXPECT_FLOAT_EQ(r.row(0)[1], 14.0f);
    EXPECT_FLOAT_EQ(r.row(0)[2], 16.0f); // the mean of column 6 alone
    EXPECT_FLOAT_EQ(r.row(1)[0], 36.0f); // rows 3 and 4
    EXPECT_FLOAT_EQ(r.row(1)[2], 41.0f);

    const _plane same = img::reduce_plane(p, quiet(), 1);
    EXPECT_EQ(max_difference(same, p), 0.0f);
    EXPECT_THROW(img::reduce_plane(p, quiet(), 0), qel::_nvterror_logic);
}

TEST(Average, InterpolationTaps)
{
    struct Case {
        int index, factor, size;
        img::_interpolation_tap tap;
    };
    const Case cases[] = {
        { 0, 2, 5, { 1, 0, 0.25f, 0.75f } }, // p = -0.25: the mirrored sample 1 and sample 0
        { 1, 2, 5, { 0, 1, 0.75f, 0.25f } },
        { 9, 2, 5, { 4, 4, 0.75f, 0.25f } }, // p = 4.25: the upper index stops at the last sample
        { 3, 1, 5, { 3, 4, 1.0f, 0.0f } }, // factor 1 reproduces the plane
        { 0, 3, 1, { 0, 0, 1.0f / 3.0f, 2.0f / 3.0f } }, // a single sample is its own mirror
        { 2, 3, 1, { 0, 0, 2.0f / 3.0f, 1.0f / 3.0f } },
    };
    for (const Case& c : cases) {
        const img::_interpolation_tap t = img::interpolation_tap(c.index, c.factor, c.size);
        EXPECT_EQ(t.lower, c.tap.lower) << c.index << " " << c.factor << " " << c.size;
        EXPECT_EQ(t.upper, c.tap.upper) << c.index << " " << c.factor << " " << c.size;
        EXPECT_NEAR(t.lower_weight, c.tap.lower_weight, 1e-6f);
        EXPECT_NEAR(t.upper_weight, c.tap.upper_weight, 1e-6f);
    }
}

TEST(Average, AgainstNumpyReference)
{
    // Full scale: the separable blur at radius 1 (R = 4 on a 7 × 5 plane, every window cut by the border).
    const auto gaussian_plane = [](int x, int y) { return static_cast<float>((x * 3 + y * 5) % 7) / 7.0f + 0.1f * y; };
    const _plane small = make_plane(7, 5, gaussian_plane);
    _plane blurred(7, 5);
    img::blur_separable(small, quiet(), 1.0f, blurred);
    const _plane expected_blur = make_plane(7, 5, [](int x, int y) { return nvt_test::k_blur_r1_7x5[y * 7 + x]; });
    EXPECT_LT(max_difference(blurred, expected_blur), 2e-6f);
    // average() at radius up to the step is the same blur.
    EXPECT_LT(max_difference(img::average(small, quiet(), 1.0f), expected_blur), 2e-6f);

    // Reduced: radius 10 reduces by 2, blurs at 5 and expands (13 × 9, odd sizes, mirrored border taps).
    const _plane larger = make_plane(13, 9, gaussian_plane);
    const _plane expected = make_plane(13, 9, [](int x, int y) { return nvt_test::k_average_r10_13x9[y * 13 + x]; });
    EXPECT_LT(max_difference(img::average(larger, quiet(), 10.0f), expected), 2e-6f);

    // In place: blur_separable may write its source.
    _plane in_place = nvt_test::copy_plane(small);
    img::blur_separable(in_place, quiet(), 1.0f, in_place);
    EXPECT_EQ(max_difference(in_place, blurred), 0.0f);
}

TEST(Average, ConstantPlanesStayConstant)
{
    const float radii[] = { 0.0f, 3.0f, 5.0f, 5.5f, 10.0f, 12.0f, 40.0f, 400.0f };
    const int sizes[][2] = { { 37, 23 }, { 7, 7 }, { 1, 50 }, { 50, 1 }, { 1, 1 }, { 2, 1 }, { 3, 2 }, { 11, 2 } };
    for (const auto& size : sizes) {
        const _plane p = constant_plane(size[0], size[1], 0.37f);
        for (float r : radii) {
            _plane out(0, 0);
            ASSERT_NO_THROW(out = img::average(p, quiet(), r)) << size[0] << "x" << size[1] << " r " << r;
            EXPECT_EQ(out.width(), size[0]);
            EXPECT_EQ(out.height(), size[1]);
            EXPECT_LT(max_difference(out, 0.37f), 4e-6f) << size[0] << "x" << size[1] << " r " << r;
        }
    }
}

TEST(Average, ThinPlanesAtReducedScale)
{
    // A single row or column reduced by a factor has one reduced sample across: the expansion's mirrored tap
    // is that sample itself instead of a row or column that does not exist.
    const _plane row = make_plane(200, 1, [](int x, int) { return static_cast<float>(x) / 200.0f; });
    const _plane col = make_plane(1, 200, [](int, int y) { return static_cast<float>(y) / 200.0f; });
    const _plane row_out = img::average(row, quiet(), 12.0f);
    const _plane col_out = img::average(col, quiet(), 12.0f);
    // The two are the same blur transposed.
    for (int i = 0; i < 200; ++i)
        EXPECT_NEAR(row_out.row(0)[i], col_out.row(i)[0], 1e-6f) << i;
    // A ramp is kept away from the ends (the blur of a straight line is the line).
    EXPECT_NEAR(row_out.row(0)[100], 0.5f, 0.01f);

    // Factor above both sides: a 3 × 2 plane at radius 40 reduces to one sample, the mean.
    const _plane tiny = make_plane(3, 2, [](int x, int y) { return static_cast<float>(x + 3 * y); });
    EXPECT_LT(max_difference(img::average(tiny, quiet(), 40.0f), 2.5f), 1e-6f);
}

TEST(Average, MaskedBlends)
{
    const _plane p = make_plane(40, 30, ripple);
    const _plane blur = img::average(p, quiet(), 12.0f);

    const _plane zeros = constant_plane(40, 30, 0.0f);
    EXPECT_EQ(max_difference(img::average_masked(p, quiet(), 12.0f, zeros), p), 0.0f);
    const _plane negative = constant_plane(40, 30, -1.0f);
    EXPECT_EQ(max_difference(img::average_masked(p, quiet(), 12.0f, negative), p), 0.0f);

    const _plane ones = constant_plane(40, 30, 1.0f);
    EXPECT_EQ(max_difference(img::average_masked(p, quiet(), 12.0f, ones), blur), 0.0f);

    const _plane twos = constant_plane(40, 30, 2.0f);
    const _plane extrapolated = make_plane(40, 30, [&](int x, int y) { return 2.0f * blur.row(y)[x] - p.row(y)[x]; });
    EXPECT_LT(max_difference(img::average_masked(p, quiet(), 12.0f, twos), extrapolated), 1e-6f);

    // Half and half.
    const _plane half = make_plane(40, 30, [](int x, int) { return x < 20 ? 0.0f : 0.5f; });
    const _plane mixed = img::average_masked(p, quiet(), 12.0f, half);
    EXPECT_EQ(mixed.row(5)[3], p.row(5)[3]);
    EXPECT_NEAR(mixed.row(5)[30], 0.5f * (p.row(5)[30] + blur.row(5)[30]), 1e-6f);

    const _plane wrong(39, 30);
    EXPECT_THROW(img::average_masked(p, quiet(), 12.0f, wrong), qel::_nvterror_logic);
}

TEST(Average, ProgressAndCancellation)
{
    const _plane p = make_plane(64, 48, ripple);
    nvt_test::progress_log log;
    img::average(p, log, 12.0f);
    EXPECT_GT(log.reports.load(), 48);
    EXPECT_FLOAT_EQ(log.highest.load(), 1.0f);

    nvt_test::progress_log cancelling(0.5f);
    EXPECT_THROW(img::average(p, cancelling, 12.0f), qel::_nvterror_cancelled);
}

TEST(EdgeMask, ThinPlanesGiveZeros)
{
    // A plane one sample wide or high has no edges: the mask is empty rather than a copy of the samples.
    const int sizes[][2] = { { 1, 9 }, { 9, 1 }, { 1, 1 } };
    for (const auto& size : sizes) {
        const _plane p = make_plane(size[0], size[1], [](int x, int y) { return -3.0f + 2.5f * (x + y); });
        nvt_test::progress_log log;
        const _plane mask = img::edge_mask(p, log);
        EXPECT_EQ(mask.width(), size[0]);
        EXPECT_EQ(mask.height(), size[1]);
        EXPECT_EQ(max_difference(mask, 0.0f), 0.0f) << size[0] << "x" << size[1];
        EXPECT_FLOAT_EQ(log.highest.load(), 1.0f);
    }
}

TEST(EdgeMask, ConstantAndStep)
{
    EXPECT_EQ(max_difference(img::edge_mask(constant_plane(30, 20, 4.0f), quiet()), 0.0f), 0.0f);

    // A vertical step of height 1 between columns 19 and 20: columns 19 and 20 ramp to 1 before the blur.
    const _plane step = make_plane(40, 30, [](int x, int) { return x < 20 ? 0.0f : 1.0f; });
    const _plane mask = img::edge_mask(step, quiet());
    for (int y = 0; y < 30; ++y) {
        EXPECT_EQ(mask.row(y)[0], 0.0f) << y; // beyond the blur's reach
        EXPECT_EQ(mask.row(y)[39], 0.0f) << y;
        EXPECT_NEAR(mask.row(y)[19], mask.row(y)[20], 1e-6f);
        for (int x = 1; x < 20; ++x)
            EXPECT_LE(mask.row(y)[x - 1], mask.row(y)[x] + 1e-7f) << x; // rising towards the step
    }
    EXPECT_GT(mask.row(15)[19], 0.3f);
    EXPECT_LE(mask.row(15)[19], 1.0f);

    // A small gradient stays below the ramp: 0.02 per column is no edge.
    const _plane gentle = make_plane(30, 20, [](int x, int) { return 0.02f * x; });
    EXPECT_EQ(max_difference(img::edge_mask(gentle, quiet()), 0.0f), 0.0f);
    // 0.065 per column is halfway up the ramp everywhere.
    const _plane medium = make_plane(30, 20, [](int x, int) { return 0.065f * x; });
    EXPECT_LT(max_difference(img::edge_mask(medium, quiet()), 0.5f), 1e-5f);
}

} // namespace
