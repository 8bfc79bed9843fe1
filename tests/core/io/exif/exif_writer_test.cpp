/*
 * Checks the EXIF writer by putting a metadata block under a new IFD0, writing that as a TIFF
 * structure in memory and looking at the result in one of two ways. Round-trip tests read the
 * bytes back into a block and compare keys and values; the others turn the tags of the EXIF IFD
 * into text, so that type, count and byte layout are compared as well. The block needs a textual
 * "ColorSpace", without which the writer throws, so the helpers and tests that expect output make
 * sure there is one. The last test hands the same bytes to exiftool, whose reading does not depend
 * on the project's own reader.
 */
#include "io/exif/exif_writer.h"

#include "exif_test_support.h"
#include "io/exif/exif_detail.h"
#include "io/exif/exif_reader.h"
#include "support/oracle_tool.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

using namespace exif_test;
using qel::image::_meta_collection;
using qel::image::_meta_tag;
using qel::image::make_int_tag;
using qel::image::make_int_vector_tag;
using qel::image::make_rational_tag;
using qel::image::make_string_tag;

/// `block` as the "EXIF" block of a meta, written under a new IFD0 into a TIFF structure.
std::string written(const _meta_collection& block, bool big)
{
    // The meta's own size is 0 x 0, so image sizes can reach the file only through the keys of the
    // block.
    _block_meta meta;
    meta.external_blocks()["EXIF"] = block;
    auto ifd0 = std::make_unique<_ifd>();
    // The byte order is given twice and must be the same both times. The EXIF writer needs it for
    // numbers packed inside UNDEFINED values, such as the two leading words of CFAPattern, and the
    // container writer needs it for everything else. With different orders those packed words
    // would contradict the rest of the file.
    qel::io::exif::write(*ifd0, meta, big);
    return write_tiff(std::move(ifd0), big);
}

/// A tag as text: its type name and values ("SHORT 1 2", "SRATIONAL -2/3", "UNDEFINED 01 02",
/// "ASCII text").
std::string describe(const _tagbase& tag)
{
    std::ostringstream out;
    switch (tag.type()) {
    case k_type_byte:
    case k_type_short:
    case k_type_long:
        // The three unsigned types share one value list, so the type name is the only thing that
        // tells a SHORT 640 from a LONG 640 in the expected strings.
        out << (tag.type() == k_type_short ? "SHORT" : tag.type() == k_type_long ? "LONG" : "BYTE");
        for (std::uint32_t v : tag.get_unsigned())
            out << ' ' << v;
        break;
    case k_type_rational:
    case k_type_srational:
        out << (tag.type() == k_type_rational ? "RATIONAL" : "SRATIONAL");
        for (const _rational& r : tag.get_rational()) {
            out << ' ';
            if (r.sign < 0)
                out << '-';
            // The sign is kept apart from the magnitudes, so both words are printed unsigned after
            // an optional minus. This lets the smallest 32-bit value come out as -2147483648/1
            // without overflow.
            out << static_cast<std::uint32_t>(r.numerator) << '/' << static_cast<std::uint32_t>(r.denominator);
        }
        break;
    case k_type_undefined:
        out << "UNDEFINED";
        for (char c : tag.get_undefined()) {
            char hex[4];
            // A space, two digits and the terminating null fill the four bytes exactly. Without
            // the cast a byte such as FF could be a negative char, widen to FFFFFFFF and be cut
            // off by the buffer size.
            std::snprintf(hex, sizeof hex, " %02X", static_cast<unsigned char>(c));
            out << hex;
        }
        break;
    case k_type_ascii:
        out << "ASCII";
        for (const std::string& s : tag.get_string())
            out << ' ' << s;
        break;
    default:
        // A type with no case above still yields text, so an unexpected type shows up as a
        // mismatch in the comparison instead of passing as an empty value.
        out << "type " << tag.type();
    }
    return out.str();
}

/// The EXIF IFD of written bytes, each tag described.
std::map<std::uint32_t, std::string> exif_ifd_of(const std::string& tiff)
{
    // The opened structure owns the stream that the reader works on, so it has to live until the
    // last tag is described. The returned map holds plain strings and does not depend on it.
    _opened opened(tiff);
    const qel::io::exif::_reader reader(opened.ifd0(), opened.file.reader());
    std::map<std::uint32_t, std::string> result;
    for (const auto& [id, tag] : reader.tags())
        result[id] = describe(*tag);
    return result;
}

/// The description of tag `id` written for a block of "ColorSpace" "sRGB" plus `key`.
std::string written_tag(const std::string& key, const _meta_tag& value, std::uint32_t id, bool big = false)
{
    _meta_collection block;
    // The writer refuses a block without this key. It is set first so that a case which tests
    // "ColorSpace" itself replaces the value with its own.
    block.set("ColorSpace", make_string_tag(L"sRGB"));
    block.set(key, value);
    const auto ifd = exif_ifd_of(written(block, big));
    const auto it = ifd.find(id);
    // A key that the writer leaves out is reported as a value of its own, which lets a table of
    // cases expect an omission in the same way as a written tag.
    return it == ifd.end() ? "<absent>" : it->second;
}

_meta_tag text(const std::wstring& t)
{
    return make_string_tag(t);
}

// --- round trips ------------------------------------------------------------------------

TEST(ExifWriter, FixtureBlockReadsBackWithTheSameKeys)
{
    for (const char* name : { "exif_II.jpg", "exif_MM.jpg" }) {
        // Read as compressed data, so that keys which exist only there, such as
        // ComponentsConfiguration, are in the block and take part in the comparison.
        const _meta_collection source = read_block(fixture_payload(name), true);
        // What the writer does not carry: the keys of IFD0 (the new IFD0 has none of them,
        // so the reader's defaults come back) and the version, which is the writer's own.
        _meta_collection expected = source;
        for (const char* key : { "Make", "Model", "Photographer copyright" })
            expected.erase(key);
        expected.set("XResolution", make_rational_tag({ 72, 1 }));
        expected.set("YResolution", make_rational_tag({ 72, 1 }));
        expected.set("ExifVersion", text(L"0220"));
        // Each fixture is written in both orders whatever its own order is. Whole collections are
        // compared, so an extra key fails the test just as a lost or changed one does.
        for (bool big : { false, true }) {
            const _meta_collection back = read_block(written(source, big), true);
            EXPECT_EQ(back, expected) << name << (big ? " written MM" : " written II");
        }
    }
}

TEST(ExifWriter, FixtureBlockWritesTheExifTypes)
{
    const _meta_collection source = read_block(fixture_payload("exif_MM.jpg"), true);
    // The map is compared as a whole, so it also proves that no other tag is written. The text
    // values of the block have become codes again here: the flash text is 25, and the subject area
    // "Circle" is just its three numbers, since the count alone tells the shapes apart.
    const std::map<std::uint32_t, std::string> expected = {
        { 33434, "RATIONAL 1/250" },
        { 33437, "RATIONAL 28/5" },
        { 34850, "SHORT 3" },
        { 34855, "SHORT 200" },
        { 36864, "UNDEFINED 30 32 32 30" },
        { 36867, "ASCII 2024:05:06 07:08:09" },
        { 37121, "UNDEFINED 01 02 03 00" },
        { 37380, "SRATIONAL -2/3" },
        { 37383, "SHORT 5" },
        { 37384, "SHORT 0" },
        { 37385, "SHORT 25" },
        { 37396, "SHORT 10 20 5" },
        // "Café au lait" has a character above 127: UCS-2 with a mark, in the written order.
        { 37510,
            "UNDEFINED 55 4E 49 43 4F 44 45 00 FF FE 43 00 61 00 66 00 E9 00 20 00 61 00 75 00 20 00 6C 00 61 00 "
            "69 00 74 00" },
        { 40960, "UNDEFINED 30 31 30 30" },
        { 40961, "SHORT 65535" },
        { 41488, "SHORT 2" },
        { 41730, "UNDEFINED 02 00 02 00 00 01 01 02" },
        { 41985, "SHORT 0" },
        { 41990, "SHORT 0" },
        { 41992, "SHORT 0" },
        { 41993, "SHORT 0" },
        { 41994, "SHORT 0" },
    };
    EXPECT_EQ(exif_ifd_of(written(source, false)), expected);
}

// A tag stored as one SHORT, with the codes that must each keep a text of their own in the block.
struct TableSweep {
    std::uint32_t id;
    std::vector<std::uint32_t> codes;
};

// Every code of every table goes from a file into the block and back into the same code.
TEST(ExifWriter, EveryTableCodeSurvivesReadAndWrite)
{
    // Between reading and writing, a code exists only as text. Two codes that shared a text would
    // therefore come back as the same number, and one of them would fail here.
    const TableSweep sweeps[] = {
        { 40961, { 1, 65535 } },
        { 34850, { 0, 1, 2, 3, 4, 5, 6, 7, 8 } },
        { 37383, { 0, 1, 2, 3, 4, 5, 6, 255 } },
        { 37384, { 0, 1, 2, 3, 4, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 22, 23, 24, 255 } },
        { 37385, { 0, 1, 5, 7, 9, 13, 15, 16, 24, 25, 29, 31, 32, 65, 69, 71, 73, 77, 79, 89, 93, 95 } },
        { 41495, { 1, 2, 3, 4, 5, 7, 8 } },
        { 41985, { 0, 1 } },
        { 41986, { 0, 1, 2 } },
        { 41987, { 0, 1 } },
        { 41990, { 0, 1, 2, 3 } },
        { 41991, { 0, 1, 2, 3, 4 } },
        { 41992, { 0, 1, 2 } },
        { 41993, { 0, 1, 2 } },
        { 41994, { 0, 1, 2 } },
        { 41996, { 0, 1, 2, 3 } },
        { 41488, { 1, 2, 3 } },
    };
    for (const TableSweep& sweep : sweeps) {
        for (std::uint32_t code : sweep.codes) {
            // The structure holds just the one tag, yet the writer needs "ColorSpace". For sweeps
            // of other tags the test thus also relies on the reader to supply that key when the
            // file lacks it.
            const _meta_collection block = read_block(exif_tiff(tags(short_tag(sweep.id, { code })), false), false);
            // Reading is done little-endian and writing big-endian, so a code whose bytes were
            // merely copied would be caught. If the tag is missing, the map lookup yields an empty
            // string and the comparison fails.
            EXPECT_EQ(exif_ifd_of(written(block, true))[sweep.id], "SHORT " + std::to_string(code))
                << "tag " << sweep.id << " code " << code;
        }
    }
}

bool has(const _meta_collection& block, const std::string& key)
{
    return block.find(key) != block.end();
}

// Every key of the field table that the writer carries, with a value of its kind, comes
// back from the reader as it went, in compressed data; in uncompressed data the keys that
// only compressed data has are neither written nor read.
TEST(ExifWriter, EveryKeyOfTheFieldTableRoundTrips)
{
    using qel::io::exif::detail::_field_kind;
    using qel::io::exif::detail::k_fields;
    _meta_collection block;
    for (const auto& field : k_fields) {
        // Each kind gets a value in the exact form the reader produces, because the block read
        // back is compared with this one. A kind that sets nothing leaves its key out of the
        // block, and the loops below skip it.
        switch (field.kind) {
        case _field_kind::version: // the writer's own version
        case _field_kind::maker_note: // read by its own decoder
            break;
        case _field_kind::color_space:
            block.set(field.key, text(L"Uncalibrated"));
            break;
        case _field_kind::dimension:
            // Above 65535 on purpose, so the size has to be stored as a LONG: tag 40962 gets
            // 110962.
            block.set(field.key, make_int_tag(70000 + int(field.id)));
            break;
        case _field_kind::components:
            block.set(field.key, text(L"Y Cb Cr -"));
            break;
        case _field_kind::rational:
            // The remainder varies the value from field to field, so mixed-up tags are noticed,
            // and the 1 added keeps it above zero. Tag 33434 leaves 66 and gets 67/7.
            block.set(field.key, make_rational_tag({ int(field.id % 97) + 1, 7 }));
            break;
        case _field_kind::srational:
            // Subtracting 1 keeps the value negative even when the remainder is zero: 37380 is a
            // multiple of 89 and gets -1/3.
            block.set(field.key, make_rational_tag({ -int(field.id % 89) - 1, 3 }));
            break;
        case _field_kind::comment:
            // The accented letter lies outside ASCII and forces the Unicode form of the comment,
            // whose byte order mark and characters depend on the order of the file.
            block.set(field.key, text(L"Caf\u00e9"));
            break;
        case _field_kind::datetime:
            block.set(field.key, text(L"2024:05:06 07:08:09"));
            break;
        case _field_kind::text:
            block.set(field.key, text(L"text of " + std::to_wstring(field.id)));
            break;
        case _field_kind::code:
            // The last entry is taken so that a search of the table has to run to its end.
            block.set(field.key, text(field.table.back().text));
            break;
        case _field_kind::integer:
            // Stays at 999 or below, which a SHORT can hold; a value that does not fit would be
            // left out by the writer.
            block.set(field.key, make_int_tag(int(field.id % 1000)));
            break;
        case _field_kind::iso:
            // One speed only, because a list of two gives no tag at all.
            block.set(field.key, make_int_vector_tag({ 400 }));
            break;
        case _field_kind::subject_area:
            block.set(field.key, text(L"Circle: X: 10, Y: 20, Diameter: 5"));
            break;
        case _field_kind::resolution_unit:
            block.set(field.key, text(L"Centimeter"));
            break;
        case _field_kind::subject_location:
            block.set(field.key, text(L"X: 3, Y: 4"));
            break;
        case _field_kind::byte_flag:
            block.set(field.key, text(field.flag_text));
            break;
        case _field_kind::cfa_pattern:
            // Two repeat sizes followed by 2 x 2 = 4 colour codes. A list whose length does not
            // match its sizes is not written.
            block.set(field.key, make_int_vector_tag({ 2, 2, 0, 1, 1, 2 }));
            break;
        }
    }
    for (const bool big : { false, true }) {
        const _meta_collection back = read_block(written(block, big), true);
        for (const auto& field : k_fields) {
            // Passes over the fields whose kind set no value above, such as the version and the
            // maker note.
            if (!has(block, field.key))
                continue;
            SCOPED_TRACE(field.key);
            ASSERT_TRUE(has(back, field.key)) << (big ? "MM" : "II");
            EXPECT_EQ(back.get(field.key), block.get(field.key)) << (big ? "MM" : "II");
        }
    }
    // Uncompressed data: no sizes, components or compression ratio, and nothing else lost.
    _block_meta meta;
    meta.external_blocks()["EXIF"] = block;
    auto ifd0 = std::make_unique<_ifd>();
    // The last argument says that the image data is not compressed. The keys that belong only to
    // compressed data stay in the block, so it is the writer that has to drop them.
    qel::io::exif::write(*ifd0, meta, false, false);
    const std::string tiff = write_tiff(std::move(ifd0), false);
    const std::map<std::uint32_t, std::string> tags = exif_ifd_of(tiff);
    const _meta_collection uncompressed = read_block(tiff, false);
    for (const auto& field : k_fields) {
        if (!has(block, field.key))
            continue;
        // Comparing two truth values checks both directions at once: a field that only compressed
        // data has must be absent, and every other field in the block must be present.
        EXPECT_EQ(tags.count(field.id) == 0, field.compressed_only) << field.key;
        EXPECT_EQ(has(uncompressed, field.key), !field.compressed_only) << field.key;
    }
}

// --- the written tags, key by key -------------------------------------------------------

TEST(ExifWriter, OnlyColorSpaceGivesTheMandatoryTags)
{
    _meta_collection block;
    block.set("ColorSpace", text(L"sRGB"));
    _block_meta meta;
    meta.external_blocks()["EXIF"] = block;
    // The IFD is inspected in memory, before any container writes it, to see what the writer
    // attaches to its parent.
    _ifd ifd0;
    qel::io::exif::write(ifd0, meta, false);
    ASSERT_EQ(ifd0.tags().size(), 1u);
    EXPECT_EQ(ifd0.tags().begin()->first, 34665u);
    // The parent holds the link as the ordinary tag 34665 and the directory it leads to as a
    // pseudo tag, here one chain with a single IFD.
    ASSERT_EQ(ifd0.pseudo_tags().size(), 1u);
    ASSERT_EQ(ifd0.pseudo_tags()[0]->get_ifdlist().size(), 1u);
    ASSERT_EQ(ifd0.pseudo_tags()[0]->get_ifdlist()[0]->size(), 1u);

    // The two version tags are written although the block has no keys for them. Their values are
    // ASCII digits, 30 32 32 30 being "0220", so one expected map serves both byte orders.
    const std::map<std::uint32_t, std::string> expected = {
        { 36864, "UNDEFINED 30 32 32 30" },
        { 40960, "UNDEFINED 30 31 30 30" },
        { 40961, "SHORT 1" },
    };
    EXPECT_EQ(exif_ifd_of(written(block, false)), expected);
    EXPECT_EQ(exif_ifd_of(written(block, true)), expected);
}

// One key set beside "ColorSpace" and the description of the tag it should become.
struct KeyCase {
    const char* key;
    _meta_tag value;
    std::uint32_t id;
    std::string little; // the tag written little-endian, or "<absent>"
    std::string big; // big-endian, when it differs ("" = same)
};

TEST(ExifWriter, KeysBecomeTags)
{
    // Unknown text in a coded key still gives a tag with a fallback code: "reserved" is 65535 for
    // CustomRendered but 9 for SensingMethod. Matching is case-sensitive, so "flash fired, auto
    // mode" gives 65535 where the capitalised text gives 25. Parsed keys are all or nothing: one
    // bad coordinate drops the whole SubjectArea. A signed denominator ends at 2147483647, so
    // -7/3000000000 is rescaled: 7 x 2147483647 / 3000000000 is about 5.01, which gives
    // -5/2147483647.
    const KeyCase cases[] = {
        { "ColorSpace", text(L"reserved (2)"), 40961, "SHORT 0", "" },
        { "ColorSpace", text(L"Uncalibrated"), 40961, "SHORT 65535", "" },
        { "ExposureBiasValue", make_rational_tag({ -2, 3 }), 37380, "SRATIONAL -2/3", "" },
        { "ExposureTime", make_rational_tag({ 1, 250 }), 33434, "RATIONAL 1/250", "" },
        { "ShutterSpeedValue", make_rational_tag({ -3, 1 }), 37377, "SRATIONAL -3/1", "" },
        { "ComponentsConfiguration", text(L"Y Cb Cr -"), 37121, "UNDEFINED 01 02 03 00", "" },
        { "ComponentsConfiguration", text(L"Y Cb Cr"), 37121, "<absent>", "" },
        { "ComponentsConfiguration", text(L"Y Cb Cr what"), 37121, "UNDEFINED 01 02 03 07", "" },
        { "UserComment", text(L"hi "), 37510, "UNDEFINED 41 53 43 49 49 00 00 00 68 69 20", "" },
        { "UserComment", text(L"\u00e9\u2600"), 37510, "UNDEFINED 55 4E 49 43 4F 44 45 00 FF FE E9 00 00 26",
            "UNDEFINED 55 4E 49 43 4F 44 45 00 FE FF 00 E9 26 00" },
        { "SubjectArea", text(L"Point: X: 10, Y: 20"), 37396, "SHORT 10 20", "" },
        { "SubjectArea", text(L"Circle: X: 10, Y: 20, Diameter: 5"), 37396, "SHORT 10 20 5", "" },
        { "SubjectArea", text(L"Rectangle: X: 1, Y: 2, Width: 3, Height: 4"), 37396, "SHORT 1 2 3 4", "" },
        { "SubjectArea", text(L"unknown"), 37396, "<absent>", "" },
        { "SubjectArea", text(L"Point: Z: 10, Y: 20"), 37396, "<absent>", "" },
        { "SubjectArea", text(L"Point: X: -1, Y: 20"), 37396, "<absent>", "" },
        { "SubjectArea", text(L"Point: X: 70000, Y: 20"), 37396, "<absent>", "" },
        { "SubjectArea", text(L"Circle: X: 10, Y: 20"), 37396, "<absent>", "" },
        { "CFAPattern", make_int_vector_tag({ 2, 2, 0, 1, 1, 2 }), 41730, "UNDEFINED 02 00 02 00 00 01 01 02",
            "UNDEFINED 00 02 00 02 00 01 01 02" },
        { "CFAPattern", make_int_vector_tag({ 2, 2, 0, 1, 1 }), 41730, "<absent>", "" },
        { "CFAPattern", make_int_vector_tag({ -1, 2, 0, 1 }), 41730, "<absent>", "" },
        { "CustomRendered", text(L"Custom process"), 41985, "SHORT 1", "" },
        { "CustomRendered", text(L"Normal process"), 41985, "SHORT 0", "" },
        { "CustomRendered", text(L"reserved"), 41985, "SHORT 65535", "" },
        { "ISOSpeedRatings", make_int_vector_tag({ 100, 200 }), 34855, "<absent>", "" },
        { "ISOSpeedRatings", make_int_tag(200), 34855, "SHORT 200", "" },
        { "FileSource", text(L"DSC"), 41728, "UNDEFINED 03", "" },
        { "FileSource", text(L"reserved"), 41728, "UNDEFINED 00", "" },
        { "SceneType", text(L"A directly photographed image"), 41729, "UNDEFINED 01", "" },
        { "SceneType", text(L"reserved"), 41729, "UNDEFINED 00", "" },
        { "SensingMethod", text(L"reserved"), 41495, "SHORT 9", "" },
        { "SensingMethod", text(L"Trilinear sensor"), 41495, "SHORT 7", "" },
        { "ExposureProgram", text(L"reserved"), 34850, "SHORT 65535", "" },
        { "MeteringMode", text(L"other"), 37383, "SHORT 255", "" },
        { "LightSource", text(L"other light source"), 37384, "SHORT 255", "" },
        { "Flash", text(L"Flash fired, auto mode"), 37385, "SHORT 25", "" },
        { "Flash", text(L"flash fired, auto mode"), 37385, "SHORT 65535", "" },
        { "DateTimeOriginal", text(L"2024:05:06 07:08:09"), 36867, "ASCII 2024:05:06 07:08:09", "" },
        { "ImageUniqueID", text(L"abc"), 42016, "ASCII abc", "" },
        { "FocalLengthLn35mmFilm", make_int_tag(28), 41989, "SHORT 28", "" },
        { "MakerNote", qel::image::make_binary_tag(std::string("\0\x01\xFF", 3)), 37500, "UNDEFINED 00 01 FF", "" },
        { "FocalPlaneResolutionUnit", text(L"Centimeter"), 41488, "SHORT 3", "" },
        { "FocalPlaneResolutionUnit", make_int_tag(2), 41488, "SHORT 2", "" },
        { "FocalPlaneResolutionUnit", text(L"Unknown (7)"), 41488, "<absent>", "" },
        { "SubjectLocation", text(L"X: 3, Y: 4"), 41492, "SHORT 3 4", "" },
        { "SubjectLocation", make_int_tag(5), 41492, "SHORT 5", "" },
        { "SubjectLocation", text(L"X: 3"), 41492, "<absent>", "" },
        { "PixelXDimension", make_int_tag(640), 40962, "LONG 640", "" },
        // Values a SHORT cannot hold are never cut to 16 bits: image sizes become LONG,
        // other keys are left out, and RATIONAL keys never lose a minus sign.
        { "PixelYDimension", make_int_tag(70000), 40963, "LONG 70000", "" },
        { "PixelXDimension", make_int_tag(-1), 40962, "<absent>", "" },
        { "ISOSpeedRatings", make_int_tag(70000), 34855, "<absent>", "" },
        { "FocalLengthLn35mmFilm", make_int_tag(-5), 41989, "<absent>", "" },
        { "ApertureValue", make_rational_tag({ -3, 1 }), 37378, "<absent>", "" },
        { "ExposureTime", make_rational_tag({ 1, 4000000000u }), 33434, "RATIONAL 1/4000000000", "" },
        { "BrightnessValue", make_rational_tag({ -7, 3000000000u }), 37379, "SRATIONAL -5/2147483647", "" },
        { "BrightnessValue", make_rational_tag({ -2147483647 - 1, 1 }), 37379, "SRATIONAL -2147483648/1", "" },
        { "ExposureTime", make_string_tag(L"1/250"), 33434, "<absent>", "" },
    };
    for (const KeyCase& c : cases) {
        // The key and value are added to the message because all cases share these two assertions,
        // and the line of the failure alone would not tell which one it was.
        EXPECT_EQ(written_tag(c.key, c.value, c.id, false), c.little) << c.key << " " << c.value.value();
        EXPECT_EQ(written_tag(c.key, c.value, c.id, true), c.big.empty() ? c.little : c.big)
            << c.key << " " << c.value.value() << " MM";
    }
}

TEST(ExifWriter, MissingBlockOrColorSpaceLeavesTheParentAlone)
{
    auto attempt = [](const _block_meta& meta) {
        _ifd ifd0;
        // An unrelated tag is put in first, so a size of 1 afterwards shows that the failed write
        // neither added a link nor removed what was there.
        ifd0.add_tag(short_tag(274, { 1 }));
        // Only the library's runtime error is turned into its message. If nothing is thrown the
        // text is "no error", which matches none of the expected messages.
        const std::string error = error_of([&] { qel::io::exif::write(ifd0, meta, false); });
        EXPECT_EQ(ifd0.tags().size(), 1u);
        EXPECT_TRUE(ifd0.pseudo_tags().empty());
        return error;
    };
    _block_meta none;
    EXPECT_EQ(attempt(none), "Metadata block 'EXIF' not found");

    _block_meta no_color_space;
    // The ExposureTime is valid by itself, so the only reason to fail is the missing colour space,
    // and the parent must still be unchanged.
    no_color_space.external_blocks()["EXIF"].set("ExposureTime", make_rational_tag({ 1, 250 }));
    EXPECT_EQ(attempt(no_color_space), "Metadata error: non-existent meta tag 'ColorSpace' requested");

    _block_meta numeric;
    // The number 1 is the code that sRGB has in a file, but the block holds colour spaces as text,
    // so the writer rejects it instead of taking it as a code.
    numeric.external_blocks()["EXIF"].set("ColorSpace", make_int_tag(1));
    EXPECT_EQ(attempt(numeric), "Metadata I/O error: tag is not of string type");
}

TEST(ExifWriter, WritingAgainReplacesTheExifIfd)
{
    _block_meta first;
    first.external_blocks()["EXIF"].set("ColorSpace", text(L"sRGB"));
    first.external_blocks()["EXIF"].set("ImageUniqueID", text(L"first"));
    _block_meta second;
    second.external_blocks()["EXIF"].set("ColorSpace", text(L"Uncalibrated"));
    second.external_blocks()["EXIF"].set("ImageUniqueID", text(L"second"));

    auto ifd0 = std::make_unique<_ifd>();
    // The offset 1234 leads nowhere in the new structure. The writer has to replace this link
    // rather than keep it or add a second one.
    ifd0->add_tag(uint_tag(34665, k_type_long, { 1234 })); // as copied from a source file
    qel::io::exif::write(*ifd0, first, true);
    qel::io::exif::write(*ifd0, second, true);
    // Had the second write only added its IFD, there would be two pseudo tags here. Reading back
    // then shows that the link leads to the directory of the second block.
    EXPECT_EQ(ifd0->pseudo_tags().size(), 1u);
    const _meta_collection back = read_block(write_tiff(std::move(ifd0), true), false);
    EXPECT_EQ(text_of(back, "ImageUniqueID"), "second");
    EXPECT_EQ(text_of(back, "ColorSpace"), "Uncalibrated");
}

// --- an outside reader ------------------------------------------------------------------

std::string run(const std::string& command)
{
    // Gathers what the command prints on standard output; error text is included only if the
    // command redirects it. The result is empty if the pipe cannot be opened.
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    std::array<char, 4096> buffer {};
    // A count of zero ends the loop. Appending by count rather than as a C string keeps any null
    // bytes in the output.
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        output.append(buffer.data(), n);
    pclose(pipe);
    return output;
}

// exiftool reads the EXIF IFD we write with the EXIF types and values. Skipped where the
// tool is not installed. (`exiv2 -pv` on the same files, run once, lists the same types
// and values: Rational 1/250, SRational -2/3, Short 10 20 5, UserComment charset=Unicode.)
TEST(ExifWriter, ExiftoolReadsTheWrittenIfd)
{
    if (!nvt_test::tool_installed("exiftool"))
        FAIL() << "exiftool is not installed (./dev installs it)";
    const _meta_collection source = read_block(fixture_payload("exif_II.jpg"), true);
    nvt_test::temp_dir dir;
    for (bool big : { false, true }) {
        const std::filesystem::path path = dir / (big ? "mm.tif" : "ii.tif");
        {
            // The inner scope closes the file, and so flushes it, before exiftool opens it. Binary
            // mode keeps the bytes free of newline translation.
            std::ofstream out(path, std::ios::binary);
            const std::string bytes = written(source, big);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        // "Tag 0x829a (8 bytes, rational64u[1]):" per entry of the EXIF IFD.
        const std::string dump = run("exiftool -v3 '" + path.string() + "' 2>&1");
        std::map<std::string, std::string> formats;
        std::istringstream lines(dump);
        for (std::string line; std::getline(lines, line);) {
            // Each search starts where the one before it ended, and a failed one passes npos on,
            // so the later ones find nothing either. For the sample line, skipping the 4
            // characters of "Tag " leaves "0x829a" as the key, and skipping the 8 of " bytes, "
            // leaves "rational64u[1]" with its bracket as the value.
            const std::size_t tag = line.find("Tag 0x");
            const std::size_t bytes = line.find(" bytes, ", tag);
            const std::size_t close = line.find("]", bytes);
            if (tag != std::string::npos && bytes != std::string::npos && close != std::string::npos)
                formats[line.substr(tag + 4, 6)] = line.substr(bytes + 8, close + 1 - (bytes + 8));
        }
        // The first entry is the link in IFD0, 0x8769 being 34665. The date is 19 characters plus
        // a null, which makes 20. The user comment is 8 bytes of character code, 2 of byte order
        // mark and 12 characters of 2 bytes, which makes 34. Counts and types do not depend on the
        // byte order, so both files share this map.
        const std::map<std::string, std::string> expected_formats = {
            { "0x8769", "int32u[1]" },
            { "0x829a", "rational64u[1]" },
            { "0x829d", "rational64u[1]" },
            { "0x8822", "int16u[1]" },
            { "0x8827", "int16u[1]" },
            { "0x9000", "undef[4]" },
            { "0x9003", "string[20]" },
            { "0x9101", "undef[4]" },
            { "0x9204", "rational64s[1]" },
            { "0x9207", "int16u[1]" },
            { "0x9208", "int16u[1]" },
            { "0x9209", "int16u[1]" },
            { "0x9214", "int16u[3]" },
            { "0x9286", "undef[34]" },
            { "0xa000", "undef[4]" },
            { "0xa001", "int16u[1]" },
            { "0xa210", "int16u[1]" },
            { "0xa302", "undef[8]" },
            { "0xa401", "int16u[1]" },
            { "0xa406", "int16u[1]" },
            { "0xa408", "int16u[1]" },
            { "0xa409", "int16u[1]" },
            { "0xa40a", "int16u[1]" },
        };
        EXPECT_EQ(formats, expected_formats) << dump;

        // The -n option asks for plain numbers instead of descriptive text, so 1/250 is listed as
        // 0.004, 28/5 as 5.6 and the flash as 25.
        const std::string listing = run("exiftool -m -a -n -S -ExifIFD:all '" + path.string() + "' 2>&1");
        // Each line is searched for anywhere in the listing, so order and additional lines do not
        // matter; the map of formats above is what rules out extra tags. The accented letter is
        // expected as the UTF-8 bytes C3 A9, although the file stores it as a 16-bit character.
        for (const char* line :
            { "ExposureTime: 0.004", "FNumber: 5.6", "ISO: 200", "ExposureCompensation: -0.6666666667",
                "DateTimeOriginal: 2024:05:06 07:08:09", "UserComment: Caf\xC3\xA9 au lait", "Flash: 25",
                "MeteringMode: 5", "SubjectArea: 10 20 5", "ExifVersion: 0220", "ColorSpace: 65535",
                "CFAPattern: 2 2 0 1 1 2", "ComponentsConfiguration: 1 2 3 0" })
            EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;
    }
}

} // namespace
