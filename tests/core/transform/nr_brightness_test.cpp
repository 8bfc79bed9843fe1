// Brightness noise reduction without OpenCL: the CPU path against a double-precision evaluation of its
// weights, the reach of its window, edges it must keep, the mask, degenerate sizes and sigmas, and a noisy
// high-ISO photograph.

#include "transform/nr_brightness/nr_brightness.h"

#include "color/conv_map.h"
#include "image/internal_image.h"
#include "io/factories.h"
#include "io/file_streams.h"
#include "io/front_end.h"
#include "runtime/common_driver.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "support/test_support.h"

#include "core/compute/cl_device_test_support.h"
#include "core/transform/nr_brightness_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace nr = qel::transformation::nr_brightness;
using nvt_test::nrb_weights;

namespace {

const auto* const g_pinned = ::testing::AddGlobalTestEnvironment(new nvt_test::pinned_icd_loader);

// Two steps of b (an edge the filter must keep) under noise small enough to be smoothed.
float steps(int x, int y)
{
    return x < 9 ? 0.2f : (y < 8 ? 1.1f : 1.9f);
}

std::uint32_t bits(float v)
{
    return std::bit_cast<std::uint32_t>(v);
}

TEST(NrBrightnessCpu, MatchesTheFormulasInDoublePrecision)
{
    // Noise of ±spread against the limit 0.0153·σ/0.3 (0.408 at σ = 8): some neighbours fall inside it, some
    // outside, and the steps are far outside.
    struct case_ {
        int w, h;
        float radius, sigma, spread;
    };
    for (const case_ c : { case_ { 23, 17, 3.0f, 8.0f, 0.25f }, case_ { 19, 12, 0.2f, 8.0f, 0.1f },
             case_ { 5, 31, 1.3f, 20.0f, 0.5f }, case_ { 40, 9, 2.2f, 4.0f, 0.15f } }) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " r " << c.radius << " s " << c.sigma);
        auto image = nvt_test::nrb_image(c.w, c.h, 7, c.spread, steps);
        const auto before = nvt_test::nrb_copy(*image);
        const auto expected = nvt_test::nrb_reference(*image, c.radius, c.sigma, nrb_weights::compact);
        nr::run_cpu(*image, qel::dummy_task_controller, c.radius, c.sigma, nullptr);
        EXPECT_LT(nvt_test::nrb_difference(*image, expected), 2e-6);
        // Only b changes, and it does change: the test image is not a fixed point.
        EXPECT_TRUE(nvt_test::nrb_same_bits(image->chne(), before->chne()));
        EXPECT_TRUE(nvt_test::nrb_same_bits(image->chnf(), before->chnf()));
        EXPECT_GT(nvt_test::nrb_difference(*before, expected), 1e-2);
    }
}

TEST(NrBrightnessCpu, HalfWindow)
{
    struct case_ {
        float radius;
        int half;
    };
    for (const case_ c : { case_ { 3.0f, 7 }, case_ { 0.2f, 1 }, case_ { 1.25f, 3 }, case_ { 5.0f, 11 },
             case_ { 1e-30f, 1 }, case_ { 1e30f, 100000000 }, case_ { INFINITY, 100000000 } })
        EXPECT_EQ(nr::half_window(c.radius), c.half) << c.radius;
}

TEST(NrBrightnessCpu, OneBrightPixelReachesOnlyTheCompactDisc)
{
    // A pixel 0.1 above a flat 0.5 (well inside the limit of σ = 8) pulls up exactly the pixels whose
    // distance d satisfies d² < (r + 1)²; all others keep 0.5 to the bit, although the window is wider.
    struct case_ {
        float radius;
        float e; // (r + 1)²
    };
    for (const case_ c : { case_ { 3.0f, 16.0f }, case_ { 0.2f, 1.44f } }) {
        SCOPED_TRACE(c.radius);
        auto image
            = nvt_test::nrb_image(21, 21, 1, 0.0f, [](int x, int y) { return x == 10 && y == 10 ? 0.6f : 0.5f; });
        nr::run_cpu(*image, qel::dummy_task_controller, c.radius, 8.0f, nullptr);
        for (int y = 0; y < 21; ++y) {
            for (int x = 0; x < 21; ++x) {
                const float d2 = static_cast<float>((x - 10) * (x - 10) + (y - 10) * (y - 10));
                const float v = image->chnb().row(y)[x];
                if (d2 == 0.0f)
                    EXPECT_LT(v, 0.6f);
                else if (d2 < c.e)
                    EXPECT_GT(v, 0.5f) << x << "," << y;
                else
                    EXPECT_EQ(bits(v), bits(0.5f)) << x << "," << y;
            }
        }
    }
}

TEST(NrBrightnessCpu, PixelWhoseNeighboursAllDifferByTheLimitKeepsItsValue)
{
    // σ = 8: the limit on |s − c| is 0.0153·8/0.3 = 0.408. At exactly the limit the weight is 0 in exact
    // arithmetic and at most about 1e-14 in single precision.
    for (const float diff : { 0.408f, 0.41f, -0.5f, 3.0f }) {
        SCOPED_TRACE(diff);
        auto image
            = nvt_test::nrb_image(9, 9, 1, 0.0f, [diff](int x, int y) { return x == 4 && y == 4 ? 0.0f : diff; });
        nr::run_cpu(*image, qel::dummy_task_controller, 3.0f, 8.0f, nullptr);
        EXPECT_NEAR(image->chnb().row(4)[4], 0.0f, 1e-12f);
    }
}

TEST(NrBrightnessCpu, MaskBlendsAndZeroKeepsTheValueExactly)
{
    auto image = nvt_test::nrb_image(16, 11, 5, 0.2f, steps);
    const auto before = nvt_test::nrb_copy(*image);
    qel::_channel<float> mask(16, 11);
    std::vector<float> values(static_cast<std::size_t>(mask.size()));
    const float cycle[] = { 0.0f, 0.5f, 1.0f, -1.0f, 1.5f, std::numeric_limits<float>::quiet_NaN() };
    for (int i = 0; i < mask.size(); ++i)
        mask.data()[i] = values[static_cast<std::size_t>(i)] = cycle[i % 6];
    const auto expected = nvt_test::nrb_reference(*image, 2.0, 8.0, nrb_weights::compact, &values);
    nr::run_cpu(*image, qel::dummy_task_controller, 2.0f, 8.0f, &mask);
    for (int i = 0; i < mask.size(); ++i) {
        const float m = values[static_cast<std::size_t>(i)];
        const float got = image->chnb().data()[i];
        SCOPED_TRACE(testing::Message() << "pixel " << i << " mask " << m);
        if (!(m > 0.0f))
            EXPECT_EQ(bits(got), bits(before->chnb().data()[i]));
        else
            EXPECT_NEAR(got, expected[static_cast<std::size_t>(i)], 3e-6);
    }
}

TEST(NrBrightnessCpu, DegenerateImagesAndSigmasKeepTheirValues)
{
    // A single pixel has only its own weight. A sigma whose limit (0.0153·σ)² rounds to 0 or to a subnormal
    // leaves no weight at all: the pixel keeps its value (no NaN, no 0). The noise keeps neighbours apart.
    struct case_ {
        int w, h;
        float sigma;
    };
    for (const case_ c : { case_ { 1, 1, 8.0f }, case_ { 9, 7, 1e-30f }, case_ { 9, 7, 1e-21f }, case_ { 9, 7, 1e-19f },
             case_ { 1, 1, 1e-30f } }) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " sigma " << c.sigma);
        auto image = nvt_test::nrb_image(c.w, c.h, 11, 0.1f, steps);
        const auto before = nvt_test::nrb_copy(*image);
        nr::run(*image, qel::dummy_task_controller, 3.0f, c.sigma, nullptr);
        EXPECT_TRUE(nvt_test::nrb_same_bits(image->chnb(), before->chnb()));
    }
}

TEST(NrBrightnessCpu, MaskOfAnotherSizeIsRefused)
{
    auto image = nvt_test::nrb_image(8, 8, 1, 0.1f, steps);
    qel::_channel<float> mask(8, 7);
    EXPECT_THROW(nr::run(*image, qel::dummy_task_controller, 1.0f, 8.0f, &mask), qel::_nvterror_bad_argument);
    EXPECT_THROW(nr::run_cpu(*image, qel::dummy_task_controller, 1.0f, 8.0f, &mask), qel::_nvterror_bad_argument);
}

TEST(NrBrightnessCpu, CancellingLeavesTheImageUntouched)
{
    class cancel_half : public qel::_task_controller {
    public:
        void set_progress(float x) override
        {
            if (x > 0.5f)
                qel::throw_cancelled();
        }
    } controller;
    auto image = nvt_test::nrb_image(30, 40, 2, 0.2f, steps);
    const auto before = nvt_test::nrb_copy(*image);
    EXPECT_THROW(nr::run(*image, controller, 2.0f, 8.0f, nullptr), qel::_nvterror_cancelled);
    EXPECT_TRUE(nvt_test::nrb_same_bits(image->chnb(), before->chnb()));
}

class NrBrightnessOpenClDisabled : public nvt_test::device_runtime_test { };

TEST_F(NrBrightnessOpenClDisabled, RunIsTheCpuPath)
{
    start("disabled");
    auto a = nvt_test::nrb_image(21, 14, 3, 0.2f, steps);
    const auto b = nvt_test::nrb_copy(*a);
    EXPECT_FALSE(nr::run_opencl(*a, qel::dummy_task_controller, 2.0f, 8.0f, nullptr));
    EXPECT_TRUE(nvt_test::nrb_same_bits(a->chnb(), b->chnb()));
    nr::run(*a, qel::dummy_task_controller, 2.0f, 8.0f, nullptr);
    nr::run_cpu(*b, qel::dummy_task_controller, 2.0f, 8.0f, nullptr);
    EXPECT_TRUE(nvt_test::nrb_same_bits(a->chnb(), b->chnb()));
}

// The mean square of the differences between horizontal neighbours: the fine grain.
double grain(const qel::_channel<float>& b)
{
    double s = 0;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x + 1 < b.width(); ++x) {
            const double d = double(b.row(y)[x + 1]) - b.row(y)[x];
            s += d * d;
        }
    return s / (double(b.width() - 1) * b.height());
}

// The variance of the means of the 8 × 8 blocks: the picture's coarse structure.
double structure(const qel::_channel<float>& b)
{
    std::vector<double> means;
    for (int by = 0; by + 8 <= b.height(); by += 8)
        for (int bx = 0; bx + 8 <= b.width(); bx += 8) {
            double s = 0;
            for (int y = by; y < by + 8; ++y)
                for (int x = bx; x < bx + 8; ++x)
                    s += b.row(y)[x];
            means.push_back(s / 64);
        }
    double m = 0, m2 = 0;
    for (const double v : means) {
        m += v;
        m2 += v * v;
    }
    m /= double(means.size());
    return m2 / double(means.size()) - m * m;
}

TEST(NrBrightnessCpu, HighIsoPhotoLosesGrainAndKeepsItsStructure)
{
    // A Nikon D7000 frame at ISO 6400 (520 × 344): dark, its log brightness spread over about 1.5, so the
    // range limit of σ = 8 (0.408) smooths the grain and leaves the coarse picture.
    qel::common_driver::create_subdriver_pool();
    qel::color::initialize_conversions();
    qel::image::create_qoz_colorspace();
    qel::io::register_drivers();
    qel::io::_basic_qelifstream in(nvt_test::data_file("jpeg/iso6400.jpg").wstring());
    ASSERT_TRUE(in.is_open());
    const auto image = qel::io::load_internal_image(qel::dummy_task_controller, {}, in);
    ASSERT_TRUE(image);
    const auto before = nvt_test::nrb_copy(*image);
    nr::run(*image, qel::dummy_task_controller, 3.0f, 8.0f, nullptr);
    EXPECT_TRUE(nvt_test::nrb_same_bits(image->chne(), before->chne()));
    EXPECT_TRUE(nvt_test::nrb_same_bits(image->chnf(), before->chnf()));
    const double noisy = grain(before->chnb());
    const double smoothed = grain(image->chnb());
    EXPECT_LT(smoothed, 0.25 * noisy) << "before " << noisy << " after " << smoothed;
    const double coarse = structure(before->chnb());
    const double kept = structure(image->chnb());
    EXPECT_NEAR(kept, coarse, 0.2 * coarse) << "before " << coarse << " after " << kept;
    qel::common_driver::free_subdriver_pool();
}

} // namespace
