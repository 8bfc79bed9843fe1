// The resize engine: area means of reductions, area-preserving growth, mixed directions, edges, meta,
// progress and cancellation, and the row accessors' answers for rows requested out of order.
//
// Expected values are worked out here from the definition of DEF (transform_test::def_of, in double
// precision): a reduction by n gives each n × n block's mean, tripling keeps each cell's mean and reproduces
// a linear ramp exactly.

#include "transform/resize/resize.h"

#include "color/ccs2ccs.h"
#include "color/ccs_converter.h"
#include "core/transform/transform_test_support.h"
#include "image/internal_image.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"
#include "transform/resize/resize_detail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

namespace tr = qel::transformation;
using transform_test::bit_identical;
using transform_test::def_at;
using transform_test::make_image;
using transform_test::progress_probe;
using transform_test::varied_sample;

const auto* const g_library = ::testing::AddGlobalTestEnvironment(new transform_test::library_environment);

using _def = std::array<double, 3>;

// Mean in DEF of the source pixels [x0, x1) × [y0, y1).
_def block_mean(const qel::image::_internal_image& image, int x0, int y0, int x1, int y1)
{
    _def sum {};
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const _def p = def_at(image, x, y);
            for (int k = 0; k < 3; ++k)
                sum[k] += p[k];
        }
    const double n = static_cast<double>(x1 - x0) * (y1 - y0);
    return { sum[0] / n, sum[1] / n, sum[2] / n };
}

// Each component within a relative tolerance of the pixel's brightness scale.
void expect_def_near(const _def& got, const _def& want, double tolerance, const std::string& where)
{
    const double scale = std::max({ std::abs(want[0]), std::abs(want[1]), std::abs(want[2]), 1e-3 });
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(got[k], want[k], tolerance * scale) << where << " component " << k;
}

TEST(Resize, ReducingByWholeFactorsGivesEachBlocksMeanInDef)
{
    struct _case {
        int w, h, W, H;
    };
    for (const _case c : { _case { 24, 18, 12, 9 }, _case { 24, 18, 8, 6 }, _case { 30, 20, 10, 5 },
             _case { 31, 17, 1, 1 }, _case { 7, 40, 7, 10 } }) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.W << "x" << c.H);
        auto image = make_image(c.w, c.h, varied_sample);
        const auto source = image->clone();
        tr::resize(*image, qel::dummy_task_controller, c.W, c.H);
        ASSERT_EQ(image->get_width(), c.W);
        ASSERT_EQ(image->get_height(), c.H);
        const int nx = c.w / c.W, ny = c.h / c.H;
        for (int Y = 0; Y < c.H; ++Y)
            for (int X = 0; X < c.W; ++X)
                expect_def_near(def_at(*image, X, Y), block_mean(*source, X * nx, Y * ny, (X + 1) * nx, (Y + 1) * ny),
                    2e-5, std::to_string(X) + "," + std::to_string(Y));
    }
}

TEST(Resize, GrowingByThreeOrNineKeepsEveryBlocksMean)
{
    for (int factor : { 3, 9 }) {
        SCOPED_TRACE(factor);
        auto image = make_image(5, 4, varied_sample);
        const auto source = image->clone();
        tr::resize(*image, qel::dummy_task_controller, 5 * factor, 4 * factor);
        ASSERT_EQ(image->get_width(), 5 * factor);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                expect_def_near(block_mean(*image, x * factor, y * factor, (x + 1) * factor, (y + 1) * factor),
                    def_at(*source, x, y), 2e-5, std::to_string(x) + "," + std::to_string(y));
    }
}

TEST(Resize, TriplingSplitsEachCellIntoTheThirdsOfItsParabola)
{
    // A row and a column of strongly curved values grow by 3 in one direction: every cell c with neighbours
    // l and r (mirrored at the ends) becomes c + q − s, c − 2q, c + q + s with q = (l − 2c + r) / 54 and
    // s = (r − l) / 6, worked out here in double precision for each of D, E and F.
    const float b[] = { 0.f, 1.4f, 0.7f, 2.1f, 1.1f, -0.3f };
    constexpr int n = 6;
    const auto sample = [&](int i) {
        return std::array<float, 3> { b[i], 0.3f * std::sin(1.7f * i), 0.25f * std::cos(2.3f * i) };
    };
    for (const bool along_x : { true, false }) {
        SCOPED_TRACE(along_x ? "row" : "column");
        auto image = along_x ? make_image(n, 1, [&](int x, int) { return sample(x); })
                             : make_image(1, n, [&](int, int y) { return sample(y); });
        const auto source = image->clone();
        tr::resize(*image, qel::dummy_task_controller, along_x ? 3 * n : 1, along_x ? 1 : 3 * n);
        const auto at
            = [&](const qel::image::_internal_image& i, int k) { return along_x ? def_at(i, k, 0) : def_at(i, 0, k); };
        for (int i = 0; i < n; ++i) {
            const _def l = at(*source, i == 0 ? 1 : i - 1);
            const _def c = at(*source, i);
            const _def r = at(*source, i == n - 1 ? n - 2 : i + 1);
            for (int k = 0; k < 3; ++k) {
                const double q = (l[k] - 2.0 * c[k] + r[k]) / 54.0;
                const double s = (r[k] - l[k]) / 6.0;
                const double want[3] = { c[k] + q - s, c[k] - 2.0 * q, c[k] + q + s };
                for (int t = 0; t < 3; ++t)
                    EXPECT_NEAR(at(*image, 3 * i + t)[k], want[t], 2e-5 * (std::abs(want[t]) + 0.1))
                        << "cell " << i << " third " << t << " component " << k;
            }
        }
    }
}

TEST(Resize, OnePixelGrowsToAConstantImage)
{
    auto image = make_image(1, 1, [](int, int) { return std::array<float, 3> { -0.7f, 0.2f, -0.1f }; });
    tr::resize(*image, qel::dummy_task_controller, 10, 10);
    ASSERT_EQ(image->get_width(), 10);
    ASSERT_EQ(image->get_height(), 10);
    for (int i = 0; i < 100; ++i) {
        EXPECT_NEAR(image->chnb().data()[i], -0.7f, 2e-6f) << i;
        EXPECT_NEAR(image->chne().data()[i], 0.2f, 2e-6f) << i;
        EXPECT_NEAR(image->chnf().data()[i], -0.1f, 2e-6f) << i;
    }
}

TEST(Resize, OneAxisShrinksWhileTheOtherGrows)
{
    // 300 × 100 → 100 × 250: columns are averaged three to one; rows are tripled and then averaged to 250. The
    // source is a ramp in linear brightness along y (neutral colour, so D = B). Tripling reproduces a ramp
    // exactly: third t of the tripled rows holds the ramp at source row (t + 0.5) / 3 − 0.5. Output row Y is
    // then the mean of those thirds over [1.2 Y, 1.2 (Y + 1)), integrated here in double precision.
    auto image = make_image(300, 100, [](int x, int y) {
        const float B = 1.f + 0.01f * static_cast<float>(y) + 0.0001f * static_cast<float>(x % 3);
        return std::array<float, 3> { std::log(B), 0.f, 0.f };
    });
    image->get_meta().set("DPI", qel::image::make_float_tag(240.f));
    tr::resize(*image, qel::dummy_task_controller, 100, 250);
    ASSERT_EQ(image->get_width(), 100);
    ASSERT_EQ(image->get_height(), 250);
    const auto third = [](int t) { return 1.0 + 0.01 * ((t + 0.5) / 3.0 - 0.5) + 0.0001; };
    for (int Y = 3; Y < 247; ++Y) { // clear of the mirrored first and last source rows
        const double from = 1.2 * Y, to = 1.2 * (Y + 1);
        double integral = 0.0;
        for (int t = static_cast<int>(from); t < to; ++t)
            integral += (std::min<double>(t + 1, to) - std::max<double>(t, from)) * third(t);
        for (int X : { 0, 37, 99 })
            // Positions are single precision: y × 1.2 is off by up to an ulp of 300 (3e-5 of a row).
            ASSERT_NEAR(def_at(*image, X, Y)[0], integral / 1.2, 5e-5 * integral) << X << "," << Y;
    }
    // The rest of the meta stays.
    EXPECT_EQ(qel::image::read_float_tag(image->get_meta().get("DPI")), 240.f);
    EXPECT_EQ(image->get_bnoise(), -30.f);
}

TEST(Resize, SingleRowsAndColumnsGrowWithoutReadingOutside)
{
    for (auto size : { std::pair { 1, 7 }, std::pair { 7, 1 }, std::pair { 2, 2 } }) {
        auto image = make_image(size.first, size.second, varied_sample);
        const auto source = image->clone();
        tr::resize(*image, qel::dummy_task_controller, size.first * 9, size.second * 9);
        for (int y = 0; y < size.second; ++y)
            for (int x = 0; x < size.first; ++x)
                expect_def_near(block_mean(*image, x * 9, y * 9, x * 9 + 9, y * 9 + 9), def_at(*source, x, y), 2e-5,
                    std::to_string(x) + "," + std::to_string(y));
    }
}

TEST(Resize, ProgressIsOneStepPerRowAndACancellationLeavesTheImage)
{
    auto image = make_image(60, 45, varied_sample);
    const auto before = image->clone();

    progress_probe progress;
    auto copy = image->clone();
    tr::resize(*copy, progress, 20, 15);
    ASSERT_EQ(progress.values.size(), 15u);
    EXPECT_FLOAT_EQ(*std::max_element(progress.values.begin(), progress.values.end()), 1.f);

    // Reduction and enlargement alike: the old planes stay until every row is made.
    for (auto size : { std::pair { 20, 15 }, std::pair { 200, 90 } }) {
        progress_probe cancel(5);
        EXPECT_THROW(tr::resize(*image, cancel, size.first, size.second), qel::_nvterror_cancelled);
        EXPECT_TRUE(bit_identical(*image, *before));
    }
    EXPECT_THROW(tr::resize(*image, qel::dummy_task_controller, 0, 5), qel::_nvterror_logic);
    EXPECT_TRUE(bit_identical(*image, *before));
}

// Black kept apart: a copy of a picture with black that no light reached (a border, a fisheye's corners, a dead
// pixel) keeps that black at the floor where at least half of a pixel's area is black, and shows elsewhere the
// area-weighted mean of the light alone; areas without black are as the plain reduction makes them. Reductions
// by a fraction (30 x 20 to 16 x 9) so that pixels straddle the black's edge.
TEST(Resize, BlackKeptApartStaysBlackAndLeavesTheLightUndimmed)
{
    using _black = std::function<bool(int x, int y)>;
    const struct {
        const char* what;
        _black black;
    } cases[] = {
        { "a border of 3 columns", [](int x, int) { return x < 3; } },
        { "a border of 5 columns and 2 rows", [](int x, int y) { return x < 5 || y < 2; } },
        { "black corners", [](int x, int y) { return (x - 14.5) * (x - 14.5) + (y - 9.5) * (y - 9.5) > 11.0 * 11.0; } },
        { "a dead pixel", [](int x, int y) { return x == 9 && y == 6; } },
    };
    constexpr int w = 30, h = 20, W = 16, H = 9;
    const double rx = double(w) / W, ry = double(h) / H;
    // The share of source cell [i, i + 1) inside destination cell [I·r, (I + 1)·r).
    const auto overlap = [](int i, int I, double r) {
        return std::max(0.0, std::min(i + 1.0, (I + 1) * r) - std::max(double(i), I * r));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = make_image(w, h, [&](int x, int y) {
            return c.black(x, y) ? std::array<float, 3> { -20.f, 0.f, 0.f } : varied_sample(x, y);
        });
        const auto source = image->clone();
        auto plain = image->clone();
        tr::resize(*plain, qel::dummy_task_controller, W, H);
        tr::resize(*image, qel::dummy_task_controller, W, H, tr::_black_pixels::apart);
        ASSERT_EQ(W, image->get_width());
        ASSERT_EQ(H, image->get_height());
        for (int Y = 0; Y < H; ++Y)
            for (int X = 0; X < W; ++X) {
                const std::string where = std::to_string(X) + "," + std::to_string(Y);
                double area = 0, lit = 0;
                _def sum {};
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const double a = overlap(x, X, rx) * overlap(y, Y, ry);
                        area += a;
                        if (a == 0 || c.black(x, y))
                            continue;
                        lit += a;
                        const _def p = def_at(*source, x, y);
                        for (int k = 0; k < 3; ++k)
                            sum[k] += a * p[k];
                    }
                const int i = X + Y * W;
                if (lit < 0.5 * area) {
                    EXPECT_EQ(-20.f, image->chnb().data()[i]) << where;
                } else if (lit == area) {
                    EXPECT_EQ(plain->chnb().data()[i], image->chnb().data()[i]) << where;
                    EXPECT_EQ(plain->chne().data()[i], image->chne().data()[i]) << where;
                    EXPECT_EQ(plain->chnf().data()[i], image->chnf().data()[i]) << where;
                } else {
                    expect_def_near(def_at(*image, X, Y), { sum[0] / lit, sum[1] / lit, sum[2] / lit }, 2e-5, where);
                    // The plain reduction dims it: the black's share goes into its mean.
                    EXPECT_LT(plain->chnb().data()[i], image->chnb().data()[i] - 0.01f) << where;
                }
            }
    }
}

TEST(ResizeChain, RowsAskedOutOfOrderAreTheRowsAskedInOrder)
{
    namespace rd = tr::resize_detail;
    auto image = make_image(41, 29, varied_sample);
    const qel::color::_ccs_converter qoz_to_def(qel::color::ccs_qoz, qel::color::ccs_DEF);
    struct _case {
        int W, H;
    };
    // Averaging in y alone, tripling twice then averaging, tripling in x with averaging in y.
    for (const _case c : { _case { 41, 11 }, _case { 30, 200 }, _case { 100, 13 } }) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H);
        auto in_order = rd::build_chain(*image, qoz_to_def, c.W, c.H);
        auto shuffled = rd::build_chain(*image, qoz_to_def, c.W, c.H);
        const std::size_t floats = static_cast<std::size_t>(c.W) * rd::k_slots;
        std::vector<std::vector<float>> want(c.H, std::vector<float>(floats));
        for (int y = 0; y < c.H; ++y)
            in_order.back()->get_row(y, want[y].data());

        std::vector<int> order(c.H);
        std::iota(order.begin(), order.end(), 0);
        std::mt19937 random(7);
        std::shuffle(order.begin(), order.end(), random);
        // Runs of consecutive rows after jumps back and forth, as the parallel loop hands them out.
        order.insert(order.end(), { 3, 4, 5, 1, 2, 9, 10, 0 });
        std::vector<float> got(floats);
        for (int y : order) {
            if (y >= c.H)
                continue;
            shuffled.back()->get_row(y, got.data());
            for (int W = 0; W < c.W; ++W)
                for (int s = 1; s < rd::k_slots; ++s)
                    ASSERT_EQ(got[W * rd::k_slots + s], want[y][W * rd::k_slots + s]) << "row " << y;
        }
    }
}

} // namespace
