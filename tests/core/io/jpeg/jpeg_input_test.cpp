// JPEG input driver: pixels against djpeg, the coding-parameter block, ICC chunk
// assembly, EXIF blocks and thumbnail, resolution, orientation and damaged files.

#include "io/jpeg/jpeg_input.h"

#include "../io_test_support.h"
#include "jpeg_test_support.h"

#include "cmss/converter.h"
#include "color/colorspace.h"
#include "color/conv_map.h"
#include "image/internal_image.h"
#include "io/factories.h"
#include "io/front_end.h"
#include "io/tiff_container/tiff_meta.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/meta/meta_xml.h"
#include "runtime/nvterror.h"
#include "support/color_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace jpeg_test;
using qel::io::jpeg_input::_input_jpeg_factory;
using qel::io::jpeg_input::_input_jpeg_file;

// Base of the tests that drive the JPEG driver directly. GoogleTest builds a new fixture object
// for each test, so drivers registered by one test are gone before the next one starts.
class JpegInput : public ::testing::Test {
protected:
    io_test::_registry_scope registry_; // the "qoz" descriptor the working images need
};

// Opens a JPEG held in memory and returns its metadata. Options are applied before get_meta
// because some of them change the answer: "noprofile" turns the ICC colour space into sRGB. The
// stream and the file object end with this function, so the returned metadata, its thumbnail
// reader included, has to work without them.
std::unique_ptr<qel::image::_generic_image_meta> meta_of(
    const std::string& jpeg, const qel::_config_params& options = {})
{
    std::istringstream in(jpeg);
    _input_jpeg_file file(in);
    file.apply_options(options);
    return file.get_meta();
}

std::vector<std::int32_t> ints(const qel::image::_meta_collection& block, const char* key)
{
    return qel::image::read_int_vector_tag(block.get(key));
}

std::string text(const qel::image::_meta_collection& block, const char* key)
{
    return qel::image::read_string_tag(block.get(key));
}

// FF D8 FF is enough for a yes although nothing decodable follows. FF D8 alone and an empty stream
// must give a plain false, so a stream that ends inside the signature is a refusal and not an
// error.
TEST_F(JpegInput, ProbeLooksAtTheSignatureOnly)
{
    const _input_jpeg_factory factory;
    const struct {
        std::string bytes;
        bool expected;
    } cases[] = {
        { fixture("jpeg/rgb_q90.jpg"), true },
        { std::string("\xFF\xD8\xFF", 3), true },
        { std::string("\xFF\xD8", 2), false },
        { "II*\0\x08\0\0\0", false },
        { "", false },
    };
    for (const auto& c : cases) {
        std::istringstream in(c.bytes);
        EXPECT_EQ(factory.probe(in), c.expected) << c.bytes.size();
    }
    // The alias check compares whole sets, so adding a second alias to the driver fails here until
    // the test is updated.
    const qel::_config_node node = factory.describe();
    EXPECT_EQ(node.name(), "jpeg");
    EXPECT_EQ(node.aliases(), qel::_config_node::alias_set { "jpg" });
    EXPECT_EQ(node.parameters().count("noprofile"), 1u);
}

// create is called without a probe first, so the refusal has to come from reading the stream
// itself. The message quotes the first two bytes: 0x49 0x49 is the "II" at the start.
TEST_F(JpegInput, ForeignStreamIsRefusedWithLibjpegsMessage)
{
    // The explicit length of 12 keeps the zero bytes; built from the bare literal, the string
    // would end at the first one.
    std::istringstream in(std::string("II*\0\x08\0\0\0\0\0\0\0", 12));
    try {
        _input_jpeg_factory().create(in);
        FAIL() << "created";
    } catch (const qel::_nvterror_runtime& error) {
        EXPECT_STREQ(error.what(), "Not a JPEG file: starts with 0x49 0x49");
    }
}

// register_drivers fills the pool that registry_ created, so it has to run inside the fixture's
// lifetime. Opening by the alias "jpg" must still report the main name "jpeg", for input and
// output alike. The second lookup gets its own stream because the first has already been read
// from.
TEST_F(JpegInput, PoolsFindTheDriversByProbingAndName)
{
    qel::io::register_drivers();
    std::istringstream in(fixture("jpeg/rgb_q90.jpg"));
    EXPECT_EQ(qel::io::input_factories().open_auto(in)->format_name(), "jpeg");
    std::istringstream again(fixture("jpeg/rgb_q90.jpg"));
    EXPECT_EQ(qel::io::input_factories().open_named("jpg", again)->format_name(), "jpeg");
    EXPECT_EQ(
        qel::io::output_factories().create("jpg", qel::image::_internal_image_meta(1, 1, -30.f), false)->format_name(),
        "jpeg");
}

// Same DCT and upsampling as the reference decoder: the pixels agree byte for byte. A
// grey file without profile opens as RGB with three equal channels.
TEST_F(JpegInput, PixelsEqualTheReferenceDecoder)
{
    // The reference pixels come from running djpeg, so without the tool there is nothing to
    // compare with and the test is skipped rather than failed.
    if (!have_tool("djpeg"))
        GTEST_SKIP() << "djpeg (libjpeg-turbo-progs) not installed";
    for (const char* name : { "jpeg/rgb_q90.jpg", "jpeg/rgb_progressive.jpg", "jpeg/rgb_restart.jpg", "jpeg/grey.jpg",
             "jpeg/exif_thumb.jpg", "jpeg/icc_adobe.jpg", "jpeg/thumb.jpg" }) {
        SCOPED_TRACE(name);
        const std::string jpeg = fixture(name);
        const _pixels ours = decode(jpeg);
        const _pixels reference = djpeg(jpeg);
        ASSERT_EQ(ours.width, reference.width);
        ASSERT_EQ(ours.height, reference.height);
        ASSERT_EQ(ours.channels, 3);
        if (reference.channels == 3) {
            EXPECT_TRUE(ours == reference);
        } else {
            // One reference sample stands for three of ours: reference sample 5 is compared with
            // our samples 15, 16 and 17. The size and channel checks above keep the index i * 3 +
            // c inside our buffer.
            for (std::size_t i = 0; i < reference.samples.size(); ++i)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(ours.samples[i * 3 + c], reference.samples[i]) << i;
        }
    }
}

TEST_F(JpegInput, CodingParameterBlock)
{
    const auto meta = meta_of(fixture("jpeg/rgb_q90.jpg"));
    const auto& block = meta->external("JPEG");
    EXPECT_EQ(qel::image::read_int_tag(block.get("Width")), 24);
    EXPECT_EQ(qel::image::read_int_tag(block.get("Height")), 16);
    EXPECT_EQ(qel::image::read_int_tag(block.get("Components")), 3);
    EXPECT_EQ(text(block, "JPEG Colorspace"), "YCbCr");
    EXPECT_EQ(text(block, "Mode"), "sequential");
    EXPECT_EQ(text(block, "Coding"), "Huffman");
    EXPECT_EQ(ints(block, "Component ID"), (std::vector<std::int32_t> { 1, 2, 3 }));
    // Luminance is sampled twice as densely as chrominance in both directions, which is 4:2:0. The
    // list order follows the component IDs 1, 2, 3.
    EXPECT_EQ(ints(block, "H Sampling"), (std::vector<std::int32_t> { 2, 1, 1 }));
    EXPECT_EQ(ints(block, "V Sampling"), (std::vector<std::int32_t> { 2, 1, 1 }));
    // Luminance uses table 0 and both chrominance components share table 1, which is why "QTables"
    // below holds two tables and not three.
    EXPECT_EQ(ints(block, "Qtable index"), (std::vector<std::int32_t> { 0, 1, 1 }));
    EXPECT_EQ(ints(block, "Info version"), (std::vector<std::int32_t> { 0, 0 }));
    // "QTables" is one flat list: the number of tables, the entries per table, then the tables one
    // after another. Two tables of 64 make 2 + 128 = 130 numbers. The size is asserted first
    // because the checks below index up to 129.
    const std::vector<std::int32_t> tables = ints(block, "QTables");
    ASSERT_EQ(tables.size(), 2u + 2 * 64);
    EXPECT_EQ(tables[0], 2);
    EXPECT_EQ(tables[1], 64);
    // Quality 90 scales the standard tables by 20 %: luminance 16 → 3, 11 → 2 (natural
    // order: row 0 is 16 11 10 16 24 40 51 61); chrominance 17 → 3, and 99 → 20.
    EXPECT_EQ(tables[2], 3);
    EXPECT_EQ(tables[3], 2);
    // Index 66 is the first entry of the second table and 129 its last. libjpeg scales with
    // rounding: (17 × 20 + 50) / 100 = 3 and (99 × 20 + 50) / 100 = 20 in integer division.
    EXPECT_EQ(tables[2 + 64], 3);
    EXPECT_EQ(tables[2 + 64 + 63], 20);

    EXPECT_EQ(text(meta_of(fixture("jpeg/rgb_progressive.jpg"))->external("JPEG"), "Mode"), "progressive");
    const auto grey = meta_of(fixture("jpeg/grey.jpg"));
    EXPECT_EQ(text(grey->external("JPEG"), "JPEG Colorspace"), "grayscale");
    // The first number is the table count, so a grey file with its single component lists one
    // table.
    EXPECT_EQ(ints(grey->external("JPEG"), "QTables")[0], 1);
    EXPECT_STREQ(grey->get_colorspace().get_name(), "sRGB");
}

// An embedded profile must come back byte for byte, and "noprofile" must make the same file open
// as sRGB. A CMYK file with a profile keeps its four channels; the CMYK file without one is among
// the failing cases of DamagedFilesFailWithOneError.
TEST_F(JpegInput, EmbeddedProfileMakesTheColourSpace)
{
    const std::string profile = fixture("icc/colord-AdobeRGB1998.icc");
    const auto meta = meta_of(fixture("jpeg/icc_adobe.jpg"));
    // The cast yields null for a colour space that is not built from a profile, so it tests the
    // kind of space as well as giving access to the profile. The pointer refers into meta and is
    // good only while meta lives.
    const auto* icc = dynamic_cast<const qel::color::_colorspace_ICC*>(&meta->get_colorspace());
    ASSERT_NE(icc, nullptr);
    EXPECT_EQ(icc->get_profile(), profile);

    qel::_config_params noprofile;
    noprofile.set_bool("noprofile", true);
    const auto plain = meta_of(fixture("jpeg/icc_adobe.jpg"), noprofile);
    EXPECT_STREQ(plain->get_colorspace().get_name(), "sRGB");
    EXPECT_EQ(decode(fixture("jpeg/icc_adobe.jpg"), noprofile).channels, 3);

    const auto cmyk = meta_of(fixture("jpeg/cmyk_profile.jpg"));
    EXPECT_EQ(cmyk->get_colorspace().get_type(), qel::color::cs_type_CMYK);
    EXPECT_EQ(decode(fixture("jpeg/cmyk_profile.jpg")).channels, 4);
}

// Chunks of a profile split by hand: complete sets in order (repeats and chunks of
// another count skipped) give the profile byte for byte; a gap or a wrong order drops it.
TEST_F(JpegInput, ProfileChunksAreAssembledInSequenceOnly)
{
    const std::string profile = fixture("icc/colord-sRGB.icc");
    // The division rounds down and the last part takes the rest, so the parts add up to the
    // profile whatever its size: 100 bytes would split into 33, 33 and 34. The empty part[0] lets
    // the index equal the chunk number, which starts at 1.
    const std::size_t third = profile.size() / 3;
    const std::string part[4]
        = { "", profile.substr(0, third), profile.substr(third, third), profile.substr(2 * third) };
    const std::string base = fixture("jpeg/rgb_q90.jpg");
    const struct {
        const char* what;
        std::vector<_segment> chunks;
        bool kept;
    } cases[] = {
        { "1 2 3", { icc_chunk(1, 3, part[1]), icc_chunk(2, 3, part[2]), icc_chunk(3, 3, part[3]) }, true },
        { "1 1 2 3",
            { icc_chunk(1, 3, part[1]), icc_chunk(1, 3, part[1]), icc_chunk(2, 3, part[2]), icc_chunk(3, 3, part[3]) },
            true },
        { "1, 2 of 4, 2 3",
            { icc_chunk(1, 3, part[1]), icc_chunk(2, 4, "junk"), icc_chunk(2, 3, part[2]), icc_chunk(3, 3, part[3]) },
            true },
        { "0 chunks, 1 2 3",
            { icc_chunk(1, 0, "junk"), icc_chunk(1, 3, part[1]), icc_chunk(2, 3, part[2]), icc_chunk(3, 3, part[3]) },
            true },
        { "1 3", { icc_chunk(1, 3, part[1]), icc_chunk(3, 3, part[3]) }, false },
        { "1 2", { icc_chunk(1, 3, part[1]), icc_chunk(2, 3, part[2]) }, false },
        { "2 1 3", { icc_chunk(2, 3, part[2]), icc_chunk(1, 3, part[1]), icc_chunk(3, 3, part[3]) }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The count-0 and "2 of 4" chunks carry junk, so a reader that took either into the
        // profile would fail the byte comparison below. The count-0 chunk also comes first, so it
        // must not fix the count that the later chunks are held to.
        const auto meta = meta_of(with_segments(base, c.chunks));
        const auto* icc = dynamic_cast<const qel::color::_colorspace_ICC*>(&meta->get_colorspace());
        if (c.kept) {
            ASSERT_NE(icc, nullptr);
            EXPECT_EQ(icc->get_profile(), profile);
        } else {
            // An incomplete set is not an error: the file still opens and falls back to sRGB as if
            // it carried no profile.
            EXPECT_EQ(icc, nullptr);
            EXPECT_STREQ(meta->get_colorspace().get_name(), "sRGB");
        }
    }
}

// Covers three kinds of file: EXIF with a thumbnail, EXIF without one, and no EXIF at all. In the
// last, the EXIF and TIFF blocks must be absent rather than present and empty, while the JPEG
// block is still there.
TEST_F(JpegInput, ExifBlocksAndThumbnail)
{
    const auto meta = meta_of(fixture("jpeg/exif_thumb.jpg"));
    EXPECT_EQ(meta->external("EXIF").count("ExposureTime"), 1u);
    EXPECT_EQ(text(meta->external("EXIF"), "Model"), "JP-1");
    EXPECT_EQ(text(meta->external("TIFF"), "Make"), "Zentor Test");
    EXPECT_EQ(text(meta->external("TIFF"), "Orientation"), "Normal");

    // The thumbnail at its own size, decoded exactly as the reference decodes it alone.
    const auto preview
        = qel::image::_meta_tag_read_object<qel::image::_bitmap_image_uint8>(meta->get("Thumbnail")).read();
    EXPECT_EQ(preview->get_width(), 12);
    EXPECT_EQ(preview->get_height(), 8);
    // thumb.jpg is also in the list of PixelsEqualTheReferenceDecoder, so matching our own decode
    // of it ties the embedded thumbnail to djpeg's result as well.
    EXPECT_TRUE(pixels_of(*preview) == decode(fixture("jpeg/thumb.jpg")));

    const auto bare = meta_of(fixture("jpeg/exif_nothumb.jpg"));
    EXPECT_EQ(bare->external_blocks().count("EXIF"), 1u);
    EXPECT_EQ(bare->external_blocks().count("TIFF"), 1u);
    EXPECT_EQ(bare->count("Thumbnail"), 0u);

    const auto none = meta_of(fixture("jpeg/rgb_q90.jpg"));
    EXPECT_EQ(none->external_blocks().count("EXIF"), 0u);
    EXPECT_EQ(none->external_blocks().count("TIFF"), 0u);
    EXPECT_EQ(none->external_blocks().count("JPEG"), 1u);
}

// A thumbnail is decoded without its own metadata, so an embedded JPEG never leads to
// another nested decoder.
TEST_F(JpegInput, MetadataIsNotReadWhenAskedNotTo)
{
    std::istringstream in(fixture("jpeg/exif_thumb.jpg"));
    // The false argument turns metadata reading off; meta_of leaves it out and so gets the EXIF
    // blocks and the thumbnail.
    _input_jpeg_file file(in, false);
    const auto meta = file.get_meta();
    EXPECT_EQ(meta->external_blocks().count("EXIF"), 0u);
    EXPECT_EQ(meta->count("Thumbnail"), 0u);
    // The expected width is 24, that of the main picture; 12 would mean the embedded thumbnail had
    // been decoded instead.
    EXPECT_EQ(qel::io::jpeg_input::decode_jpeg_data(fixture("jpeg/exif_thumb.jpg"))->get_width(), 24);
}

// JFIF unit 0 gives only an aspect ratio, so 72 dpi is assumed; 100 dots per centimetre become 100
// × 2.54 = 254 dpi. The noise floor is the same for the three files. With six digits it is stored
// as -4.23275, which is 2.8e-6 from the exact value and inside the 5e-6 tolerance.
TEST_F(JpegInput, ResolutionAndNoiseFloor)
{
    const struct {
        const char* name;
        float dpi;
    } cases[] = {
        { "jpeg/rgb_q90.jpg", 72.f }, // JFIF unit 0
        { "jpeg/jfif_dpcm.jpg", 254.f }, // 100 dots per centimetre
        { "jpeg/exif_thumb.jpg", 300.f }, // EXIF 300 per inch beats JFIF 72
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto meta = meta_of(fixture(c.name));
        EXPECT_FLOAT_EQ(qel::image::read_float_tag(meta->get("DPI")), c.dpi);
        // ln(2^4 / (2^8 × 12.92 / 3)) = -4.2327528, kept by the tag with six digits.
        EXPECT_NEAR(qel::image::read_float_tag(meta->get("NVT::bnoise")), -4.2327528f, 5e-6f);
    }
}

// The value 1 to 8 written into the Orientation entry of exif_thumb.jpg (big-endian:
// id 0112, type 3, count 1, value).
std::string with_orientation(int value)
{
    std::string jpeg = fixture("jpeg/exif_thumb.jpg");
    // The nine bytes cover the entry up to the high byte of its 16-bit value, so the low byte, the
    // one to change, sits at offset 9. The explicit length is needed because the pattern contains
    // zero bytes.
    const std::string entry("\x01\x12\x00\x03\x00\x00\x00\x01\x00", 9);
    const std::size_t at = jpeg.find(entry);
    if (at == std::string::npos)
        throw std::runtime_error("no Orientation entry");
    // One byte is replaced in place, so the file size, the segment lengths and the EXIF offsets
    // stay valid.
    jpeg[at + 9] = static_cast<char>(value);
    return jpeg;
}

// Compares each orientation with djpeg's picture of the untouched file. djpeg ignores the EXIF
// orientation, so its output is the stored picture, and the table below says which stored pixel
// must appear at each shown position.
TEST_F(JpegInput, OrientationTurnsThePixels)
{
    if (!have_tool("djpeg"))
        GTEST_SKIP() << "djpeg (libjpeg-turbo-progs) not installed";
    const _pixels stored = djpeg(fixture("jpeg/exif_thumb.jpg"));
    const int W = stored.width;
    const int H = stored.height;
    // Where shown pixel (x, y) comes from in the stored picture.
    using source_of = std::pair<int, int> (*)(int x, int y, int W, int H);
    // Indexed directly by the orientation value; slot 0 is a null filler because the values start
    // at 1.
    const source_of sources[9] = {
        nullptr,
        [](int x, int y, int, int) {
            return std::pair { x, y };
        },
        [](int x, int y, int W, int) {
            return std::pair { W - 1 - x, y };
        },
        [](int x, int y, int W, int H) {
            return std::pair { W - 1 - x, H - 1 - y };
        },
        [](int x, int y, int, int H) {
            return std::pair { x, H - 1 - y };
        },
        [](int x, int y, int, int) {
            return std::pair { y, x };
        }, // transpose
        [](int x, int y, int, int H) {
            // Orientation 6 on a 24 × 16 picture: shown (0, 0) comes from stored (0, 15), the
            // bottom left corner, and shown (15, 0) from stored (0, 0). The stored left column
            // therefore becomes the top row.
            return std::pair { y, H - 1 - x };
        }, // clockwise
        [](int x, int y, int W, int H) {
            return std::pair { W - 1 - y, H - 1 - x };
        }, // transverse
        [](int x, int y, int W, int) {
            return std::pair { W - 1 - y, x };
        }, // counter-clockwise
    };
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const std::string jpeg = with_orientation(orientation);
        std::istringstream in(jpeg);
        _input_jpeg_file file(in);
        const auto meta = file.get_meta();
        // The file's metadata keeps the stored size even when the picture will be turned; only the
        // decoded image and its own metadata, checked below, carry the swapped size.
        EXPECT_EQ(meta->get_width(), W); // the stored size
        const auto image = file.open_image(qel::dummy_task_controller);
        const _pixels shown = pixels_of(dynamic_cast<const qel::image::_bitmap_image_uint8&>(*image));
        // Orientations 5 to 8 exchange rows and columns, so a 24 × 16 picture is shown as 16 × 24.
        // Orientations 1 to 4 only mirror or rotate by 180° and keep the size.
        const bool turned = orientation >= 5;
        ASSERT_EQ(shown.width, turned ? H : W);
        ASSERT_EQ(shown.height, turned ? W : H);
        EXPECT_EQ(image->get_meta().get_width(), shown.width);
        for (int y = 0; y < shown.height; ++y)
            for (int x = 0; x < shown.width; ++x) {
                const auto [sx, sy] = sources[orientation](x, y, W, H);
                // Three bytes are one RGB pixel. The shown size was asserted above, so the loops
                // stay inside the shown picture and the table maps them inside the stored one.
                ASSERT_EQ(0, std::memcmp(shown.at(x, y), stored.at(sx, sy), 3)) << x << "," << y;
            }
    }
}

// Each damaged file fails with one clear error, at the step that meets the damage.
TEST_F(JpegInput, DamagedFilesFailWithOneError)
{
    // The steps in the order the loop takes them: construct the file, read its metadata, decode
    // its pixels.
    enum _stage { create, meta, pixels };
    const struct {
        const char* name;
        _stage stage;
        const char* message;
    } cases[] = {
        { "bad/jpeg_truncated_header.jpg", create, "Premature end of input file" },
        { "bad/jpeg_missing_qtable.jpg", create, "Corrupted JPEG: missing quantization table N2" },
        { "bad/jpeg_progressive_truncated.jpg", meta, "Premature end of input file" },
        { "bad/jpeg_truncated_data.jpg", pixels, "Premature end of input file" },
        { "bad/jpeg_corrupt_data.jpg", pixels, "Corrupt JPEG data: premature end of data segment" },
        { "jpeg/cmyk_noprofile.jpg", meta, "Unsupported color conversion request" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(fixture(c.name));
        try {
            _input_jpeg_file file(in);
            // Reached only when the constructor succeeded, so a case that had to fail there is
            // reported. The check after get_meta works the same way. A failed ASSERT or FAIL
            // returns from the whole test, so later cases do not run after it.
            ASSERT_NE(c.stage, create);
            file.get_meta();
            ASSERT_NE(c.stage, meta);
            file.open_image(qel::dummy_task_controller);
            FAIL() << "decoded";
        } catch (const qel::_nvterror_runtime& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    // A stream that holds no byte at all is empty, not cut short.
    std::istringstream nothing("");
    try {
        _input_jpeg_file file(nothing);
        FAIL() << "opened";
    } catch (const qel::_nvterror_runtime& error) {
        EXPECT_STREQ(error.what(), "Empty input file");
    }
}

// The cancellation is thrown inside the progress report that open_image makes and must come out
// with its type intact, not turned into a decoding error. The second half shows that a file can be
// decoded once: another open_image on the same object is a logic error.
TEST_F(JpegInput, CancellationAndSecondOpen)
{
    struct _cancel_at_half : qel::_task_controller {
        void set_progress(float x) override
        {
            if (x >= 0.5f)
                qel::throw_cancelled();
        }
    } cancel;
    {
        std::istringstream in(fixture("jpeg/rgb_q90.jpg"));
        _input_jpeg_file file(in);
        EXPECT_THROW(file.open_image(cancel), qel::_nvterror_cancelled);
    }
    // A new stream and file keep the second-open check independent of the decode cancelled above.
    std::istringstream in(fixture("jpeg/rgb_q90.jpg"));
    _input_jpeg_file file(in);
    file.open_image(qel::dummy_task_controller);
    EXPECT_THROW(file.open_image(qel::dummy_task_controller), qel::_nvterror_logic);
}

// Loading through the front end makes the working image's planes while the JPEG decodes; the
// result must be what decoding, then making the working image and converting, gives: planes and
// the whole meta. A turned picture (orientation 6 swaps width and height) and a damaged file too.
class JpegLoading : public ::testing::Test {
protected:
    // Members are initialised before the constructor body runs, so the pool of registry_ already
    // exists when the drivers are registered.
    JpegLoading() { qel::io::register_drivers(); }

    io_test::_registry_scope registry_;
    // Replaces the process-wide converter with plain_converter. Declared after registry_, it is
    // destroyed first, so the previous converter is back before the driver pool is freed.
    io_test::_converter_scope converter_ { plain_converter };
};

// Turns the metadata into text, so one string comparison covers all that write_meta_xml writes and
// a mismatch prints both versions.
std::string meta_xml(const qel::image::_generic_image_meta& meta)
{
    std::ostringstream out;
    qel::image::write_meta_xml(meta, out);
    return out.str();
}

TEST_F(JpegLoading, WorkingImageEqualsDecodeThenConvert)
{
    const std::vector<std::pair<const char*, std::string>> cases = {
        { "rgb_q90", fixture("jpeg/rgb_q90.jpg") },
        { "grey", fixture("jpeg/grey.jpg") },
        { "Adobe RGB profile", fixture("jpeg/icc_adobe.jpg") },
        { "EXIF, orientation 1", with_orientation(1) },
        { "EXIF, orientation 6", with_orientation(6) },
    };
    for (const auto& [name, jpeg] : cases) {
        SCOPED_TRACE(name);
        std::istringstream in(jpeg);
        const auto loaded = qel::io::load_internal_image(qel::dummy_task_controller, { { "format", L"jpeg" } }, in);

        // Loading has consumed the first stream, so the step-by-step decode reads the same bytes
        // from a new one.
        std::istringstream again(jpeg);
        _input_jpeg_file file(again);
        const auto decoded = file.open_image(qel::dummy_task_controller);
        const auto expected = qel::image::create_internal_image(*decoded);
        plain_converter(*decoded, *expected, qel::dummy_task_controller, {});

        ASSERT_EQ(loaded->get_width(), expected->get_width());
        ASSERT_EQ(loaded->get_height(), expected->get_height());
        // Bytes in one plane, taken from the expected image and used for both sides; the size
        // checks above keep memcmp from reading past a smaller loaded image. Comparing bytes is
        // stricter than comparing floats: 0.0 and -0.0 would count as different.
        const std::size_t bytes = static_cast<std::size_t>(expected->chnb().size()) * sizeof(float);
        EXPECT_EQ(std::memcmp(loaded->chnb().data(), expected->chnb().data(), bytes), 0);
        EXPECT_EQ(std::memcmp(loaded->chne().data(), expected->chne().data(), bytes), 0);
        EXPECT_EQ(std::memcmp(loaded->chnf().data(), expected->chnf().data(), bytes), 0);
        EXPECT_EQ(meta_xml(loaded->get_meta()), meta_xml(expected->get_meta()));
    }

    // The decoder's own message must reach the caller unchanged, even though the planes are being
    // made while the decoder runs.
    std::istringstream damaged(fixture("bad/jpeg_truncated_data.jpg"));
    try {
        qel::io::load_internal_image(qel::dummy_task_controller, { { "format", L"jpeg" } }, damaged);
        FAIL() << "loaded";
    } catch (const qel::_nvterror_runtime& error) {
        EXPECT_STREQ(error.what(), "Premature end of input file");
    }
}

// With the real colour converter, a JPEG whose rows need no turning is converted band by
// band while it decodes. The working image must be bit for bit that of decoding the whole
// bitmap and converting it; failures on either side must end the load with no image.
class JpegBandedLoading : public nvt_test::color_model_suite {
protected:
    JpegBandedLoading() { qel::io::register_drivers(); }

    io_test::_registry_scope registry_;
};

// A width × height photograph-like RGB JPEG (smooth gradients with noise), or grey.
std::string synthetic_jpeg(int width, int height, bool grey = false)
{
    const int components = grey ? 1 : 3;
    std::vector<unsigned char> row(static_cast<std::size_t>(components) * width);
    jpeg_compress_struct cinfo {};
    jpeg_error_mgr jerr {};
    // The error handler must be set before jpeg_create_compress, which already reports through it.
    // The standard handler ends the process on a fatal error, so no error path is needed here.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer and size 0, libjpeg allocates the output with malloc and
    // enlarges it as needed. The caller owns the result and frees it below.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so that field is set first; the quality comes
    // afterwards because the defaults would overwrite its tables.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // A fixed seed makes the noise, and so the picture, the same in each run. The unsigned
    // multiplication below wraps around, which is well defined.
    unsigned state = 7;
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int i = 0; i < components * width; ++i) {
            state = state * 1664525u + 1013904223u;
            // i counts samples, not pixels, so in an RGB row i % 3 gives each channel its own
            // phase.
            const double wave = std::sin(i * 0.01 + y * 0.02) * std::cos(y * 0.005 + i % 3);
            // The top four bits of state give 0 to 15, so the noise runs from -8 to 7. With the
            // wave at its extremes the sum spans 128 - 120 - 8 = 0 to 128 + 120 + 7 = 255; the
            // clamp guards the conversion to a byte.
            row[static_cast<std::size_t>(i)] = static_cast<unsigned char>(
                std::clamp(128 + 120 * wave + static_cast<int>(state >> 28) - 8, 0.0, 255.0));
        }
        JSAMPROW rows[1] = { row.data() };
        // Advances next_scanline, which ends the loop and supplies the next y.
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // Writes out the remaining data and sets the final buffer and size, so it has to come before
    // the copy into bytes; the buffer may be freed only after that copy.
    jpeg_finish_compress(&cinfo);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return bytes;
}

// Loads through the front end with the driver named and the caller's progress controller, and lets
// exceptions pass so that the tests can check their type.
std::unique_ptr<qel::image::_internal_image> load(const std::string& jpeg, qel::_task_controller& progress)
{
    std::istringstream in(jpeg);
    return qel::io::load_internal_image(progress, { { "format", L"jpeg" } }, in);
}

TEST_F(JpegBandedLoading, WorkingImageEqualsDecodeThenConvert)
{
    // Band edges: fewer rows than a band, several bands with a short last one; a grey
    // picture, a profile and turned rows (decoded whole, then converted).
    const std::vector<std::pair<const char*, std::string>> cases = {
        { "rgb_q90", fixture("jpeg/rgb_q90.jpg") },
        { "Adobe RGB profile", fixture("jpeg/icc_adobe.jpg") },
        { "EXIF, orientation 1", with_orientation(1) },
        { "EXIF, orientation 6", with_orientation(6) },
        { "1600 rows", synthetic_jpeg(40, 1600) },
        { "601 rows", synthetic_jpeg(531, 601) },
        { "grey, 333 rows", synthetic_jpeg(77, 333, true) },
        { "40 rows", synthetic_jpeg(90, 40) },
        { "600 x 500", synthetic_jpeg(600, 500) },
    };
    for (const auto& [name, jpeg] : cases) {
        SCOPED_TRACE(name);
        const auto loaded = load(jpeg, qel::dummy_task_controller);

        std::istringstream again(jpeg);
        _input_jpeg_file file(again);
        const auto decoded = file.open_image(qel::dummy_task_controller);
        const auto expected = qel::image::create_internal_image(*decoded);
        // Converts the finished bitmap in a single call, which gives a result free of band edges
        // to hold the banded load against.
        qel::cmss::convert(*decoded, *expected, qel::dummy_task_controller, {});

        ASSERT_EQ(loaded->get_width(), expected->get_width());
        ASSERT_EQ(loaded->get_height(), expected->get_height());
        const std::size_t bytes = static_cast<std::size_t>(expected->chnb().size()) * sizeof(float);
        EXPECT_EQ(std::memcmp(loaded->chnb().data(), expected->chnb().data(), bytes), 0);
        EXPECT_EQ(std::memcmp(loaded->chne().data(), expected->chne().data(), bytes), 0);
        EXPECT_EQ(std::memcmp(loaded->chnf().data(), expected->chnf().data(), bytes), 0);
        EXPECT_EQ(meta_xml(loaded->get_meta()), meta_xml(expected->get_meta()));
    }
}

// Errors that appear after part of the picture has been converted must still end the load with an
// exception, not with a half-filled image.
TEST_F(JpegBandedLoading, DamageMidwayFailsTheWholeLoad)
{
    const std::string whole = synthetic_jpeg(100, 2400);
    // Cut late in the scan data: several bands are converted before the end shows.
    const std::string cut = whole.substr(0, whole.size() * 3 / 4);
    try {
        load(cut, qel::dummy_task_controller);
        FAIL() << "loaded";
    } catch (const qel::_nvterror_runtime& error) {
        EXPECT_STREQ(error.what(), "Premature end of input file");
    }
    // Corrupt entropy data is as fatal (libjpeg's warning ends the read).
    std::string corrupt = whole;
    // Overwrites 64 bytes and keeps the length, so the failure comes from bad data and not from a
    // short file: in a file of 40000 bytes, offsets 30000 to 30063 change.
    for (std::size_t i = corrupt.size() * 3 / 4; i < corrupt.size() * 3 / 4 + 64; ++i)
        corrupt[i] = static_cast<char>(0xFF);
    // Only the error type is checked here, unlike the cut file above, whose exact message is
    // known.
    EXPECT_THROW(load(corrupt, qel::dummy_task_controller), qel::_nvterror_runtime);
}

TEST_F(JpegBandedLoading, ProgressRisesToOneAndCancellationStopsTheLoad)
{
    const std::string jpeg = synthetic_jpeg(100, 1800);
    struct _recorder : qel::_task_controller {
        void set_progress(float x) override
        {
            // Decoding and converting can both report progress, so the list is guarded by a lock.
            // The test reads it without the lock after load returns, which relies on no report
            // arriving later.
            const std::lock_guard lock(mutex);
            values.push_back(x);
        }
        std::mutex mutex;
        std::vector<float> values;
    } recorder;
    load(jpeg, recorder);
    ASSERT_FALSE(recorder.values.empty());
    // Equal neighbours pass is_sorted, so progress may repeat a value but must not fall. The
    // emptiness check above has to come first because back() needs an element.
    EXPECT_TRUE(std::is_sorted(recorder.values.begin(), recorder.values.end()));
    EXPECT_FLOAT_EQ(recorder.values.back(), 1.f);

    // Cancelled from whichever side reports the step past the limit: decoding or converting.
    for (const float limit : { 0.05f, 0.5f, 0.95f }) {
        SCOPED_TRACE(limit);
        struct _cancel_at : qel::_task_controller {
            explicit _cancel_at(float at)
                : at(at)
            {
            }
            void set_progress(float x) override
            {
                // The first report at or above the limit throws, so the load need not hit the
                // limit exactly. The three limits place the cancellation near the start, in the
                // middle and near the end.
                if (x >= at)
                    qel::throw_cancelled();
            }
            float at;
        } cancel(limit);
        // Whichever side was reporting, the caller must see the cancellation type itself and not a
        // general runtime error.
        EXPECT_THROW(load(jpeg, cancel), qel::_nvterror_cancelled);
    }
}

} // namespace
