// Colour grids: sampling, the lookup rules along each axis (inside, on nodes, beyond the edges, NaN), and the
// runners that apply a grid to an image with and without a weight plane.

#include "transform/grid/grid.h"

#include "core/transform/transform_test_support.h"
#include "image/internal_image.h"
#include "runtime/channel.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>

namespace {

namespace gr = qel::transformation::grid;
using gr::_point_2d;
using gr::_point_3d;
using transform_test::bit_identical;
using transform_test::make_image;
using transform_test::progress_probe;
using transform_test::varied_sample;

// Feeds grids from small converters with known formulas, so that expected values can be computed
// beside them. The Grid tests construct a _grid, which fills its nodes from the converter, and
// read it through node, lookup and axis_position. The GridPass tests run apply_2d_grid and
// apply_3d_grid in place on an image and compare it with an earlier clone, partly through a grid
// of density 100 that the test builds itself. The library environment is registered during static
// initialisation, hence set up before the first test runs; GoogleTest owns and deletes it.
const auto* const g_library = ::testing::AddGlobalTestEnvironment(new transform_test::library_environment);

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();

/// The identity; counts the points it converts.
class _identity : public gr::_converter_itf<_point_2d> {
public:
    void convert(const _point_2d* in, _point_2d* out, int count) const override
    {
        calls += count;
        for (int k = 0; k < count; ++k)
            out[k] = in[k];
    }
    // Mutable because convert is const, and atomic so that concurrent calls of convert lose no
    // counts.
    mutable std::atomic<int> calls { 0 };
};

/// An affine map, which bilinear interpolation and linear extrapolation reproduce exactly (up to rounding).
_point_2d affine(_point_2d c)
{
    // Each output depends on both inputs with different factors, so swapped axes or components
    // change the result.
    return { 0.5f * c.e - 0.25f * c.f + 0.125f, 0.75f * c.f + 0.1f * c.e - 0.0625f };
}
class _affine : public gr::_converter_itf<_point_2d> {
public:
    void convert(const _point_2d* in, _point_2d* out, int count) const override
    {
        for (int k = 0; k < count; ++k)
            out[k] = affine(in[k]);
    }
};

/// A curved map, so that nodes and points between them differ.
_point_2d curved(_point_2d c)
{
    return { c.e * c.e - 0.3f * std::sin(3.f * c.f), 0.2f * c.f + 0.1f * std::cos(5.f * c.e) };
}
class _curved : public gr::_converter_itf<_point_2d> {
public:
    void convert(const _point_2d* in, _point_2d* out, int count) const override
    {
        for (int k = 0; k < count; ++k)
            out[k] = curved(in[k]);
    }
};

// Fails on its first call, which a grid makes while it is being constructed.
class _throwing : public gr::_converter_itf<_point_2d> {
public:
    void convert(const _point_2d*, _point_2d*, int) const override
    {
        throw qel::_nvterror_runtime("converter failed", "", "test", 1);
    }
};

/// Doubles the linear brightness and pulls the chroma halfway to neutral.
class _brighten : public gr::_converter_itf<_point_3d> {
public:
    void convert(const _point_2d* in, _point_3d* out, int count) const override
    {
        // The first component is a factor on linear brightness, while the other two are the new
        // chroma itself. Brightness is stored as a natural logarithm, so the factor 2 appears in
        // the image as an added ln 2.
        for (int k = 0; k < count; ++k)
            out[k] = { 2.f, 0.5f * in[k].e, 0.5f * in[k].f };
    }
};

TEST(Grid, SizeAndNodesHoldTheConverterValuesOfTheirChroma)
{
    _identity identity;
    const gr::_grid<_point_2d> grid(100, identity);
    // The side is 2 × density + 3: 201 nodes from −1 to +1 and one more beyond each edge.
    EXPECT_EQ(grid.side(), 203);
    EXPECT_EQ(identity.calls.load(), 203 * 203); // every node exactly once

    // The converter is a temporary that is gone after this statement, so later reads must rest on
    // the stored nodes and not reach back to it.
    const gr::_grid<_point_2d> curved_grid(100, _curved {});
    // Node (i, j) samples e = (i − 1)/100 − 1, f = (j − 1)/100 − 1: node 1 at −1, node 201 at +1, the outer
    // nodes at ∓1.01.
    struct _case {
        int i, j;
        float e, f;
    };
    // Node (201, 51) gives e = 200/100 − 1 = 1 and f = 50/100 − 1 = −0.5. Pairs with unequal
    // indices would expose exchanged axes.
    for (const _case c : { _case { 1, 1, -1.f, -1.f }, _case { 0, 202, -1.01f, 1.01f }, _case { 101, 101, 0.f, 0.f },
             _case { 201, 51, 1.f, -0.5f } }) {
        SCOPED_TRACE(testing::Message() << c.i << ", " << c.j);
        EXPECT_FLOAT_EQ(grid.node(c.i, c.j).e, c.e);
        EXPECT_FLOAT_EQ(grid.node(c.i, c.j).f, c.f);
        const _point_2d expected = curved({ c.e, c.f });
        EXPECT_NEAR(curved_grid.node(c.i, c.j).e, expected.e, 1e-5f);
        EXPECT_NEAR(curved_grid.node(c.i, c.j).f, expected.f, 1e-5f);
    }
}

TEST(Grid, IdentityMapsTheUnitSquareToItself)
{
    // The identity is linear, so interpolation reproduces it at any density, even 1 with its five
    // nodes a side. The tolerance has to cover rounding alone.
    for (int density : { 1, 7, 100, 768 }) {
        SCOPED_TRACE(density);
        const gr::_grid<_point_2d> grid(density, _identity {});
        for (float e : { -1.f, -0.999f, -0.5f, -0.123456f, 0.f, 1e-7f, 0.3337f, 0.96f, 0.99999f, 1.f }) {
            for (float f : { -1.f, -0.71f, 0.f, 0.5f, 1.f }) {
                const _point_2d v = grid.lookup({ e, f });
                EXPECT_NEAR(v.e, e, 4e-7f) << e << ", " << f;
                EXPECT_NEAR(v.f, f, 4e-7f) << e << ", " << f;
            }
        }
    }
}

TEST(Grid, PointsOnNodesTakeTheNodeValue)
{
    for (int density : { 100, 200, 768 }) {
        SCOPED_TRACE(density);
        const gr::_grid<_point_2d> grid(density, _curved {});
        // The outer nodes 0 and 2 × density + 2 are left out, because a lookup at their
        // coordinates does not have to return their values.
        for (int i = 1; i <= 2 * density + 1; ++i) {
            const float c = gr::node_coordinate(i, density);
            // Walks the antidiagonal: at density 100, i = 1 pairs with j = 201 and i = 201 with j
            // = 1.
            const int j = 2 * density + 2 - i; // a second, varying row
            const float d = gr::node_coordinate(j, density);
            const _point_2d v = grid.lookup({ c, d });
            // Equality is exact: a coordinate from node_coordinate must lead back to its own node
            // without any share of a neighbour, although both steps round.
            ASSERT_EQ(v.e, grid.node(i, j).e) << i;
            ASSERT_EQ(v.f, grid.node(i, j).f) << i;
        }
    }
}

TEST(Grid, BetweenNodesInterpolatesAndBeyondTheEdgesClampsOrExtrapolates)
{
    constexpr int N = 100;
    const gr::_grid<_point_2d> grid(N, _affine {});
    const float edge = 1.f + 1.f / N;
    // Along e with f inside; each coordinate and the e it must behave as. Inside [−1 − 1/N, 1 + 1/N) the affine
    // map comes back as itself (interpolated, or extrapolated on (−1 − 1/N, −1)); beyond, the value at ±1.
    struct _case {
        float e;
        float as;
    };
    // The upper limit is open, so the result jumps there: 1.0099 still follows the map, while 1.01
    // falls back to the value at 1. NaN takes the lower end, like −∞.
    const _case cases[] = {
        { 0.4321f, 0.4321f },
        { 1.f, 1.f },
        { 1.005f, 1.005f }, // between the nodes at +1 and +1.01
        { edge, 1.f },
        { 1.0099f, 1.0099f },
        { 1.5f, 1.f },
        { 1e30f, 1.f },
        { FLT_MAX, 1.f },
        { k_inf, 1.f },
        { -1.f, -1.f },
        { -1.005f, -1.005f }, // extrapolated from the nodes at −1 and −0.99
        { -1.0101f, -1.f },
        { -1.0099f, -1.0099f },
        { -3.f, -1.f },
        { -1e30f, -1.f },
        { -k_inf, -1.f },
        { k_nan, -1.f },
    };
    for (const _case c : cases) {
        SCOPED_TRACE(c.e);
        const _point_2d got = grid.lookup({ c.e, 0.25f });
        // For e = 1.5 the expected point is affine(1, 0.25) = (0.5 − 0.0625 + 0.125, 0.1875 + 0.1
        // − 0.0625) = (0.5625, 0.225).
        const _point_2d want = affine({ c.as, 0.25f });
        EXPECT_NEAR(got.e, want.e, 2e-6f);
        EXPECT_NEAR(got.f, want.f, 2e-6f);
        // The same along f.
        const _point_2d got_f = grid.lookup({ -0.25f, c.e });
        const _point_2d want_f = affine({ -0.25f, c.as });
        EXPECT_NEAR(got_f.e, want_f.e, 2e-6f);
        EXPECT_NEAR(got_f.f, want_f.f, 2e-6f);
    }
}

TEST(Grid, AxisPositionNeverLeavesTheInnerNodes)
{
    for (int density : { 1, 100, 768, gr::k_density_max }) {
        // Converting a float outside the range of int is undefined in C++, so limiting has to come
        // before the cast. 2.1e9 still fits an int, but not once multiplied by a density of 100.
        for (float c : { k_nan, -k_inf, -FLT_MAX, -2.1e9f, -1.f, 0.f, 1.f, 2.1e9f, FLT_MAX, k_inf }) {
            const gr::_axis_position p = gr::axis_position(c, density);
            EXPECT_GE(p.node, 1) << c;
            // Interpolation also reads node + 1. With node at most 2 × density + 1, that is at
            // most 2 × density + 2, the last index of the grid.
            EXPECT_LE(p.node, 2 * density + 1) << c;
            EXPECT_TRUE(std::isfinite(p.fraction)) << c;
        }
    }
}

TEST(Grid, DensityOutsideItsRangeAndConverterFailuresAreReported)
{
    EXPECT_THROW(gr::_grid<_point_2d>(0, _identity {}), qel::_nvterror_logic);
    EXPECT_THROW(gr::_grid<_point_2d>(gr::k_density_max + 1, _identity {}), qel::_nvterror_logic);
    // The converter's exception leaves the constructor with its type intact, so no half-filled
    // grid comes into being.
    EXPECT_THROW(gr::_grid<_point_2d>(100, _throwing {}), qel::_nvterror_runtime);
}

// Gives each test a fresh image_ to change and before_, a clone with the untouched values to
// compare against.
class GridPass : public ::testing::Test {
protected:
    // 37 × 23 pixels with chroma on and off the nodes, among them NaN and far-away chroma.
    void SetUp() override
    {
        image_ = make_image(37, 23, [](int x, int y) {
            auto s = varied_sample(x, y);
            if (x == 3 && y == 4)
                s[1] = k_nan;
            if (x == 5 && y == 6)
                s[2] = 40.f;
            return s;
        });
        before_ = image_->clone();
    }
    // The row stride is fixed at 37, so this works for planes as wide as the fixture's image.
    float sample(const qel::_channel<float>& plane, int x, int y) const { return plane.data()[x + y * 37]; }

    std::unique_ptr<qel::image::_internal_image> image_;
    std::unique_ptr<qel::image::_internal_image> before_;
};

TEST_F(GridPass, WithoutMaskEveryPixelTakesTheGridValueAndBrightnessStays)
{
    progress_probe progress;
    gr::apply_2d_grid(*image_, progress, _curved {}, nullptr);
    // The runner is given no density, and the exact comparisons below hold only if it uses 100 as
    // well and rounds as lookup does. Changing the runner's density or its arithmetic means
    // revisiting this test.
    const gr::_grid<_point_2d> grid(100, _curved {});
    for (int y = 0; y < 23; ++y) {
        for (int x = 0; x < 37; ++x) {
            const _point_2d want = grid.lookup({ sample(before_->chne(), x, y), sample(before_->chnf(), x, y) });
            ASSERT_EQ(sample(image_->chne(), x, y), want.e) << x << ", " << y;
            ASSERT_EQ(sample(image_->chnf(), x, y), want.f) << x << ", " << y;
            ASSERT_EQ(sample(image_->chnb(), x, y), sample(before_->chnb(), x, y));
        }
    }
    // The NaN pixel is mapped like e = −1: a finite value.
    EXPECT_TRUE(std::isfinite(sample(image_->chne(), 3, 4)));
    // One report per row, the last of them being 1.
    ASSERT_EQ(progress.values.size(), 23u);
    EXPECT_FLOAT_EQ(progress.values.back(), 1.f);
}

TEST_F(GridPass, MaskWeightsTheChange)
{
    // Weight by column: ≤ 0 (exactly 0, −0, negative), 0.5, 1, and NaN (no weight).
    const float weights[] = { 0.f, -0.f, -2.f, 0.5f, 1.f, k_nan };
    qel::_channel<float> mask(37, 23);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x)
            mask.data()[x + y * 37] = weights[x % 6];

    gr::apply_2d_grid(*image_, qel::dummy_task_controller, _curved {}, &mask);

    const gr::_grid<_point_2d> grid(100, _curved {});
    for (int y = 0; y < 23; ++y) {
        for (int x = 0; x < 37; ++x) {
            const float w = weights[x % 6];
            const float e0 = sample(before_->chne(), x, y), f0 = sample(before_->chnf(), x, y);
            const float e = sample(image_->chne(), x, y), f = sample(image_->chnf(), x, y);
            // Written as a negation so that NaN is caught too: each ordered comparison with NaN is
            // false, and w <= 0 would let it through.
            if (!(w > 0.f)) {
                // Left bit for bit, NaN included.
                ASSERT_EQ(std::memcmp(&e, &e0, sizeof e), 0) << x << ", " << y;
                ASSERT_EQ(std::memcmp(&f, &f0, sizeof f), 0) << x << ", " << y;
                continue;
            }
            const _point_2d mapped = grid.lookup({ e0, f0 });
            // A NaN chroma makes the expected blend NaN even at weight 1, since 0 × NaN is NaN, so
            // there is no number to compare with.
            if (std::isnan(e0))
                continue;
            ASSERT_NEAR(e, w * mapped.e + (1 - w) * e0, 1e-6f) << x << ", " << y;
            ASSERT_NEAR(f, w * mapped.f + (1 - w) * f0, 1e-6f) << x << ", " << y;
        }
    }
    EXPECT_EQ(std::memcmp(image_->chnb().data(), before_->chnb().data(), 37 * 23 * sizeof(float)), 0);
}

TEST_F(GridPass, MaskOfAnotherSizeIsRefusedBeforeAnyChange)
{
    // One column short, one row too many, and the sides exchanged. The last has the same 851
    // values as the image, so a check of the element count alone would accept it.
    for (auto size : { std::pair { 36, 23 }, std::pair { 37, 24 }, std::pair { 23, 37 } }) {
        qel::_channel<float> mask(size.first, size.second);
        EXPECT_THROW(gr::apply_2d_grid(*image_, qel::dummy_task_controller, _curved {}, &mask), qel::_nvterror_logic);
        EXPECT_THROW(gr::apply_3d_grid(*image_, qel::dummy_task_controller, _brighten {}, &mask), qel::_nvterror_logic);
    }
    // One comparison covers all six refused calls, as none of them may have written a pixel.
    EXPECT_TRUE(bit_identical(*image_, *before_));
}

TEST_F(GridPass, CancellationStopsTheRowsAndConverterFailuresLeaveTheImage)
{
    progress_probe cancel(5);
    EXPECT_THROW(gr::apply_2d_grid(*image_, cancel, _curved {}, nullptr), qel::_nvterror_cancelled);
    EXPECT_LE(cancel.values.size(), 23u);

    // A new clone is needed because the cancelled run may have changed some rows of image_.
    auto fresh = before_->clone();
    EXPECT_THROW(gr::apply_2d_grid(*fresh, qel::dummy_task_controller, _throwing {}, nullptr), qel::_nvterror_runtime);
    // The grid must be complete before the first pixel is written; building it while rows are
    // processed would leave a partly changed image here.
    EXPECT_TRUE(bit_identical(*fresh, *before_));
}

TEST_F(GridPass, ThreeComponentGridScalesLinearBrightnessAndMovesChroma)
{
    const float weights[] = { 0.f, 0.5f, 1.f, -1.f };
    qel::_channel<float> mask(37, 23);
    // The width 37 leaves a remainder of 1 when divided by 4, so the weights shift by one column
    // from row to row.
    for (int i = 0; i < 37 * 23; ++i)
        mask.data()[i] = weights[i % 4];
    auto masked = before_->clone();

    gr::apply_3d_grid(*image_, qel::dummy_task_controller, _brighten {}, nullptr);
    gr::apply_3d_grid(*masked, qel::dummy_task_controller, _brighten {}, &mask);

    // The weight blends linear brightness, not its logarithm: 0.5 × 2 + 0.5 × 1 = 1.5, which adds
    // ln 1.5 ≈ 0.405, whereas half of ln 2 would be about 0.347.
    const float ln2 = std::log(2.f), ln15 = std::log(1.5f);
    for (int i = 0; i < 37 * 23; ++i) {
        const float b0 = before_->chnb().data()[i], e0 = before_->chne().data()[i], f0 = before_->chnf().data()[i];
        if (std::isnan(e0) || std::abs(f0) > 2.f)
            continue; // mapped like the grid's edge, not halfway
        // Unmasked: B doubles, chroma halves.
        ASSERT_NEAR(image_->chnb().data()[i], b0 + ln2, 2e-6f) << i;
        ASSERT_NEAR(image_->chne().data()[i], 0.5f * e0, 1e-6f) << i;
        ASSERT_NEAR(image_->chnf().data()[i], 0.5f * f0, 1e-6f) << i;
        // Masked: weight 0.5 multiplies B by (2 + 1) / 2 and gives the mean chroma; weight ≤ 0 changes no bit.
        const float w = weights[i % 4];
        const float b = masked->chnb().data()[i], e = masked->chne().data()[i], f = masked->chnf().data()[i];
        if (w <= 0.f) {
            ASSERT_EQ(std::memcmp(&b, &b0, sizeof b), 0) << i;
            ASSERT_EQ(std::memcmp(&e, &e0, sizeof e), 0) << i;
            ASSERT_EQ(std::memcmp(&f, &f0, sizeof f), 0) << i;
        } else if (w == 0.5f) {
            ASSERT_NEAR(b, b0 + ln15, 2e-6f) << i;
            // Half the mapped chroma plus half the old: 0.5 × 0.5 + 0.5 = 0.75.
            ASSERT_NEAR(e, 0.75f * e0, 1e-6f) << i;
            ASSERT_NEAR(f, 0.75f * f0, 1e-6f) << i;
        } else {
            ASSERT_NEAR(b, b0 + ln2, 2e-6f) << i;
            ASSERT_NEAR(e, 0.5f * e0, 1e-6f) << i;
        }
    }
}

TEST(GridPassWide, ThreeComponentRunnerCrossesItsBlocksWithoutSeams)
{
    // Rows longer than one brightness block, and enough of them for several blocks per worker range.
    auto image = make_image(300000, 3, varied_sample);
    auto before = image->clone();
    gr::apply_3d_grid(*image, qel::dummy_task_controller, _brighten {}, nullptr);
    const float ln2 = std::log(2.f);
    // The converter's brightness factor does not depend on chroma, so each pixel must rise by the
    // same ln 2, and a value skipped or converted twice at a block boundary would stand out. The
    // step samples 903 of the 900,000 values.
    for (int i = 0; i < image->chnb().size(); i += 997)
        ASSERT_NEAR(image->chnb().data()[i], before->chnb().data()[i] + ln2, 2e-6f) << i;

    auto tall = make_image(7, 50000, varied_sample);
    auto tall_before = tall->clone();
    gr::apply_3d_grid(*tall, qel::dummy_task_controller, _brighten {}, nullptr);
    // 13 shares no factor with the width 7, so the samples fall in every column.
    for (int i = 0; i < tall->chnb().size(); i += 13)
        ASSERT_NEAR(tall->chnb().data()[i], tall_before->chnb().data()[i] + ln2, 2e-6f) << i;
}

} // namespace
