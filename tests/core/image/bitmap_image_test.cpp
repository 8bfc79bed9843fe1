/*
 * Checks how 8-bit, 16-bit and float bitmaps turn float scans into stored samples and back, and
 * how the 8-bit kind travels as bytes. Two helpers feed the tests: one makes an sRGB descriptor of
 * a given size, the other packs values into the buffer that a scan write takes. Most tests write
 * through one path and look through another, for instance a scan write followed by a look at the
 * raw samples, so that a mistake made in both directions cannot cancel out. The later tests cover
 * malformed byte strings, cloning, and sample counts too large or with negative sizes.
 */
#include "image/bitmap_image.h"

#include "image_test_support.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using qel::_buffer;
using qel::image::_bitmap_image_float;
using qel::image::_bitmap_image_meta;
using qel::image::_bitmap_image_uint16;
using qel::image::_bitmap_image_uint8;

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();

// The descriptor is handed over by unique_ptr, so each bitmap gets one of its own and no two tests
// share a colour space.
std::unique_ptr<_bitmap_image_meta> srgb_meta(int width, int height)
{
    return std::make_unique<_bitmap_image_meta>(width, height, qel::color::_colorspace_sRGB::create(true));
}

// The buffer is exactly as long as the list, so callers must pass pixels × channels values for the
// scan they write.
_buffer<float> floats(const std::vector<float>& values)
{
    _buffer<float> buffer(static_cast<int>(values.size()));
    std::copy(values.begin(), values.end(), buffer.data());
    return buffer;
}

// The sample each float becomes: rounding to nearest with halves up, NaN and values above the top at the top,
// negative values at 0.
TEST(Bitmap, WritingRoundsAndClampsEightAndSixteenBitSamples)
{
    // Expected values follow v × top + 0.5, truncated and then limited to 0..top. For 0.5 in 8
    // bits that is 127.5 + 0.5 = 128; for 0.001 in 16 bits it is 65.535 + 0.5 = 66.035, stored as
    // 66.
    struct {
        float v;
        unsigned char u8;
        unsigned short u16;
    } const cases[] = {
        { 1.0f, 255, 65535 },
        { 0.999f, 255, 65469 }, // 255.245 is capped at 255
        { 0.998f, 254, 65404 }, // 254.99 is truncated
        { 0.5f, 128, 32768 }, // the half rounds up
        { 0.f, 0, 0 },
        { 1e-3f, 0, 66 },
        { 2.f, 255, 65535 },
        { k_inf, 255, 65535 },
        { k_nan, 255, 65535 },
        { -0.001f, 0, 0 }, // within half an 8-bit step of 0, but 65 16-bit steps below it
        { -0.01f, 0, 0 }, // out-of-gamut negatives clamp to black instead of wrapping to 254 / 64882
        { -1.f, 0, 0 },
        { -k_inf, 0, 0 },
    };
    // One row with a pixel per case, so each case lands in its own column and cannot overwrite
    // another.
    _bitmap_image_uint8 bitmap8(srgb_meta(static_cast<int>(std::size(cases)), 1));
    _bitmap_image_uint16 bitmap16(srgb_meta(static_cast<int>(std::size(cases)), 1));
    ASSERT_EQ(bitmap8.channels(), 3);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const float v = cases[i].v;
        const _buffer<float> pixel = floats({ v, v, v });
        bitmap8.write_scan(0, static_cast<int>(i), 1, pixel);
        bitmap16.write_scan(0, static_cast<int>(i), 1, pixel);
        // Index 3 × i + 1 is the middle sample of pixel i; all three channels were given the same
        // value.
        EXPECT_EQ(bitmap8.data()[3 * i + 1], cases[i].u8) << v;
        EXPECT_EQ(bitmap16.data()[3 * i + 1], cases[i].u16) << v;
    }
    EXPECT_FALSE(bitmap8.is_hdr());
    EXPECT_FALSE(bitmap16.is_hdr());
}

TEST(Bitmap, ReadingScalesBySingleOverTheTop)
{
    _bitmap_image_uint8 bitmap8(srgb_meta(1, 1));
    _bitmap_image_uint16 bitmap16(srgb_meta(1, 1));
    const unsigned char s8[] = { 255, 128, 0 };
    const unsigned short s16[] = { 65535, 32768, 1 };
    std::memcpy(bitmap8.data(), s8, sizeof(s8));
    std::memcpy(bitmap16.data(), s16, sizeof(s16));
    _buffer<float> out(3);
    bitmap8.read_scan(0, 0, 1, out);
    EXPECT_EQ(out.data()[0], 1.0f);
    // The comparison is exact, so reading has to multiply by the single-precision reciprocal;
    // dividing by 255 could differ in the last bit.
    EXPECT_EQ(out.data()[1], 128.f * 0.003921569f);
    EXPECT_EQ(out.data()[2], 0.f);
    bitmap16.read_scan(0, 0, 1, out);
    EXPECT_EQ(out.data()[0], 1.0f) << "65535 reads back as exactly 1";
    EXPECT_EQ(out.data()[1], 32768.f * 1.5259022e-05f);
    // A stored 1 returns the scale factor itself, which pins its value directly.
    EXPECT_EQ(out.data()[2], 1.5259022e-05f);
}

TEST(Bitmap, FloatSamplesPassBitForBit)
{
    _bitmap_image_float bitmap(srgb_meta(3, 2));
    EXPECT_TRUE(bitmap.is_hdr());
    const std::vector<float> row = { k_nan, k_inf, -k_inf, -0.f, 1e-42f, -7.5f, 1e30f, 0.25f, -0.01f };
    bitmap.write_scan(1, 0, 3, floats(row));
    _buffer<float> out(9);
    bitmap.read_scan(1, 0, 3, out);
    // Bytes are compared because NaN is unequal to itself and -0 equals 0, so a float comparison
    // would fail on the first and miss a lost sign on the second.
    EXPECT_EQ(std::memcmp(out.data(), row.data(), row.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(bitmap.data() + 9, row.data(), row.size() * sizeof(float)), 0) << "row 1 starts at 3 × 3";
}

TEST(Bitmap, RowsAreAddressedByRowAndFirstColumn)
{
    _bitmap_image_uint8 bitmap(srgb_meta(4, 3));
    // Clearing all 4 × 3 × 3 = 36 samples first makes a write outside the two addressed pixels
    // show up in the full comparison.
    std::memset(bitmap.data(), 0, 36);
    bitmap.write_scan(2, 1, 2, floats({ 1.f, 0.f, 0.f, 0.f, 1.f, 0.f }));
    const std::vector<unsigned char> samples(bitmap.data(), bitmap.data() + 36);
    std::vector<unsigned char> expected(36, 0);
    // Row 2, column 1 starts at (1 + 2 × 4) × 3 = 27, the red sample; the next pixel's green
    // sample is at 31.
    expected[(1 + 2 * 4) * 3] = 255;
    expected[(2 + 2 * 4) * 3 + 1] = 255;
    EXPECT_EQ(samples, expected);
}

TEST(Bitmap, Rgb24SerialisesWithBigEndianSizes)
{
    _bitmap_image_uint8 bitmap(srgb_meta(2, 1));
    const unsigned char samples[] = { 1, 2, 3, 250, 251, 252 };
    std::memcpy(bitmap.data(), samples, sizeof(samples));
    EXPECT_EQ(bitmap.format_name(), "rgb24");
    const std::string bytes = bitmap.serialise();
    // The length 14 (two 4-byte sizes and 6 samples) is given explicitly because the zero bytes
    // would otherwise end the literal at once.
    EXPECT_EQ(bytes, std::string("\x00\x00\x00\x02\x00\x00\x00\x01\x01\x02\x03\xfa\xfb\xfc", 14));

    const std::unique_ptr<_bitmap_image_uint8> back = _bitmap_image_uint8::deserialise(bytes);
    EXPECT_EQ(back->get_width(), 2);
    EXPECT_EQ(back->get_height(), 1);
    EXPECT_EQ(back->get_meta().get_width(), 2);
    // The bytes hold only sizes and samples, so the sRGB descriptor has to be supplied by the
    // reader.
    EXPECT_STREQ(back->get_meta().get_colorspace().get_name(), "sRGB");
    EXPECT_EQ(back->get_meta().get_colorspace().get_state(), 0);
    EXPECT_EQ(std::memcmp(back->data(), samples, sizeof(samples)), 0);

    // Sizes beyond one byte keep their byte order.
    _bitmap_image_uint8 wide(srgb_meta(0x0102, 1));
    // 0x0102 has two different non-zero bytes, which a swapped order would expose. Only the header
    // is compared, since the samples were never set here.
    EXPECT_EQ(wide.serialise().substr(0, 8), std::string("\x00\x00\x01\x02\x00\x00\x00\x01", 8));
}

TEST(Bitmap, Rgb24TravelsInAnObjectTag)
{
    _bitmap_image_uint8 bitmap(srgb_meta(1, 1));
    bitmap.data()[0] = 9;
    bitmap.data()[1] = 8;
    bitmap.data()[2] = 7;
    const qel::image::_meta_tag tag = qel::image::make_object_tag(bitmap);
    // The tag's type ends in the bitmap's format name.
    EXPECT_EQ(tag.type(), "meta::type::object::rgb24");
    const auto back = qel::image::_meta_tag_read_object<_bitmap_image_uint8>(tag).read();
    EXPECT_EQ(back->data()[2], 7);
}

TEST(Bitmap, Rgb24OfAnotherChannelCountIsRefused)
{
    // The header has no field for a channel count, so a one-channel bitmap could not be told from
    // a three-channel one when read back.
    _bitmap_image_uint8 gray(std::make_unique<_bitmap_image_meta>(2, 2, std::make_unique<image_test::_gray_space>()));
    EXPECT_EQ(gray.channels(), 1);
    try {
        gray.serialise();
        // Without this line a serialise() that returned normally would let the test pass.
        FAIL() << "no exception";
    } catch (const qel::_nvterror_runtime& e) {
        EXPECT_STREQ(e.what(), "Unsupported image format");
    }
}

// Sizes and sample count are independent arguments so that headers can contradict the data that
// follows. Each size is written from its highest byte down.
std::string rgb24_bytes(std::uint32_t width, std::uint32_t height, std::size_t samples)
{
    std::string bytes;
    for (std::uint32_t v : { width, height })
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes += static_cast<char>(v >> shift);
    return bytes + std::string(samples, '\x40');
}

// Thumbnails come from file metadata: every size that does not match the bytes present is refused before any
// sample memory is taken.
TEST(Bitmap, Rgb24WithSizesThatDoNotMatchItsBytesIsRefused)
{
    // A 2 × 2 image needs 12 samples, so 11 and 13 sit on either side of the only accepted length.
    // The zero sizes do match their zero samples, and must be refused for being zero. In the last
    // case 3 × w × h is about 1.4e19, above the signed 64-bit limit of about 9.2e18.
    struct {
        const char* what;
        std::string bytes;
    } const cases[] = {
        { "empty", "" },
        { "shorter than the size header", std::string("\x00\x00\x00\x01\x00\x00\x00", 7) },
        { "width 0", rgb24_bytes(0, 1, 0) },
        { "height 0", rgb24_bytes(1, 0, 0) },
        { "width beyond 31 bits", rgb24_bytes(0x80000000u, 1, 6) },
        { "height 2^32 - 1", rgb24_bytes(1, 0xffffffffu, 3) },
        { "one sample short", rgb24_bytes(2, 2, 11) },
        { "one sample too many", rgb24_bytes(2, 2, 13) },
        { "header only", rgb24_bytes(2, 2, 0) },
        { "huge sizes, few bytes (3 × w × h beyond 63 bits)", rgb24_bytes(0x7fffffffu, 0x7fffffffu, 6) },
    };
    image_test::_watching_allocator allocator;
    for (const auto& c : cases) {
        EXPECT_THROW(_bitmap_image_uint8::deserialise(c.bytes), qel::_nvterror_runtime) << c.what;
        EXPECT_EQ(allocator.largest(), 0) << c.what << ": no sample memory before the check";
    }
    // The matching length is accepted, which shows that the refusals above come from the sizes and
    // not from the way the bytes are built.
    EXPECT_EQ(_bitmap_image_uint8::deserialise(rgb24_bytes(2, 2, 12))->data()[11], 0x40);
}

TEST(Bitmap, CloneCopiesSamplesDescriptorAndExtraMeta)
{
    auto meta = srgb_meta(2, 2);
    // A highlight set by hand lets the check below tell a copied colour space from a freshly
    // created one.
    meta->get_colorspace().set_highlight(1.5f);
    meta->set("Thumbnail", qel::image::make_int_tag(1));
    // Of the two tags only "Thumbnail" is expected in the clone; "Private" must be left behind.
    meta->set("Private", qel::image::make_int_tag(2));
    _bitmap_image_uint8 bitmap(std::move(meta));
    for (int i = 0; i < 12; ++i)
        bitmap.data()[i] = static_cast<unsigned char>(i * 20);

    const auto copy = bitmap.clone();
    EXPECT_NE(dynamic_cast<_bitmap_image_uint8*>(copy.get()), nullptr) << "the serialisable class clones into itself";
    EXPECT_EQ(std::memcmp(copy->data(), bitmap.data(), 12), 0);
    // Different addresses but equal values: the clone owns its colour space, so changing one
    // image's leaves the other's alone.
    EXPECT_NE(&copy->get_meta().get_colorspace(), &bitmap.get_meta().get_colorspace());
    EXPECT_TRUE(copy->get_meta().get_colorspace() == bitmap.get_meta().get_colorspace());
    EXPECT_EQ(copy->get_meta().get_colorspace().get_highlight(), 1.5f);
    EXPECT_EQ(copy->get_meta().count("Thumbnail"), 1u);
    EXPECT_EQ(copy->get_meta().count("Private"), 0u);

    _bitmap_image_float floats_bitmap(srgb_meta(1, 1));
    floats_bitmap.data()[0] = -2.5f;
    EXPECT_EQ(floats_bitmap.clone()->data()[0], -2.5f);
}

TEST(Bitmap, SampleCountFollowsTheDescriptorAndNeverWraps)
{
    // The count is 5 × 3 × 1 = 15, with the channel number taken from the colour space and not
    // fixed at three.
    _bitmap_image_uint16 gray(std::make_unique<_bitmap_image_meta>(5, 3, std::make_unique<image_test::_gray_space>()));
    EXPECT_EQ(gray.samples().count(), 15);
    EXPECT_EQ(gray.kind(), qel::image::k_kind_bitmap);

    image_test::_watching_allocator allocator;
    // 40000 × 40000 × 3 is 4.8e9 samples; in 32 bits that would wrap to 505032704, a plausible but
    // far too small count.
    EXPECT_THROW(_bitmap_image_float(srgb_meta(40000, 40000)), std::bad_alloc);
    // Two negative sizes multiply to a positive 27 samples, so checking the product alone would
    // not catch them.
    EXPECT_THROW(_bitmap_image_uint8(srgb_meta(-3, -3)), qel::_nvterror_logic);
    EXPECT_EQ(allocator.largest(), 0);
}

} // namespace
