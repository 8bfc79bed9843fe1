// Chroma noise reduction without OpenCL: the CPU path against a double-precision evaluation of its weights,
// the mask rules, degenerate sizes and sigmas, and a noisy high-ISO photograph.

#include "transform/nr_chromatic/nr_chromatic.h"

#include "color/conv_map.h"
#include "image/internal_image.h"
#include "io/factories.h"
#include "io/file_streams.h"
#include "io/front_end.h"
#include "runtime/common_driver.h"
#include "runtime/task_controller.h"
#include "support/test_support.h"

#include "core/transform/nr_chromatic_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace nr = qel::transformation::nr_chromatic;
using nvt_test::nr_weights;

namespace {

// b below 0, between 0 and 1 and above 1, so that k(b) takes all its forms, with an edge down the middle.
float mixed_b(int x, int y)
{
    // The added term runs from 0 to 0.5, so the left side spans -0.4 to 0.1 and the right side 1.6
    // to 2.1. An image of 9 columns or fewer sees the left side only.
    return (x < 9 ? -0.4f : 1.6f) + 0.05f * static_cast<float>((x * 7 + y * 3) % 11);
}

TEST(NrChromaticCpu, MatchesTheFormulasInDoublePrecision)
{
    struct case_ {
        int w, h;
        float radius, sigma, spread;
    };
    // The half windows are 4, 7 and 2. In the 19 × 12 case a half window of 7 is cut off by the
    // top or bottom edge in every row. At radius 0.4 the spatial limit squared is 1.96, so the
    // four direct neighbours (d² = 1) count and the diagonal ones (d² = 2) do not.
    for (const case_ c : { case_ { 23, 17, 1.3f, 20.0f, 0.1f }, case_ { 19, 12, 3.0f, 8.0f, 0.05f },
             case_ { 5, 31, 0.4f, 50.0f, 0.2f } }) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " r " << c.radius << " s " << c.sigma);
        auto image = nvt_test::nr_test_image(c.w, c.h, 7, c.spread, mixed_b);
        // The filter works in place, so both the copy and the reference have to be taken before
        // run_cpu.
        const auto before = nvt_test::copy_image(*image);
        const auto expected = nvt_test::nr_reference(*image, c.radius, c.sigma, nr_weights::polynomial);
        nr::run_cpu(*image, qel::dummy_task_controller, c.radius, c.sigma, nullptr);
        // nr_difference turns a NaN into infinity, so a NaN in the result fails here too.
        EXPECT_LT(nvt_test::nr_difference(*image, expected), 2e-6);
        EXPECT_TRUE(nvt_test::same_bits(image->chnb(), before->chnb()));
        // The filter did something: the test image is not a fixed point.
        EXPECT_GT(nvt_test::nr_difference(*before, expected), 1e-3);
    }
}

TEST(NrChromaticCpu, WithoutOpenClRunIsTheCpuPath)
{
    auto a = nvt_test::nr_test_image(21, 14, 3, 0.05f, mixed_b);
    const auto b = nvt_test::copy_image(*a);
    // Besides returning false, run_cl must leave the image alone: the same image goes on to run
    // below and is then compared with an untouched copy filtered by run_cpu.
    EXPECT_FALSE(nr::run_cl(*a, qel::dummy_task_controller, 2.0f, 8.0f, nullptr));
    nr::run(*a, qel::dummy_task_controller, 2.0f, 8.0f, nullptr);
    nr::run_cpu(*b, qel::dummy_task_controller, 2.0f, 8.0f, nullptr);
    EXPECT_TRUE(nvt_test::same_bits(a->chne(), b->chne()));
    EXPECT_TRUE(nvt_test::same_bits(a->chnf(), b->chnf()));
}

TEST(NrChromaticCpu, MaskBlendsAndZeroKeepsTheChromaExactly)
{
    auto image = nvt_test::nr_test_image(16, 11, 5, 0.05f, mixed_b);
    const auto before = nvt_test::copy_image(*image);
    qel::_channel<float> mask(16, 11);
    std::vector<float> values(static_cast<std::size_t>(mask.size()));
    // The NaN belongs with 0 and -1: it is not above 0, so its pixels must keep their chroma. With
    // 176 pixels each value occurs at least 29 times.
    const float cycle[] = { 0.0f, 0.5f, 1.0f, -1.0f, 1.5f, std::numeric_limits<float>::quiet_NaN() };
    // The expectations read the mask from this separate vector, not from the plane handed to the
    // filter.
    for (int i = 0; i < mask.size(); ++i)
        mask.data()[i] = values[static_cast<std::size_t>(i)] = cycle[i % 6];
    // Evaluated without a mask, this is the fully filtered chroma; the loop below does the
    // blending itself, independently of the engine's.
    const auto filtered = nvt_test::nr_reference(*image, 2.0, 8.0, nr_weights::polynomial);
    nr::run_cpu(*image, qel::dummy_task_controller, 2.0f, 8.0f, &mask);
    for (int i = 0; i < mask.size(); ++i) {
        const float m = values[static_cast<std::size_t>(i)];
        const float old_e = before->chne().data()[i];
        const float new_e = image->chne().data()[i];
        SCOPED_TRACE(testing::Message() << "pixel " << i << " mask " << m);
        // Written as a negation so that NaN takes this branch; m <= 0 would be false for it.
        if (!(m > 0.0f)) {
            // Comparing bits also tells -0 from 0, which a float comparison would take as equal.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(new_e), std::bit_cast<std::uint32_t>(old_e));
            EXPECT_EQ(image->chnf().data()[i], before->chnf().data()[i]);
        } else {
            // 0.5: the mean of old and filtered; 1.5 extrapolates.
            const double expected = m * filtered.e[static_cast<std::size_t>(i)] + (1.0 - m) * old_e;
            // For mask 1.5 with old chroma 0.10 and filtered 0.06 the blend is 1.5 · 0.06 - 0.5 ·
            // 0.10 = 0.04, beyond the filtered value.
            EXPECT_NEAR(new_e, expected, 2e-6);
        }
    }
}

TEST(NrChromaticCpu, DegenerateImagesAndSigmasKeepTheirChroma)
{
    // A single pixel has only its own weight; a colour limit that rounds to 0 leaves every weight 0.
    struct case_ {
        int w, h;
        float sigma;
    };
    // At sigma 1e-21 the limit 0.0153 · sigma is about 1.5e-23, still a normal float, but its
    // square of about 2.3e-46 lies below the smallest float above 0 (1.4e-45). The single pixel
    // has weight 1 on itself, so its mean is exactly its old value.
    for (const case_ c : { case_ { 1, 1, 8.0f }, case_ { 9, 7, 1e-30f }, case_ { 9, 7, 1e-21f } }) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " sigma " << c.sigma);
        auto image = nvt_test::nr_test_image(c.w, c.h, 11, 0.1f, mixed_b);
        const auto before = nvt_test::copy_image(*image);
        nr::run(*image, qel::dummy_task_controller, 3.0f, c.sigma, nullptr);
        EXPECT_TRUE(nvt_test::same_bits(image->chne(), before->chne()));
        EXPECT_TRUE(nvt_test::same_bits(image->chnf(), before->chnf()));
    }
}

TEST(NrChromaticCpu, MaskOfAnotherSizeIsRefused)
{
    auto image = nvt_test::nr_test_image(8, 8, 1, 0.1f, mixed_b);
    // The width matches and only one row is lacking, so a check of the width alone would let this
    // mask through.
    qel::_channel<float> mask(8, 7);
    EXPECT_THROW(nr::run(*image, qel::dummy_task_controller, 1.0f, 8.0f, &mask), qel::_nvterror_bad_argument);
}

TEST(NrChromaticCpu, CancellingLeavesTheImageUntouched)
{
    class cancel_half : public qel::_task_controller {
    public:
        void set_progress(float x) override
        {
            // Throws out of the progress report itself, with part of the work already done. The
            // image can pass the checks below only if none of that work shows in its planes.
            if (x > 0.5f)
                qel::throw_cancelled();
        }
    } controller;
    auto image = nvt_test::nr_test_image(30, 40, 2, 0.1f, mixed_b);
    const auto before = nvt_test::copy_image(*image);
    EXPECT_THROW(nr::run(*image, controller, 2.0f, 8.0f, nullptr), qel::_nvterror_cancelled);
    EXPECT_TRUE(nvt_test::same_bits(image->chne(), before->chne()));
    EXPECT_TRUE(nvt_test::same_bits(image->chnf(), before->chnf()));
}

// The variance of e and f over the flattest 8 × 8 blocks of b.
double flat_chroma_variance(const qel::image::_internal_image& image, const std::vector<std::pair<int, int>>& blocks)
{
    // Each block is given by its top left corner and must lie wholly inside the image. The list
    // must not be empty, or the division at the end yields NaN.
    double total = 0;
    for (const auto& [bx, by] : blocks) {
        for (const qel::_channel<float>* c : { &image.chne(), &image.chnf() }) {
            double s = 0, s2 = 0;
            for (int y = by; y < by + 8; ++y)
                for (int x = bx; x < bx + 8; ++x) {
                    s += c->row(y)[x];
                    // Widened before multiplying, since the variance is a small difference of two
                    // nearly equal sums.
                    s2 += double(c->row(y)[x]) * c->row(y)[x];
                }
            // Mean of the squares minus square of the mean. With 32 values of 0.1 and 32 of 0.3:
            // 3.2 / 64 - (12.8 / 64)² = 0.05 - 0.04 = 0.01. The variances of e and f are added,
            // not averaged.
            total += s2 / 64 - (s / 64) * (s / 64);
        }
    }
    return total / static_cast<double>(blocks.size());
}

TEST(NrChromaticCpu, HighIsoPhotoLosesChromaNoiseInFlatAreas)
{
    // The set-up comes before the photograph is loaded, and the pool created here is freed at the
    // end of the test.
    qel::common_driver::create_subdriver_pool();
    qel::color::initialize_conversions();
    qel::image::create_qoz_colorspace();
    qel::io::register_drivers();
    qel::io::_basic_qelifstream in(nvt_test::data_file("jpeg/iso6400.jpg").wstring());
    ASSERT_TRUE(in.is_open());
    const auto image = qel::io::load_internal_image(qel::dummy_task_controller, {}, in);
    ASSERT_TRUE(image);
    const int w = image->get_width();
    const int h = image->get_height();

    // The fifth of the 8 × 8 blocks with the least brightness variation (the whole frame is a dark, flat one).
    std::vector<std::pair<double, std::pair<int, int>>> ranked;
    // Incomplete blocks at the right and bottom edges are left out: a width of 100 gives 12 blocks
    // and ignores the last 4 columns.
    for (int by = 0; by + 8 <= h; by += 8)
        for (int bx = 0; bx + 8 <= w; bx += 8) {
            double s = 0, s2 = 0;
            for (int y = by; y < by + 8; ++y)
                for (int x = bx; x < bx + 8; ++x) {
                    s += image->chnb().row(y)[x];
                    s2 += double(image->chnb().row(y)[x]) * image->chnb().row(y)[x];
                }
            // Blocks of clipped black carry no chroma to smooth.
            if (flat_chroma_variance(*image, { { bx, by } }) > 0.0)
                ranked.push_back({ s2 / 64 - (s / 64) * (s / 64), { bx, by } });
        }
    // Pairs sort by brightness variance first and by position on a tie, so the choice of blocks is
    // repeatable.
    std::sort(ranked.begin(), ranked.end());
    std::vector<std::pair<int, int>> flat;
    for (std::size_t i = 0; i < ranked.size() / 5; ++i)
        flat.push_back(ranked[i].second);
    // The fifth is rounded down, so at least 105 ranked blocks are needed to get past this.
    ASSERT_GT(flat.size(), 20u);

    const auto before = nvt_test::copy_image(*image);
    nr::run(*image, qel::dummy_task_controller, 3.0f, 8.0f, nullptr);
    EXPECT_TRUE(nvt_test::same_bits(image->chnb(), before->chnb()));
    // Both figures use the same blocks, chosen from the brightness before filtering, which the
    // check above shows to be unchanged.
    const double noisy = flat_chroma_variance(*before, flat);
    const double smoothed = flat_chroma_variance(*image, flat);
    EXPECT_GT(noisy, 0.0);
    EXPECT_LT(smoothed, 0.5 * noisy) << "before " << noisy << " after " << smoothed;
    qel::common_driver::free_subdriver_pool();
}

TEST(NrChromaticCpu, HalfWindow)
{
    struct case_ {
        float radius;
        int half;
    };
    // The values follow ceil(2 · radius + 0.5): 3 gives 6.5 and so 7, while 1.25 gives exactly 3
    // and must not be rounded up further. Huge and infinite radii stop at a cap that still fits an
    // int.
    for (const case_ c : { case_ { 3.0f, 7 }, case_ { 0.1f, 1 }, case_ { 1.25f, 3 }, case_ { 5.0f, 11 },
             case_ { 1e-30f, 1 }, case_ { 1e30f, 100000000 }, case_ { INFINITY, 100000000 } })
        EXPECT_EQ(nr::half_window(c.radius), c.half) << c.radius;
}

TEST(NrChromaticCpu, WindowWiderThanTheImageIsClippedToIt)
{
    // Beyond the image the window reaches nothing, so a radius of 1e30 filters like one of 1e5: over the
    // whole image with spatial weight 1 (d²/r² rounds away). It must neither take forever nor overflow.
    auto wide = nvt_test::nr_test_image(9, 7, 3, 0.03f, [](int x, int) { return x < 4 ? 0.2f : 0.9f; });
    // Copied before the first run, so that both radii start from the same chroma.
    auto huge = nvt_test::copy_image(*wide);
    nr::run(*wide, qel::dummy_task_controller, 1e5f, 8.0f, nullptr);
    nr::run(*huge, qel::dummy_task_controller, 1e30f, 8.0f, nullptr);
    // Exact equality is fair here: d² is at most 8² + 6² = 100, and 100 / 1e10 = 1e-8 is too small
    // to move a float away from 1.
    EXPECT_TRUE(nvt_test::same_bits(wide->chne(), huge->chne()));
    EXPECT_TRUE(nvt_test::same_bits(wide->chnf(), huge->chnf()));
}

} // namespace
