/*
 * Tests how a picture is shrunk to fit a square of 256 pixels. The size rule is checked on its own
 * first, and the later tests call thumbnail_size again to learn which dimensions to expect. Two
 * paths lead to a thumbnail: a working image is reduced and then handed to the installed colour
 * converter, while an 8-bit bitmap has its bytes sampled directly and only its colour space label
 * changed. The tests follow both paths by sample position, by what the converter was given and by
 * the meta that must survive.
 */
#include "io/thumbnail.h"

#include "color/colorspace.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"

#include "core/image/image_test_support.h"
#include "core/io/io_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qel::io::thumbnail_size;

TEST(Thumbnail, SizeTable)
{
    struct _case {
        int W, H, w, h;
    };
    // The longer side becomes 256 and the other is scaled with truncation: 3000 x 2000 gives 2000
    // × 256 / 3000 = 170.67, so 170. Pictures already within 256 on both sides keep their size and
    // are not enlarged, as 200 x 100 shows.
    const std::vector<_case> cases = {
        { 3000, 2000, 256, 170 }, { 2000, 3000, 170, 256 }, { 1000, 2, 256, 1 }, { 2, 1000, 1, 256 },
        { 200, 100, 200, 100 }, { 256, 256, 256, 256 }, { 300, 100, 256, 85 }, { 1, 1, 1, 1 }, { 257, 1, 256, 1 },
        { 1, 257, 1, 256 }, { 256, 100, 256, 100 }, { 300, 300, 256, 256 },
        { 100000, 1, 256, 1 }, // 1 × 256 / 100000 truncates to 0, raised to 1
        { 2147483647, 2147483646, 256, 255 }, // no overflow in the products
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(std::to_string(c.W) + " x " + std::to_string(c.H));
        const qel::io::_thumbnail_size size = thumbnail_size(c.W, c.H);
        EXPECT_EQ(size.width, c.w);
        EXPECT_EQ(size.height, c.h);
    }
}

// Every sample holds its own index, so each destination sample tells which source sample
// it was taken from.
TEST(Thumbnail, ReductionSamplesNearestNeighbourOfEachPlane)
{
    image_test::_qoz_scope qoz;
    struct _case {
        int W, H;
    };
    // 100 x 50 is not reduced, so there the mapping is the identity. 257 x 1 loses a single
    // column: destination column 255 reads 255 × 257 / 256 = 255, and source column 256 is never
    // taken.
    for (const _case& c : std::vector<_case> { { 600, 300 }, { 300, 700 }, { 257, 1 }, { 100, 50 }, { 513, 513 } }) {
        SCOPED_TRACE(std::to_string(c.W) + " x " + std::to_string(c.H));
        qel::image::_internal_image source(c.W, c.H, -30.f);
        // The largest index, 513 × 513 - 1 = 263168, is far below 2^23, so a float holds it and
        // its half step exactly and the checks can demand equality. Each plane gets its own
        // variant of the index, so swapped planes are noticed.
        for (int i = 0; i < c.W * c.H; ++i) {
            source.chnb().data()[i] = static_cast<float>(i);
            source.chne().data()[i] = static_cast<float>(-i);
            source.chnf().data()[i] = static_cast<float>(i) + 0.5f;
        }
        const auto reduced = qel::io::reduce_for_thumbnail(source);
        const qel::io::_thumbnail_size size = thumbnail_size(c.W, c.H);
        // Fatal checks, because the loops below index the planes by this size.
        ASSERT_EQ(reduced->get_width(), size.width);
        ASSERT_EQ(reduced->get_height(), size.height);
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                // Multiply before dividing, truncating each axis separately. For 600 x 300,
                // reduced to 256 x 128, the last pixel (255, 127) reads column 597 of row 297,
                // index 597 + 297 × 600 = 178797.
                const int from = (x * c.W / size.width) + (y * c.H / size.height) * c.W;
                const int to = x + y * size.width;
                ASSERT_EQ(reduced->chnb().data()[to], static_cast<float>(from)) << x << ", " << y;
                ASSERT_EQ(reduced->chne().data()[to], static_cast<float>(-from));
                ASSERT_EQ(reduced->chnf().data()[to], static_cast<float>(from) + 0.5f);
            }
        }
        EXPECT_EQ(reduced->chnb().data()[0], 0.f); // the top-left pixel
    }
}

TEST(Thumbnail, ReductionCarriesTheExtraMeta)
{
    image_test::_qoz_scope qoz;
    qel::image::_internal_image plain(400, 300, -30.f);
    // With the tag gone the reduced image still has to report -30 instead of failing on its
    // absence.
    plain.get_meta().erase("NVT::bnoise");
    EXPECT_EQ(qel::io::reduce_for_thumbnail(plain)->get_bnoise(), -30.f);

    qel::image::_internal_image source(400, 300, -6.25f);
    source.get_meta().set("DPI", qel::image::make_float_tag(240.f));
    // An ordinary tag, set to prove that the reduction does not simply copy the whole meta as it
    // does DPI and the external blocks.
    source.get_meta().set("Artist", qel::image::make_string_tag(L"not extra"));
    source.get_meta().external_blocks()["TIFF"].set("Software", qel::image::make_string_tag(L"NVT"));
    const auto reduced = qel::io::reduce_for_thumbnail(source);
    EXPECT_EQ(reduced->get_bnoise(), -6.25f);
    EXPECT_EQ(qel::image::read_float_tag(reduced->get_meta().get("DPI")), 240.f);
    EXPECT_EQ(reduced->get_meta().count("Artist"), 0u);
    EXPECT_EQ(reduced->get_meta().external("TIFF"), source.get_meta().external("TIFF"));
}

// The primaries differ from sRGB in green (0.21, 0.71 instead of 0.30, 0.60), so a thumbnail
// labelled sRGB cannot have got that label from its source.
std::unique_ptr<qel::image::_bitmap_image_uint8> rgb_bitmap(int width, int height)
{
    auto meta = std::make_unique<qel::image::_bitmap_image_meta>(width, height,
        qel::color::_colorspace_RGB::create_from_primaries(
            { 0.64f, 0.33f, 0.21f, 0.71f, 0.15f, 0.06f, 0.3127f, 0.329f }));
    auto bitmap = std::make_unique<qel::image::_bitmap_image_uint8>(std::move(meta));
    // The cast wraps modulo 256: i = 9 gives 286, stored as 30. As 31 is odd, 256 consecutive
    // bytes are all different, which makes a sample taken from a neighbouring position visible.
    for (int i = 0; i < width * height * 3; ++i)
        bitmap->data()[i] = static_cast<unsigned char>(i * 31 + 7);
    return bitmap;
}

TEST(Thumbnail, BitmapThumbnailKeepsTheBytesUnderAnSrgbLabel)
{
    for (const auto& [W, H] : std::vector<std::pair<int, int>> { { 700, 300 }, { 120, 90 }, { 1, 400 } }) {
        SCOPED_TRACE(std::to_string(W) + " x " + std::to_string(H));
        const auto source = rgb_bitmap(W, H);
        source->get_meta().set("DPI", qel::image::make_float_tag(96.f));
        source->get_meta().external_blocks()["JPEG"].set("Quality", qel::image::make_int_tag(90));
        const auto thumbnail = qel::io::make_thumbnail_bitmap(*source);
        const qel::io::_thumbnail_size size = thumbnail_size(W, H);
        ASSERT_EQ(thumbnail->get_width(), size.width);
        ASSERT_EQ(thumbnail->get_height(), size.height);
        EXPECT_STREQ(thumbnail->get_meta().get_colorspace().get_name(), "sRGB");
        EXPECT_EQ(qel::image::read_float_tag(thumbnail->get_meta().get("DPI")), 96.f);
        EXPECT_EQ(thumbnail->get_meta().external_blocks().count("JPEG"), 1u);
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                // Samples are interleaved, so the pixel index is scaled by 3 at the end. At 700 x
                // 300, pixel (1, 0) of the thumbnail comes from source column 700 / 256 = 2, byte
                // 6.
                const int from = ((x * W / size.width) + (y * H / size.height) * W) * 3;
                const int to = (x + y * size.width) * 3;
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(thumbnail->data()[to + c], source->data()[from + c]) << x << ", " << y;
            }
        }
    }
}

TEST(Thumbnail, ImagesOfTheWrongKindAreRefused)
{
    const auto bitmap = rgb_bitmap(10, 10);
    try {
        qel::io::make_thumbnail(*bitmap);
        // Reached when nothing was thrown; it records the failure and leaves the test.
        FAIL() << "made";
    } catch (const qel::_nvterror_runtime& e) {
        EXPECT_STREQ(e.what(), "Invalid image in thumbnail computing");
    }

    // Being an 8-bit bitmap is not enough: with this colour space the bitmap path refuses the
    // image as well.
    auto gray_meta
        = std::make_unique<qel::image::_bitmap_image_meta>(10, 10, std::make_unique<image_test::_gray_space>());
    qel::image::_bitmap_image_uint8 gray(std::move(gray_meta));
    EXPECT_THROW(qel::io::make_thumbnail_bitmap(gray), qel::_nvterror_runtime);
}

// The working image's thumbnail: the reduced image goes through the colour converter into
// an 8-bit sRGB bitmap that carries the extra meta.
struct _conversion_record {
    int width = 0, height = 0;
    std::string target_space;
};
// Filled by fake_converter and read by the test once make_thumbnail has returned.
_conversion_record g_conversion;

// Stands in for the colour converter. It records what it was given and writes no pixels, so the
// test that installs it can check sizes and meta but not thumbnail samples.
void fake_converter(const qel::image::_generic_image& source, qel::image::_generic_image& target,
    qel::_task_controller&, const qel::_config_params& params)
{
    EXPECT_TRUE(params.empty());
    EXPECT_EQ(source.kind(), qel::image::k_kind_internal);
    g_conversion.width = source.get_meta().get_width();
    g_conversion.height = source.get_meta().get_height();
    g_conversion.target_space = target.get_meta().get_colorspace().get_name();
}

TEST(Thumbnail, WorkingImageThumbnailGoesThroughTheConverter)
{
    image_test::_qoz_scope qoz;
    qel::image::_internal_image source(3000, 2000, -5.f);
    source.get_meta().set("DPI", qel::image::make_float_tag(300.f));

    // Has to be in place before make_thumbnail runs, since that call is what invokes the
    // converter.
    io_test::_converter_scope converter(fake_converter);
    const auto thumbnail = qel::io::make_thumbnail(source);
    // The converter sees 256 x 170, not 3000 x 2000: reduction comes first, so only the small
    // image is converted.
    EXPECT_EQ(g_conversion.width, 256);
    EXPECT_EQ(g_conversion.height, 170);
    EXPECT_EQ(g_conversion.target_space, "sRGB");
    EXPECT_EQ(thumbnail->get_width(), 256);
    EXPECT_EQ(thumbnail->get_height(), 170);
    EXPECT_EQ(thumbnail->channels(), 3);
    EXPECT_EQ(qel::image::read_float_tag(thumbnail->get_meta().get("DPI")), 300.f);
    EXPECT_EQ(qel::image::read_float_tag(thumbnail->get_meta().get("NVT::bnoise")), -5.f);
}

} // namespace
