// BMP input and output drivers: files from netpbm and ImageMagick, header metadata, the
// hostile table, and round trips through the writer at 24 and 32 bits.

#include "color/colorspace.h"
#include "image/bitmap_image.h"
#include "io/bmp/bmp_input.h"
#include "io/bmp/bmp_output.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "support/test_support.h"

#include "../copy_converter.h"
#include "../io_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

using qel::io::bmp_input::_input_bmp_factory;
using qel::io::bmp_output::_bmp_output_factory;

// Each channel is its own linear ramp in x and y, wrapped to a byte, so a swapped channel, a
// flipped row order or a shifted column gives different samples. At x = 6, y = 4 channel 0 is (222
// + 44) % 256 = 10 and channel 2 is (546 + 116 + 200) % 256 = 94.
unsigned char pattern8(int x, int y, int c)
{
    const int v[3] = { (x * 37 + y * 11) % 256, (x * 13 + y * 71 + 5) % 256, (x * 91 + y * 29 + 200) % 256 };
    return static_cast<unsigned char>(v[c]);
}

// Both members own their objects and are read after the input file and its stream are gone, so
// neither may depend on them.
struct _opened {
    std::unique_ptr<qel::image::_generic_image_meta> meta;
    std::unique_ptr<qel::image::_generic_image> image;
};

// The braced return evaluates left to right: the metadata is taken first, then the pixels are
// decoded. Errors from either step, or from create(), pass straight to the caller, which the tests
// of bad files rely on.
_opened open_bytes(const std::string& bytes)
{
    std::istringstream in(bytes);
    _input_bmp_factory factory;
    auto file = factory.create(in);
    return { file->get_meta(), file->open_image(qel::dummy_task_controller) };
}

_opened open_file(const std::string& name)
{
    return open_bytes(nvt_test::read_file(nvt_test::data_file(name)));
}

// The cast is to a reference, so an image of another type throws std::bad_cast instead of yielding
// null. The result points into the given _opened and must not outlive it.
const qel::image::_bitmap_image_uint8& bitmap_of(const _opened& o)
{
    return dynamic_cast<const qel::image::_bitmap_image_uint8&>(*o.image);
}

// Reads from the "BMP" block, not from the general tags such as "DPI", which the tests fetch with
// meta.get().
int block_int(const qel::image::_generic_image_meta& meta, const char* key)
{
    return qel::image::read_int_tag(meta.external("BMP").get(key));
}

// Three encodings of one 7 × 5 picture must decode to the same samples. The 32-bit file also comes
// out with 3 channels.
TEST(BmpInput, NetpbmAndImageMagickFilesHoldThePicture)
{
    for (const char* name : { "bmp/netpbm_rgb24.bmp", "bmp/im_rgb24.bmp", "bmp/im_rgb32.bmp" }) {
        SCOPED_TRACE(name);
        const _opened o = open_file(name);
        const auto& b = bitmap_of(o);
        ASSERT_EQ(b.get_width(), 7);
        ASSERT_EQ(b.get_height(), 5);
        ASSERT_EQ(b.channels(), 3);
        // The decoded buffer runs from the top row down, with interleaved channels and no row
        // padding. Pixel (2, 1), channel 1, sits at (1 * 7 + 2) * 3 + 1 = 28 and must equal 26 +
        // 71 + 5 = 102.
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                for (int c = 0; c < 3; ++c)
                    EXPECT_EQ(b.data()[(y * 7 + x) * 3 + c], pattern8(x, y, c)) << x << "," << y << "," << c;
        EXPECT_EQ(std::string(b.get_bitmap_meta().get_colorspace().get_name()), "sRGB");
    }
    // The fourth byte per pixel is dropped from the samples, but the metadata still reports the
    // stored depth.
    EXPECT_EQ(block_int(*open_file("bmp/im_rgb32.bmp").meta, "Depth"), 32);
}

TEST(BmpInput, MetaCarriesTheHeaderDpiAndNoiseFloor)
{
    const _opened o = open_file("bmp/im_rgb24_300dpi.bmp");
    EXPECT_EQ(block_int(*o.meta, "Depth"), 24);
    EXPECT_EQ(block_int(*o.meta, "Width"), 7);
    EXPECT_EQ(block_int(*o.meta, "Height"), 5);
    // 54 header bytes plus 5 rows of 24: the 21 bytes of 7 pixels are padded to a multiple of 4.
    EXPECT_EQ(block_int(*o.meta, "File size"), 174);
    EXPECT_EQ(block_int(*o.meta, "Horizontal resolution"), 11811);
    EXPECT_EQ(block_int(*o.meta, "Vertical resolution"), 11811);
    // The header counts pixels per metre, so the value is 11811 × 0.0254 = 299.9994 rather than a
    // round 300.
    EXPECT_NEAR(qel::image::read_float_tag(o.meta->get("DPI")), 299.9994f, 1e-3f);
    EXPECT_NEAR(qel::image::read_float_tag(o.meta->get("NVT::bnoise")), -5.33137f, 1e-5f);
    // No resolution: 72.
    EXPECT_FLOAT_EQ(qel::image::read_float_tag(open_file("bmp/im_rgb24.bmp").meta->get("DPI")), 72.f);
}

// The whole message is compared, so each file has to be stopped by the check it was made for and
// not by a later one.
TEST(BmpInput, HostileFilesEachFailWithTheirError)
{
    const std::pair<const char*, const char*> cases[] = {
        { "bad/bmp_appended_byte.bmp", "Windows BMP input: BMP file reading error" },
        { "bad/bmp_shorter_than_declared.bmp", "Windows BMP input: Illegal BMP filesize (less than file length)" },
        { "bad/bmp_file_size_zero.bmp", "Windows BMP input: Illegal BMP filesize (<1)" },
        { "bad/bmp_data_offset_inside_header.bmp",
            "Windows BMP input: Corrupted BMP file (illegal bitmap data offset)" },
        { "bad/bmp_data_offset_past_end.bmp",
            "Windows BMP input: Corrupted BMP file (bitmap data beyond end of file)" },
        { "bad/bmp_two_planes.bmp", "Windows BMP input: Only single plane BMP images are supported" },
        { "bad/bmp_rle_compressed.bmp", "Windows BMP input: Compressed BMP files are not supported" },
        { "bad/bmp_sizeimage_too_small.bmp", "Windows BMP input: Corrupted BMP file (incorrect sizeimage)" },
        { "bad/bmp_colours_used.bmp", "Windows BMP input: Only TrueColor BMP images are supported" },
        { "bad/bmp_top_down_height.bmp", "Windows BMP input: Corrupted BMP file (illegal image size)" },
        { "bad/bmp_width_zero.bmp", "Windows BMP input: Corrupted BMP file (illegal image size)" },
        { "bad/bmp_huge_width.bmp", "Windows BMP input: Corrupted BMP file (bitmap data beyond end of file)" },
        { "bad/bmp_v5_header.bmp", "Windows BMP input: Unsupported BMP file (wrong BITMAPINFO header type)" },
        { "bad/bmp_palette_8bit.bmp", "Windows BMP input: Unsupported BMP file bit depth" },
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        // ADD_FAILURE does not leave the test, so the remaining files still run when one is
        // accepted. An exception of another type is not caught here and ends the test as a
        // failure.
        try {
            open_file(name);
            ADD_FAILURE() << "no error";
        } catch (const qel::_nvterror_runtime& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
    // A stream that ends inside the header fails with the reader's error.
    EXPECT_THROW(open_bytes(std::string("BM\x20\0\0\0\0\0", 8)), qel::_nvterror_runtime);
    _input_bmp_factory factory;
    std::istringstream tiff("II*\0");
    // For a foreign signature probe() answers false instead of throwing.
    EXPECT_FALSE(factory.probe(tiff));
}

class BmpOutput : public ::testing::Test {
protected:
    // Runs the driver in its required order: create from the image's metadata, apply the options,
    // then write. The result is the complete file as bytes, so tests can look at header fields by
    // offset.
    std::string write(const qel::image::_generic_image& image, qel::_config_params options, bool original = false)
    {
        _bmp_output_factory factory;
        auto file = factory.create(image.get_meta(), original);
        file->apply_options(options);
        std::ostringstream out;
        file->write(image, out, qel::dummy_task_controller);
        return out.str();
    }

    // Being a fixture member, the scope covers the whole test body and therefore each call of
    // write().
    io_test::_converter_scope converter_ { &io_test::copy_rows };
};

TEST_F(BmpOutput, RoundTripsAt24And32Bits)
{
    const _opened source = open_file("bmp/netpbm_rgb24.bmp");
    for (int bits : { 24, 32 }) {
        SCOPED_TRACE(bits);
        qel::_config_params options;
        options.set_int("bits", bits);
        const std::string bytes = write(*source.image, options);
        // Rows are padded to 4 bytes: 7 × 3 = 21 becomes 24, giving 54 + 120 = 174 bytes, while 7
        // × 4 = 28 needs no padding and gives 54 + 140 = 194.
        EXPECT_EQ(bytes.size(), 54u + (bits == 24 ? 24u : 28u) * 5u);
        const _opened back = open_bytes(bytes);
        EXPECT_EQ(std::memcmp(bitmap_of(back).data(), bitmap_of(source).data(), 7 * 5 * 3), 0);
        EXPECT_EQ(block_int(*back.meta, "Depth"), bits);
        // The fourth byte of each pixel in the first stored row must be 255, at offsets 57, 61 and
        // so on up to 81.
        if (bits == 32) {
            for (int x = 0; x < 7; ++x)
                EXPECT_EQ(static_cast<unsigned char>(bytes[54 + 4 * x + 3]), 255);
        }
    }
}

TEST_F(BmpOutput, ResolutionComesFromDpiThenFromTheBmpBlock)
{
    auto image = std::make_unique<qel::image::_bitmap_image_uint8>(
        std::make_unique<qel::image::_bitmap_image_meta>(1, 1, qel::color::_colorspace_sRGB::create(true)));
    image->data()[0] = 1;
    image->data()[1] = 2;
    image->data()[2] = 3;
    // Copies the field out because its offset need not be aligned for an int. Offsets 38 and 42
    // are the horizontal and vertical pixels per metre in the header.
    auto read_i32 = [](const std::string& b, std::size_t at) {
        std::int32_t v;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    };
    std::string bytes = write(*image, {});
    EXPECT_EQ(read_i32(bytes, 38), 0); // neither DPI nor block
    EXPECT_EQ(bytes.size(), 58u); // 1 pixel: 3 bytes and 1 of padding
    // The samples 1, 2, 3 are stored in reverse, blue first. The explicit length keeps the zero
    // padding byte in the expected string.
    EXPECT_EQ(bytes.substr(54), std::string("\x03\x02\x01\x00", 4));
    // The block's value is already in pixels per metre and is written as it stands.
    image->get_meta().external_blocks()["BMP"].set("Horizontal resolution", qel::image::make_int_tag(1234));
    EXPECT_EQ(read_i32(write(*image, {}), 38), 1234);
    image->get_meta().set("DPI", qel::image::make_float_tag(72.f));
    bytes = write(*image, {});
    // DPI wins over the 1234 still held in the block. 72 / 0.0254 = 2834.6 is cut to 2834, not
    // rounded, and fills both directions.
    EXPECT_EQ(read_i32(bytes, 38), 2834);
    EXPECT_EQ(read_i32(bytes, 42), 2834);
}

TEST_F(BmpOutput, OriginalKeepsTheSourceDepthAndIgnoresBits)
{
    const _opened source = open_file("bmp/im_rgb32.bmp");
    qel::_config_params options;
    options.set_int("bits", 24);
    // With the original flag set, the source depth of 32 beats the option of 24. Without the flag
    // the source depth has no say and the default of 24 applies.
    EXPECT_EQ(block_int(*open_bytes(write(*source.image, options, true)).meta, "Depth"), 32);
    EXPECT_EQ(block_int(*open_bytes(write(*source.image, {}, false)).meta, "Depth"), 24);
}

TEST_F(BmpOutput, OptionErrors)
{
    const _opened source = open_file("bmp/im_rgb24.bmp");
    _bmp_output_factory factory;
    auto file = factory.create(*source.meta, false);
    qel::_config_params bad_bits;
    bad_bits.set_int("bits", 16);
    EXPECT_THROW(file->apply_options(bad_bits), qel::_nvterror_bad_argument);
    qel::_config_params text_bits;
    text_bits.set_wstring("bits", L"abc");
    // Text where a number is expected raises no error and leaves the depth at 24, unlike the
    // number 16, which is refused.
    file->apply_options(text_bits);
    EXPECT_EQ(dynamic_cast<qel::io::bmp_output::_bmp_output_file&>(*file).bits(), 24);
    qel::_config_params missing;
    missing.set_wstring("profile", L"/no/such/profile.icc");
    try {
        file->apply_options(missing);
        ADD_FAILURE();
    } catch (const qel::_nvterror_bad_argument& e) {
        EXPECT_STREQ(e.what(), "Can't open ICC profile data file");
    }
    // Widening character by character is enough for a path in plain ASCII.
    const std::string cmyk = nvt_test::data_file("icc/gen-cmyk_v4_xyz.icc").string();
    qel::_config_params four;
    four.set_wstring("profile", std::wstring(cmyk.begin(), cmyk.end()));
    try {
        file->apply_options(four);
        ADD_FAILURE();
    } catch (const qel::_nvterror_bad_argument&) {
        // This handler stands ahead of the runtime one, so a bad_argument fails the test even if
        // its class derives from _nvterror_runtime.
        ADD_FAILURE() << "wrong kind";
    } catch (const qel::_nvterror_runtime& e) {
        EXPECT_STREQ(e.what(), "BMP output profile should have 3 channels but has 4");
        EXPECT_STREQ(e.detail(), "You should specify RGB 3-component ICC profile");
    }
}

TEST_F(BmpOutput, NetpbmReadsOurFile)
{
    const _opened source = open_file("bmp/im_rgb24.bmp");
    nvt_test::temp_dir dir;
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the command below reads it.
    std::ofstream(dir / "out.bmp", std::ios::binary) << write(*source.image, {});
    // bmptopnm turns the file back into the PPM the fixtures were made from.
    const std::string command = "bmptopnm '" + (dir / "out.bmp").string() + "' 2>/dev/null";
    std::string ppm;
    // If the pipe can't be opened or the tool is not installed, ppm stays empty and the size check
    // below fails the test.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            ppm.append(buffer, n);
        pclose(pipe);
    }
    // Must stop the test here: with fewer than 105 bytes the subtraction below would wrap around.
    ASSERT_GE(ppm.size(), 105u) << ppm;
    EXPECT_EQ(ppm.substr(0, 2), "P6");
    // The samples are the last 7 × 5 × 3 = 105 bytes of a P6 file, so its text header need not be
    // parsed.
    EXPECT_EQ(std::memcmp(ppm.data() + ppm.size() - 105, bitmap_of(source).data(), 105), 0);
}

} // namespace
