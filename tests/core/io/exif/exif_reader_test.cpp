/*
 * Checks how EXIF data in a TIFF structure becomes a block of named metadata values. The tests
 * take a TIFF payload from a fixture or build one in memory, pass it through the reader in one or
 * both byte orders, and compare the resulting keys and texts. They cover defaults, code tables,
 * values with rules of their own and rationals. The last group feeds broken links, false counts
 * and damaged bytes, where the reader has to raise the library's runtime error or still return a
 * block. A key missing from the block shows up as "<absent>" in the comparisons.
 */
#include "io/exif/exif_reader.h"

#include "../tiff_container/tiff_bytes.h"
#include "exif_test_support.h"
#include "io/tiff_container/tiff_meta.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace {

using namespace exif_test;
using qel::image::_meta_collection;
using qel::io::exif::_reader;

// --- camera-style fixtures --------------------------------------------------------------

// tests/data/exif/exif_II.jpg and exif_MM.jpg carry the same tags in the two byte orders.
// Values as listed by `exiftool -a -G1 -s -H -EXIF:all` and `exiv2 -pv` on both files
// (exiv2: ExposureTime 1/250, FNumber 28/5, ExposureBiasValue SRational -2/3, Flash 25,
// MeteringMode 5, ExposureProgram 3, SubjectArea 10 20 5, ComponentsConfiguration
// 1 2 3 0, ColorSpace 65535, CFAPattern 02 00 02 00 00 01 01 02 (II) / 00 02 00 02 ... (MM),
// UserComment "UNICODE\0" then UCS-2 without a byte-order mark, in the file's order).
const std::map<std::string, std::string> k_fixture_block = {
    { "XResolution", "300/1\t" },
    { "YResolution", "300/1\t" },
    { "ResolutionUnit", "Inch" },
    { "Make", "Zentor Test" },
    { "Model", "EX-8" },
    { "Photographer copyright", "Jane Doe" },
    { "ExifVersion", "0232" },
    { "FlashpixVersion", "0100" },
    { "ColorSpace", "Uncalibrated" },
    { "ComponentsConfiguration", "Y Cb Cr -" },
    { "UserComment", "Caf\xC3\xA9 au lait" },
    { "DateTimeOriginal", "2024:05:06 07:08:09" },
    { "ExposureTime", "1/250\t" },
    { "FNumber", "28/5\t" },
    { "ExposureProgram", "Aperture priority" },
    { "ISOSpeedRatings", "200\t" },
    { "ExposureBiasValue", "-2/3\t" },
    { "MeteringMode", "Pattern" },
    { "LightSource", "unknown" },
    { "Flash", "Flash fired, auto mode" },
    { "SubjectArea", "Circle: X: 10, Y: 20, Diameter: 5" },
    { "FocalPlaneResolutionUnit", "Inch" },
    { "CFAPattern", "2\t2\t0\t1\t1\t2\t" },
    { "CustomRendered", "Normal process" },
    { "SceneCaptureType", "Standard" },
    { "Contrast", "Normal" },
    { "Saturation", "Normal" },
    { "Sharpness", "Normal" },
};

// Reduces a block to key and stored text so that whole blocks compare in one step, and a surplus
// key fails as much as a missing one. The value types are lost on the way, so tests that care
// about them look at the tags directly. Numeric texts carry a tab after each element, as in
// "300/1\t".
std::map<std::string, std::string> values(const _meta_collection& block)
{
    std::map<std::string, std::string> result;
    for (const auto& [key, tag] : block)
        result[key] = tag.value();
    return result;
}

TEST(ExifReader, LittleAndBigEndianFixturesGiveTheSameBlock)
{
    const _meta_collection ii = read_block(fixture_payload("exif_II.jpg"));
    const _meta_collection mm = read_block(fixture_payload("exif_MM.jpg"));
    EXPECT_EQ(values(ii), k_fixture_block);
    // Compares the collections themselves and not just their texts, so it can notice differences
    // that values() drops.
    EXPECT_EQ(ii, mm);
    EXPECT_EQ(ii.at("ISOSpeedRatings").type(), qel::image::k_meta_type_integer);
    EXPECT_EQ(ii.at("ExposureBiasValue").type(), qel::image::k_meta_type_rational);
    EXPECT_EQ(qel::image::read_rational_tag(ii.at("ExposureBiasValue")), (qel::image::_meta_rational { -2, 3 }));
    EXPECT_EQ(qel::image::read_wstring_tag(ii.at("UserComment")), L"Caf\u00e9 au lait");
}

TEST(ExifReader, UncompressedDataLeavesOutTheCompressionKeys)
{
    const _meta_collection block = read_block(fixture_payload("exif_MM.jpg"), false);
    EXPECT_EQ(block.count("ComponentsConfiguration"), 0u);
    // The expectation is the full block less one key, so the flag must not disturb any other
    // entry.
    auto expected = k_fixture_block;
    expected.erase("ComponentsConfiguration");
    EXPECT_EQ(values(block), expected);
}

TEST(ExifReader, FixtureTiffBlockFromIfd0)
{
    // exiftool: Orientation "Rotate 90 CW" (6), YCbCrPositioning, no Compression tag.
    for (const char* name : { "exif_II.jpg", "exif_MM.jpg" }) {
        // The opened file is kept in a local because the block is built from an IFD that belongs
        // to it.
        _opened opened(fixture_payload(name));
        const qel::io::_tiff_meta block(opened.ifd0());
        EXPECT_EQ(text_of(block, "Orientation"), "Rotate 90") << name;
        EXPECT_EQ(text_of(block, "Make"), "Zentor Test");
        EXPECT_EQ(text_of(block, "Copyright"), "Jane Doe");
        EXPECT_EQ(value_of(block, "XResolution"), "300/1\t");
        // The fixture has no Compression tag, so this text is a default and not a stored value.
        EXPECT_EQ(text_of(block, "Compression"), "Uncompressed");
    }
}

TEST(ExifReader, OpenKeepsTheExifIfdForTheMakerNote)
{
    // The length is given because the note contains a zero byte that would otherwise end the
    // string.
    const std::string note("Nikon\0\x02", 7);
    const std::string tiff = exif_tiff(tags(undefined_tag(37500, note), short_tag(34855, { 400 })), true);
    _opened opened(tiff);
    std::unique_ptr<_reader> reader = _reader::open(opened.ifd0(), opened.file.reader());
    EXPECT_NE(reader->big_endian(), 0);
    // The addresses are compared, so the reader must refer to the caller's IFD and not to a copy.
    // The opened file therefore has to outlive the reader.
    EXPECT_EQ(&reader->parent(), &opened.ifd0());
    EXPECT_EQ(reader->maker_note().get_undefined(), note);
    EXPECT_EQ(value_of(reader->get_meta(false), "ISOSpeedRatings"), "400\t");

    const std::string without = exif_tiff(tags(short_tag(34855, { 400 })), false);
    _opened plain(without);
    auto plain_reader = _reader::open(plain.ifd0(), plain.file.reader());
    EXPECT_EQ(plain_reader->big_endian(), 0);
    // A file without a maker note still opens. The error appears only when the note is requested,
    // so callers that need just the metadata are not affected.
    EXPECT_EQ(error_of([&] { plain_reader->maker_note(); }), "TIFF I/O error: tag 37500 is not found");
}

// --- defaults and code tables -----------------------------------------------------------

TEST(ExifReader, ExifIfdWithoutListedTagsGivesOnlyTheDefaults)
{
    // The unlisted tag 0x9999 is there to keep the EXIF IFD from being empty, as an IFD with a tag
    // count of 0 is rejected. Comparing the whole map also shows that an unknown tag adds no key
    // of its own.
    const _meta_collection block = read_block(exif_tiff(tags(short_tag(0x9999, { 1 })), false));
    const std::map<std::string, std::string> expected = {
        { "XResolution", "72/1\t" },
        { "YResolution", "72/1\t" },
        { "ResolutionUnit", "Inch" },
        { "ColorSpace", "sRGB" },
        { "ExposureProgram", "Not defined" },
        { "MeteringMode", "unknown" },
        { "LightSource", "unknown" },
        { "FocalPlaneResolutionUnit", "Inch" },
        { "CustomRendered", "Normal process" },
        { "SceneCaptureType", "Standard" },
        { "Contrast", "Normal" },
        { "Saturation", "Normal" },
        { "Sharpness", "Normal" },
    };
    EXPECT_EQ(values(block), expected);
}

// One stored code and the text expected for it. The storage type is part of the case because the
// same tag may arrive as BYTE, SHORT or LONG and must give the same kind of result.
struct CodeCase {
    std::uint32_t id;
    std::uint32_t type;
    std::uint32_t value;
    const char* key;
    const char* text;
};

TEST(ExifReader, CodesBecomeTexts)
{
    // Flash is read as bit fields. 95 is 64 + 16 + 8 + 4 + 2 + 1: bit 0 for fired, bits 1 and 2
    // for return light detected, bits 3 and 4 for auto mode, bit 6 for red-eye reduction. The top
    // bit of the byte does not count: 0x99 reads like 0x19 (25), and 0x80 like 0. The value 2 sets
    // only the lower return-light bit, a combination without a meaning of its own. Codes outside a
    // table give "reserved" or a text with the number.
    const CodeCase cases[] = {
        { 40961, k_type_short, 2, "ColorSpace", "reserved (2)" },
        { 40961, k_type_short, 65535, "ColorSpace", "Uncalibrated" },
        { 34850, k_type_short, 9, "ExposureProgram", "reserved" },
        { 34850, k_type_short, 8, "ExposureProgram", "Landscape mode" },
        { 37383, k_type_short, 255, "MeteringMode", "other" },
        { 37384, k_type_short, 255, "LightSource", "other light source" },
        { 37384, k_type_short, 12, "LightSource", "Daylight fluorescent (D 5700 - 7100K)" },
        { 37384, k_type_short, 16, "LightSource", "reserved" },
        { 37385, k_type_short, 0x80, "Flash", "Flash did not fire" },
        { 37385, k_type_short, 0x99, "Flash", "Flash fired, auto mode" },
        { 37385, k_type_long, 95, "Flash", "Flash fired, auto mode, return light detected, red-eye reduction mode" },
        { 37385, k_type_byte, 32, "Flash", "No flash function" },
        { 37385, k_type_short, 2, "Flash", "reserved" },
        { 41495, k_type_short, 2, "SensingMethod", "One-chip color area sensor" },
        { 41495, k_type_short, 6, "SensingMethod", "reserved" },
        { 41985, k_type_short, 1, "CustomRendered", "Custom process" },
        { 41986, k_type_short, 2, "ExposureMode", "Auto bracket" },
        { 41987, k_type_short, 1, "WhiteBalance", "Manual white balance" },
        { 41990, k_type_short, 3, "SceneCaptureType", "Night scene" },
        { 41991, k_type_short, 4, "GainControl", "High gain down" },
        { 41992, k_type_short, 2, "Contrast", "Hard" },
        { 41993, k_type_short, 1, "Saturation", "Low saturation" },
        { 41994, k_type_short, 1, "Sharpness", "Soft" },
        { 41996, k_type_short, 3, "SubjectDistanceRange", "Distant view" },
        { 41488, k_type_short, 3, "FocalPlaneResolutionUnit", "Centimeter" },
        { 41488, k_type_short, 7, "FocalPlaneResolutionUnit", "Unknown (7)" },
    };
    for (const CodeCase& c : cases) {
        for (bool big : { false, true }) {
            // A fresh file is built per case and byte order. A single short value sits inside the
            // entry's four-byte field, where a wrong byte order would change the code.
            const _meta_collection block = read_block(exif_tiff(tags(uint_tag(c.id, c.type, { c.value })), big));
            EXPECT_EQ(text_of(block, c.key), c.text) << c.key << " " << c.value << (big ? " MM" : " II");
        }
    }
    // ResolutionUnit belongs to IFD0, so tag 296 goes into the last argument and the EXIF IFD gets
    // only its filler tag.
    const _meta_collection unit7
        = read_block(exif_tiff(tags(short_tag(0x9999, { 1 })), false, tags(short_tag(296, { 7 }))));
    EXPECT_EQ(text_of(unit7, "ResolutionUnit"), "Unknown (7)");
}

TEST(ExifReader, UnusableTagsFallBackOrStayAbsent)
{
    // Another class, another count, or no value at all.
    const _meta_collection block
        = read_block(exif_tiff(tags( //
                                   undefined_tag(40961, "\x02\x00"), // ColorSpace not unsigned
                                   short_tag(34850, { 1, 2 }), // two values
                                   uint_tag(37385, k_type_short, {}), // Flash without value
                                   uint_tag(36864, k_type_byte, { '0', '2', '2', '0' }), // ExifVersion as BYTE
                                   short_tag(33434, { 250 }), // ExposureTime not rational
                                   ascii_tag(41986, { "1" }), // ExposureMode as text
                                   uint_tag(34855, k_type_short, {}), // ISO without value
                                   undefined_tag(40960, "")), // FlashpixVersion empty
            false));
    // Keys with a default fall back to it when their tag cannot be used, just as if the tag were
    // missing. The keys in the loop below have no default and stay out of the block.
    EXPECT_EQ(text_of(block, "ColorSpace"), "sRGB");
    EXPECT_EQ(text_of(block, "ExposureProgram"), "Not defined");
    for (const char* key :
        { "Flash", "ExifVersion", "ExposureTime", "ExposureMode", "ISOSpeedRatings", "FlashpixVersion" })
        EXPECT_EQ(value_of(block, key), "<absent>") << key;
}

// --- the special rules ------------------------------------------------------------------

TEST(ExifReader, DateTimesAreKeptUnlessBlank)
{
    // A date field is 19 characters long, "YYYY:MM:DD HH:MM:SS", with spaces in place of unknown
    // digits. The size check guards the literal, where a lost space would be hard to see.
    const std::string blank = "    :  :     :  :  ";
    ASSERT_EQ(blank.size(), 19u);
    // Dates are not checked for sense: month 13 and the trailing "xx" pass through unchanged, and
    // only the blank form is dropped. The rule holds for tag 306 in IFD0 as well as for the EXIF
    // dates.
    const _meta_collection block = read_block(
        exif_tiff(tags(ascii_tag(36867, { blank }), ascii_tag(36868, { "2024-13-99 xx" }), ascii_tag(37521, { "42" })),
            false, tags(ascii_tag(306, { "    :  :     :  :  " }))));
    EXPECT_EQ(value_of(block, "DateTimeOriginal"), "<absent>");
    EXPECT_EQ(value_of(block, "DateTime"), "<absent>");
    EXPECT_EQ(text_of(block, "DateTimeDigitized"), "2024-13-99 xx");
    EXPECT_EQ(text_of(block, "SubsecTimeOriginal"), "42");

    _opened opened(exif_tiff(tags(ascii_tag(36867, { blank })), false));
    _reader reader(opened.ifd0(), opened.file.reader());
    // Called directly, the function reports a blank date as an error, while reading the whole
    // block merely leaves the key out. One blank field must not cost the caller the remaining
    // metadata.
    EXPECT_EQ(error_of([&] { qel::io::exif::make_datetime_tag(reader, 36867); }), "Empty datetime in EXIF metadata");
}

TEST(ExifReader, ComponentsConfiguration)
{
    // Each byte names one component, with 0 shown as "-" and codes above 6 as "reserved". At most
    // four bytes are used, so the fifth one in the fourth case is ignored. The lengths are
    // explicit because the values contain zero bytes.
    const std::pair<std::string, const char*> cases[] = {
        { std::string("\x04\x05\x06\x00", 4), "R G B -" },
        { std::string("\x01\x02\x03\x07", 4), "Y Cb Cr reserved" },
        { std::string("\x01\x02\xFF\x00", 4), "Y Cb reserved -" },
        { std::string("\x01\x02\x03\x00\x05", 5), "Y Cb Cr -" },
        // A short value names the bytes it has (no unfilled placeholders).
        { std::string("\x01\x02\x03", 3), "Y Cb Cr" },
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(
            text_of(read_block(exif_tiff(tags(undefined_tag(37121, bytes)), false)), "ComponentsConfiguration"), text);
}

TEST(ExifReader, UserComment)
{
    // The value starts with an eight-byte character code, padded with zeros, and the text follows
    // directly after it.
    const std::string code_unicode("UNICODE\0", 8);
    const std::string code_ascii("ASCII\0\0\0", 8);
    struct Case {
        std::string value;
        bool big;
        // An empty string and "<absent>" are different results: the first means a comment without
        // text, the second that no key was made.
        std::string text; // UTF-8, or "<absent>"
    };
    // In the first case the literal is split so that the "A" is not taken as a further digit of
    // the hex escape. The pair D83D DE00 combines to U+1F600, four bytes in UTF-8. An odd number
    // of bytes cannot be two-byte text and gives no key. Under the other codes each byte becomes
    // one character, so 0xA4 turns into U+00A4, and trailing zeros and spaces are kept. The code
    // alone gives an empty comment, while seven bytes are too few even for the code.
    const Case cases[] = {
        // A byte-order mark wins over the file's order.
        { code_unicode
                + std::string("\xFF\xFE"
                              "A\0\xE9\0",
                    6),
            true, "A\xC3\xA9" },
        { code_unicode + std::string("\xFE\xFF\0A\0\xE9", 6), false, "A\xC3\xA9" },
        // Without one the file's order is used.
        { code_unicode + std::string("\0A\x26\x00", 4), true, "A\xE2\x98\x80" },
        { code_unicode + std::string("A\0\x00\x26", 4), false, "A\xE2\x98\x80" },
        // A surrogate pair is one character.
        { code_unicode + std::string("\x3D\xD8\x00\xDE", 4), false, "\xF0\x9F\x98\x80" },
        { code_unicode + std::string("A\0B", 3), false, "<absent>" },
        { code_ascii + std::string("hi\0\0  ", 6), false, std::string("hi\0\0  ", 6) },
        { std::string("JIS\0\0\0\0\0", 8) + "\xA4\xA2", false, "\xC2\xA4\xC2\xA2" },
        { std::string(8, '\0') + "x", false, "x" },
        { code_ascii, false, "" },
        { "ASCII\0\0", false, "<absent>" },
    };
    for (const Case& c : cases) {
        const _meta_collection block = read_block(exif_tiff(tags(undefined_tag(37510, c.value)), c.big));
        // The message prints the size in place of the value, because the values contain zero bytes
        // and are partly not text.
        EXPECT_EQ(value_of(block, "UserComment"), c.text) << c.value.size() << (c.big ? " MM" : " II");
    }
}

TEST(ExifReader, SubjectAreaAndLocation)
{
    // The number of values selects the shape: two make a point, three a circle, four a rectangle.
    // Other counts still produce the key, with the text "unknown".
    const std::pair<std::vector<std::uint32_t>, const char*> areas[] = {
        { { 10, 20 }, "Point: X: 10, Y: 20" },
        { { 10, 20, 5 }, "Circle: X: 10, Y: 20, Diameter: 5" },
        { { 1, 2, 3, 4 }, "Rectangle: X: 1, Y: 2, Width: 3, Height: 4" },
        { { 1, 2, 3, 4, 5 }, "unknown" },
        { { 7 }, "unknown" },
    };
    for (const auto& [v, text] : areas)
        EXPECT_EQ(text_of(read_block(exif_tiff(tags(short_tag(37396, v)), false)), "SubjectArea"), text);

    // A location takes the first two values and ignores further ones. With a single value there is
    // no Y and the key is left out, unlike SubjectArea, which says "unknown".
    EXPECT_EQ(
        text_of(read_block(exif_tiff(tags(short_tag(41492, { 1, 2, 3 })), true)), "SubjectLocation"), "X: 1, Y: 2");
    EXPECT_EQ(value_of(read_block(exif_tiff(tags(short_tag(41492, { 1 })), true)), "SubjectLocation"), "<absent>");
}

TEST(ExifReader, CfaPatternFollowsTheFileByteOrder)
{
    // Two 16-bit counts come first, followed by one byte per cell. Read little-endian this is 2 by
    // 2 with the cells 0, 1, 1, 2.
    const std::string bytes("\x02\x00\x02\x00\x00\x01\x01\x02", 8);
    EXPECT_EQ(
        value_of(read_block(exif_tiff(tags(undefined_tag(41730, bytes)), false)), "CFAPattern"), "2\t2\t0\t1\t1\t2\t");
    // Read big-endian the counts are 512 and 512, for which the value is far too short.
    EXPECT_EQ(value_of(read_block(exif_tiff(tags(undefined_tag(41730, bytes)), true)), "CFAPattern"), "<absent>");
    // Big-endian, the counts are 1 and 3, so exactly the three bytes 1, 2 and 0 follow. Unequal
    // counts also show that the order of the two is kept.
    EXPECT_EQ(
        value_of(read_block(exif_tiff(tags(undefined_tag(41730, std::string("\0\x01\0\x03\x01\x02\x00", 7))), true)),
            "CFAPattern"),
        "1\t3\t1\t2\t0\t");
    // The first value ends before the second count. The second one announces 65535 * 65535 =
    // 4294836225 cells and holds one; that product does not fit a signed 32-bit integer, so the
    // length check has to be done in a wider type.
    for (const std::string& bad : { std::string("\x02\x00", 2), std::string("\xFF\xFF\xFF\xFF\x01", 5) })
        EXPECT_EQ(value_of(read_block(exif_tiff(tags(undefined_tag(41730, bad)), false)), "CFAPattern"), "<absent>");
}

TEST(ExifReader, CopyrightNotices)
{
    auto notices = [](std::vector<std::string> strings) {
        const _meta_collection block
            = read_block(exif_tiff(tags(short_tag(0x9999, { 1 })), false, tags(ascii_tag(33432, std::move(strings)))));
        return value_of(block, "Photographer copyright") + "|" + value_of(block, "Editor copyright");
    };
    // A blank first string means that only the editor's notice exists.
    EXPECT_EQ(notices({ " ", "Ed Itor" }), "<absent>|Ed Itor");
    EXPECT_EQ(notices({ "Jane" }), "Jane|<absent>");
    EXPECT_EQ(notices({ "Jane", "Ed" }), "Jane|Ed");
    // With three strings the meaning of the second is unclear, so the first alone is used and no
    // editor is reported.
    EXPECT_EQ(notices({ "Jane", "Ed", "Third" }), "Jane|<absent>");
    EXPECT_EQ(notices({ "", "" }), "<absent>|<absent>");
}

TEST(ExifReader, CompressedKeysOnlyForCompressedData)
{
    // Builds the same bytes for both calls, so the flag passed to read_block() is the only
    // difference between the two blocks.
    auto make = [] {
        return exif_tiff(tags(short_tag(40962, { 640 }), uint_tag(40963, k_type_long, { 480 }),
                             undefined_tag(37121, std::string("\x01\x02\x03\x00", 4)),
                             rational_tag(37122, k_type_rational, { 1, 4, 1 })),
            false);
    };
    const _meta_collection compressed = read_block(make(), true);
    EXPECT_EQ(value_of(compressed, "PixelXDimension"), "640\t");
    EXPECT_EQ(value_of(compressed, "PixelYDimension"), "480\t");
    EXPECT_EQ(value_of(compressed, "ComponentsConfiguration"), "Y Cb Cr -");
    EXPECT_EQ(value_of(compressed, "CompressedBitsPerPixel"), "4/1\t");
    const _meta_collection plain = read_block(make(), false);
    // The four tags are present in the file and still yield no key, so here the flag decides and
    // not the data.
    for (const char* key :
        { "PixelXDimension", "PixelYDimension", "ComponentsConfiguration", "CompressedBitsPerPixel" })
        EXPECT_EQ(plain.count(key), 0u) << key;
}

TEST(ExifReader, ListsAndSingleBytes)
{
    const _meta_collection block = read_block(
        exif_tiff(tags(short_tag(34855, { 100, 200 }), undefined_tag(41728, "\x03"), undefined_tag(41729, "\x01\x01"),
                      short_tag(41989, { 28 }), undefined_tag(36864, "0230"), ascii_tag(42016, { "abc123" })),
            true));
    // Both speeds are kept as elements of one tag, in file order.
    EXPECT_EQ(block.at("ISOSpeedRatings").size(), 2u);
    EXPECT_EQ(value_of(block, "ISOSpeedRatings"), "100\t200\t");
    EXPECT_EQ(text_of(block, "FileSource"), "DSC");
    // SceneType must be exactly one byte. Two bytes of value 1 are "reserved", although a single
    // 1, tested below, has a text of its own.
    EXPECT_EQ(text_of(block, "SceneType"), "reserved");
    EXPECT_EQ(value_of(block, "FocalLengthLn35mmFilm"), "28\t");
    EXPECT_EQ(text_of(block, "ExifVersion"), "0230");
    EXPECT_EQ(text_of(block, "ImageUniqueID"), "abc123");
    const _meta_collection other
        = read_block(exif_tiff(tags(undefined_tag(41728, "\x02"), undefined_tag(41729, "\x01")), false));
    EXPECT_EQ(text_of(other, "FileSource"), "reserved");
    EXPECT_EQ(text_of(other, "SceneType"), "A directly photographed image");
}

// --- rational values --------------------------------------------------------------------

TEST(ExifReader, RationalsKeepTheirValue)
{
    // `stored` lists sign, numerator and denominator. For RATIONAL the two words are unsigned in
    // the file but sit in signed members, which is why large ones are written as casts.
    struct Case {
        std::uint32_t type;
        _rational stored; // as the container reads it
        const char* value;
    };
    // The result needs a numerator that fits a signed 32-bit integer. 3000000000/1000 reduces to
    // 3000000/1 exactly. 3000000001/7 does not reduce, so 1285714286/3 takes its place:
    // 428571428.667 for 428571428.714. A large denominator such as 4000000000 is kept. The limits
    // are not symmetric: -2147483648 still fits, while +2147483648 and 4294967295/2 = 2147483647.5
    // lie above the maximum and give no key. Two negative parts cancel out, as in -1/-3.
    const Case cases[] = {
        { k_type_srational, { -1, 2, 3 }, "-2/3\t" },
        { k_type_srational, { 1, 1, 3 }, "1/3\t" },
        { k_type_srational, { 1, -1, -3 }, "1/3\t" },
        { k_type_rational, { 1, 28, 5 }, "28/5\t" },
        // RATIONAL words are unsigned: a numerator of 2^31 or more is never negative. Exact
        // when the fraction reduces, otherwise approximated with a smaller denominator.
        { k_type_rational, { 1, static_cast<std::int32_t>(3000000000u), 1000 }, "3000000/1\t" },
        { k_type_rational, { 1, static_cast<std::int32_t>(3000000001u), 7 }, "1285714286/3\t" },
        { k_type_rational, { 1, 5, static_cast<std::int32_t>(4000000000u) }, "5/4000000000\t" },
        { k_type_srational, { -1, static_cast<std::int32_t>(0x80000000u), 1 }, "-2147483648/1\t" },
        // No meta form: too large, or no denominator.
        { k_type_rational, { 1, static_cast<std::int32_t>(4294967295u), 2 }, "<absent>" },
        { k_type_srational, { 1, static_cast<std::int32_t>(0x80000000u), -1 }, "<absent>" },
        { k_type_rational, { 1, 0, 0 }, "<absent>" },
        { k_type_rational, { 1, 7, 0 }, "<absent>" },
    };
    for (const Case& c : cases) {
        for (bool big : { false, true }) {
            const _meta_collection block = read_block(exif_tiff(tags(rational_tag(37380, c.type, c.stored)), big));
            EXPECT_EQ(value_of(block, "ExposureBiasValue"), c.value)
                << c.stored.sign << " " << c.stored.numerator << "/" << c.stored.denominator;
        }
    }
    // IFD0 resolutions fall back to 72/1 when their value is unusable.
    const _meta_collection zero = read_block(
        exif_tiff(tags(short_tag(0x9999, { 1 })), false, tags(rational_tag(282, k_type_rational, { 1, 1, 0 }))));
    // The stored value is 1/0, so the key takes the default used for a missing tag.
    EXPECT_EQ(value_of(zero, "XResolution"), "72/1\t");
}

// --- hostile structures -----------------------------------------------------------------

using tiff_test::tiff_bytes;

// IFD0 at 8 with one entry, tag 34665 (LONG) holding `exif_offset`.
tiff_bytes with_exif_offset(bool big, std::uint32_t exif_offset)
{
    tiff_bytes b(big);
    // The IFD starts at 8 and takes 2 bytes for the count, 12 for the entry and 4 for the next-IFD
    // link. Whatever a test appends therefore begins at offset 26, the number used throughout the
    // cases below.
    b.header(8).u16(1).entry(34665, k_type_long, 1, exif_offset).u32(0);
    return b;
}

TEST(ExifReader, BrokenLinksFailWithTheContainersErrors)
{
    for (bool big : { false, true }) {
        // The whole read is wrapped, so a message may come from opening the container or from
        // following the EXIF link.
        auto error = [](const std::string& bytes) { return error_of([&] { read_block(bytes); }); };
        tiff_bytes no_link(big);
        no_link.header(8).u16(1).entry(0x9999, k_type_short, 1, 0).u32(0);
        EXPECT_EQ(error(no_link.str()), "TIFF I/O error: tag 34665 is not found");

        tiff_bytes two_links(big);
        // Two LONG values need 8 bytes and do not fit into the entry, so they are stored at offset
        // 26. Both hold 30, which lies inside the file; the count is what causes the error.
        two_links.header(8).u16(1).entry(34665, k_type_long, 2, 26).u32(0).u32(30).u32(30).u16(0);
        EXPECT_EQ(error(two_links.str()), "TIFF I/O error: tag has multiple values");

        tiff_bytes text_link(big);
        // The tag exists but holds text, so it cannot serve as an offset. This gives a different
        // message from a missing tag.
        text_link.header(8).u16(1).entry_inline(34665, k_type_ascii, 2, "x").u32(0);
        EXPECT_EQ(error(text_link.str()), "Tag is not of unsigned type");

        // Offsets 0, 4 and 7 point into the 8-byte header. Offset 26 is inside the 27-byte file
        // but leaves one byte where the count needs two. The largest 32-bit value would wrap
        // around if a size were added to it in 32 bits.
        for (std::uint32_t offset : { 0u, 4u, 7u, 26u, 0xFFFFFFFFu }) {
            tiff_bytes outside = with_exif_offset(big, offset);
            outside.u8(0); // 27 bytes: an IFD needs two bytes at the offset
            EXPECT_EQ(error(outside.str()),
                "Malformed TIFF file (EXIF IFD offset " + std::to_string(offset) + " out of range)");
        }

        tiff_bytes empty_ifd = with_exif_offset(big, 26);
        empty_ifd.u16(0);
        EXPECT_EQ(error(empty_ifd.str()), "TIFF I/O error: wrong TIFF IFD (tag count is 0)");

        tiff_bytes short_ifd = with_exif_offset(big, 26);
        // The count promises three entries of 12 bytes, but only one follows.
        short_ifd.u16(3).entry(33434, k_type_rational, 1, 0);
        EXPECT_EQ(error(short_ifd.str()), "Malformed TIFF file (IFD at 26 runs past the end of the file)");

        tiff_bytes huge_count = with_exif_offset(big, 26);
        // The values would start at 8 and run for 4294967295 bytes. In 32-bit arithmetic the end
        // would wrap to 7 and seem to lie inside the file, so the range check needs a wider type.
        huge_count.u16(1).entry(37510, k_type_undefined, 0xFFFFFFFFu, 8).u32(0);
        EXPECT_EQ(error(huge_count.str()), "Malformed TIFF file (values of tag 37510 lie outside the file)");

        tiff_bytes huge_rationals = with_exif_offset(big, 26);
        // Here the multiplication is the trap: 0x20000001 values of 8 bytes make 0x100000008
        // bytes, which 32 bits would cut down to 8, a size that fits the file at offset 8.
        huge_rationals.u16(1).entry(33434, k_type_rational, 0x20000001u, 8).u32(0);
        EXPECT_EQ(error(huge_rationals.str()), "Malformed TIFF file (values of tag 33434 lie outside the file)");
    }
}

TEST(ExifReader, LinksBackToKnownIfdsReadOnce)
{
    // The EXIF IFD is IFD0 itself, and an EXIF IFD whose own tag 34665 names itself: the
    // reader reads one IFD and never follows links further.
    for (bool big : { false, true }) {
        // Offset 8 is IFD0 itself. It has no EXIF values to offer, so the defaults appear, among
        // them "sRGB".
        const _meta_collection self = read_block(with_exif_offset(big, 8).str());
        EXPECT_EQ(text_of(self, "ColorSpace"), "sRGB");

        tiff_bytes loop = with_exif_offset(big, 26);
        // Both the inner tag 34665 and the next-IFD link point back to 26, so following either one
        // would never end. A SHORT fills the first two bytes of the four-byte value field; in
        // big-endian order that is the upper half, hence the shift by 16.
        loop.u16(2).entry(34665, k_type_long, 1, 26).entry(34855, k_type_short, 1, big ? 100u << 16 : 100u).u32(26);
        EXPECT_EQ(value_of(read_block(loop.str()), "ISOSpeedRatings"), "100\t");
    }
}

// Every truncation and many single-byte changes of the fixtures either read or fail with
// a runtime error; under the sanitizers this also proves no read leaves the buffers.
TEST(ExifReader, DamagedFixturesFailCleanly)
{
    for (const char* name : { "exif_II.jpg", "exif_MM.jpg" }) {
        const std::string tiff = fixture_payload(name);
        // Only the library's runtime error is accepted. Another exception type, such as a failed
        // allocation caused by a false count, leaves the lambda and fails the test.
        auto attempt = [](const std::string& bytes) {
            try {
                std::istringstream in(bytes);
                _tifffile file(in);
                const _meta_collection block = _reader::read(file.ifds()[0], file.reader(), true);
                for (const auto& [key, tag] : block)
                    EXPECT_FALSE(tag.type().empty()) << key;
                // IFD0 is converted as well, since the damage may hit its tags and that path does
                // not go through the EXIF reader.
                const qel::io::_tiff_meta tiff_block(file.ifds()[0]);
            } catch (const qel::_nvterror_runtime&) {
            }
        };
        // Tries every length from the empty file up to one byte less than the whole.
        for (std::size_t n = 0; n < tiff.size(); ++n)
            attempt(tiff.substr(0, n));
        // The fixed seed makes a failure repeatable. The generator is created anew for each
        // fixture, so the result for one does not depend on the other.
        std::mt19937 random(1234);
        for (int i = 0; i < 1000; ++i) {
            std::string damaged = tiff;
            // One to three bytes are overwritten. A new value may equal the old one, so some
            // rounds leave the file unchanged, and reading successfully is a valid outcome.
            const int changes = 1 + int(random() % 3);
            for (int k = 0; k < changes; ++k)
                damaged[random() % damaged.size()] = static_cast<char>(random() & 0xFF);
            attempt(damaged);
        }
    }
}

} // namespace
