/*
 * Exercises the ICC decoders from the bottom up: single-number readers, arrays and tables,
 * signature lookups, whole tags, then runs of consecutive curves. Inputs are byte strings
 * assembled in memory and handed over through bytes_of, so expected values can be worked out from
 * the bytes. Damaged input is checked by the exact text of the runtime error, which tells a failed
 * number read from a failed signature or curve. The layers build on each other: a wrong result
 * from read_s15fixed16, for instance, also upsets the curve tests, which use it to compute
 * expectations.
 */
#include "cmss/icc_profile_decoders.h"

#include "icc_builder.h"
#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <typeinfo>

using namespace qel::cmss;
using namespace icc_test;

namespace {

// Despite the "u8" in its text, this message is expected from number reads of every width tested
// here, including arrays and tables.
constexpr char k_number_message[] = "Color Profile is corrupted, can't decode u8 data block.";
constexpr char k_signature_message[] = "Color Profile is corrupted, can't decode signature";
constexpr char k_curve_message[] = "Can't decode Color Profile curve data.";

// The length comes from size(), so zero bytes inside the string count as data. A plain literal
// argument such as "cu" is converted up to its terminator.
_icc_bytes bytes_of(const std::string& s)
{
    return _icc_bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Catches just the library's runtime error; another exception type escapes and fails the test. The
// "(no error)" result matches none of the expected messages, so a call that wrongly succeeds is
// reported too.
template <class F> std::string runtime_message(F&& f)
{
    try {
        f();
    } catch (const qel::_nvterror_runtime& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace

TEST(IccReaders, NumberTypes)
{
    // The explicit length is needed because a zero byte would end a plain literal. As a signed
    // 32-bit number 0xffff0000 is -65536, and divided by 65536 gives -1. In the same way
    // 0x00018000 is 98304 / 65536 = 1.5.
    const std::string minus_one("\xff\xff\x00\x00", 4);
    const std::string one_and_half("\x00\x01\x80\x00", 4);
    const std::string one_fixed8("\x01\x00", 2);
    EXPECT_EQ(read_s15fixed16(bytes_of(minus_one), 0), -1.0f);
    EXPECT_EQ(read_s15fixed16(bytes_of(one_and_half), 0), 1.5f);
    EXPECT_EQ(read_u8fixed8(bytes_of(one_fixed8), 0), 1.0f);
    EXPECT_EQ(read_u32(bytes_of(one_and_half), 0), 0x00018000u);
    // Offset 1 selects the bytes 01 80, so reads need no alignment.
    EXPECT_EQ(read_u16(bytes_of(one_and_half), 1), 0x0180u);
    // The two hex digits become decimal digits: 0x21 reads as 2 * 10 + 1 = 21, not 33.
    EXPECT_EQ(read_version(bytes_of(std::string("\x21", 1)), 0), 21);
    EXPECT_EQ(read_signature(bytes_of(std::string("bfd xx")), 0), "bfd ");
}

TEST(IccReaders, ReadsOutsideTheDataFailWithoutTouchingIt)
{
    const std::string four("abcd");
    const _icc_bytes data = bytes_of(four);
    struct read_case {
        const char* name;
        std::function<void()> read;
        const char* message;
    };
    // Adding 4 to this offset wraps to 3 in 64 bits, so a bounds check written as offset + size <=
    // length would wrongly accept it.
    const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
    // Besides plain overruns, the offsets probe narrow arithmetic: 2^31 turns negative as a signed
    // 32-bit value, and 2^32 - 4 plus 4 wraps to 0 in 32 bits. The array of 2^62 words spans 2^63
    // bytes, so it must be refused before memory is reserved for the result.
    const read_case cases[] = {
        { "u8 at end", [&] { read_u8(data, 4); }, k_number_message },
        { "u16 across end", [&] { read_u16(data, 3); }, k_number_message },
        { "u32 one byte short", [&] { read_u32(data, 1); }, k_number_message },
        { "u32 at 2^31", [&] { read_u32(data, 0x80000000u); }, k_number_message },
        { "u32 at 2^64 - 1", [&] { read_u32(data, huge); }, k_number_message },
        { "xyz in 4 bytes", [&] { read_xyz_number(data, 0); }, k_number_message },
        { "signature across end", [&] { read_signature(data, 1); }, k_signature_message },
        { "signature at 2^32 - 4", [&] { read_signature(data, 0xfffffffcu); }, k_signature_message },
        { "array past end", [&] { read_array_bytes(data, 0, 5, 1, 1.0f); }, k_number_message },
        { "array of 2^62 words", [&] { read_array_words(data, 0, std::uint64_t(1) << 62, 2, 1.0f); },
            k_number_message },
        { "table past end", [&] { read_table(data, 2, true, 2); }, k_number_message },
    };
    for (const read_case& c : cases)
        EXPECT_EQ(runtime_message(c.read), c.message) << c.name;
}

TEST(IccReaders, ArraysAndTables)
{
    std::string words;
    put_u16(words, 0);
    put_u16(words, 65535);
    put_u16(words, 32768);
    EXPECT_EQ(read_table(bytes_of(words), 0, true, 3), (std::vector<float> { 0.0f, 1.0f, 32768.0f / 65535.0f }));
    const std::string bytes("\x00\xff\x33", 3);
    // 8-bit entries are multiplied by the single-precision 1/255, not divided.
    EXPECT_EQ(read_table(bytes_of(bytes), 0, false, 3), (std::vector<float> { 0.0f, 1.0f, 51.0f * (1.0f / 255.0f) }));
    // The arguments after the data are offset, count, stride and multiplier: from offset 1, 0xff *
    // 2 = 510 and 0x33 * 2 = 102.
    EXPECT_EQ(read_array_byte_counts(bytes_of(bytes), 1, 2, 1, 2), (std::vector<std::int32_t> { 510, 102 }));
    // The stride is in bytes, so 4 steps over the middle word, 65535.
    EXPECT_EQ(read_array_words(bytes_of(words), 0, 2, 4, 1.0f), (std::vector<float> { 0.0f, 32768.0f }));
    // Offset 6 is the end of the data; a count of zero there gives an empty result instead of an
    // error.
    EXPECT_TRUE(read_array_numbers(bytes_of(words), 6, 0, 4, 1.0f).empty());
}

TEST(IccTables, ShapesAndLookups)
{
    // Each pair of checks pins the last named row and the blank row after it, so inserting or
    // removing a row shifts these indices and fails here.
    EXPECT_STREQ(icc_profile_class_table[6].signature, "nmcl");
    EXPECT_STREQ(icc_profile_class_table[7].signature, "");
    EXPECT_STREQ(icc_colour_space_table[24].signature, "FCLR");
    EXPECT_STREQ(icc_colour_space_table[25].signature, "");
    EXPECT_STREQ(icc_tag_type_table[27].type, "XYZ ");
    EXPECT_STREQ(icc_tag_type_table[28].type, "");
    EXPECT_STREQ(icc_tag_table[45].tag, "view");
    EXPECT_STREQ(icc_tag_table[46].tag, "");

    EXPECT_EQ(device_class_id("mntr"), 1);
    EXPECT_EQ(device_class_id("abst"), 5);
    // Matching is case-sensitive and covers all four characters, trailing space included. An
    // unknown class yields 7, the index of the blank row, but an unknown colour space yields 28,
    // which is not its blank row's index, 25.
    EXPECT_EQ(device_class_id("mntR"), 7);
    EXPECT_EQ(device_class_id(""), 7);
    EXPECT_EQ(colour_space_id("RGB "), 6);
    EXPECT_EQ(colour_space_id("RGB"), 28);
    EXPECT_EQ(colour_space_id("Lab "), 2);
    EXPECT_EQ(colour_space_id("CMY "), 11);

    // The leading character of the nCLR names is a hexadecimal digit, so FCLR has 15 channels.
    const std::pair<const char*, std::int64_t> channels[] = {
        { "GRAY", 1 },
        { "2CLR", 2 },
        { "3CLR", 3 },
        { "CMYK", 4 },
        { "4CLR", 4 },
        { "7CLR", 7 },
        { "FCLR", 15 },
        { "RGB ", 3 },
        { "Lab ", 3 },
        { "CMY ", 3 },
    };
    for (const auto& [space, n] : channels)
        EXPECT_EQ(colour_space_channels(colour_space_id(space)), n) << space;
}

TEST(IccDecodeTag, TagsAndTypesTheTablesDoNotHandleBecomeErrorKinds)
{
    struct kind_case {
        const char* tag;
        std::string data;
        const std::type_info& kind;
        // What signature() must return: the type signature read from the data, or the tag name
        // when the tag itself is unknown and no type was read.
        const char* held;
    };
    const kind_case cases[] = {
        { "chrm", tag_head("chrm") + std::string(16, '\0'), typeid(_type_unknown_type), "chrm" },
        { "zzzz", "", typeid(_type_unknown_tag), "zzzz" }, // the data is not touched
        { "desc", tag_head("desc") + std::string(20, '\0'), typeid(_type_unhandled_type), "desc" },
        { "desc", tag_head("mluc") + std::string(8, '\0'), typeid(_type_incorrect_type), "mluc" },
        { "A2B0", tag_head("mBA ") + std::string(24, '\0'), typeid(_type_incorrect_type), "mBA " },
        { "chad", xyz_tag(1, 1, 1), typeid(_type_incorrect_type), "XYZ " },
        { "wtpt", xyz_tag(1, 1, 1), typeid(_type_xyz), "XYZ " },
    };
    for (const kind_case& c : cases) {
        const std::unique_ptr<_tagdata_itf> tag = decode_tag(k_pcs_xyz, c.tag, bytes_of(c.data));
        ASSERT_TRUE(tag) << c.tag;
        EXPECT_EQ(typeid(*tag), c.kind) << c.tag << " " << c.held;
        EXPECT_EQ(tag->signature(), c.held) << c.tag;
        // The error kinds share one base, so a single cast separates them from usable data; among
        // these cases only the last one decodes.
        const bool error_kind = dynamic_cast<_tagdata_error_itf*>(tag.get()) != nullptr;
        EXPECT_EQ(error_kind, c.kind != typeid(_type_xyz)) << c.tag;
    }

    // A known tag too short for its type signature fails.
    EXPECT_EQ(runtime_message([] { decode_tag(k_pcs_xyz, "rTRC", bytes_of("cu")); }), k_signature_message);
}

TEST(IccDecodeTag, Curv)
{
    // Returns the curve by value because the decoded tag is destroyed when the lambda ends.
    auto curve_of = [](const std::string& data) {
        const auto tag = decode_tag(k_pcs_xyz, "rTRC", bytes_of(data));
        const auto* curve = dynamic_cast<const _type_curve*>(tag.get());
        EXPECT_TRUE(curve);
        EXPECT_EQ(curve->signature(), "curv");
        return curve ? curve->curve : _icc_curve {};
    };

    const _icc_curve identity = curve_of(curv_tag({}));
    EXPECT_EQ(identity.kind, _icc_curve::k_function);
    EXPECT_EQ(identity.g, 1.0f);
    EXPECT_EQ(identity.a, 1.0f);
    EXPECT_EQ(identity.c, 1.0f);
    EXPECT_EQ(identity.b + identity.e + identity.f + identity.d, 0.0f);

    EXPECT_EQ(curve_of(curv_tag({ 0x0100 })).g, 1.0f);
    const _icc_curve gamma = curve_of(curv_tag({ 0x0233 }));
    EXPECT_EQ(gamma.kind, _icc_curve::k_function);
    // A single entry is a gamma in 8.8 fixed point, not a table sample: 0x0233 is 563, and 563 /
    // 256 = 2.19921875.
    EXPECT_EQ(gamma.g, 2.19921875f);
    EXPECT_EQ(gamma.c, 1.0f); // negative inputs pass through
    EXPECT_EQ(gamma.d, 0.0f);

    const _icc_curve table = curve_of(curv_tag({ 0, 65535 }));
    EXPECT_EQ(table.kind, _icc_curve::k_table);
    EXPECT_EQ(table.table, (std::vector<float> { 0.0f, 1.0f }));

    // An entry count that runs past the tag fails before anything is allocated for it.
    std::string lying = curv_tag({ 0, 65535 });
    // The entry count sits at offset 8, after the signature and four reserved bytes. With two
    // entries the tag has 16 bytes, so even the count of 3 tried below, which needs 12 + 6 = 18,
    // must fail.
    poke_u32(lying, 8, 0x7fffffffu);
    EXPECT_EQ(runtime_message([&] { curve_of(lying); }), k_number_message);
    poke_u32(lying, 8, 3);
    EXPECT_EQ(runtime_message([&] { curve_of(lying); }), k_number_message);
    EXPECT_EQ(runtime_message([&] { curve_of(curv_tag({ 0x0233 }).substr(0, 13)); }), k_number_message);
}

TEST(IccDecodeTag, Para)
{
    // Calls decode_para directly to see the occupied byte count, which covers the 12-byte head
    // plus 4 bytes for each number the function type uses.
    auto curve_of = [](const std::string& data) {
        std::uint64_t occupied = 0;
        const auto curve = decode_para(k_pcs_xyz, "para", bytes_of(data), occupied);
        return std::make_pair(curve->curve, occupied);
    };
    // 2.2 has no exact 16.16 form, so the expected value is read back from an encoded tag, where
    // the first number starts at offset 12. Comparing with 2.2f could fail on rounding alone.
    const float g = read_s15fixed16(bytes_of(para_tag(0, { 2.2 })), 12);
    const float a = 1.0f / 1.055f;
    const float a_fixed = read_s15fixed16(bytes_of(para_tag(0, { a })), 12);
    const float b_fixed = read_s15fixed16(bytes_of(para_tag(0, { 0.055 / 1.055 })), 12);

    {
        const auto [c, bytes] = curve_of(para_tag(0, { 2.2 }));
        EXPECT_EQ(bytes, 16u);
        EXPECT_EQ(c.kind, _icc_curve::k_function);
        EXPECT_EQ(c.g, g);
        EXPECT_EQ(c.a, 1.0f);
        EXPECT_EQ(c.c, 0.0f); // type 0 gives 0 below 0, unlike a one-entry curv
    }
    {
        // An unknown function type reads as type 0.
        const auto [c, bytes] = curve_of(para_tag(7, { 2.2, 5, 5, 5 }));
        EXPECT_EQ(bytes, 16u);
        EXPECT_EQ(c.g, g);
        EXPECT_EQ(c.a, 1.0f);
        EXPECT_EQ(c.b, 0.0f);
    }
    {
        const auto [c, bytes] = curve_of(para_tag(1, { 2.2, a, 0.055 / 1.055 }));
        EXPECT_EQ(bytes, 24u);
        EXPECT_EQ(c.b, b_fixed);
        // Type 1 stores no break point; it is derived as the input where a * x + b reaches zero.
        EXPECT_EQ(c.d, -b_fixed / a_fixed);
        EXPECT_EQ(c.c + c.e + c.f, 0.0f);
    }
    {
        // The fourth number lands in both e and f, so the curve stays at 0.25 below the break.
        // That break is -(-0.5) / 1.0 = 0.5.
        const auto [c, bytes] = curve_of(para_tag(2, { 2.2, 1.0, -0.5, 0.25 }));
        EXPECT_EQ(bytes, 28u);
        EXPECT_EQ(c.e, 0.25f);
        EXPECT_EQ(c.f, 0.25f);
        EXPECT_EQ(c.c, 0.0f);
        EXPECT_EQ(c.d, 0.5f);
    }
    {
        const auto [c, bytes] = curve_of(para_tag(3, { 2.4, 0.5, 0.25, 0.125, 0.0625 }));
        EXPECT_EQ(bytes, 32u);
        EXPECT_EQ(c.g, read_s15fixed16(bytes_of(para_tag(0, { 2.4 })), 12));
        EXPECT_EQ(c.a, 0.5f);
        EXPECT_EQ(c.b, 0.25f);
        EXPECT_EQ(c.c, 0.125f);
        EXPECT_EQ(c.d, 0.0625f);
        EXPECT_EQ(c.e + c.f, 0.0f);
    }
    {
        const auto [c, bytes] = curve_of(para_tag(4, { 2.0, 0.5, 0.25, 0.125, 0.0625, 0.75, 1.5 }));
        EXPECT_EQ(bytes, 40u);
        EXPECT_EQ(c.c, 0.125f);
        EXPECT_EQ(c.d, 0.0625f);
        EXPECT_EQ(c.e, 0.75f);
        EXPECT_EQ(c.f, 1.5f);
    }
    // Type 4 with only five numbers runs past the tag.
    EXPECT_EQ(runtime_message([&] { curve_of(para_tag(4, { 2.0, 0.5, 0.25, 0.125, 0.0625 })); }), k_number_message);
}

TEST(IccDecodeTag, XyzAndSf32)
{
    // The reference form of dynamic_cast throws on a wrong kind, so a mistyped tag can't pass as a
    // count.
    auto count_of = [](const std::string& data) {
        const auto tag = decode_tag(k_pcs_xyz, "wtpt", bytes_of(data));
        return dynamic_cast<const _type_xyz&>(*tag).size();
    };
    EXPECT_EQ(count_of(xyz_tag(0.9642, 1.0, 0.8249)), 1u);
    EXPECT_EQ(count_of(xyz_tag({ { 1, 2, 3 }, { 4, 5, 6 } })), 2u);
    // Four bytes beyond a whole 12-byte triple are an error here, whereas sf32 data drops an
    // incomplete trailing number.
    EXPECT_EQ(runtime_message([&] { count_of(xyz_tag(1, 2, 3) + "abcd"); }), k_number_message);
    EXPECT_EQ(runtime_message([&] { count_of(tag_head("XYZ ") + "abcd"); }), k_number_message);

    // The encoded string is a temporary that is gone after this statement, so the decoded tag must
    // hold its own numbers for the checks that follow.
    const auto wtpt = decode_tag(k_pcs_xyz, "wtpt", bytes_of(xyz_tag(0.5, 1.0, -0.25)));
    const _xyz& white = dynamic_cast<const _type_xyz&>(*wtpt).front();
    EXPECT_EQ(white.X, 0.5f);
    EXPECT_EQ(white.Y, 1.0f);
    EXPECT_EQ(white.Z, -0.25f);

    const auto chad = decode_tag(k_pcs_xyz, "chad", bytes_of(sf32_tag({ 1, 0.5, -2 })));
    const auto& numbers = dynamic_cast<const _type_float&>(*chad);
    EXPECT_EQ(numbers.signature(), "sf32");
    EXPECT_EQ(std::vector<float>(numbers), (std::vector<float> { 1.0f, 0.5f, -2.0f }));
    // A trailing partial number is ignored; a tag shorter than 8 bytes holds no numbers.
    EXPECT_EQ(
        dynamic_cast<const _type_float&>(*decode_tag(k_pcs_xyz, "chad", bytes_of(sf32_tag({ 1 }) + "ab"))).size(), 1u);
    EXPECT_TRUE(dynamic_cast<const _type_float&>(*decode_tag(k_pcs_xyz, "chad", bytes_of("sf32ab"))).empty());
}

TEST(IccReadCurves, CurvesStartAtFourByteBoundaries)
{
    // A one-entry curv occupies 14 bytes, so the next curve starts 16 bytes later.
    std::string seq = curv_tag({ 0x0200 });
    align4(seq);
    ASSERT_EQ(seq.size(), 16u);
    // This para fills exactly 16 bytes and needs no padding.
    seq += para_tag(0, { 3.0 });
    seq += curv_tag({ 0, 32768, 65535 }); // 18 bytes, padded to 20
    align4(seq);
    seq += curv_tag({});

    const std::vector<_icc_curve> curves = read_curves(k_pcs_xyz, bytes_of(seq), 0, 4);
    ASSERT_EQ(curves.size(), 4u);
    EXPECT_EQ(curves[0].g, 2.0f);
    EXPECT_EQ(curves[1].g, 3.0f);
    EXPECT_EQ(curves[1].c, 0.0f);
    EXPECT_EQ(curves[2].kind, _icc_curve::k_table);
    EXPECT_EQ(curves[2].table.size(), 3u);
    EXPECT_EQ(curves[3].g, 1.0f);

    // Read from an offset inside a larger block.
    const std::string shifted = std::string(8, 'x') + seq;
    EXPECT_EQ(read_curves(k_pcs_xyz, bytes_of(shifted), 8, 4).size(), 4u);

    // The four curves take 16 + 16 + 20 + 12 = 64 bytes, so a fifth would start at the end of the
    // data and fails on its signature.
    EXPECT_EQ(runtime_message([&] { read_curves(k_pcs_xyz, bytes_of(seq), 0, 5); }), k_signature_message);
    EXPECT_EQ(runtime_message([&] { read_curves(k_pcs_xyz, bytes_of(seq), 0x80000000u, 1); }), k_signature_message);
    // The signature is readable but names no curve type, hence the curve message rather than the
    // signature one.
    const std::string foreign = xyz_tag(1, 1, 1);
    EXPECT_EQ(runtime_message([&] { read_curves(k_pcs_xyz, bytes_of(foreign), 0, 1); }), k_curve_message);
}
