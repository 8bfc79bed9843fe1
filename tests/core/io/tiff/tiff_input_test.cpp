// TIFF input driver: compressed files against their uncompressed twins, 16-bit and float
// samples in both byte orders, grey and CMYK with profiles, extra samples, orientations,
// metadata, the built-in grey profile and hostile files.

#include "color/colorspace.h"
#include "image/bitmap_image.h"
#include "io/factories.h"
#include "io/tiff/tiff_input.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "support/test_support.h"

#include "../io_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

using qel::io::tiff32_input::_input_tiff32_factory;

// Result of one decode. The numbers and strings are copied out of the image by take, so tests can
// compare files of different sample types through the same fields.
struct _decoded {
    std::unique_ptr<qel::image::_generic_image_meta> meta;
    std::unique_ptr<qel::image::_generic_image> image;
    int width = 0;
    int height = 0;
    int channels = 0;
    std::string bytes; ///< the samples as stored in memory
    std::string colorspace;
};

// Fills d if the image has samples of type T. For another type it returns false and leaves d
// untouched, which lets the caller try one type after another.
template <class T> bool take(qel::image::_generic_image& image, _decoded& d)
{
    auto* bitmap = dynamic_cast<qel::image::_bitmap_image_common<T>*>(&image);
    if (!bitmap)
        return false;
    d.width = bitmap->get_width();
    d.height = bitmap->get_height();
    d.channels = bitmap->channels();
    d.bytes.assign(reinterpret_cast<const char*>(bitmap->data()),
        sizeof(T) * std::size_t(d.width) * std::size_t(d.height) * std::size_t(d.channels));
    d.colorspace = bitmap->get_bitmap_meta().get_colorspace().get_name();
    return true;
}

// Runs the driver's whole path: create, meta, then pixels. The file object ends with this function
// and decode's stream soon after, yet tests go on using d.meta and d.image, so neither may depend
// on the file or the stream.
_decoded decode_stream(std::istream& in)
{
    _input_tiff32_factory factory;
    auto file = factory.create(in);
    _decoded d;
    d.meta = file->get_meta();
    d.image = file->open_image(qel::dummy_task_controller);
    // Evaluation stops at the first type that matches. If none does, the check fails and the sizes
    // stay 0.
    EXPECT_TRUE(take<unsigned char>(*d.image, d) || take<unsigned short>(*d.image, d) || take<float>(*d.image, d));
    return d;
}

_decoded decode(const std::string& name)
{
    std::ifstream in(nvt_test::data_file(name), std::ios::binary);
    return decode_stream(in);
}

// The test picture of the 7 × 5 fixtures, 8-bit RGB.
unsigned char pattern8(int x, int y, int c)
{
    // Each channel has its own slopes, so swapped axes or channels change the values. Pixel (1, 1)
    // is 48, 89 and 320 % 256 = 64.
    const int v[3] = { (x * 37 + y * 11) % 256, (x * 13 + y * 71 + 5) % 256, (x * 91 + y * 29 + 200) % 256 };
    return static_cast<unsigned char>(v[c]);
}

// Returns the driver's message, or a fixed text when decoding succeeds, so a file that is wrongly
// accepted shows up as a readable mismatch. Exceptions of other types pass through and fail the
// test.
std::string error_of(const std::string& name)
{
    try {
        decode(name);
    } catch (const qel::_nvterror_runtime& e) {
        return e.what();
    }
    return "no error";
}

float bnoise_of(const qel::image::_generic_image_meta& meta)
{
    return qel::image::read_float_tag(meta.get("NVT::bnoise"));
}

TEST(TiffInput, CompressedFilesDecodeLikeTheirUncompressedTwins)
{
    // Left is the file under test, right the plain file it must equal. The big-endian 16-bit and
    // float files are compared with the same twins as the others because the bytes compared are
    // samples in memory order, after any swapping. Several files share a twin, so one reference
    // covers several compressions.
    const std::pair<const char*, const char*> twins[] = {
        { "tiff/rgb8_lzw.tif", "tiff/rgb8_none.tif" },
        { "tiff/rgb8_lzw_pred2.tif", "tiff/rgb8_none.tif" },
        { "tiff/rgb8_packbits.tif", "tiff/rgb8_none.tif" },
        { "tiff/rgb8_deflate.tif", "tiff/rgb8_none.tif" },
        { "tiff/rgb8_deflate_pred2.tif", "tiff/rgb8_none.tif" },
        { "tiff/rgb8_none_mm.tif", "tiff/rgb8_none.tif" },
        { "tiff/rgb8_noise_lzw.tif", "tiff/rgb8_noise_none.tif" },
        { "tiff/rgb16_none_mm.tif", "tiff/rgb16_none.tif" },
        { "tiff/rgb16_lzw_pred2_mm.tif", "tiff/rgb16_none.tif" },
        { "tiff/rgb16_deflate_pred2_mm.tif", "tiff/rgb16_none.tif" },
        { "tiff/rgbf_none_mm.tif", "tiff/rgbf_none.tif" },
        { "tiff/rgbf_lzw.tif", "tiff/rgbf_none.tif" },
        { "tiff/grey8_packbits.tif", "tiff/grey8_none.tif" },
        { "tiff/pillow_16bit_MM_deflate32946.tif", "tiff/pillow_16bit_MM_none.tif" },
    };
    for (const auto& [compressed, plain] : twins) {
        SCOPED_TRACE(compressed);
        const _decoded a = decode(compressed);
        const _decoded b = decode(plain);
        EXPECT_EQ(a.width, b.width);
        EXPECT_EQ(a.height, b.height);
        EXPECT_EQ(a.channels, b.channels);
        // Comparing inside EXPECT_TRUE keeps a failure from printing two binary buffers.
        EXPECT_TRUE(a.bytes == b.bytes);
    }
}

TEST(TiffInput, SamplesOfEachDepthHoldTheFixturePicture)
{
    // rgb8/rgb16/rgbf were written by ImageMagick from one 7 × 5 picture (see
    // tests/data/README.md): 16-bit samples are v·257 + 3c + 1, float samples v / 255.
    const _decoded d8 = decode("tiff/rgb8_none.tif");
    const _decoded d16 = decode("tiff/rgb16_none_mm.tif");
    const _decoded df = decode("tiff/rgbf_none_mm.tif");
    ASSERT_EQ(d8.width, 7);
    ASSERT_EQ(d8.height, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            for (int c = 0; c < 3; ++c) {
                // Row by row with interleaved channels: x = 2, y = 1, c = 1 is sample (7 + 2) × 3
                // + 1 = 28, found at byte 56 of the 16-bit data and byte 112 of the float data.
                const std::size_t i = (std::size_t(y) * 7 + std::size_t(x)) * 3 + std::size_t(c);
                const int v = pattern8(x, y, c);
                EXPECT_EQ(static_cast<unsigned char>(d8.bytes[i]), v);
                unsigned short s16;
                // Copied out with memcpy because the samples sit in a char buffer, which must not
                // be read through a pointer to another type.
                std::memcpy(&s16, d16.bytes.data() + 2 * i, 2);
                // The modulo matters at the top of the range: v = 255 with c = 0 would give 65536,
                // which wraps to 0. The small per-channel term keeps the low byte from merely
                // repeating the high one, so a wrong byte order is noticed.
                EXPECT_EQ(s16, (v * 257 + c * 3 + 1) % 65536);
                float f;
                std::memcpy(&f, df.bytes.data() + 4 * i, 4);
                EXPECT_NEAR(f, v / 255.f, 1e-6f);
            }
}

TEST(TiffInput, MetaGivesColourSpaceNoiseFloorAndDataType)
{
    const _decoded d8 = decode("tiff/rgb8_lzw.tif");
    EXPECT_EQ(d8.colorspace, "sRGB");
    // Meta floats keep six significant digits.
    EXPECT_NEAR(bnoise_of(*d8.meta), -5.33137f, 1e-5f);
    EXPECT_EQ(qel::image::read_string_tag(d8.meta->external("TIFF").get("data type")), "8bit");

    const _decoded d16 = decode("tiff/rgb16_none_mm.tif");
    EXPECT_EQ(d16.colorspace, "sRGB");
    // Six significant digits turn -10.87654 into -10.8765, a difference of 0.00004, hence the
    // wider tolerance than for the 8-bit value, which has only six digits to begin with.
    EXPECT_NEAR(bnoise_of(*d16.meta), -10.87654f, 1e-4f);
    EXPECT_EQ(qel::image::read_string_tag(d16.meta->external("TIFF").get("data type")), "16bit");

    const _decoded df = decode("tiff/rgbf_none.tif");
    EXPECT_EQ(df.colorspace, "Linear sRGB");
    // Float files must carry no such tag at all, rather than one with a default value.
    EXPECT_EQ(df.meta->count("NVT::bnoise"), 0u);
    EXPECT_EQ(qel::image::read_string_tag(df.meta->external("TIFF").get("data type")), "float");

    // rgb8_le.tif is 300 pixels per inch; files without a resolution get the default 72.
    EXPECT_FLOAT_EQ(qel::image::read_float_tag(decode("tiff/rgb8_le.tif").meta->get("DPI")), 300.f);
    EXPECT_FLOAT_EQ(qel::image::read_float_tag(d8.meta->get("DPI")), 72.f);
    EXPECT_EQ(d8.meta->count("Thumbnail"), 0u);
}

TEST(TiffInput, GreyFilesUseTheBuiltInProfileUnlessTheyCarryTheirOwn)
{
    const std::string& grey = qel::io::tiff32_input::builtin_grey_profile();
    // Fatal, so a profile of the wrong length is never parsed below.
    ASSERT_EQ(grey.size(), 314u);
    const auto space = qel::color::_colorspace_ICC::create(grey);
    EXPECT_EQ(space->get_type(), qel::color::cs_type_GRAY);

    const _decoded plain = decode("tiff/grey8_none.tif");
    EXPECT_EQ(plain.colorspace, "ICC");
    EXPECT_EQ(plain.channels, 1);
    // A cast to a reference throws when the type is wrong, so these casts also check that the meta
    // is a bitmap meta and that its colour space is an ICC one.
    const auto& icc = dynamic_cast<const qel::color::_colorspace_ICC&>(
        dynamic_cast<qel::image::_bitmap_image_meta&>(*plain.meta).get_colorspace());
    EXPECT_TRUE(icc.get_profile() == grey);

    // The embedded profile wins over the built-in one and must arrive byte for byte.
    const _decoded own = decode("tiff/grey8_profile.tif");
    const auto& own_icc = dynamic_cast<const qel::color::_colorspace_ICC&>(
        dynamic_cast<qel::image::_bitmap_image_meta&>(*own.meta).get_colorspace());
    EXPECT_TRUE(own_icc.get_profile() == nvt_test::read_file(nvt_test::data_file("icc/free-Gray.icc")));
}

TEST(TiffInput, CmykWithProfileKeepsItsFourSamples)
{
    const _decoded cmyk = decode("tiff/cmyk8_profile.tif");
    EXPECT_EQ(cmyk.colorspace, "ICC");
    EXPECT_EQ(cmyk.channels, 4);
    const auto& space = dynamic_cast<qel::image::_bitmap_image_meta&>(*cmyk.meta).get_colorspace();
    EXPECT_EQ(space.get_type(), qel::color::cs_type_CMYK);
    // One uncompressed strip: the samples are the strip's bytes.
    std::ifstream in(nvt_test::data_file("tiff/cmyk8_profile.tif"), std::ios::binary);
    qel::io::tiff::_tifffile file(in);
    // Tag 273 is StripOffsets. Its first entry is where the 7 × 5 × 4 = 140 sample bytes start, so
    // the comparison also proves that the ink values are neither inverted nor reordered.
    const std::uint32_t offset = file.ifds()[0].get_tag(273).get_unsigned().at(0);
    const std::string whole = nvt_test::read_file(nvt_test::data_file("tiff/cmyk8_profile.tif"));
    EXPECT_TRUE(cmyk.bytes == whole.substr(offset, 7 * 5 * 4));
}

TEST(TiffInput, ExtraSamplesAreDropped)
{
    // RGBA, ExtraSamples = unassociated alpha: the colour samples of the RGB picture.
    const _decoded rgba = decode("tiff/rgba8_lzw.tif");
    EXPECT_EQ(rgba.channels, 3);
    // Only three of each pixel's four samples may remain, and packed without a gap, or the bytes
    // would drift from the RGB picture after the first pixel.
    EXPECT_TRUE(rgba.bytes == decode("tiff/rgb8_none.tif").bytes);
}

TEST(TiffInput, OrientationIsAppliedToThePixels)
{
    // orient<n>.tif: the 3 × 2 picture a b c / d e f (red 10, 40, 70 / 100, 130, 160)
    // with Orientation n. Expected: the picture as seen, row by row.
    struct _case {
        int orientation;
        int width;
        std::vector<int> reds;
    };
    // Orientations 5 to 8 swap the axes, so the 3 × 2 picture becomes 2 wide and 3 high. For 6 the
    // first row seen is the first stored column read upwards, d then a, which is 100, 10.
    const _case cases[] = {
        { 1, 3, { 10, 40, 70, 100, 130, 160 } },
        { 2, 3, { 70, 40, 10, 160, 130, 100 } },
        { 3, 3, { 160, 130, 100, 70, 40, 10 } },
        { 4, 3, { 100, 130, 160, 10, 40, 70 } },
        { 5, 2, { 10, 100, 40, 130, 70, 160 } },
        { 6, 2, { 100, 10, 130, 40, 160, 70 } }, // 90° clockwise
        { 7, 2, { 160, 70, 130, 40, 100, 10 } },
        { 8, 2, { 70, 160, 40, 130, 10, 100 } },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.orientation);
        const _decoded d = decode("tiff/orient" + std::to_string(c.orientation) + ".tif");
        // Fatal, because the loop below reads six pixels from the buffer. Both shapes have six, so
        // the height follows as 6 / width: 2 or 3.
        ASSERT_EQ(d.width, c.width);
        ASSERT_EQ(d.height, 6 / c.width);
        // The meta attached to the opened image has to report the turned size too, not the stored
        // one.
        const auto& meta = d.image->get_meta();
        EXPECT_EQ(meta.get_width(), c.width);
        EXPECT_EQ(meta.get_height(), 6 / c.width);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(static_cast<unsigned char>(d.bytes[i * 3]), c.reds[i]) << "pixel " << i;
            // Green is red + 10 in the fixtures, so checking it shows that whole pixels were moved
            // and not single samples.
            EXPECT_EQ(static_cast<unsigned char>(d.bytes[i * 3 + 1]), c.reds[i] + 10) << "pixel " << i;
        }
    }
}

TEST(TiffInput, HostileFilesEachFailWithTheirError)
{
    // An error may come from creating the file, reading its meta or opening the image, since
    // decode runs all three. The two oversized LZW entries must be refused for their claimed size:
    // 20000 x 20000 by a limit, 5000 x 5000 because the file could not hold that much data.
    // Messages without the driver's prefix are expected where reading or parsing the file itself
    // fails.
    const std::pair<const char*, const char*> cases[] = {
        { "bad/tiff_lzw_code_past_table.tif", "TIFF input: corrupted LZW data" },
        { "bad/tiff_lzw_new_code_after_clear.tif", "TIFF input: corrupted LZW data" },
        { "bad/tiff_lzw_strip_runs_off_end.tif", "I/O error, can't read data" },
        { "bad/tiff_lzw_bomb_dimensions.tif", "TIFF input: image size 20000 x 20000 is not supported" },
        { "bad/tiff_lzw_claims_5000x5000.tif", "TIFF input: the file is too short for an image of 5000 x 5000" },
        { "bad/tiff_huge_dimensions.tif", "TIFF input: image too large" },
        { "bad/tiff_strip_offset_past_end.tif", "TIFF input: strip data outside the file" },
        { "bad/tiff_strips_missing_rows.tif", "TIFF input: missing strip data" },
        { "bad/tiff_rows_per_strip_zero.tif", "TIFF input: broken RowsPerStrip value" },
        { "bad/tiff_width_zero.tif", "TIFF input: wrong image size" },
        { "bad/tiff_strip_byte_count_short.tif", "TIFF input: strip data too short for the image size" },
        { "bad/tiff_compression_jpeg.tif", "TIFF input: unsupported compression" },
        { "bad/tiff_deflate_code8.tif", "TIFF input: unsupported compression" },
        { "bad/tiff_planar_separate.tif", "TIFF input: unsupported PlanarConfiguration" },
        { "bad/tiff_photometric_palette.tif", "TIFF input: unsupported PhotometricInterpretation" },
        { "bad/tiff_bits_12.tif", "TIFF input: unsupported bit depth" },
        { "bad/tiff_deflate_corrupt.tif", "TIFF input: corrupted deflate data" },
        { "bad/tiff_deflate_predictor3.tif", "TIFF input: unsupported predictor" },
        { "tiff/libtiff_minisblack-2c-8b-alpha.tif", "TIFF input: unsupported PlanarConfiguration" },
        { "bad/ifd_loop_self.tif", "Malformed TIFF file" },
        { "bad/truncated_header.tif", "I/O error, can't read data" },
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        // Searches for the message as a part of the text. The streamed error_of decodes the file a
        // second time, but only when the check has failed.
        EXPECT_NE(error_of(name).find(message), std::string::npos) << error_of(name);
    }
}

TEST(TiffInput, ProbingPicksTheTiffDriverAndRefusesOtherBytes)
{
    // Set up before register_drivers, which fills the global factories that open_auto then
    // searches.
    io_test::_registry_scope registry;
    qel::io::register_drivers();
    std::ifstream in(nvt_test::data_file("tiff/rgb16_lzw_pred2_mm.tif"), std::ios::binary);
    EXPECT_EQ(qel::io::input_factories().open_auto(in)->format_name(), "tiff");

    _input_tiff32_factory factory;
    std::istringstream bmp("BM\x10\0\0\0");
    EXPECT_FALSE(factory.probe(bmp));
    std::istringstream empty("");
    EXPECT_FALSE(factory.probe(empty));
    // The length is given explicitly because the header contains zero bytes and a plain literal
    // would end at the first one. It is the 8-byte big-endian header: MM, the number 42 (the
    // asterisk) and a directory offset of 8.
    std::istringstream mm(std::string("MM\0*\0\0\0\x08", 8));
    EXPECT_TRUE(factory.probe(mm));
    EXPECT_EQ(factory.describe().name(), "tiff");
}

// Opening must leave nothing consumed: the second open_image works on the same file object and
// stream, whose position the first one has moved, and has to deliver the same 7 × 5 × 3 = 105
// bytes.
TEST(TiffInput, FileStaysUsableForSecondOpen)
{
    std::ifstream in(nvt_test::data_file("tiff/rgb8_deflate_pred2.tif"), std::ios::binary);
    _input_tiff32_factory factory;
    auto file = factory.create(in);
    const auto first = file->open_image(qel::dummy_task_controller);
    const auto second = file->open_image(qel::dummy_task_controller);
    const auto& a = dynamic_cast<const qel::image::_bitmap_image_uint8&>(*first);
    const auto& b = dynamic_cast<const qel::image::_bitmap_image_uint8&>(*second);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), 7 * 5 * 3), 0);
}

} // namespace
