/*
 * Tests the TIFF container from its bytes up: opening a stream as a _tifffile, following the IFD
 * chain, decoding field types, and loading sub-IFDs and strips. Input comes from sample files,
 * from bytes built with tiff_bytes and from damaged files. Sub-IFDs and strips are read after
 * opening, through the file's reader, so tests keep the stream in scope beside it. error_of turns
 * an expected exception into its message, which is compared word for word, so a failure caught by
 * the wrong check does not pass.
 */
#include "io/tiff_container/tiff_container.h"

#include "runtime/nvterror.h"
#include "tiff_bytes.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace qel::io::tiff;
using qel::io::basic_types::_reader;
using tiff_test::tiff_bytes;

// Catches the container's run-time error alone. Another kind of exception passes through and fails
// the test. When nothing is thrown the result is "no error", which matches no expected message.
template <class F> std::string error_of(F&& f)
{
    try {
        f();
    } catch (const qel::_nvterror_runtime& e) {
        return e.what();
    }
    return "no error";
}

std::string load(const std::string& relative)
{
    return nvt_test::read_file(nvt_test::data_file(relative));
}

// --- real files ---------------------------------------------------------------

struct ExpectedTag {
    // Each row of the table fills one of the three value lists. An empty list means that kind is
    // not checked.
    std::uint32_t id;
    std::uint32_t type;
    std::vector<std::uint32_t> unsigned_values;
    std::vector<std::string> strings;
    // Numerator and denominator without a sign: expect_tags builds every expected value with sign
    // 1.
    std::vector<std::pair<std::int32_t, std::int32_t>> rationals;
};

// What `tiffdump tests/data/tiff/rgb8_le.tif` (and rgb8_be.tif) lists; the rational
// words were read from the file bytes, tiffdump prints their quotients
// (0.3127 0.329; 0.64 0.33 0.3 0.6 0.15 0.06).
const std::vector<ExpectedTag> k_rgb8_tags = {
    { 256, k_type_short, { 4 }, {}, {} },
    { 257, k_type_short, { 3 }, {}, {} },
    { 258, k_type_short, { 8, 8, 8 }, {}, {} },
    { 259, k_type_short, { 1 }, {}, {} },
    { 262, k_type_short, { 2 }, {}, {} },
    { 266, k_type_short, { 1 }, {}, {} },
    { 270, k_type_ascii, {}, { "test image" }, {} },
    { 273, k_type_long, { 8 }, {}, {} },
    { 274, k_type_short, { 1 }, {}, {} },
    { 277, k_type_short, { 3 }, {}, {} },
    { 278, k_type_short, { 3 }, {}, {} },
    { 279, k_type_long, { 36 }, {}, {} },
    { 282, k_type_rational, {}, {}, { { 300, 1 } } },
    { 283, k_type_rational, {}, {}, { { 300, 1 } } },
    { 284, k_type_short, { 1 }, {}, {} },
    { 296, k_type_short, { 2 }, {}, {} },
    { 297, k_type_short, { 0, 1 }, {}, {} },
    { 305, k_type_ascii, {}, { "fixture maker" }, {} },
    { 306, k_type_ascii, {}, { "2024:01:02 03:04:05" }, {} },
    { 318, k_type_rational, {}, {}, { { 10492471, 33554432 }, { 689963, 2097152 } } },
    { 319, k_type_rational, {}, {},
        { { 5368709, 8388608 }, { 11072963, 33554432 }, { 5033165, 16777216 }, { 5033165, 8388608 },
            { 5033165, 33554432 }, { 16106127, 268435456 } } },
};

// The equal sizes together with a lookup of every expected id show that no extra tag is present,
// as long as the ids in the table are distinct. A failed ASSERT leaves this function but not the
// calling test.
void expect_tags(const _ifd& ifd, const std::vector<ExpectedTag>& expected)
{
    ASSERT_EQ(ifd.tags().size(), expected.size());
    for (const ExpectedTag& e : expected) {
        SCOPED_TRACE(e.id);
        const _tagbase& tag = ifd.get_tag(e.id);
        EXPECT_EQ(tag.type(), e.type);
        // The getters throw when the tag is of another kind, so a getter is called only when the
        // row has values for it.
        if (!e.unsigned_values.empty()) {
            EXPECT_EQ(tag.get_unsigned(), e.unsigned_values);
        }
        if (!e.strings.empty()) {
            EXPECT_EQ(tag.get_string(), e.strings);
        }
        if (!e.rationals.empty()) {
            const std::vector<_rational>& r = tag.get_rational();
            // Must stop here on a mismatch, because the loop indexes both lists by the same i.
            ASSERT_EQ(r.size(), e.rationals.size());
            for (std::size_t i = 0; i < r.size(); ++i)
                EXPECT_EQ(r[i], _rational(1, e.rationals[i].first, e.rationals[i].second));
        }
    }
}

TEST(TiffRead, BothByteOrdersGiveTheSameTags)
{
    for (const char* file : { "tiff/rgb8_le.tif", "tiff/rgb8_be.tif" }) {
        SCOPED_TRACE(file);
        std::istringstream in(load(file));
        _tifffile tiff(in);
        EXPECT_EQ(tiff.reader().big_endian(), std::string(file).find("_be") != std::string::npos);
        // The header takes 8 bytes and the single strip 36 (tags 273 and 279), so the IFD starts
        // at 44 in both files.
        EXPECT_EQ(tiff.first_ifd_offset(), 44u);
        EXPECT_EQ(tiff.start_position(), 0);
        ASSERT_EQ(tiff.ifds().size(), 1u);
        expect_tags(tiff.ifds()[0], k_rgb8_tags);
        // Out-of-line values carry their stored offset, inline ones the position of the
        // entry's value field (IFD at 44: count, then entry 0 at 46, its field at 54).
        EXPECT_EQ(tiff.ifds()[0].get_tag(258).data_offset(), 318u);
        EXPECT_EQ(tiff.ifds()[0].get_tag(256).data_offset(), 54u);
        // Entry 1 starts at 58, 12 bytes after entry 0, and its value field is 8 bytes further on.
        EXPECT_EQ(tiff.ifds()[0].get_tag(257).data_offset(), 66u);
        // The count includes the closing NUL: 10 characters and 1.
        EXPECT_EQ(tiff.ifds()[0].get_tag(270).count(), 11u);
    }
}

TEST(TiffRead, ChainsAndStripsFromFiles)
{
    // tiffdump: directory 0 at 16 (2x2, 16-bit, strip at 8 of 8 bytes), next 182;
    // directory 1 at 182 (3x1, 8-bit white, strip at 178 of 3 bytes).
    for (const char* file : { "tiff/two_pages_le.tif", "tiff/two_pages_be.tif" }) {
        SCOPED_TRACE(file);
        std::istringstream in(load(file));
        _tifffile tiff(in);
        ASSERT_EQ(tiff.ifds().size(), 2u);
        EXPECT_EQ(tiff.ifds()[0].get_uint(256), 2u);
        EXPECT_EQ(tiff.ifds()[1].get_uint(256), 3u);
        EXPECT_EQ(tiff.ifds()[1].get_tag(297).get_unsigned(), (std::vector<std::uint32_t> { 1, 0 }));
        _ifd& page = tiff.ifds()[1];
        // The strip offsets come first, then the byte counts, both from the same page. The casts
        // check nothing at run time, so both tags must really be _tag_uint, as the SHORT and LONG
        // types here give.
        _tag_striped_data strips(
            tiff.reader(), static_cast<_tag_uint&>(page.get_tag(273)), static_cast<_tag_uint&>(page.get_tag(279)));
        ASSERT_EQ(strips.get_string().size(), 1u);
        EXPECT_EQ(strips.get_string()[0], "\xFF\xFF\xFF");
        // The count is in bytes, not strips: one strip, three bytes.
        EXPECT_EQ(strips.count(), 3u);
    }
}

// --- every field type, in both byte orders ------------------------------------

struct TypedEntry {
    std::uint32_t id;
    std::uint32_t type;
    // Number of elements, not bytes: a DOUBLE with count 1 has 8 bytes of value. It is written as
    // given, so each row must keep it in step with its bytes.
    std::uint32_t count;
    std::string value; // bytes in the file's order
};

// A file with one IFD at 8 holding the entries; values longer than 4 bytes go after it.
std::string build_file(
    bool big, const std::vector<TypedEntry>& entries, std::vector<std::uint32_t>* value_offsets = nullptr)
{
    tiff_bytes b(big);
    // Position just after the IFD: header, entry count, 12 bytes per entry and the next-IFD
    // offset. With 17 entries that is 8 + 2 + 204 + 4 = 218. Knowing it up front lets each entry
    // be written with its final offset.
    const std::uint32_t data_start = 8 + 2 + 12 * std::uint32_t(entries.size()) + 4;
    std::string data;
    b.header(8).u16(std::uint32_t(entries.size()));
    for (const TypedEntry& e : entries) {
        if (e.value.size() > 4) {
            // Taken before the value is appended, so it names the value's first byte.
            const std::uint32_t offset = data_start + std::uint32_t(data.size());
            if (value_offsets)
                value_offsets->push_back(offset);
            b.entry(e.id, e.type, e.count, offset);
            data += e.value;
            // Keeps the next value on an even offset: the 5 bytes of "hello" take up 6. data_start
            // itself is even for any number of entries.
            if (data.size() % 2)
                data.push_back('\0');
        } else {
            // The entry is not written yet, so b.size() is where it will start. Its value field
            // follows the id, type and count, 2 + 2 + 4 bytes. For a first entry at 10 that gives
            // 18. Calling this after entry_inline would be 12 too high.
            if (value_offsets)
                value_offsets->push_back(std::uint32_t(b.size()) + 8);
            b.entry_inline(e.id, e.type, e.count, e.value);
        }
    }
    // The zero ends the IFD chain, and the collected values then begin exactly at data_start.
    b.u32(0).raw(data);
    return b.str();
}

std::vector<TypedEntry> typed_entries(bool big)
{
    // Gives each row a fresh builder in the file's byte order, so no bytes carry over between
    // rows.
    auto v = [big] { return tiff_bytes(big); };
    // The ids just number the rows and must differ, or a later entry would replace an earlier one.
    // The type field decides the decoding: 305 is a FLOAT here, though it holds text in the sample
    // files. Several types come in both a short form that fits in the entry and a longer one that
    // is stored after the IFD.
    return {
        { 300, k_type_byte, 3, v().u8(1).u8(200).u8(255).str() },
        { 301, k_type_sbyte, 2, v().u8(0xFF).u8(0x80).str() },
        { 302, k_type_sshort, 2, v().u16(0xFFFE).u16(32767).str() },
        { 303, k_type_slong, 1, v().u32(std::uint32_t(-100000)).str() },
        { 304, k_type_slong, 2, v().u32(0xFFFFFFFF).u32(0x80000000).str() },
        { 305, k_type_float, 1, v().u32(std::bit_cast<std::uint32_t>(1.5f)).str() },
        { 306, k_type_float, 2,
            v().u32(std::bit_cast<std::uint32_t>(-2.25f)).u32(std::bit_cast<std::uint32_t>(0.1f)).str() },
        { 307, k_type_double, 1, v().u64(std::bit_cast<std::uint64_t>(3.141592653589793)).str() },
        { 308, k_type_srational, 4,
            v().u32(std::uint32_t(-3))
                .u32(4)
                .u32(3)
                .u32(std::uint32_t(-4))
                .u32(std::uint32_t(-3))
                .u32(std::uint32_t(-4))
                .u32(0)
                .u32(std::uint32_t(-4))
                .str() },
        { 309, k_type_rational, 1, v().u32(3000000000u).u32(7).str() },
        { 310, k_type_undefined, 6, std::string("ab\0cd\xFF", 6) },
        { 311, 0, 3, "xyz" },
        { 312, 14, 5, "hello" },
        { 313, k_type_long, 0, "" },
        { 314, k_type_short, 2, v().u16(7).u16(65535).str() },
        { 315, k_type_short, 3, v().u16(1).u16(2).u16(3).str() },
        { 316, k_type_long, 1, v().u32(0xDEADBEEF).str() },
    };
}

TEST(TiffRead, EveryFieldTypeInBothByteOrders)
{
    for (bool big : { false, true }) {
        SCOPED_TRACE(big ? "MM" : "II");
        std::vector<std::uint32_t> offsets;
        const std::vector<TypedEntry> entries = typed_entries(big);
        std::istringstream in(build_file(big, entries, &offsets));
        _tifffile tiff(in);
        const _ifd& ifd = tiff.ifds()[0];
        // Entries with an unknown type or a count of 0 are kept as tags too, so nothing may be
        // missing.
        ASSERT_EQ(ifd.tags().size(), entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i)
            EXPECT_EQ(ifd.get_tag(entries[i].id).data_offset(), offsets[i]) << entries[i].id;

        EXPECT_EQ(ifd.get_tag(300).get_unsigned(), (std::vector<std::uint32_t> { 1, 200, 255 }));
        // The sign must be extended from the width of the field: byte 0x80 is -128, not 128.
        EXPECT_EQ(ifd.get_tag(301).get_signed(), (std::vector<std::int32_t> { -1, -128 }));
        EXPECT_EQ(ifd.get_tag(302).get_signed(), (std::vector<std::int32_t> { -2, 32767 }));
        EXPECT_EQ(ifd.get_tag(303).get_signed(), (std::vector<std::int32_t> { -100000 }));
        EXPECT_EQ(ifd.get_tag(304).get_signed(), (std::vector<std::int32_t> { -1, INT32_MIN }));
        EXPECT_EQ(ifd.get_tag(305).get_float(), (std::vector<double> { 1.5 }));
        // The file holds a 32-bit float that is widened on reading, so the expected value is
        // double(0.1f), which differs from 0.1.
        EXPECT_EQ(ifd.get_tag(306).get_float(), (std::vector<double> { -2.25, double(0.1f) }));
        EXPECT_EQ(ifd.get_tag(307).get_float(), (std::vector<double> { 3.141592653589793 }));
        // -3/4 and 3/-4: sign -1; -3/-4: sign 1; 0/-4: sign 1 with magnitudes.
        EXPECT_EQ(ifd.get_tag(308).get_rational(),
            (std::vector<_rational> { { -1, 3, 4 }, { -1, 3, 4 }, { 1, 3, 4 }, { 1, 0, 4 } }));
        // RATIONAL words are kept as they are.
        EXPECT_EQ(static_cast<std::uint32_t>(ifd.get_tag(309).get_rational()[0].numerator), 3000000000u);
        EXPECT_EQ(ifd.get_tag(310).get_undefined(), std::string("ab\0cd\xFF", 6));
        // Types 0 and 14 are not rejected. They become the unknown type, and the count is taken as
        // a number of bytes: 3 stored inside the entry for 311, 5 stored after the IFD for 312.
        EXPECT_EQ(ifd.get_tag(311).type(), k_type_unknown);
        EXPECT_EQ(ifd.get_tag(311).get_undefined(), "xyz");
        EXPECT_EQ(ifd.get_tag(312).type(), k_type_unknown);
        EXPECT_EQ(ifd.get_tag(312).get_undefined(), "hello");
        EXPECT_EQ(ifd.get_tag(312).count(), 5u);
        // A count of 0 is accepted and gives an empty list.
        EXPECT_TRUE(ifd.get_tag(313).get_unsigned().empty());
        // Two SHORTs fill the 4-byte field of the entry. The three in the next tag need 6 bytes
        // and are read from an offset.
        EXPECT_EQ(ifd.get_tag(314).get_unsigned(), (std::vector<std::uint32_t> { 7, 65535 }));
        EXPECT_EQ(ifd.get_tag(315).get_unsigned(), (std::vector<std::uint32_t> { 1, 2, 3 }));
        EXPECT_EQ(ifd.get_uint(316), 0xDEADBEEFu);
    }
}

TEST(TiffRead, AsciiSplitsAtNulBytes)
{
    struct Case {
        std::string bytes;
        std::vector<std::string> strings;
        std::uint32_t count;
    };
    // The last byte is taken as the terminator whatever it is, and the rest is split at NULs.
    // "AB\0CD\0" loses its final NUL and splits into AB and CD; "ABC" loses the C. "AB\0\0" leaves
    // "AB\0", which gives AB and an empty string. Empty input gives one empty string with count 1,
    // the same as a lone NUL.
    const Case cases[] = {
        { std::string("AB\0CD\0", 6), { "AB", "CD" }, 6 },
        { "ABC", { "AB" }, 3 },
        { "", { "" }, 1 },
        { std::string("AB\0\0", 4), { "AB", "" }, 4 },
        { std::string("\0", 1), { "" }, 1 },
        { std::string("test image\0", 11), { "test image" }, 11 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::istringstream in(c.bytes);
        _reader r(in, false);
        _tag_string tag(270, k_type_ascii);
        tag.read(r, std::uint32_t(c.bytes.size()));
        EXPECT_EQ(tag.get_string(), c.strings);
        EXPECT_EQ(tag.count(), c.count);
    }
}

TEST(TiffRead, LaterEntryOfTheSameIdWins)
{
    // Two entries with id 256 are accepted without an error. They differ in type as well as value,
    // so the checks show that the whole tag was replaced and not just its number.
    tiff_bytes b(false);
    b.header(8).u16(2).entry_inline(256, k_type_short, 1, tiff_test::shorts(false, { 10 }));
    b.entry_inline(256, k_type_long, 1, tiff_bytes(false).u32(20).str()).u32(0);
    std::istringstream in(b.str());
    _tifffile tiff(in);
    EXPECT_EQ(tiff.ifds()[0].tags().size(), 1u);
    EXPECT_EQ(tiff.ifds()[0].get_uint(256), 20u);
    EXPECT_EQ(tiff.ifds()[0].get_tag(256).type(), k_type_long);
}

TEST(TiffRead, EntryReadOnItsOwn)
{
    // SHORT × 2 fits in the entry; SHORT × 3 lies at the stored offset.
    tiff_bytes b(true);
    b.entry_inline(258, k_type_short, 2, tiff_test::shorts(true, { 8, 16 }));
    // The two entries fill bytes 0 to 23, so the three SHORTs written next lie at 24, the offset
    // stored in the entry.
    b.entry(259, k_type_short, 3, 24).u16(5).u16(6).u16(7);
    std::istringstream in(b.str());
    _reader r(in, true);
    std::unique_ptr<_tagbase> two = read_tag(r);
    // After each entry the stream must stand at the start of the next one, since entries are read
    // one after another.
    EXPECT_EQ(in.tellg(), 12);
    EXPECT_EQ(two->data_offset(), 8u);
    EXPECT_EQ(two->get_unsigned(), (std::vector<std::uint32_t> { 8, 16 }));
    std::unique_ptr<_tagbase> three = read_tag(r);
    // The values end at 30, but the stream is back at 24, right after the entry, even though
    // reading them meant going to the stored offset.
    EXPECT_EQ(in.tellg(), 24);
    EXPECT_EQ(three->data_offset(), 24u);
    EXPECT_EQ(three->get_unsigned(), (std::vector<std::uint32_t> { 5, 6, 7 }));
}

TEST(TiffRead, EmbeddedTiffUsesAbsoluteOffsets)
{
    // A header at stream position 16 whose offsets count from the start of the stream.
    tiff_bytes b(false);
    // The 16 filler bytes put the header at 16 to 23 and the IFD at 24. The stored offset is 24,
    // not 8, because it counts from the start of the stream.
    b.raw(std::string(16, 'x'))
        .header(24)
        .u16(1)
        .entry_inline(256, k_type_long, 1, tiff_bytes(false).u32(9).str())
        .u32(0);
    std::istringstream in(b.str());
    // The container takes the current stream position as the place of the header, so this seek
    // must come before opening.
    in.seekg(16);
    _tifffile tiff(in);
    EXPECT_EQ(tiff.start_position(), 16);
    EXPECT_EQ(tiff.ifds()[0].get_uint(256), 9u);

    // An offset below the end of this header is out of range, even when it would be
    // fine for a header at position 0.
    tiff_bytes c(false);
    // Offset 8 lies inside the filler, below 24 where this header ends.
    c.raw(std::string(16, 'x')).header(8).u16(1).entry(256, k_type_long, 1, 9).u32(0);
    std::istringstream in2(c.str());
    in2.seekg(16);
    EXPECT_EQ(error_of([&] { _tifffile t(in2); }), "Malformed TIFF file (0ifd offset out of range)");
}

// --- typed access -------------------------------------------------------------

TEST(TiffTags, LookupsAndKinds)
{
    _ifd ifd;
    // Left without values on purpose, for the lookups of 273 below.
    ifd.add_tag(std::make_unique<_tag_uint>(273, k_type_long));
    auto one = std::make_unique<_tag_uint>(274, k_type_short);
    one->get_unsigned().push_back(6);
    ifd.add_tag(std::move(one));
    auto text = std::make_unique<_tag_string>(270, k_type_ascii);
    text->get_string().push_back("x");
    ifd.add_tag(std::move(text));

    EXPECT_EQ(ifd.get_uint(274), 6u);
    // An empty tag gets the same message as one with several values: get_uint needs exactly one.
    EXPECT_EQ(error_of([&] { ifd.get_uint(273); }), "TIFF I/O error: tag has multiple values");
    EXPECT_EQ(error_of([&] { ifd.get_uint(270); }), "Tag is not of unsigned type");
    EXPECT_EQ(error_of([&] { ifd.get_uint(1234); }), "TIFF I/O error: tag 1234 is not found");
    // This id does not fit the 16-bit field of an entry; the lookup must report it as not found
    // and not wrap it to a smaller id.
    EXPECT_EQ(error_of([&] { ifd.get_tag(99999); }), "TIFF I/O error: tag 99999 is not found");
    // The fallback covers all three failures that get_uint reports: no single value (273), wrong
    // kind (270) and a missing tag (1234). With a usable value, as in 274, it is ignored.
    EXPECT_EQ(ifd.get_uint_or(273, 7), 7u);
    EXPECT_EQ(ifd.get_uint_or(270, 7), 7u);
    EXPECT_EQ(ifd.get_uint_or(1234, 7), 7u);
    EXPECT_EQ(ifd.get_uint_or(274, 7), 6u);

    // The string getter is left out of the table because this tag is a string. It is checked on
    // tag 274 at the end.
    const _tagbase& t = ifd.get_tag(270);
    const struct {
        const char* kind;
        // std::function gives the lambdas one common type, so they can share an array.
        std::function<void()> call;
    } kinds[] = {
        { "signed", [&] { t.get_signed(); } },
        { "unsigned", [&] { t.get_unsigned(); } },
        { "float", [&] { t.get_float(); } },
        { "rational", [&] { t.get_rational(); } },
        { "undefined", [&] { t.get_undefined(); } },
        { "ifdlist", [&] { t.get_ifdlist(); } },
    };
    for (const auto& k : kinds)
        EXPECT_EQ(error_of(k.call), std::string("Tag is not of ") + k.kind + " type");
    // The tag's kind decides the outcome here, so an empty stream is enough for load_ifds.
    std::istringstream in("");
    _reader r(in, false);
    EXPECT_EQ(error_of([&] { ifd.get_tag(270).load_ifds(r); }), "Tag is not of ifdlist type");
    EXPECT_EQ(error_of([&] { ifd.get_tag(274).get_string(); }), "Tag is not of string type");
}

TEST(TiffTags, ConstructorsAcceptTheirOwnTypesOnly)
{
    EXPECT_EQ(error_of([] { _tag_uint(1, k_type_sshort); }), "Tag can be unsigned type only");
    EXPECT_EQ(error_of([] { _tag_int(1, k_type_long); }), "Tag can be signed type only");
    EXPECT_EQ(error_of([] { _tag_string(1, k_type_undefined); }), "Tag can be string type only");
    EXPECT_EQ(error_of([] { _tag_undefined(1, k_type_ascii); }), "Tag can be undefined type only");
    EXPECT_EQ(error_of([] { _tag_double(1, k_type_rational); }), "Tag can be float type only");
    EXPECT_EQ(error_of([] { _tag_rational(1, k_type_double); }), "Tag can be rational type only");
    // The undefined kind also takes the unknown type, which is what entries with types 0 and 14
    // turn into. The rational kind below takes both the signed and the unsigned type.
    EXPECT_NO_THROW(_tag_undefined(1, k_type_unknown));
    EXPECT_NO_THROW(_tag_rational(1, k_type_srational));
}

// --- sub-IFDs -----------------------------------------------------------------

std::string subifd_file(bool big, std::uint32_t v0, std::uint32_t v1)
{
    // 0: header; 8: IFD0 (2 entries) up to 38; 38: the two SubIFD offsets; 46: sub-IFD
    // (1 entry) up to 64.
    tiff_bytes b(big);
    b.header(8).u16(2).entry_inline(256, k_type_short, 1, tiff_test::shorts(big, { 1 }));
    b.entry(330, k_type_long, 2, 38).u32(0);
    // The two values choose the test: 46 names the sub-IFD below, 0 means no chain and 8 points
    // back at IFD0. Together they take 8 bytes, too many for the entry, so they are stored at 38.
    b.u32(v0).u32(v1);
    b.u16(1).entry_inline(256, k_type_short, 1, tiff_test::shorts(big, { 77 })).u32(0);
    return b.str();
}

TEST(TiffSubIfds, LoadedOnceOneChainPerValue)
{
    for (bool big : { false, true }) {
        std::istringstream in(subifd_file(big, 46, 0));
        _tifffile tiff(in);
        _tagbase& sub = tiff.ifds()[0].get_tag(330);
        sub.load_ifds(tiff.reader());
        sub.load_ifds(tiff.reader()); // reads nothing more
        const auto& chains = sub.get_ifdlist();
        // A value of 0 still gets its own, empty chain, so chains[i] keeps matching value i of the
        // tag.
        ASSERT_EQ(chains.size(), 2u);
        ASSERT_EQ(chains[0]->size(), 1u);
        EXPECT_EQ((*chains[0])[0].get_uint(256), 77u);
        EXPECT_TRUE(chains[1]->empty()); // value 0
    }
}

TEST(TiffSubIfds, SelfReferenceStopsAtTheDepthLimit)
{
    // The SubIFDs tag points back at IFD0: a reader that follows every SubIFDs tag
    // would go on for ever.
    std::istringstream in(subifd_file(false, 8, 8));
    _tifffile tiff(in);
    // Each round moves to the first IFD of the first chain. Both values are 8, so that is IFD0
    // again, read anew one level deeper.
    _ifd* ifd = &tiff.ifds()[0];
    int levels = 0;
    std::string error;
    try {
        // The loop has no exit of its own: the exception at the depth limit ends it. Opening the
        // file loads no sub-IFDs, which is why every level needs its own load_ifds call.
        for (;;) {
            _tagbase& sub = ifd->get_tag(330);
            sub.load_ifds(tiff.reader());
            ifd = &(*sub.get_ifdlist()[0])[0];
            // Counted after the load and the step down, so the attempt that throws is not included
            // and the total equals the limit.
            ++levels;
        }
    } catch (const qel::_nvterror_runtime& e) {
        error = e.what();
    }
    EXPECT_EQ(levels, k_max_ifd_depth);
    EXPECT_EQ(error, "Malformed TIFF file (sub-IFDs nested deeper than 16 levels)");
}

TEST(TiffSubIfds, SharedFileBudgetBoundsFanOut)
{
    // 4000 SubIFDs values all naming IFD0 (itself 4000 × 4 bytes of values): loading
    // them would read IFD0 4000 times over.
    const std::uint32_t n = 4000;
    tiff_bytes b(false);
    // The values start at 26, right after the IFD, and run to the end of the file at 16026.
    b.header(8).u16(1).entry(330, k_type_long, n, 8 + 2 + 12 + 4).u32(0);
    for (std::uint32_t i = 0; i < n; ++i)
        b.u32(8);
    std::istringstream in(b.str());
    // Opening must succeed: IFD0 read once uses 16000 bytes of values, which the file does hold.
    // Reading it again through the tag would bring that to 32000, more than the file's 16026, so
    // the load fails early instead of going through all 4000 values.
    _tifffile tiff(in);
    EXPECT_EQ(error_of([&] { tiff.ifds()[0].get_tag(330).load_ifds(tiff.reader()); }),
        "Malformed TIFF file (tag values add up to more than the file holds)");
}

// --- strips -------------------------------------------------------------------

TEST(TiffStrips, ChecksBeforeLoading)
{
    std::istringstream in(std::string(100, 's'));
    _reader r(in, false);
    _tag_uint offsets(273, k_type_long);
    _tag_uint counts(279, k_type_long);
    // Two offsets against one count: the lists must pair up before any strip is looked at.
    offsets.get_unsigned() = { 10, 50 };
    counts.get_unsigned() = { 5 };
    EXPECT_EQ(error_of([&] { _tag_striped_data s(r, offsets, counts); }),
        "TIFF I/O error: StripOffsets and StripByteCount length mismatch");
    // Strip 1 would cover 50 to 101 in a stream of 100 bytes, so it is one byte too long. The
    // message counts strips from 0.
    counts.get_unsigned() = { 5, 51 };
    EXPECT_EQ(error_of([&] { _tag_striped_data s(r, offsets, counts); }),
        "Malformed TIFF file (strip 1 lies outside the file)");
    // Each strip fits on its own, but all three cover the same bytes and add up to 180. The limit
    // on the sum keeps overlapping strips from using more memory than the file has bytes.
    offsets.get_unsigned() = { 0, 0, 0 };
    counts.get_unsigned() = { 60, 60, 60 };
    EXPECT_EQ(error_of([&] { _tag_striped_data s(r, offsets, counts); }),
        "Malformed TIFF file (strips add up to more than the file holds)");
    // The limits themselves are allowed: 90 + 10 ends exactly at 100, and a strip of length 0
    // gives an empty string.
    offsets.get_unsigned() = { 90, 0 };
    counts.get_unsigned() = { 10, 0 };
    _tag_striped_data ok(r, offsets, counts);
    EXPECT_EQ(ok.get_string(), (std::vector<std::string> { std::string(10, 's'), "" }));
}

// --- hostile files ------------------------------------------------------------

struct BadFile {
    const char* file;
    const char* error;
};

// Each file of tests/data/bad/ (tools/make_bad_tiffs.py) and the one error it gives.
const BadFile k_bad_files[] = {
    { "bad/truncated_header.tif", "I/O error, can't read data" },
    { "bad/bad_byte_order.tif", "File is not TIFF (illegal byte order marker)" },
    { "bad/bad_signature.tif", "File is not TIFF (invalid signature)" },
    { "bad/ifd0_offset_zero.tif", "Malformed TIFF file (0ifd offset out of range)" },
    { "bad/ifd0_offset_inside_header.tif", "Malformed TIFF file (0ifd offset out of range)" },
    { "bad/ifd0_offset_past_end.tif", "Malformed TIFF file (0ifd offset out of range)" },
    { "bad/ifd_loop_self.tif", "Malformed TIFF file (IFD chain loops back to offset 8)" },
    { "bad/ifd_loop_two.tif", "Malformed TIFF file (IFD chain loops back to offset 8)" },
    { "bad/ifd_next_offset_past_end.tif", "Malformed TIFF file (IFD offset 99999 out of range)" },
    { "bad/ifd_next_offset_missing.tif", "I/O error, can't read data" },
    { "bad/ifd_no_entries.tif", "TIFF I/O error: wrong TIFF IFD (tag count is 0)" },
    { "bad/ifd_entry_count_past_end.tif", "Malformed TIFF file (IFD at 8 runs past the end of the file)" },
    { "bad/tag_huge_count.tif", "Malformed TIFF file (values of tag 256 lie outside the file)" },
    { "bad/tag_offset_past_end.tif", "Malformed TIFF file (values of tag 270 lie outside the file)" },
    { "bad/tag_values_past_end.tif", "Malformed TIFF file (values of tag 270 lie outside the file)" },
    { "bad/tag_values_shared_many_times.tif", "Malformed TIFF file (tag values add up to more than the file holds)" },
};

TEST(TiffHostile, EachBadFileGivesItsError)
{
    // Opening the file is enough to reach each error; no tag is asked for afterwards.
    for (const BadFile& bad : k_bad_files) {
        SCOPED_TRACE(bad.file);
        std::istringstream in(load(bad.file));
        EXPECT_EQ(error_of([&] { _tifffile t(in); }), bad.error);
    }
}

TEST(TiffHostile, BadFilesFromAFileStream)
{
    // The same checks hold on a file stream, whose reads past the end behave otherwise.
    for (const BadFile& bad : k_bad_files) {
        SCOPED_TRACE(bad.file);
        // Opened as binary so that no platform changes line-end bytes on the way in.
        std::ifstream in(nvt_test::data_file(bad.file), std::ios::binary);
        EXPECT_EQ(error_of([&] { _tifffile t(in); }), bad.error);
    }
}

TEST(TiffHostile, LoopInAChainReadByOffset)
{
    std::istringstream in(load("bad/ifd_loop_two.tif"));
    _reader r(in, false);
    // The chain starts at 38 here, not at the header's first offset 8, so it goes 38, 8, 38. The
    // error names the offset that came up twice, which is why it differs from the one in the
    // table.
    EXPECT_EQ(error_of([&] { _ifdlist chain(r, 38); }), "Malformed TIFF file (IFD chain loops back to offset 38)");
}

TEST(TiffHostile, EveryTruncationAndByteFlipFailsCleanly)
{
    // Whatever a damaged file holds, opening it either succeeds or throws the
    // container's run-time error; the sanitizers watch for anything else.
    for (const char* file : { "tiff/rgb8_le.tif", "tiff/rgb8_be.tif", "tiff/two_pages_be.tif" }) {
        const std::string good = load(file);
        int failures = 0;
        // Tries every length short of the full file, beginning with no bytes at all.
        for (std::size_t n = 0; n < good.size(); ++n) {
            std::istringstream in(good.substr(0, n));
            try {
                _tifffile t(in);
            } catch (const qel::_nvterror_runtime&) {
                ++failures;
            }
        }
        // Makes sure the cuts really reach the error paths; an empty stream, for one, has no
        // header to read. The exact number of failures is left open.
        EXPECT_GT(failures, 0);
        for (std::size_t i = 0; i < good.size(); ++i) {
            // The values are the lowest byte, the highest byte and the largest one with the top
            // bit clear. Where the file already holds that value the copy stays unchanged and
            // opens normally.
            for (unsigned char value : { 0x00, 0x7F, 0xFF }) {
                // Starts from the good bytes each time, so exactly one position is altered per
                // attempt.
                std::string bad = good;
                bad[i] = static_cast<char>(value);
                std::istringstream in(bad);
                try {
                    _tifffile t(in);
                    for (auto& ifd : t.ifds())
                        for (auto& [id, tag] : ifd->tags())
                            if (id == 330 || id == 34665)
                                tag->load_ifds(t.reader());
                } catch (const qel::_nvterror_runtime&) {
                }
            }
        }
    }
}

} // namespace
