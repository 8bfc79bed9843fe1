// The rotation engines: new sizes, black corners, every pixel worked out from the interpolation's
// definition, agreement of the arbitrary turn with the exact quarter turns, the quarter turns' exact
// pixel moves, progress, cancellation and angles that are not numbers.

#include "transform/rotate/rotate.h"

#include "core/transform/transform_test_support.h"
#include "image/internal_image.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"
#include "transform/rotate/rotate_detail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <utility>

namespace {

namespace tr = qel::transformation;
using transform_test::bit_identical;
using transform_test::def_at;
using transform_test::make_image;
using transform_test::progress_probe;
using transform_test::varied_sample;

// Registered during static initialisation, so the environment is known before the tests run.
// GoogleTest takes ownership of the object, so nothing here may delete it.
const auto* const g_library = ::testing::AddGlobalTestEnvironment(new transform_test::library_environment);

// Rounded to single precision this is not exactly π / 2, so its cosine is about -4e-8 instead of
// zero. The size checks below depend on the engine coping with such a residue.
constexpr float k_quarter = std::numbers::pi_v<float> / 2;

// Reads one sample of a row-major plane. There is no bounds check, so x and y must lie inside the
// plane.
float at(const qel::_channel<float>& plane, int x, int y)
{
    return plane.data()[x + y * plane.width()];
}

// Black in qoz: DEF (0, 0, 0) has the floor brightness and no chroma.
bool is_black(const qel::image::_internal_image& image, int x, int y)
{
    // Compared exactly and without a tolerance, because black corners are expected to hold these
    // very values and not something interpolated close to them.
    return at(image.chnb(), x, y) == -20.f && at(image.chne(), x, y) == 0.f && at(image.chnf(), x, y) == 0.f;
}

TEST(Rotate, FortyFiveDegreesGivesTheBoundingSquareWithBlackCorners)
{
    // (4000 + 3000) × cos 45° = 4949.75 → 4950 in both directions.
    auto image = make_image(4000, 3000, [](int, int) { return std::array<float, 3> { 0.5f, 0.1f, -0.05f }; });
    // Set before the turn and read back at the end, to show that replacing the planes and the size
    // leaves the meta alone.
    image->get_meta().set("DPI", qel::image::make_float_tag(300.f));
    tr::rotate(*image, qel::dummy_task_controller, std::numbers::pi_v<float> / 4);
    ASSERT_EQ(image->get_width(), 4950);
    ASSERT_EQ(image->get_height(), 4950);
    // The last two points lie well inside the square but outside the picture: (300, 300) is 2175
    // from the centre on both axes, which is 2175 × √2 ≈ 3076 along one of the picture's own axes,
    // beyond even its half-width of 2000.
    for (auto [x, y] : { std::pair { 0, 0 }, std::pair { 4949, 0 }, std::pair { 0, 4949 }, std::pair { 4949, 4949 },
             std::pair { 300, 300 }, std::pair { 4600, 4700 } })
        EXPECT_TRUE(is_black(*image, x, y)) << x << "," << y;
    // The picture: the centre and the points halfway to each corner of the turned 4000 × 3000 frame.
    for (auto [x, y] : { std::pair { 2475, 2475 }, std::pair { 2475, 1200 }, std::pair { 1200, 2475 },
             std::pair { 3700, 2475 }, std::pair { 2475, 3700 } }) {
        // The source has a single colour, so a weighted mean of any neighbours must give that
        // colour back, and the tolerance only has to cover rounding.
        EXPECT_NEAR(at(image->chnb(), x, y), 0.5f, 2e-6f) << x << "," << y;
        EXPECT_NEAR(at(image->chne(), x, y), 0.1f, 2e-6f) << x << "," << y;
    }
    EXPECT_EQ(qel::image::read_float_tag(image->get_meta().get("DPI")), 300.f);
}

TEST(Rotate, NewSizesOfHalfTurnsQuarterTurnsAndOnePixel)
{
    // The expected sizes W and H are the turned rectangle's extents rounded up. For 64 × 1 by 0.1
    // that is 64 cos + sin ≈ 63.78, so 64 wide, and cos + 64 sin ≈ 7.38, so 8 high. One pixel by
    // an eighth turn spans √2 ≈ 1.41, so 2.
    struct _case {
        int w, h;
        float angle;
        int W, H;
    };
    // The engine on small images; the geometry alone on large ones.
    for (const _case c : { _case { 37, 23, k_quarter, 23, 37 }, _case { 37, 23, -k_quarter, 23, 37 },
             _case { 37, 23, 2 * k_quarter, 37, 23 }, _case { 37, 23, -2 * k_quarter, 37, 23 },
             _case { 1, 1, k_quarter / 2, 2, 2 }, _case { 64, 1, 0.1f, 64, 8 } }) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " by " << c.angle);
        auto image = make_image(c.w, c.h, varied_sample);
        tr::rotate(*image, qel::dummy_task_controller, c.angle);
        EXPECT_EQ(image->get_width(), c.W);
        EXPECT_EQ(image->get_height(), c.H);
    }
    // Every size up to 300 × 300 keeps its pixel count on half and quarter turns, in both directions, with the
    // angles the catalog passes (degrees times π / 180 in single precision).
    for (int w = 1; w <= 300; w += 7) {
        for (int h = 1; h <= 300; h += 11) {
            for (float degrees : { 90.f, -90.f, -180.f }) {
                // Only the geometry is computed, without an image, which keeps thousands of sizes
                // cheap. The danger is an extent landing a hair above a whole number: rounding up
                // would then add a black row or column.
                const auto d = tr::rotate_detail::describe_turn(w, h, degrees * 0.017453292f);
                const bool quarter = degrees != -180.f;
                ASSERT_EQ(d.new_width, quarter ? h : w) << w << "x" << h << " by " << degrees;
                ASSERT_EQ(d.new_height, quarter ? w : h) << w << "x" << h << " by " << degrees;
            }
        }
    }
    // The residue of the sine near a half turn is multiplied by the other side's length, so a side
    // of 4000 gives a larger error than any size in the loop above.
    const auto large = tr::rotate_detail::describe_turn(6000, 4000, -180.f * 0.017453292f);
    EXPECT_EQ(large.new_width, 6000);
    EXPECT_EQ(large.new_height, 4000);
}

TEST(Rotate, QuarterTurnMatchesTheExactQuarterTurns)
{
    auto image = make_image(37, 23, varied_sample);
    auto ccw = image->clone();
    auto cw = image->clone();
    auto turned = image->clone();
    auto turned_back = image->clone();
    tr::rotate_ccw(*ccw, qel::dummy_task_controller);
    tr::rotate_cw(*cw, qel::dummy_task_controller);
    tr::rotate(*turned, qel::dummy_task_controller, k_quarter);
    tr::rotate(*turned_back, qel::dummy_task_controller, -k_quarter);

    // The pairs also fix the sign convention: a positive angle is the counter-clockwise turn, a
    // negative one the clockwise turn.
    for (auto [exact, interpolated] :
        { std::pair { ccw.get(), turned.get() }, std::pair { cw.get(), turned_back.get() } }) {
        ASSERT_EQ(interpolated->get_width(), 23);
        ASSERT_EQ(interpolated->get_height(), 37);
        for (int y = 0; y < 37; ++y)
            for (int x = 0; x < 23; ++x) {
                const auto want = def_at(*exact, x, y);
                const auto got = def_at(*interpolated, x, y);
                // The brightness plane is logarithmic while DEF is linear, so exp of it scales the
                // tolerance to the pixel. Equality cannot be asked for: the sample points fall
                // only very close to source pixels, whose weights then dominate the mean without
                // being its only part.
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(got[k], want[k], 1e-5 * std::exp(at(exact->chnb(), x, y))) << x << "," << y;
            }
    }
}

TEST(Rotate, EveryPixelIsTheInverseSquaredDistanceMeanOfItsFourNeighbours)
{
    // The whole turn worked out here in double precision from its definition: the geometry in single
    // precision as the engine takes it, the sample point of each output pixel, the up to four source pixels
    // around it weighted by 1 / d², black where none lies inside.
    constexpr int w = 7, h = 5;
    auto image = make_image(w, h, varied_sample);
    const auto source = image->clone();
    // The angles cover three sign combinations of cosine and sine: both positive, sine negative,
    // cosine negative. The absolute values and maxima below matter for the last two.
    for (const float angle : { 0.3f, -1.1f, 2.5f }) {
        SCOPED_TRACE(angle);
        auto turned = source->clone();
        tr::rotate(*turned, qel::dummy_task_controller, angle);

        const float c = std::cos(angle), s = std::sin(angle);
        const float fw = static_cast<float>(w), fh = static_cast<float>(h);
        // The larger of the two diagonals' extents is the bounding box. At 0.3 the width is 7 ×
        // 0.955 + 5 × 0.296 ≈ 8.17, so 9 columns, and the height ≈ 6.85, so 7 rows. The factor
        // just below one keeps an extent that is whole but for rounding from being pushed up to
        // the next integer.
        const float W
            = static_cast<float>(std::max(std::abs(fw * c + fh * s), std::abs(fw * c - fh * s)) * 0.9999998807907104);
        const float H
            = static_cast<float>(std::max(std::abs(fh * c + fw * s), std::abs(fw * s - fh * c)) * 0.9999998807907104);
        const int new_width = static_cast<int>(std::ceil(W));
        const int new_height = static_cast<int>(std::ceil(H));
        ASSERT_EQ(turned->get_width(), new_width);
        ASSERT_EQ(turned->get_height(), new_height);
        // The offsets map the centre of the W × H box onto the centre of the source. They use the
        // extents before rounding up, so the extra fraction of a pixel falls at the right and
        // bottom edges instead of being shared between both sides.
        const double tx = (fw - W * c + H * s) * 0.5;
        const double ty = (fh - W * s - H * c) * 0.5;

        int interpolated = 0;
        double worst = 0.0;
        std::string where;
        for (int a = 0; a < new_height; ++a) {
            for (int j = 0; j < new_width; ++j) {
                // Adding 0.5 goes from an index to the pixel's centre, and the final − 0.5 goes
                // back, so a whole x or y means the sample lies exactly on a source column or row.
                const double x = c * (j + 0.5) - s * (a + 0.5) + tx - 0.5;
                const double y = s * (j + 0.5) + c * (a + 0.5) + ty - 0.5;
                // Floor and not a plain cast: a cast truncates towards zero and would turn −0.3
                // into 0 instead of −1, picking the wrong neighbours along the left and top edges.
                const int x0 = static_cast<int>(std::floor(x));
                const int y0 = static_cast<int>(std::floor(y));
                std::array<double, 3> sum {};
                double total = 0.0;
                for (auto [cx, cy] : { std::pair { x0, y0 }, std::pair { x0 + 1, y0 }, std::pair { x0 + 1, y0 + 1 },
                         std::pair { x0, y0 + 1 } }) {
                    // Neighbours outside are left out of both the sum and the total, so a pixel at
                    // the picture's edge is the mean of the ones that remain and is not darkened
                    // by black.
                    if (cx < 0 || cx >= w || cy < 0 || cy >= h)
                        continue;
                    // For a sample at (0.25, 0.5) the neighbour at (0, 0) has d² = 0.3125 and
                    // weight 3.2, the one at (1, 0) has d² = 0.8125 and weight about 1.23.
                    const double weight = 1.0 / ((x - cx) * (x - cx) + (y - cy) * (y - cy));
                    const auto p = def_at(*source, cx, cy);
                    for (int k = 0; k < 3; ++k)
                        sum[k] += weight * p[k];
                    total += weight;
                }
                const auto got = def_at(*turned, j, a);
                // Each weight is positive, so the total stays zero only when all four neighbours
                // were skipped.
                if (total == 0.0) {
                    EXPECT_TRUE(is_black(*turned, j, a)) << j << "," << a;
                    continue;
                }
                ++interpolated;
                for (int k = 0; k < 3; ++k) {
                    // A relative error, with 0.05 added so that components close to zero do not
                    // turn harmless rounding into a large ratio.
                    const double off = std::abs(got[k] - sum[k] / total) / (std::abs(sum[k] / total) + 0.05);
                    if (off > worst) {
                        worst = off;
                        where = std::to_string(j) + "," + std::to_string(a) + " component " + std::to_string(k);
                    }
                }
            }
        }
        EXPECT_LT(worst, 1e-4) << "worst at " << where;
        // Keeps the comparison from passing on an almost wholly black result: of the 35 source
        // pixels' worth of area, at least 18 output pixels must really have been interpolated.
        EXPECT_GT(interpolated, w * h / 2);
    }
}

TEST(Rotate, QuarterTurnsMoveEverySampleExactly)
{
    // A 3 × 2 picture with samples 0..5 in reading order in every plane:
    //   0 1 2        clockwise:  3 0      counter-clockwise:  2 5
    //   3 4 5                    4 1                          1 4
    //                            5 2                          0 3
    auto image = make_image(3, 2, [](int x, int y) {
        // The planes get different values, v, −v and 0.1 v, so that planes swapped with each other
        // would show as well as misplaced samples.
        const float v = static_cast<float>(x + 3 * y);
        return std::array<float, 3> { v, -v, 0.1f * v };
    });
    const auto original = image->clone();
    auto cw = image->clone();
    tr::rotate_cw(*cw, qel::dummy_task_controller);
    tr::rotate_ccw(*image, qel::dummy_task_controller);
    // Both tables are in reading order of the turned picture, which is 2 wide and 3 high.
    const float want_cw[] = { 3, 0, 4, 1, 5, 2 };
    const float want_ccw[] = { 2, 5, 1, 4, 0, 3 };
    ASSERT_EQ(cw->get_width(), 2);
    ASSERT_EQ(cw->get_height(), 3);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(cw->chnb().data()[i], want_cw[i]) << i;
        EXPECT_EQ(cw->chne().data()[i], -want_cw[i]) << i;
        EXPECT_EQ(image->chnb().data()[i], want_ccw[i]) << i;
        // Exact equality holds because this is the same single-precision product that filled the
        // plane.
        EXPECT_EQ(image->chnf().data()[i], 0.1f * want_ccw[i]) << i;
    }

    // Back and forth, and four times the same way, restore every bit.
    tr::rotate_cw(*image, qel::dummy_task_controller);
    EXPECT_TRUE(bit_identical(*image, *original));
    auto big = make_image(41, 17, varied_sample);
    const auto big_before = big->clone();
    tr::rotate_cw(*big, qel::dummy_task_controller);
    tr::rotate_ccw(*big, qel::dummy_task_controller);
    EXPECT_TRUE(bit_identical(*big, *big_before));
    // Width and height swap with each turn, so the four turns run through both shapes, 41 × 17 and
    // 17 × 41, before returning to the start.
    for (int k = 0; k < 4; ++k)
        tr::rotate_ccw(*big, qel::dummy_task_controller);
    EXPECT_TRUE(bit_identical(*big, *big_before));
}

TEST(Rotate, ProgressAndCancellation)
{
    auto image = make_image(40, 30, varied_sample);
    const auto before = image->clone();

    progress_probe progress;
    auto copy = image->clone();
    tr::rotate(*copy, progress, 0.3f);
    // One step per source row in the first half, one per output row in the second.
    ASSERT_EQ(progress.values.size(), 30u + static_cast<std::size_t>(copy->get_height()));
    EXPECT_FLOAT_EQ(progress.values.back(), 1.f);

    // Cancelled while the source is converted: unchanged.
    progress_probe cancel(10);
    EXPECT_THROW(tr::rotate(*image, cancel, 0.3f), qel::_nvterror_cancelled);
    EXPECT_TRUE(bit_identical(*image, *before));
    // The quarter turns install their planes only at the end.
    for (int after : { 0, 2, 5 }) {
        progress_probe quarter_cancel(after);
        EXPECT_THROW(tr::rotate_cw(*image, quarter_cancel), qel::_nvterror_cancelled);
        // The same image goes into the next round, so each round also starts from what the
        // cancelled one before it left behind.
        EXPECT_TRUE(bit_identical(*image, *before));
    }
    progress_probe quarter;
    tr::rotate_ccw(*image, quarter);
    EXPECT_EQ(quarter.values.back(), 1.f);
}

TEST(Rotate, AnAngleThatIsNoNumberIsRefused)
{
    // Cosine and sine of infinity are NaN just as those of NaN are, so both angles reach the
    // engine's size computation as NaN.
    for (float angle : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() }) {
        auto image = make_image(8, 6, varied_sample);
        const auto before = image->clone();
        try {
            tr::rotate(*image, qel::dummy_task_controller, angle);
            ADD_FAILURE() << "no exception for " << angle;
        } catch (const qel::_nvterror_logic& e) {
            // The text is compared as well as the type, which shows that the refusal comes from
            // the check on the new width and not from some later failure.
            EXPECT_STREQ(e.what(), "Assertion '0 < imdesc.new_width'");
        }
        EXPECT_TRUE(bit_identical(*image, *before));
    }
}

} // namespace
