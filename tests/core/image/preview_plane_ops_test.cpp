// Plane operations of the interactive preview: the chroma clip to the spectral locus and the chroma scaling
// (against values worked out from the polar chroma curve and the locus table), and the low-frequency
// brightness plane (against the pyramid convolver on a plane floored by hand).

#include "image/preview_plane_ops.h"

#include "color/conv_map.h"
#include "color/locus.h"
#include "compute/pyramid_convolver.h"
#include "image/internal_image.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include "image_test_support.h"

#include "support/color_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace qel::image {
namespace {

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();

class PreviewPlaneOps : public nvt_test::color_model_suite { };

// An image whose e and f samples are the given pairs, one per pixel in a row.
std::unique_ptr<_internal_image> chroma_image(const std::vector<std::pair<float, float>>& pairs)
{
    auto image = std::make_unique<_internal_image>(static_cast<int>(pairs.size()), 1, -30.f);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        image->chnb().data()[i] = 0.25f * static_cast<float>(i);
        image->chne().data()[i] = pairs[i].first;
        image->chnf().data()[i] = pairs[i].second;
    }
    return image;
}

// A width × height image of random samples, with chroma pairs inside and well beyond the locus.
std::unique_ptr<_internal_image> random_image(int width, int height, unsigned seed)
{
    auto image = std::make_unique<_internal_image>(width, height, -30.f);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> b(-25.f, 3.f);
    std::uniform_real_distribution<float> chroma(-1.2f, 1.2f);
    for (int i = 0; i < image->chnb().size(); ++i) {
        image->chnb().data()[i] = b(random);
        image->chne().data()[i] = chroma(random);
        image->chnf().data()[i] = chroma(random);
    }
    return image;
}

bool same_bits(const _channel<float>& a, const _channel<float>& b)
{
    return a.size() == b.size()
        && std::memcmp(a.data(), b.data(), static_cast<std::size_t>(a.size()) * sizeof(float)) == 0;
}

bool same_image(const _internal_image& a, const _internal_image& b)
{
    return same_bits(a.chnb(), b.chnb()) && same_bits(a.chne(), b.chne()) && same_bits(a.chnf(), b.chnf());
}

// The point of the locus in the direction of (e, f).
std::pair<float, float> on_locus(float e, float f)
{
    const float hue = std::atan2(f, e);
    const float radius = utils::locus::table()->radius(hue);
    return { radius * std::cos(hue), radius * std::sin(hue) };
}

TEST_F(PreviewPlaneOps, NormalizeChromaKeepsInsideAndClipsBeyondTheLocus)
{
    const auto clipped = on_locus(0.9f, 0.9f);
    const auto clipped_far = on_locus(-3.f, 0.5f);
    struct pixel {
        float e, f;
        float expected_e, expected_f;
    };
    const pixel cases[] = {
        { 0.f, 0.f, 0.f, 0.f }, // neutral
        { 0.03f, 0.04f, 0.03f, 0.04f }, // on the linear part of the curve
        { 0.2f, -0.1f, 0.2f, -0.1f }, // on its quadratic part
        { -0.15f, 0.3f, -0.15f, 0.3f },
        { 0.9f, 0.9f, clipped.first, clipped.second }, // beyond the locus: onto it along the hue
        { -3.f, 0.5f, clipped_far.first, clipped_far.second },
    };
    std::vector<std::pair<float, float>> pairs;
    for (const pixel& p : cases)
        pairs.emplace_back(p.e, p.f);
    auto image = chroma_image(pairs);
    auto before = image->clone();

    normalize_chroma(*image);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(image->chne().data()[i], cases[i].expected_e, 2e-6f);
        EXPECT_NEAR(image->chnf().data()[i], cases[i].expected_f, 2e-6f);
    }
    EXPECT_TRUE(same_bits(image->chnb(), before->chnb())); // brightness is not touched
}

TEST_F(PreviewPlaneOps, NormalizeChromaLeavesANeutralImageUnchanged)
{
    auto image = std::make_unique<_internal_image>(7, 5, -30.f);
    for (int i = 0; i < image->chnb().size(); ++i)
        image->chnb().data()[i] = -20.f + static_cast<float>(i);
    auto before = image->clone();
    normalize_chroma(*image);
    EXPECT_TRUE(same_image(*image, *before));
}

TEST_F(PreviewPlaneOps, ScaleChromaScalesAlongTheCurveAndStopsAtTheLocus)
{
    // Below the knee (r = 0.05 and 0.075) the curve is linear, so scaling c scales e and f alike: by hand,
    // (0.03, 0.04) × 1.5 = (0.045, 0.06). A scaled c of 1 or more lands on the locus.
    const auto limit = on_locus(0.03f, 0.04f);
    {
        auto image = chroma_image({ { 0.03f, 0.04f } });
        scale_chroma(*image, 1.5f);
        EXPECT_NEAR(image->chne().data()[0], 0.045f, 1e-6f);
        EXPECT_NEAR(image->chnf().data()[0], 0.06f, 1e-6f);
    }
    {
        auto image = chroma_image({ { 0.03f, 0.04f }, { 0.9f, 0.9f } });
        scale_chroma(*image, 100.f);
        EXPECT_NEAR(image->chne().data()[0], limit.first, 2e-6f);
        EXPECT_NEAR(image->chnf().data()[0], limit.second, 2e-6f);
        const auto far = on_locus(0.9f, 0.9f);
        EXPECT_NEAR(image->chne().data()[1], far.first, 2e-6f);
        EXPECT_NEAR(image->chnf().data()[1], far.second, 2e-6f);
    }
    {
        // Halving and doubling comes back where it started, away from the locus.
        auto image = chroma_image({ { 0.2f, -0.1f }, { -0.15f, 0.3f } });
        scale_chroma(*image, 0.5f);
        EXPECT_LT(std::hypot(image->chne().data()[0], image->chnf().data()[0]), std::hypot(0.2f, -0.1f));
        scale_chroma(*image, 2.f);
        EXPECT_NEAR(image->chne().data()[0], 0.2f, 1e-5f);
        EXPECT_NEAR(image->chnf().data()[0], -0.1f, 1e-5f);
        EXPECT_NEAR(image->chne().data()[1], -0.15f, 1e-5f);
        EXPECT_NEAR(image->chnf().data()[1], 0.3f, 1e-5f);
    }
}

TEST_F(PreviewPlaneOps, ScaleChromaByOneChangesNoBitEvenBeyondTheLocus)
{
    auto image = random_image(33, 17, 7);
    image->chne().data()[0] = k_nan;
    auto before = image->clone();
    scale_chroma(*image, 1.f);
    EXPECT_TRUE(same_image(*image, *before));
}

TEST_F(PreviewPlaneOps, ScaleChromaByZeroMakesEveryPixelAchromatic)
{
    auto image = random_image(33, 17, 8);
    auto before = image->clone();
    scale_chroma(*image, 0.f);
    for (int i = 0; i < image->chne().size(); ++i) {
        ASSERT_EQ(image->chne().data()[i], 0.f) << i;
        ASSERT_EQ(image->chnf().data()[i], 0.f) << i;
    }
    EXPECT_TRUE(same_bits(image->chnb(), before->chnb()));
}

TEST_F(PreviewPlaneOps, ChromaOperationsWithoutMemoryLeaveTheImageUnchanged)
{
    auto image = random_image(16, 9, 9);
    auto before = image->clone();
    for (int failing : { 1, 2 }) {
        SCOPED_TRACE(failing);
        image_test::_watching_allocator memory;
        memory.fail_call(failing);
        EXPECT_THROW(normalize_chroma(*image), std::bad_alloc);
        memory.fail_call(failing);
        EXPECT_THROW(scale_chroma(*image, 0.5f), std::bad_alloc);
        memory.fail_call(0);
        EXPECT_EQ(memory.live(), 0);
    }
    EXPECT_TRUE(same_image(*image, *before));
}

TEST_F(PreviewPlaneOps, OperationsRefuseASwappedOutImage)
{
    auto image = random_image(8, 8, 10);
    image->swap_out();
    EXPECT_THROW(normalize_chroma(*image), _nvterror_logic);
    EXPECT_THROW(scale_chroma(*image, 2.f), _nvterror_logic);
    EXPECT_THROW(convolve_brightness(*image, dummy_task_controller), _nvterror_logic);
    image->swap_in();
}

TEST_F(PreviewPlaneOps, ConvolveBrightnessOfFlatOrTinyPlanesIsZero)
{
    struct plane_case {
        int width, height;
        bool flat; // every sample at or below the floor; otherwise random brightness
    };
    const plane_case cases[] = {
        { 8, 8, true },
        { 9, 31, true },
        { 40, 12, true },
        { 7, 30, false }, // shorter side below 8: no level runs
        { 1, 1, false },
    };
    const float low[] = { -17.f, -17.5f, -30.f, -k_inf, k_nan, -1e30f };
    for (const plane_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        auto image = random_image(c.width, c.height, 11);
        if (c.flat) {
            for (int i = 0; i < image->chnb().size(); ++i)
                image->chnb().data()[i] = low[i % std::size(low)];
        }
        auto before = image->clone();
        const _plane result = convolve_brightness(*image, dummy_task_controller);
        ASSERT_EQ(result.width(), c.width);
        ASSERT_EQ(result.height(), c.height);
        for (int i = 0; i < result.size(); ++i)
            ASSERT_EQ(result.data()[i], 0.f) << i;
        EXPECT_TRUE(same_image(*image, *before)); // the image is only read
    }
}

TEST_F(PreviewPlaneOps, ConvolveBrightnessFloorsAtMinus17AndUsesAnEighthOfTheShorterSide)
{
    // 40 × 16: maximum radius 16 / 8 = 2, so one level runs (radius 1; radius 2 and 4 do not: base 2).
    auto image = random_image(40, 16, 12);
    float* b = image->chnb().data();
    b[0] = k_nan;
    b[1] = -k_inf;
    b[2] = -17.f;
    b[3] = -16.99f;
    b[45] = k_nan;

    _plane floored(40, 16);
    for (int i = 0; i < floored.size(); ++i) {
        const float v = b[i];
        floored.data()[i] = (std::isnan(v) || v <= -17.f) ? -17.f : v;
    }
    EXPECT_EQ(floored.data()[3], -16.99f);

    Laplassian_Piramid_Convolver by_hand(2, 2, 1);
    const _plane expected = by_hand.convolve(floored, dummy_task_controller);
    const _plane result = convolve_brightness(*image, dummy_task_controller);
    EXPECT_TRUE(same_bits(result, expected));

    // The fixture tells the maximum radius apart: one from the longer side would give other values.
    Laplassian_Piramid_Convolver wider(5, 2, 1);
    EXPECT_FALSE(same_bits(wider.convolve(floored, dummy_task_controller), expected));
}

TEST_F(PreviewPlaneOps, ConvolveBrightnessPassesCancellationOn)
{
    class _cancelling final : public _task_controller {
    public:
        void set_progress(float) override { throw_cancelled(); }
    } cancelling;
    auto image = random_image(64, 64, 13);
    EXPECT_THROW(convolve_brightness(*image, cancelling), _nvterror_cancelled);
}

} // namespace
} // namespace qel::image
