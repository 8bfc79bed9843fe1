// Nikon Coolscan input driver. No real scan is available, so the tests build Coolscan-style
// files with the library's own TIFF writer: an 8-bit RGB preview in IFD0, the 16-bit scan
// in a SubIFD and a Nikon maker note (header "Nikon\0\2\0\0\0", then a TIFF whose tag
// 0x0E10 leads to the scanner IFD) in the EXIF IFD.

#include "image/bitmap_image.h"
#include "io/byteorder.h"
#include "io/coolscan/coolscan_input.h"
#include "io/factories.h"
#include "io/tiff_container/tiff_container.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "support/test_support.h"

#include "../io_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

using namespace qel::io::tiff;
using qel::io::coolscan_input::_input_coolscan_factory;

// The defaults describe a file the driver accepts and decodes. A test changes one or two fields to
// get a variant, and make_coolscan() turns the result into bytes.
struct _options {
    bool big_endian = false;
    // The explicit length 10 keeps the embedded zero bytes; without it the string would end after
    // "Nikon".
    std::string header = std::string("Nikon\0\2\0\0\0", 10);
    // How many of the three prepared gains stay in tag 0x51; 2 drops the last one, which the
    // driver must refuse.
    int color_gains = 3;
    // Stored in tag 296, where TIFF defines 1 as no absolute unit, 2 as inch and 3 as centimetre.
    std::uint32_t unit = 2;
    _rational resolution { 300, 1 };
    // Reaches only tag 258 of the scan IFD. The pixel bytes stay 16 bits per sample whatever is
    // listed here, so a test can make the tag disagree with the data.
    std::vector<std::uint32_t> scan_bits { 16, 16, 16 };
    std::uint32_t scan_rows_per_strip = 0; ///< 0: the whole scan in one strip
};

constexpr int k_w = 4;
constexpr int k_h = 3;

// The two bytes of a sample usually differ, so a wrong byte order shows: sample 1 is 2318 (0x090E)
// and would read as 0x0E09. From i = 29 the sum no longer fits 16 bits, and the cast wraps 67026
// to 1490; writer and check share this function, so they agree on the wrapped value.
std::uint16_t scan_sample(int i)
{
    return static_cast<std::uint16_t>(i * 2311 + 7);
}

// Ownership moves to the IFD, and the returned reference points at the tag inside it.
// add_sub_ifd() needs that reference to tie a chain of IFDs to its pointer tag.
_tag_uint& add_uint(_ifd& ifd, std::uint32_t id, std::uint32_t type, std::vector<std::uint32_t> values)
{
    auto tag = std::make_unique<_tag_uint>(id, type);
    tag->get_unsigned() = std::move(values);
    return static_cast<_tag_uint&>(ifd.add_tag(std::move(tag)));
}

void add_string(_ifd& ifd, std::uint32_t id, const std::string& text)
{
    auto tag = std::make_unique<_tag_string>(id, k_type_ascii);
    tag->get_string() = { text };
    ifd.add_tag(std::move(tag));
}

void add_rationals(_ifd& ifd, std::uint32_t id, std::vector<_rational> values)
{
    auto tag = std::make_unique<_tag_rational>(id, k_type_rational);
    tag->get_rational() = std::move(values);
    ifd.add_tag(std::move(tag));
}

// Hangs a one-IFD chain under `id` of `parent` and returns that IFD.
_ifd& add_sub_ifd(_ifd& parent, std::uint32_t id)
{
    // The pointer tag starts without values because the child's offset is not known before the
    // file is laid out. It has to be in the parent first, since the chain object below is built on
    // a reference to it.
    _tag_uint& target = add_uint(parent, id, k_type_long, {});
    auto chains = std::make_unique<_tag_ifds>(target);
    chains->get_ifdlist().push_back(std::make_unique<_ifdlist>());
    // The reference is taken before the chain moves into the parent. It stays valid because the
    // move passes on pointers and leaves the IFD itself where it is on the heap.
    _ifd& child = chains->get_ifdlist().back()->push_back(std::make_unique<_ifd>());
    parent.add_tag(std::move(chains));
    return child;
}

// `bits` sets the size of a pixel row, while `bits_list` is what tag 258 declares; the two may
// differ on purpose. `rows_per_strip` must not be 0, or the strip loop would never advance.
void add_image(_ifd& ifd, std::uint32_t bits, const std::vector<std::uint32_t>& bits_list, std::uint32_t rows_per_strip,
    const std::string& pixels)
{
    add_uint(ifd, 256, k_type_long, { k_w });
    add_uint(ifd, 257, k_type_long, { k_h });
    add_uint(ifd, 258, k_type_short, bits_list);
    add_uint(ifd, 259, k_type_short, { 1 });
    add_uint(ifd, 262, k_type_short, { 2 });
    add_uint(ifd, 274, k_type_short, { 1 });
    add_uint(ifd, 277, k_type_short, { 3 });
    add_uint(ifd, 278, k_type_long, { rows_per_strip });
    auto strips = make_strip_tags(ifd, 273, 279);
    // Three interleaved samples per pixel: 4 * 3 * 1 = 12 bytes for the 8-bit preview and 4 * 3 *
    // 2 = 24 for the 16-bit scan.
    const std::size_t row = std::size_t(k_w) * 3 * (bits / 8);
    // The last strip takes only the rows that are left. With 2 rows per strip and 3 rows of 24
    // bytes, the strips hold 48 and 24 bytes.
    for (std::uint32_t y = 0; y < k_h; y += rows_per_strip)
        strips->get_string().push_back(pixels.substr(y * row, std::min<std::size_t>(rows_per_strip, k_h - y) * row));
    ifd.add_tag(std::move(strips));
}

// Serves both the maker note and the outer file. Each call writes to a fresh stream, so the
// offsets inside the note count from the note's own TIFF header and not from the start of the
// outer file.
std::string to_bytes(_wtifffile& file, bool big_endian)
{
    std::ostringstream out;
    qel::io::basic_types::_writer writer(out, big_endian);
    file.write(writer);
    return out.str();
}

// The note is serialised first, because the outer file carries it as a plain block of bytes. Both
// TIFF structures use the same byte order, taken from `o`.
std::string make_coolscan(const _options& o)
{
    // The maker note's own TIFF with the scanner IFD.
    _wtifffile note;
    _ifd& note0 = note.ifds().push_back(std::make_unique<_ifd>());
    _ifd& scanner = add_sub_ifd(note0, qel::io::coolscan_input::k_tag_scan_ifd);
    add_string(scanner, 2, "Color Positive");
    add_uint(scanner, 0x41, k_type_short, { 14 });
    add_rationals(scanner, 0x50, { { 3, 2 } });
    std::vector<_rational> gains { { 1, 1 }, { 5, 4 }, { 7, 8 } };
    // The resize cuts the list from the end: with 2 the gain 7/8 is gone and only 1/1 and 5/4 are
    // written.
    gains.resize(std::size_t(o.color_gains));
    add_rationals(scanner, 0x51, gains);
    add_uint(scanner, 0x60, k_type_short, { 1 });
    add_string(scanner, 0x100, "On");
    const std::string maker_note = o.header + to_bytes(note, o.big_endian);

    std::string preview;
    for (int i = 0; i < k_w * k_h * 3; ++i)
        preview.push_back(static_cast<char>(i * 9));
    std::string scan;
    for (int i = 0; i < k_w * k_h * 3; ++i) {
        const std::uint16_t v = scan_sample(i);
        // The samples are split by hand since the strips are handed over as ready-made byte
        // strings, so their order has to match the file's byte order here.
        const char hi = static_cast<char>(v >> 8);
        const char lo = static_cast<char>(v & 0xFF);
        scan += o.big_endian ? std::string { hi, lo } : std::string { lo, hi };
    }

    _wtifffile file;
    _ifd& ifd0 = file.ifds().push_back(std::make_unique<_ifd>());
    add_image(ifd0, 8, { 8, 8, 8 }, k_h, preview);
    add_rationals(ifd0, 282, { o.resolution });
    add_rationals(ifd0, 283, { o.resolution });
    add_uint(ifd0, 296, k_type_short, { o.unit });
    _ifd& scan_ifd = add_sub_ifd(ifd0, 330);
    // Zero stands for one strip with all rows and must be replaced before the call, as add_image()
    // steps by this value.
    add_image(scan_ifd, 16, o.scan_bits, o.scan_rows_per_strip ? o.scan_rows_per_strip : k_h, scan);
    _ifd& exif = add_sub_ifd(ifd0, 34665);
    auto note_tag = std::make_unique<_tag_undefined>(37500, k_type_undefined);
    note_tag->get_undefined() = maker_note;
    exif.add_tag(std::move(note_tag));
    return to_bytes(file, o.big_endian);
}

// Only create() runs here, so the errors compared by the tests must appear while the file is being
// opened, before an image or metadata is requested. Success gives the text "no error", which lets
// a test compare both outcomes as strings.
std::string create_error(const std::string& bytes)
{
    std::istringstream in(bytes);
    try {
        _input_coolscan_factory().create(in);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

TEST(CoolscanInput, FixtureIsDetectedAndDecodedInBothByteOrders)
{
    for (bool big : { false, true }) {
        SCOPED_TRACE(big ? "MM" : "II");
        _options o;
        o.big_endian = big;
        const std::string bytes = make_coolscan(o);
        std::istringstream in(bytes);
        _input_coolscan_factory factory;
        EXPECT_TRUE(factory.probe(in));
        // probe() has read from the stream. The state is cleared before seeking, because seekg()
        // has no effect while the fail bit is set.
        in.clear();
        in.seekg(0);
        auto file = factory.create(in);
        EXPECT_EQ(file->format_name(), "coolscan");
        const auto image = file->open_image(qel::dummy_task_controller);
        // The cast to a reference throws if the image does not hold 16-bit samples, so a driver
        // that opened the 8-bit preview would fail here.
        const auto& scan = dynamic_cast<const qel::image::_bitmap_image_common<unsigned short>&>(*image);
        ASSERT_EQ(scan.get_width(), k_w);
        ASSERT_EQ(scan.get_height(), k_h);
        ASSERT_EQ(scan.channels(), 3);
        for (int i = 0; i < k_w * k_h * 3; ++i)
            EXPECT_EQ(scan.data()[i], scan_sample(i)) << i;
        EXPECT_EQ(std::string(scan.get_bitmap_meta().get_colorspace().get_name()), "sRGB");

        const auto& preview = dynamic_cast<qel::io::coolscan_input::_input_coolscan_file&>(*file).preview();
        // Preview sample 5 was written as 5 * 9 = 45.
        EXPECT_EQ(preview.data()[5], 45);

        const auto meta = file->get_meta();
        const auto& block = meta->external("Coolscan");
        EXPECT_EQ(qel::image::read_string_tag(block.get("FilmType")), "Color Positive");
        EXPECT_EQ(qel::image::read_int_tag(block.get("BitDepth")), 14);
        EXPECT_EQ(qel::image::read_rational_tag(block.get("MasterGain")), (qel::image::_meta_rational { 3, 2 }));
        const auto gains = qel::image::read_rational_vector_tag(block.get("ColorGain"));
        ASSERT_EQ(gains.size(), 3u);
        EXPECT_EQ(gains[2], (qel::image::_meta_rational { 7, 8 }));
        EXPECT_EQ(qel::image::read_int_tag(block.get("ScanImageEnhancer")), 1);
        EXPECT_EQ(qel::image::read_string_tag(block.get("DigitalICE")), "On");
        EXPECT_EQ(qel::image::read_int_tag(meta->external("TIFF").get("Width")), k_w);
        EXPECT_FLOAT_EQ(qel::image::read_float_tag(meta->get("DPI")), 300.f);
    }
}

TEST(CoolscanInput, ResolutionUnitDecidesTheDpi)
{
    _options cm;
    cm.unit = 3;
    cm.resolution = { 118, 1 };
    std::istringstream in(make_coolscan(cm));
    // 118 pixels per centimetre become 118 * 25.4 / 10 = 299.72 DPI.
    EXPECT_FLOAT_EQ(
        qel::image::read_float_tag(_input_coolscan_factory().create(in)->get_meta()->get("DPI")), 118.f * 25.4f / 10.f);
    _options none;
    none.unit = 1;
    std::istringstream in2(make_coolscan(none));
    // Without an absolute unit the resolution of 300 says nothing about inches, so the key must be
    // missing rather than 300. A resolution of zero, below, also leaves it out.
    EXPECT_EQ(_input_coolscan_factory().create(in2)->get_meta()->count("DPI"), 0u);
    _options zero;
    zero.resolution = { 0, 1 };
    std::istringstream in3(make_coolscan(zero));
    EXPECT_EQ(_input_coolscan_factory().create(in3)->get_meta()->count("DPI"), 0u);
}

TEST(CoolscanInput, AutomaticDetectionPrefersCoolscanAndLeavesOtherTiffsToTheTiffDriver)
{
    io_test::_registry_scope registry;
    qel::io::register_drivers();
    std::istringstream scan(make_coolscan({}));
    EXPECT_EQ(qel::io::input_factories().open_auto(scan)->format_name(), "coolscan");

    // Another Nikon maker-note version is not a Coolscan note: the TIFF driver reads the preview.
    _options camera;
    // Only the eighth byte differs from the accepted header, so the decision rests on the version
    // bytes and not on the name.
    camera.header = std::string("Nikon\0\2\x10\0\0", 10);
    std::istringstream other(make_coolscan(camera));
    EXPECT_FALSE(_input_coolscan_factory().probe(other));
    // The test does not rewind after probe(), so detection has to work from the position that the
    // failed probe leaves behind.
    EXPECT_EQ(qel::io::input_factories().open_auto(other)->format_name(), "tiff");

    std::ifstream plain(nvt_test::data_file("tiff/rgb8_none.tif"), std::ios::binary);
    EXPECT_FALSE(_input_coolscan_factory().probe(plain));
    EXPECT_EQ(qel::io::input_factories().open_auto(plain)->format_name(), "tiff");
}

// Each variant departs from the valid file in one field, so the message can be traced to one check
// in create().
TEST(CoolscanInput, DamagedCoolscanFilesFailWithTheirError)
{
    _options two_gains;
    two_gains.color_gains = 2;
    EXPECT_EQ(create_error(make_coolscan(two_gains)), "Coolscan input: corrupted scanner IFD");
    _options two_bits;
    two_bits.scan_bits = { 16, 16 };
    EXPECT_EQ(create_error(make_coolscan(two_bits)), "Coolscan input: wrong samples description");
    _options eight_bits;
    eight_bits.scan_bits = { 8, 8, 8 };
    EXPECT_EQ(create_error(make_coolscan(eight_bits)), "Coolscan input: wrong channel width");
    _options split;
    split.scan_rows_per_strip = 2; // two strips: the maker-note step needs one
    EXPECT_EQ(create_error(make_coolscan(split)), "TIFF I/O error: tag has multiple values");
    _options header;
    header.header = std::string("Nikon\0\2\x10\0\0", 10);
    EXPECT_EQ(create_error(make_coolscan(header)), "Coolscan input: Unsupported maker note");

    // Truncated anywhere: an error, never a crash.
    const std::string whole = make_coolscan({});
    // Lengths start at the empty file and stop short of the whole one. The step of 7 is odd, so
    // successive cuts fall at different positions within the 2-, 4- and 8-byte fields.
    for (std::size_t n = 0; n < whole.size(); n += 7)
        EXPECT_NE(create_error(whole.substr(0, n)), "no error") << n;
    EXPECT_EQ(_input_coolscan_factory().describe().name(), "coolscan");
}

} // namespace
