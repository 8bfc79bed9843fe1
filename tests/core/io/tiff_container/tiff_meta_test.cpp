/*
 * Checks how the tags of one IFD become the metadata block of keys and texts. The tag helpers
 * build tags in memory, block_of puts them in an _ifd, wraps that in a _tiff_meta and flattens it
 * to a plain map, and value() looks up one key. Further tests take the IFD from sample files or
 * hand-built bytes, so the container's reading and the conversion run together. Expected numbers
 * and rationals end in a tab, while texts do not.
 */
#include "io/tiff_container/tiff_meta.h"

#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"
#include "tiff_bytes.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace qel::io::tiff;
using qel::io::_tiff_meta;

// Fills the tag through its mutable value list instead of reading a stream, so a test can also
// make a tag with no values at all.
std::unique_ptr<_tagbase> uint_tag(std::uint32_t id, std::uint32_t type, std::vector<std::uint32_t> values)
{
    auto tag = std::make_unique<_tag_uint>(id, type);
    tag->get_unsigned() = std::move(values);
    return tag;
}
// The values stay 32 bits wide here and nothing cuts them to 16, so callers pass numbers that a
// SHORT can hold.
std::unique_ptr<_tagbase> short_tag(std::uint32_t id, std::vector<std::uint32_t> values)
{
    return uint_tag(id, k_type_short, std::move(values));
}
std::unique_ptr<_tagbase> ascii_tag(std::uint32_t id, std::vector<std::string> strings)
{
    auto tag = std::make_unique<_tag_string>(id, k_type_ascii);
    tag->get_string() = std::move(strings);
    return tag;
}
// The members of _rational are sign, numerator and denominator, in that order: { 1, 300, 1 } means
// 300/1.
std::unique_ptr<_tagbase> rational_tag(std::uint32_t id, std::uint32_t type, _rational value)
{
    auto tag = std::make_unique<_tag_rational>(id, type);
    tag->get_rational().push_back(value);
    return tag;
}

// The fold adds the tags from left to right, so a later tag with an id already present replaces
// the earlier one. With no arguments it adds nothing and the IFD stays empty.
template <class... T> std::map<std::string, std::string> block_of(T&&... tags)
{
    _ifd ifd;
    (ifd.add_tag(std::forward<T>(tags)), ...);
    const _tiff_meta meta(ifd);
    std::map<std::string, std::string> result;
    for (const auto& [key, tag] : meta)
        result[key] = tag.value();
    return result;
}

// A missing key gives a marker text rather than a failure, so a test can expect absence with the
// same EXPECT_EQ it uses for values.
std::string value(const std::map<std::string, std::string>& block, const std::string& key)
{
    const auto it = block.find(key);
    return it == block.end() ? "<absent>" : it->second;
}

TEST(TiffMeta, EmptyIfdGivesTheDefaults)
{
    // Comparing the whole map also catches extra keys: Width, Height and Orientation have no
    // default and must be missing.
    const std::map<std::string, std::string> expected = {
        { "Compression", "Uncompressed" },
        { "ResolutionUnit", "Inch" },
        { "XResolution", "72/1\t" },
        { "YResolution", "72/1\t" },
    };
    EXPECT_EQ(block_of(), expected);
}

TEST(TiffMeta, DefaultResolutionFollowsTheUnit)
{
    struct Case {
        std::uint32_t unit;
        const char* text;
        const char* resolution;
    };
    // The default resolution is 72 per inch in the unit given. For centimeters, 72 / 2.54 is about
    // 28.35, hence 2835/100. A unit without a length gets 1/1, and so does an unknown code.
    const Case cases[] = {
        { 2, "Inch", "72/1\t" },
        { 3, "Centimeter", "2835/100\t" },
        { 1, "Non-absolute", "1/1\t" },
        { 5, "Unknown (5)", "1/1\t" },
    };
    for (const Case& c : cases) {
        const auto block = block_of(short_tag(296, { c.unit }));
        EXPECT_EQ(value(block, "ResolutionUnit"), c.text);
        EXPECT_EQ(value(block, "XResolution"), c.resolution);
        EXPECT_EQ(value(block, "YResolution"), c.resolution);
        // With only XResolution in the file, YResolution still gets the default of the unit: the
        // two are settled separately and one is not copied to the other.
        const auto given = block_of(short_tag(296, { c.unit }), rational_tag(282, k_type_rational, { 1, 300, 1 }));
        EXPECT_EQ(value(given, "XResolution"), "300/1\t");
        EXPECT_EQ(value(given, "YResolution"), c.resolution);
    }
}

TEST(TiffMeta, CodeTables)
{
    struct Case {
        std::uint32_t id;
        std::uint32_t code;
        const char* key;
        const char* text;
    };
    // Codes outside a table differ by tag: photometric 7 and compression 7 read as "Unknown (7)",
    // but orientation 0 and 9 fall back to "Normal".
    const Case cases[] = {
        { 262, 0, "PhotometricInterpretation", "WhiteIsZero" },
        { 262, 1, "PhotometricInterpretation", "BlackIsZero" },
        { 262, 2, "PhotometricInterpretation", "RGB" },
        { 262, 3, "PhotometricInterpretation", "Palette color" },
        { 262, 4, "PhotometricInterpretation", "Transparency Mask" },
        { 262, 5, "PhotometricInterpretation", "CMYK" },
        { 262, 6, "PhotometricInterpretation", "YCbCr" },
        { 262, 8, "PhotometricInterpretation", "CIELab" },
        { 262, 7, "PhotometricInterpretation", "Unknown (7)" },
        { 259, 1, "Compression", "Uncompressed" },
        { 259, 2, "Compression", "CCITT 1D" },
        { 259, 3, "Compression", "Group 3 Fax" },
        { 259, 4, "Compression", "Group 4 Fax" },
        { 259, 5, "Compression", "LZW" },
        { 259, 6, "Compression", "JPEG" },
        { 259, 32773, "Compression", "PackBits" },
        { 259, 7, "Compression", "Unknown (7)" },
        { 274, 0, "Orientation", "Normal" },
        { 274, 1, "Orientation", "Normal" },
        { 274, 2, "Orientation", "Mirror horizontal" },
        { 274, 3, "Orientation", "Rotate 180" },
        { 274, 4, "Orientation", "Mirror vertical" },
        { 274, 5, "Orientation", "Mirror horizontal and rotate 270" },
        { 274, 6, "Orientation", "Rotate 90" },
        { 274, 7, "Orientation", "Mirror horizonal and rotate 90" },
        { 274, 8, "Orientation", "Rotate 270" },
        { 274, 9, "Orientation", "Normal" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(value(block_of(short_tag(c.id, { c.code })), c.key), c.text) << c.id << " " << c.code;
    // Orientation takes the first of several values; the others need exactly one.
    EXPECT_EQ(value(block_of(short_tag(274, { 6, 1 })), "Orientation"), "Rotate 90");
    // Two values make the tag unusable. Photometric has no default, so its key is missing, while
    // Compression below falls back to its default instead of showing LZW for code 5.
    EXPECT_EQ(value(block_of(short_tag(262, { 2, 2 })), "PhotometricInterpretation"), "<absent>");
    EXPECT_EQ(value(block_of(short_tag(259, { 5, 5 })), "Compression"), "Uncompressed");
}

TEST(TiffMeta, TextsSizesAndPages)
{
    const auto block = block_of(short_tag(256, { 640 }), uint_tag(257, k_type_long, { 480 }), ascii_tag(269, { "doc" }),
        ascii_tag(285, { "page" }), short_tag(297, { 2, 5 }), ascii_tag(337, { "printer" }), ascii_tag(270, { "desc" }),
        ascii_tag(271, { "Caf\xE9" }), ascii_tag(272, { "model" }), ascii_tag(305, { "soft" }),
        ascii_tag(306, { "    :  :     :  :  " }), ascii_tag(315, { "artist" }), ascii_tag(316, { "host" }),
        ascii_tag(33432, { "Jane", "Editor" }));
    const std::map<std::string, std::string> expected = {
        { "Width", "640\t" },
        { "Height", "480\t" },
        { "Compression", "Uncompressed" },
        { "ResolutionUnit", "Inch" },
        { "XResolution", "72/1\t" },
        { "YResolution", "72/1\t" },
        { "DocumentName", "doc" },
        { "PageName", "page" },
        { "PageNumber", "2\t" },
        { "PageTotal", "5\t" },
        { "TargetPrinter", "printer" },
        { "ImageDescription", "desc" },
        { "Make", "Caf\xC3\xA9" }, // bytes are Latin-1
        { "Model", "model" },
        { "Software", "soft" },
        { "DateTime", "    :  :     :  :  " },
        { "Artist", "artist" },
        { "HostComputer", "host" },
        { "Copyright", "Jane" },
    };
    EXPECT_EQ(block, expected);

    // A single value is the page number alone. The total must then be missing, not zero.
    const auto one_page = block_of(short_tag(297, { 3 }));
    EXPECT_EQ(value(one_page, "PageNumber"), "3\t");
    EXPECT_EQ(value(one_page, "PageTotal"), "<absent>");
    // Both numbers need more than 16 bits, so cutting them to a SHORT would show up: 65536 would
    // turn into 0.
    const auto long_pages = block_of(uint_tag(297, k_type_long, { 65536, 70000 }));
    EXPECT_EQ(value(long_pages, "PageNumber"), "65536\t");
    EXPECT_EQ(value(long_pages, "PageTotal"), "70000\t");
}

TEST(TiffMeta, UnusableTagsLeaveTheirKeyOnly)
{
    // Each tag fails in its own way: wrong type (282, 271), two values where one is needed (257),
    // a zero denominator (283) or no values (262, 272, 297, 274). None of them may throw or leave
    // a key of its own; the resolutions fall back to 72/1.
    const auto block = block_of(ascii_tag(256, { "640" }), short_tag(257, { 3, 4 }), uint_tag(262, k_type_short, {}),
        short_tag(282, { 300 }), rational_tag(283, k_type_rational, { 1, 5, 0 }), short_tag(271, { 1 }),
        ascii_tag(272, {}), uint_tag(297, k_type_short, {}), uint_tag(274, k_type_short, {}),
        uint_tag(256, k_type_long, { 0x80000000u })); // replaces the ASCII 256: too large for a meta integer
    const std::map<std::string, std::string> expected = {
        { "Compression", "Uncompressed" },
        { "ResolutionUnit", "Inch" },
        { "XResolution", "72/1\t" },
        { "YResolution", "72/1\t" },
    };
    EXPECT_EQ(block, expected);
}

TEST(TiffMeta, RealFilesInBothByteOrders)
{
    // `tiffdump tests/data/tiff/rgb8_le.tif`: 4 x 3 RGB, uncompressed, 300 dpi, "test image",
    // Software "fixture maker", DateTime "2024:01:02 03:04:05", Orientation 1, pages 0 of 1.
    const std::map<std::string, std::string> expected = {
        { "Width", "4\t" },
        { "Height", "3\t" },
        { "PhotometricInterpretation", "RGB" },
        { "Compression", "Uncompressed" },
        { "ResolutionUnit", "Inch" },
        { "XResolution", "300/1\t" },
        { "YResolution", "300/1\t" },
        { "ImageDescription", "test image" },
        { "Software", "fixture maker" },
        { "DateTime", "2024:01:02 03:04:05" },
        { "PageNumber", "0\t" },
        { "PageTotal", "1\t" },
        { "Orientation", "Normal" },
    };
    for (const char* name : { "tiff/rgb8_le.tif", "tiff/rgb8_be.tif" }) {
        std::istringstream in(nvt_test::read_file(nvt_test::data_file(name)));
        const _tifffile file(in);
        const _tiff_meta meta(file.ifds()[0]);
        std::map<std::string, std::string> block;
        for (const auto& [key, tag] : meta)
            block[key] = tag.value();
        EXPECT_EQ(block, expected) << name;
        // The texts alone do not show the type behind a value, so one key of each kind is checked
        // for it.
        EXPECT_EQ(meta.get("Width").type(), qel::image::k_meta_type_integer);
        EXPECT_EQ(meta.get("XResolution").type(), qel::image::k_meta_type_rational);
        EXPECT_EQ(meta.get("Orientation").type(), qel::image::k_meta_type_string);
    }
}

TEST(TiffMeta, StringValue)
{
    _ifd ifd;
    // The first string is the one returned, and byte 0xFF becomes the character U+00FF, as Latin-1
    // maps it.
    ifd.add_tag(ascii_tag(305, { "a\xFF", "second" }));
    ifd.add_tag(ascii_tag(306, {}));
    ifd.add_tag(short_tag(271, { 1 }));
    EXPECT_EQ(qel::io::tiff_string_value(ifd, 305), L"a\u00ff");
    // Returns the message, or "no error" when nothing is thrown, so a missing exception shows up
    // as a plain text mismatch.
    auto error = [&](std::uint32_t id) {
        try {
            qel::io::tiff_string_value(ifd, id);
        } catch (const qel::_nvterror_runtime& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // Three separate failures: 306 is a string tag without strings, 271 holds a SHORT and 270 was
    // not added.
    EXPECT_EQ(error(306), "TIFF I/O error: tag 306 has no value");
    EXPECT_EQ(error(271), "Tag is not of string type");
    EXPECT_EQ(error(270), "TIFF I/O error: tag 270 is not found");
}

// Rationals as the container reads them from bytes: RATIONAL words unsigned, SRATIONAL signed.
TEST(TiffMeta, RationalsFromFileBytes)
{
    struct Case {
        std::uint32_t type;
        std::uint32_t numerator_word;
        std::uint32_t denominator_word;
        const char* value; // meta text, or the error
    };
    // Results must fit signed 32-bit parts. 0x80000000/2 fits once reduced to 1073741824/1.
    // 3000000001/7 has no common factor, so it is approximated: both it and 1285714286/3 are about
    // 428571428.7. 4294967295/2 is above 2147483647 and is refused. For SRATIONAL the sign ends up
    // on the numerator, and -2147483648/-1 is refused because +2147483648 does not fit.
    const Case cases[] = {
        { k_type_rational, 300, 1, "300/1\t" },
        { k_type_rational, 0x80000000u, 2, "1073741824/1\t" },
        { k_type_rational, 3000000001u, 7, "1285714286/3\t" },
        { k_type_rational, 4294967295u, 2, "TIFF I/O error: rational tag 282 is out of range" },
        { k_type_rational, 1, 0, "TIFF I/O error: rational tag 282 has a zero denominator" },
        { k_type_srational, 0xFFFFFFFEu, 3, "-2/3\t" },
        { k_type_srational, 2, 0xFFFFFFFDu, "-2/3\t" },
        { k_type_srational, 0xFFFFFFFEu, 0xFFFFFFFDu, "2/3\t" },
        { k_type_srational, 0x80000000u, 1, "-2147483648/1\t" },
        { k_type_srational, 0x80000000u, 0xFFFFFFFFu, "TIFF I/O error: rational tag 282 is out of range" },
        { k_type_srational, 0x80000000u, 0xFFFFFFFEu, "1073741824/1\t" },
    };
    for (bool big : { false, true }) {
        for (const Case& c : cases) {
            tiff_test::tiff_bytes b(big);
            // The value lies at 26: header 8, entry count 2, one entry of 12, next-IFD offset 4.
            b.header(8).u16(1).entry(282, c.type, 1, 26).u32(0).u32(c.numerator_word).u32(c.denominator_word);
            std::istringstream in(b.str());
            const _tifffile file(in);
            std::string got;
            // Opening the file stays outside the try, so an error there fails the test instead of
            // being taken for a conversion error.
            try {
                got = qel::io::rational_meta_tag(file.ifds()[0], 282).value();
            } catch (const qel::_nvterror_runtime& e) {
                got = e.what();
            }
            EXPECT_EQ(got, c.value) << c.type << " " << c.numerator_word << "/" << c.denominator_word;
        }
    }
}

} // namespace
