// RAW post-processing: the float bitmap made from a RAW image, nearest-neighbour
// scaling, over-light detection and blending, and white balance, both through a stand-in
// converter (exact multiplier arithmetic) and through the colour model's own converter.

#include "io/raw/raw_processor.h"

#include "cmss/converter.h"
#include "color/colorspace.h"
#include "color/conv_map.h"
#include "image/internal_image.h"
#include "io/image_conversion.h"
#include "io/raw/raw_image.h"
#include "runtime/logger.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"
#include "support/color_model.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using qel::color::_ef;
using qel::image::_bitmap_image_float;
using qel::image::_bitmap_image_meta;
using qel::raw::_bitmap_image_float_nonhdr;

// The three-channel tests compare this text in full with what() of the logic error, so a reworded
// assertion in the processor has to be changed here too.
const char k_three_channels[] = "Assertion 'bitmap.get_meta().get_colorspace().datacount() == 3'";

std::unique_ptr<_bitmap_image_meta> linear_srgb_meta(int width, int height)
{
    return std::make_unique<_bitmap_image_meta>(width, height, qel::color::_colorspace_sRGB::create(false));
}

// A float bitmap whose samples are given row by row.
template <class Bitmap = _bitmap_image_float>
std::unique_ptr<Bitmap> float_bitmap(int width, int height, const std::vector<float>& samples)
{
    // The bitmap takes ownership of the meta, and its size fixes how many samples data() can hold.
    // Callers must pass exactly width × height × 3 samples, because the copy below runs to the end
    // of the vector, not of the bitmap.
    auto bitmap = std::make_unique<Bitmap>(linear_srgb_meta(width, height));
    EXPECT_EQ(samples.size(), static_cast<std::size_t>(width * height * 3));
    std::copy(samples.begin(), samples.end(), bitmap->data());
    return bitmap;
}

// Returns a copy, so a result taken before a later step keeps its old values for comparison. The
// count comes from the bitmap's own channel number, and the first factor is widened so that the
// whole product is computed as size_t.
std::vector<float> samples_of(const _bitmap_image_float& bitmap)
{
    const auto n = static_cast<std::size_t>(bitmap.get_width()) * bitmap.get_height() * bitmap.channels();
    return std::vector<float>(bitmap.data(), bitmap.data() + n);
}

// A 2 × 2 bitmap in a profile that does not have three channels, used to trip the channel
// assertions. Four samples are filled, one for each pixel.
std::unique_ptr<_bitmap_image_float> grey_bitmap()
{
    auto profile
        = qel::color::_colorspace_ICC::create(nvt_test::read_file(nvt_test::data_file("icc/gen-grey_d65.icc")));
    auto bitmap = std::make_unique<_bitmap_image_float>(std::make_unique<_bitmap_image_meta>(2, 2, std::move(profile)));
    std::fill_n(bitmap->data(), 4, 0.5f);
    return bitmap;
}

// Turns a logic error into its text, so that a test can compare the exact assertion. Another kind
// of exception is not caught here: it leaves the helper and fails the test by itself. A call that
// throws nothing gives "no error", which matches none of the expected texts.
template <class F> std::string logic_error_of(F&& f)
{
    try {
        f();
    } catch (const qel::_nvterror_logic& e) {
        return e.what();
    }
    return "no error";
}

class _cancelling_controller : public qel::_task_controller {
public:
    void set_progress(float x) override
    {
        // The value is recorded before the throw, so a test can still see how far the work had
        // come when it was cancelled.
        reported.push_back(x);
        if (cancel)
            qel::throw_cancelled();
    }
    bool cancel = false;
    std::vector<float> reported;
};

// ---- create_bitmap ------------------------------------------------------------------------

std::unique_ptr<qel::raw::_raw_image> raw_image()
{
    // The meta carries one tag in an external block and two of its own, so the test can tell
    // whether both kinds reach the bitmap. It must be filled before it is moved into the image.
    auto meta = linear_srgb_meta(3, 2);
    meta->external_blocks()["LibRaw"].set("Camera White", qel::image::make_float_vector_tag({ 0.1f, 0.2f }));
    meta->set("DPI", qel::image::make_float_tag(300.f));
    meta->set("NVT::bnoise", qel::image::make_float_tag(-5.5f));
    auto image = std::make_unique<qel::raw::_raw_image>(std::move(meta));
    // 3 × 2 pixels of 3 channels make 18 samples. They include both ends of the 16-bit range, 0
    // and 65535, and the neighbours 1 and 65534.
    const unsigned short values[18] = { 0, 1, 2, 65535, 32768, 100, 7, 8, 9, 10, 11, 12, 13, 14, 15, 65534, 1000, 0 };
    std::copy(values, values + 18, image->data());
    return image;
}

TEST(RawProcessor, CreateBitmapGivesTheSamplesAsFloatsWithTheExtraMeta)
{
    qel::raw::_processor processor(raw_image());
    _cancelling_controller progress;
    const auto bitmap = processor.create_bitmap(progress);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->get_width(), 3);
    EXPECT_EQ(bitmap->get_height(), 2);
    EXPECT_EQ(bitmap->channels(), 3);
    EXPECT_FALSE(bitmap->is_hdr());
    EXPECT_EQ(std::string(bitmap->get_meta().get_colorspace().get_name()), "Linear sRGB");
    EXPECT_EQ(progress.reported, std::vector<float> { 1.f });

    // The same numbers as in raw_image(); the two lists must be changed together. The comparison
    // is exact, so the expected value uses the reciprocal 1/65535 as a factor: dividing by 65535
    // could differ in the last bit. The top sample still comes out as exactly 1, since 65535 ×
    // (1.f / 65535.f) rounds to 1.
    const unsigned short values[18] = { 0, 1, 2, 65535, 32768, 100, 7, 8, 9, 10, 11, 12, 13, 14, 15, 65534, 1000, 0 };
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(bitmap->data()[i], values[i] * (1.f / 65535.f)) << i;

    const auto& meta = bitmap->get_meta();
    EXPECT_EQ(qel::image::read_float_vector_tag(meta.external("LibRaw").get("Camera White")),
        (std::vector<float> { 0.1f, 0.2f }));
    EXPECT_EQ(qel::image::read_float_tag(meta.get("DPI")), 300.f);
    EXPECT_EQ(qel::image::read_float_tag(meta.get("NVT::bnoise")), -5.5f);

    // The image stays as it was: a second bitmap is the same.
    const auto again = processor.create_bitmap(qel::dummy_task_controller);
    EXPECT_EQ(samples_of(*again), samples_of(*bitmap));

    // Its copies keep the class.
    EXPECT_NE(dynamic_cast<_bitmap_image_float_nonhdr*>(bitmap->clone().get()), nullptr);
}

// A frame of many rows is converted in blocks on several threads: every row, the last
// partial block included, holds its own samples.
TEST(RawProcessor, CreateBitmapConvertsEveryRowOfATallImage)
{
    constexpr int width = 5;
    constexpr int height = 1003;
    auto image = std::make_unique<qel::raw::_raw_image>(linear_srgb_meta(width, height));
    // 5 × 1003 × 3 = 15045 samples. As 7919 is odd, i × 7919 modulo 65536 does not repeat within
    // 65536 steps, so all samples differ and a skipped, doubled or swapped row shows up. The
    // largest product, 15044 × 7919, is about 119 million and fits an int.
    const int count = width * height * 3;
    for (int i = 0; i < count; ++i)
        image->data()[i] = static_cast<unsigned short>((i * 7919) % 65536);
    qel::raw::_processor processor(std::move(image));
    const auto bitmap = processor.create_bitmap(qel::dummy_task_controller);
    // Mismatches are counted and checked once, so a broken block gives one failure instead of
    // thousands of messages.
    int wrong = 0;
    for (int i = 0; i < count; ++i)
        wrong += bitmap->data()[i] != static_cast<float>((i * 7919) % 65536) * (1.f / 65535.f);
    EXPECT_EQ(wrong, 0);
}

TEST(RawProcessor, CancellationAtTheEndRaisesTheCancellationKind)
{
    qel::raw::_processor processor(raw_image());
    _cancelling_controller progress;
    // The controller throws from inside set_progress, at the single report of 1. The exception
    // must pass through create_bitmap with its type kept, so that a caller can tell a cancelled
    // run from a failed one.
    progress.cancel = true;
    EXPECT_THROW(processor.create_bitmap(progress), qel::_nvterror_cancelled);
    EXPECT_EQ(progress.reported, std::vector<float> { 1.f });
}

TEST(RawProcessor, OnlyBitmapsAreAccepted)
{
    qel::image::create_qoz_colorspace();
    // The parameter type admits an internal image, so the refusal happens at run time, as a failed
    // reference cast. It comes from the constructor, before create_bitmap could be called.
    EXPECT_THROW(qel::raw::_processor(std::make_unique<qel::image::_internal_image>(2, 2, -30.f)), std::bad_cast);
    const qel::image::_internal_image working(2, 2, -30.f);
    EXPECT_THROW(qel::raw::scale_bitmap(working, 0.5f), std::bad_cast);
    qel::image::free_qoz_colorspace();
}

// ---- scale_bitmap --------------------------------------------------------------------------

TEST(ScaleBitmap, NearestNeighbour)
{
    // Pixel (x, y) holds (x, y, 7).
    std::vector<float> samples;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            samples.insert(samples.end(), { float(x), float(y), 7.f });
    const auto source = float_bitmap(5, 3, samples);
    source->get_meta().external_blocks()["LibRaw"].set("x", qel::image::make_int_tag(1));

    // Sides are cut down, not rounded: 5 × 0.5 = 2.5 gives 2 and 3 × 0.5 = 1.5 gives 1. Output
    // pixel 1 is taken from source column 1 / 0.5 = 2, hence the second pixel (2, 0, 7). The
    // external block and the colour space go along with the pixels.
    const auto half = qel::raw::scale_bitmap(*source, 0.5f);
    ASSERT_EQ(half->get_width(), 2);
    ASSERT_EQ(half->get_height(), 1);
    EXPECT_EQ(samples_of(*half), (std::vector<float> { 0, 0, 7, 2, 0, 7 }));
    EXPECT_EQ(half->get_meta().external("LibRaw").size(), 1u);
    EXPECT_EQ(std::string(half->get_meta().get_colorspace().get_name()), "Linear sRGB");

    const auto twice = qel::raw::scale_bitmap(*source, 2.f);
    ASSERT_EQ(twice->get_width(), 10);
    ASSERT_EQ(twice->get_height(), 6);
    const float* p = twice->data() + (5 * 10 + 9) * 3; // (9, 5) comes from (4, 2)
    EXPECT_EQ(std::vector<float>(p, p + 3), (std::vector<float> { 4, 2, 7 }));

    // A side below one pixel gives an empty bitmap rather than a failure.
    const auto tiny = qel::raw::scale_bitmap(*source, 0.1f);
    // 5 × 0.1 = 0.5 and 3 × 0.1 = 0.3 are both cut down to 0. The products are still above zero,
    // so the assertions on the scale do not fire.
    EXPECT_EQ(tiny->get_width(), 0);
    EXPECT_EQ(tiny->get_height(), 0);
}

TEST(ScaleBitmap, KeepsTheNonHdrClassOnly)
{
    // Scale 1 leaves the samples as they are, so what these cases look at is the class of the
    // result. The non-HDR class has to survive scaling, and a plain float bitmap must not gain it.
    const auto nonhdr = float_bitmap<_bitmap_image_float_nonhdr>(2, 2, std::vector<float>(12, 0.5f));
    const auto scaled = qel::raw::scale_bitmap(*nonhdr, 1.f);
    EXPECT_NE(dynamic_cast<_bitmap_image_float_nonhdr*>(scaled.get()), nullptr);
    EXPECT_EQ(samples_of(*scaled), samples_of(*nonhdr));

    const auto plain = float_bitmap(2, 2, std::vector<float>(12, 0.5f));
    EXPECT_EQ(dynamic_cast<_bitmap_image_float_nonhdr*>(qel::raw::scale_bitmap(*plain, 1.f).get()), nullptr);

    // A byte bitmap is accepted too and comes back as floats, with 255 becoming exactly 1. The 6
    // samples are 2 × 1 pixels of 3 channels.
    qel::image::_bitmap_image_uint8 bytes(linear_srgb_meta(2, 1));
    std::fill_n(bytes.data(), 6, 255);
    const auto from_bytes = qel::raw::scale_bitmap(bytes, 1.f);
    EXPECT_EQ(dynamic_cast<_bitmap_image_float_nonhdr*>(from_bytes.get()), nullptr);
    EXPECT_EQ(samples_of(*from_bytes), std::vector<float>(6, 1.f));
}

TEST(ScaleBitmap, ScalesThatLeaveNoPixelAreRefused)
{
    const auto source = float_bitmap(5, 3, std::vector<float>(45, 0.f));
    // The assertion looks at the product before it is cut to an integer: 5 × 0 = 0 and 5 × -1 = -5
    // are refused, while 5 × 0.1 = 0.5 passes and gives an empty bitmap.
    EXPECT_EQ(logic_error_of([&] { qel::raw::scale_bitmap(*source, 0.f); }), "Assertion 'oldwidth * scale > 0'");
    EXPECT_EQ(logic_error_of([&] { qel::raw::scale_bitmap(*source, -1.f); }), "Assertion 'oldwidth * scale > 0'");
    // The width check comes first and passes here with 5 × 1 = 5, so the message names the height,
    // 0 × 1 = 0.
    const auto empty_rows = std::make_unique<_bitmap_image_float>(linear_srgb_meta(5, 0));
    EXPECT_EQ(logic_error_of([&] { qel::raw::scale_bitmap(*empty_rows, 1.f); }), "Assertion 'oldheight * scale > 0'");
}

// ---- over-lights ---------------------------------------------------------------------------

TEST(Overlights, MoreThanOnePixelInTenThousandNearTheTop)
{
    // With 100 × 100 pixels the limit is 10000 / 10000 = 1, and the count must exceed it, so two
    // bright pixels are needed. The cases also fix the brightness bound: 0.999 counts and 0.9989
    // does not.
    const struct {
        std::vector<float> bright; // the pixels set, one pixel each
        bool expected;
    } cases[] = {
        { {}, false },
        { { 1.f }, false }, // 1 > 10000 / 10000 is false
        { { 1.f, 1.f }, true },
        { { 1.f, 0.9989f }, false },
        { { 1.f, 0.999f }, true },
        { { 5.f, 0.999f }, true },
    };
    for (const auto& c : cases) {
        auto bitmap = float_bitmap(100, 100, std::vector<float>(30000, 0.5f));
        // i × 3 × 101 is the first sample of pixel (i, i), and i % 3 picks the channel: the second
        // value goes to sample 303 + 1, the green of pixel (1, 1). Separate pixels matter because
        // pixels are counted, and separate channels show that a single bright channel is enough.
        for (std::size_t i = 0; i < c.bright.size(); ++i)
            bitmap->data()[i * 3 * 101 + i % 3] = c.bright[i]; // a different channel each time
        EXPECT_EQ(qel::raw::has_overlights(*bitmap), c.expected) << c.bright.size();
    }
}

TEST(Overlights, BlendTowardsGrey)
{
    // About 0.354. The expected values agree with t = (m - threshold) / (1 - threshold), where m
    // is the largest channel: for 0.75 and threshold 0.5, t = 0.25 / 0.5 = 0.5, and 0.25 moves
    // halfway to 0.75, giving 0.5. A pixel whose m is below the threshold stays as it is.
    // Thresholds of 1 and above just clip to 1, and thresholds of 0 and below switch the step off,
    // clipping included.
    const float c = std::exp2(-1.5f);
    const struct {
        float threshold;
        std::vector<float> before, after;
    } cases[] = {
        { c, { 1.f, 0.5f, 0.5f }, { 1.f, 1.f, 1.f } },
        { c, { 0.3f, 0.2f, 0.1f }, { 0.3f, 0.2f, 0.1f } },
        { c, { 2.f, 0.5f, 0.f }, { 1.f, 1.f, 1.f } }, // m is capped at 1: t = 1
        { 0.5f, { 0.75f, 0.25f, 0.5f }, { 0.75f, 0.5f, 0.625f } }, // t = 0.5 halfway to grey 0.75
        { 1.f, { 1.5f, 0.5f, 0.2f }, { 1.f, 0.5f, 0.2f } },
        { 3.f, { 1.5f, 2.5f, 0.2f }, { 1.f, 1.f, 0.2f } },
        { 0.f, { 1.5f, 0.5f, 0.2f }, { 1.5f, 0.5f, 0.2f } },
        { -1.f, { 1.5f, 0.5f, 0.2f }, { 1.5f, 0.5f, 0.2f } },
    };
    for (const auto& k : cases) {
        auto bitmap = float_bitmap(1, 1, k.before);
        qel::raw::blend_overlights(*bitmap, k.threshold);
        const auto result = samples_of(*bitmap);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(result[i], k.after[i], 1e-6) << k.threshold << " channel " << i;
    }
}

TEST(Overlights, ThreeChannelsRequired)
{
    auto grey = grey_bitmap();
    EXPECT_EQ(logic_error_of([&] { qel::raw::has_overlights(*grey); }), k_three_channels);
    EXPECT_EQ(logic_error_of([&] { qel::raw::blend_overlights(*grey, 0.5f); }), k_three_channels);
    EXPECT_EQ(logic_error_of([&] { qel::raw::apply_wb(*grey, _ef(0.1f, 0.f)); }), k_three_channels);
    // The assertions come before the samples are written, so a refused bitmap keeps its content.
    EXPECT_EQ(grey->data()[0], 0.5f);
}

// ---- white balance through a stand-in converter ----------------------------------------------

// What the stand-in converter gives for the three whites, and what it was asked.
struct _fake_whites {
    // One row for each white, in the order requested, camera, neutral, with red, green and blue
    // across. All ones give multipliers of 1, so a test changes just the entries it needs.
    float rgb[3][3] = { { 1, 1, 1 }, { 1, 1, 1 }, { 1, 1, 1 } };
    std::vector<float> b, e, f;
    std::string target_space;
    int calls = 0;
};
// The converter is installed as a plain function pointer and can carry no state of its own, so its
// answers and records live in this global. SetUp resets it, which keeps one test's values out of
// the next.
_fake_whites g_fake;

void fake_convert(const qel::image::_generic_image& source, qel::image::_generic_image& target, qel::_task_controller&,
    const qel::_config_params& params)
{
    ++g_fake.calls;
    EXPECT_TRUE(params.empty());
    // Casting references also checks the caller: a source that is not a working image, or a target
    // that is not a float bitmap, raises std::bad_cast. The source needs at least three pixels,
    // and the target needs nine samples.
    const auto& whites = dynamic_cast<const qel::image::_internal_image&>(source);
    const auto* b = whites.chnb().data();
    const auto* e = whites.chne().data();
    const auto* f = whites.chnf().data();
    g_fake.b.assign(b, b + 3);
    g_fake.e.assign(e, e + 3);
    g_fake.f.assign(f, f + 3);
    auto& rgb = dynamic_cast<_bitmap_image_float&>(target);
    g_fake.target_space = rgb.get_meta().get_colorspace().get_name();
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            rgb.data()[i * 3 + k] = g_fake.rgb[i][k];
}

class WhiteBalance : public ::testing::Test {
protected:
    void SetUp() override
    {
        qel::image::create_qoz_colorspace();
        g_fake = _fake_whites();
        previous_ = qel::io::exchange_image_converter_for_testing(&fake_convert);
    }
    void TearDown() override
    {
        qel::io::exchange_image_converter_for_testing(previous_);
        qel::image::free_qoz_colorspace();
    }
    /// Makes the raw products N² / (W1 × W2) equal `products` (W2 = N = 1).
    static void products(float r, float g, float b)
    {
        // Setting W1 alone is enough while the other two rows are 1: a wanted product of 4 gives
        // W1 = 0.25, and 1 / (0.25 × 1) = 4. A test that has changed the neutral row must set it
        // back to 1 before relying on this. The arguments must not be zero.
        g_fake.rgb[0][0] = 1.f / r;
        g_fake.rgb[0][1] = 1.f / g;
        g_fake.rgb[0][2] = 1.f / b;
    }

private:
    qel::io::_image_converter previous_ = nullptr;
};

TEST_F(WhiteBalance, MultipliersAreScaledSoThatTheSmallestPositiveIsOne)
{
    const auto srgb = qel::color::_colorspace_sRGB::create(false);
    // In the second case the smallest positive product is 0.5, so all three are divided by it:
    // 0.5, 2, -1 become 1, 4, -2. The negative product is passed over as divisor but is still
    // scaled and keeps its sign.
    const struct {
        float raw[3];
        std::vector<float> expected;
    } cases[] = {
        { { 2.f, 1.f, 4.f }, { 2.f, 1.f, 4.f } },
        { { 0.5f, 2.f, -1.f }, { 1.f, 4.f, -2.f } },
        { { 4.f, 2.f, 8.f }, { 2.f, 1.f, 4.f } },
        { { 3.f, 3.f, 3.f }, { 1.f, 1.f, 1.f } },
    };
    for (const auto& c : cases) {
        products(c.raw[0], c.raw[1], c.raw[2]);
        const auto m = qel::raw::wb_multipliers(_ef(0.1f, -0.2f), _ef(0.03f, 0.04f), *srgb);
        ASSERT_EQ(m.size(), 3u);
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(m[i], c.expected[i]) << c.raw[0] << " " << i;
    }
    // The working image handed over: brightness 1 and the two whites, then neutral.
    EXPECT_EQ(g_fake.b, (std::vector<float> { 1.f, 1.f, 1.f }));
    EXPECT_EQ(g_fake.e, (std::vector<float> { 0.1f, 0.03f, 0.f }));
    EXPECT_EQ(g_fake.f, (std::vector<float> { -0.2f, 0.04f, 0.f }));
    EXPECT_EQ(g_fake.target_space, "Linear sRGB");
}

TEST_F(WhiteBalance, UnusableMultipliersChangeNothing)
{
    // All products zero or negative: no divisor to scale by. Leaving the colours alone is
    // better than dividing by zero and filling the image with NaN or infinities.
    const auto srgb = qel::color::_colorspace_sRGB::create(false);
    // A neutral white of 0 makes N² and with it all three products 0, so there is no positive one
    // to divide by.
    g_fake.rgb[2][0] = g_fake.rgb[2][1] = g_fake.rgb[2][2] = 0.f;
    EXPECT_EQ(qel::raw::wb_multipliers(_ef(0.1f, 0.f), _ef(0.f, 0.f), *srgb), (std::vector<float> { 1.f, 1.f, 1.f }));
    products(-1.f, -2.f, -0.5f);
    // The neutral row goes back to 1, so that the products really are -1, -2 and -0.5 and the test
    // reaches the negative case, not the zero case again.
    g_fake.rgb[2][0] = g_fake.rgb[2][1] = g_fake.rgb[2][2] = 1.f;
    EXPECT_EQ(qel::raw::wb_multipliers(_ef(0.1f, 0.f), _ef(0.f, 0.f), *srgb), (std::vector<float> { 1.f, 1.f, 1.f }));
    // A white with a channel at 0 would make that multiplier infinite.
    g_fake.rgb[0][0] = 0.f;
    // The other two products are a usable 1, yet the result is the neutral triple: one infinite
    // multiplier discards the whole set, not just its own channel.
    g_fake.rgb[0][1] = g_fake.rgb[0][2] = 1.f;
    EXPECT_EQ(qel::raw::wb_multipliers(_ef(0.1f, 0.f), _ef(0.f, 0.f), *srgb), (std::vector<float> { 1.f, 1.f, 1.f }));
    // Without a camera white the second white is (0, 0), which is 0.1 away from the requested one.
    // The whites therefore do not agree, and it is the neutral multipliers that leave the samples
    // alone.
    auto bitmap = float_bitmap(1, 1, { 0.1f, 0.2f, 0.3f });
    qel::raw::apply_wb(*bitmap, _ef(0.1f, 0.f));
    EXPECT_EQ(samples_of(*bitmap), (std::vector<float> { 0.1f, 0.2f, 0.3f }));
}

TEST_F(WhiteBalance, AppliesTheMultipliersUnlessTheWhitesAgree)
{
    products(2.f, 1.f, 4.f);
    const auto with_camera_white = [](std::vector<float> white) {
        auto bitmap = float_bitmap(2, 1, { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.25f });
        if (!white.empty())
            bitmap->get_meta().external_blocks()["LibRaw"].set(
                "Camera White", qel::image::make_float_vector_tag(white));
        return bitmap;
    };
    const std::vector<float> original = { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.25f };
    // The original samples times 2, 1 and 4: 0.3 × 4 = 1.2 in the first pixel shows that white
    // balance does not clip at 1.
    const std::vector<float> balanced = { 0.2f, 0.2f, 1.2f, 0.8f, 0.5f, 1.f };
    // The distance is the sum of the two absolute differences: 0.004 + 0.005 = 0.009 still counts
    // as the same white, and 0.006 + 0.005 = 0.011 does not. The cases place the limit between
    // these two sums.
    const struct {
        std::vector<float> camera;
        _ef white;
        bool changes;
    } cases[] = {
        { { 0.1f, 0.2f }, _ef(0.1f, 0.2f), false },
        { { 0.1f, 0.2f }, _ef(0.104f, 0.195f), false }, // 0.009 apart
        { { 0.1f, 0.2f }, _ef(0.106f, 0.195f), true }, // 0.011 apart
        { {}, _ef(0.f, 0.f), false }, // no block: the neutral white on both sides
        { {}, _ef(0.f, 0.02f), true },
        { { 0.3f }, _ef(0.3f, 0.f), false }, // one value: e read, f stays 0
        { { 0.3f }, _ef(0.3f, 0.1f), true },
    };
    for (const auto& c : cases) {
        auto bitmap = with_camera_white(c.camera);
        // The count starts afresh for each case, and one call is expected even where nothing
        // changes: the multipliers are worked out whether or not the whites agree.
        g_fake.calls = 0;
        qel::raw::apply_wb(*bitmap, c.white);
        EXPECT_EQ(g_fake.calls, 1);
        const auto& expected = c.changes ? balanced : original;
        const auto result = samples_of(*bitmap);
        for (int i = 0; i < 6; ++i)
            EXPECT_FLOAT_EQ(result[i], expected[i]) << c.white.c0 << ", " << c.white.c1 << " sample " << i;
        // Requested white first, the camera white second.
        EXPECT_FLOAT_EQ(g_fake.e[0], c.white.c0);
        EXPECT_FLOAT_EQ(g_fake.e[1], c.camera.empty() ? 0.f : c.camera[0]);
    }

    // A camera white of another type counts as missing.
    auto bitmap = float_bitmap(1, 1, { 0.1f, 0.2f, 0.3f });
    bitmap->get_meta().external_blocks()["LibRaw"].set("Camera White", qel::image::make_string_tag(L"0.1 0.2"));
    qel::raw::apply_wb(*bitmap, _ef(0.f, 0.f));
    EXPECT_EQ(samples_of(*bitmap), (std::vector<float> { 0.1f, 0.2f, 0.3f }));
}

TEST_F(WhiteBalance, LogLines)
{
    nvt_test::temp_dir dir;
    const auto log_file = dir / "log.txt";
    {
        // The variable must be set before init_logger, and the logger is removed before the file
        // is read below.
        nvt_test::scoped_env env("NVT_LOG_FILE", log_file.c_str());
        qel::utils::logger::init_logger();
        products(2.f, 1.f, 4.f);
        auto bitmap = float_bitmap(1, 1, { 0.5f, 0.5f, 0.5f });
        // This must run first: at 0.5 the pixel is below the over-light bound, and the balance
        // lifts it above. One bright pixel out of one is then more than 1 / 10000, hence the
        // logged 1. With no camera white in the meta, the daylight is logged as (0, 0).
        qel::raw::apply_wb(*bitmap, _ef(0.25f, -0.5f));
        qel::raw::has_overlights(*bitmap); // (1, 0.5, 2) after the balance
        qel::raw::blend_overlights(*bitmap, 0.5f);
        qel::raw::scale_bitmap(*bitmap, 2.f);
        qel::utils::logger::remove_logger();
    }
    const std::string log = nvt_test::read_file(log_file);
    for (const char* line : { "qel::raw::apply_wb (0.25, -0.5), daylight (0, 0), scale (2 1 4)",
             "qel::raw::has_overlights: 1", "qel::raw::blend_overlights 0.5", "qel::raw::scale_bitmap 2" })
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// ---- white balance through the colour model's converter ---------------------------------------

class WhiteBalanceConverted : public nvt_test::working_model_suite {
protected:
    /// The linear sRGB values of chroma (e, f) at brightness b = 1.
    static std::vector<float> rgb_of(const _ef& white)
    {
        // One working pixel is enough, since a white is a single colour. The call goes straight to
        // the colour model's converter, so these values do not depend on the code under test.
        qel::image::_internal_image working(1, 1, 1.f);
        working.chnb().data()[0] = 1.f;
        working.chne().data()[0] = white.c0;
        working.chnf().data()[0] = white.c1;
        _bitmap_image_float rgb(linear_srgb_meta(1, 1));
        qel::cmss::convert(working, rgb, qel::dummy_task_controller, qel::_config_params());
        return samples_of(rgb);
    }
};

TEST_F(WhiteBalanceConverted, ThePixelOfTheCameraWhiteBecomesGrey)
{
    const auto srgb = qel::color::_colorspace_sRGB::create(false);
    // With both whites neutral, N² / (N × N) is 1 in each channel, whatever the converter gives
    // for N.
    EXPECT_EQ(qel::raw::wb_multipliers(_ef(0.f, 0.f), _ef(0.f, 0.f), *srgb), (std::vector<float> { 1.f, 1.f, 1.f }));

    const std::vector<float> neutral = rgb_of(_ef(0.f, 0.f));
    EXPECT_NEAR(neutral[0], neutral[1], 1e-4 * neutral[1]);
    EXPECT_NEAR(neutral[2], neutral[1], 1e-4 * neutral[1]);

    // The tints lie at least 0.06 from neutral by the sum of differences, well beyond the distance
    // at which apply_wb leaves a bitmap alone.
    for (const _ef camera : { _ef(0.05f, 0.02f), _ef(-0.03f, 0.06f), _ef(0.02f, -0.04f) }) {
        const std::vector<float> tint = rgb_of(camera);
        auto bitmap = float_bitmap(1, 1, tint);
        bitmap->get_meta().external_blocks()["LibRaw"].set(
            "Camera White", qel::image::make_float_vector_tag({ camera.c0, camera.c1 }));
        // Balancing for the neutral white against a daylight white of that tint turns
        // the tint itself grey; the smallest multiplier is 1.
        qel::raw::apply_wb(*bitmap, _ef(0.f, 0.f));
        const auto grey = samples_of(*bitmap);
        EXPECT_NEAR(grey[0], grey[1], 1e-4 * grey[1]) << camera.c0 << ", " << camera.c1;
        EXPECT_NEAR(grey[2], grey[1], 1e-4 * grey[1]) << camera.c0 << ", " << camera.c1;
        const auto m = qel::raw::wb_multipliers(_ef(0.f, 0.f), camera, *srgb);
        EXPECT_FLOAT_EQ(*std::min_element(m.begin(), m.end()), 1.f);
        // Two whites multiply: balancing from w1 and w2 is balancing from each in turn.
        const auto m1 = qel::raw::wb_multipliers(camera, _ef(0.f, 0.f), *srgb);
        // Here the products are N² / (T × T), which is (N / T) × (N / T). Each set is scaled by
        // its own smallest value, so the comparison divides by the green multiplier to cancel
        // those separate factors.
        const auto both = qel::raw::wb_multipliers(camera, camera, *srgb);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(both[c] / both[1], (m1[c] / m1[1]) * (m[c] / m[1]), 1e-4 * both[c] / both[1]);
    }
}

} // namespace
