// ICC profile descriptor: real profiles, data colour spaces, the media white point,
// the meta form, and profiles that are truncated, malformed or hostile.

#include "color/colorspace.h"
#include "color/functors.h"
#include "color/icc_descriptor.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qel::color {
namespace {

// expect_bad_profile() compares the whole message with this text, so a single reworded character
// in the thrown message fails each case that goes through it.
constexpr char k_bad_profile[] = "Corrupted or unsupported Color Profile";

// ---- building profiles from bytes -------------------------------------------------

void put_u32(std::string& bytes, std::size_t offset, std::uint32_t value)
{
    // Writing past the end grows the string with zero bytes, so callers may pass bytes.size() as
    // the offset to append, as xyz_tag() does. Writing inside the string leaves its length alone,
    // which lets the tests patch a finished profile in place.
    if (bytes.size() < offset + 4)
        bytes.resize(offset + 4, '\0');
    // ICC numbers are big-endian: i = 0 takes the top byte. 0x02300000 is stored as 02 30 00 00,
    // whatever the byte order of the host.
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
}

// Stores the characters with no terminator and no padding. The caller must pass the full field
// width, such as "XYZ " with its blank, or the rest of the field keeps its old bytes.
void put_text(std::string& bytes, std::size_t offset, const std::string& text)
{
    if (bytes.size() < offset + text.size())
        bytes.resize(offset + text.size(), '\0');
    // The replaced range and the text have the same length, so the bytes after it never shift and
    // offsets already written stay valid.
    bytes.replace(offset, text.size(), text);
}

// Encodes a number as s15Fixed16: scaled by 65536 and rounded half away from zero. 0.9642 gives
// 63189.8, plus 0.5, cut to 63190.
std::uint32_t s15(double v)
{
    // The cast goes through the signed type because converting a negative double straight to an
    // unsigned integer is undefined. -1.0 becomes -65536 and then the bit pattern 0xffff0000.
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(v * 65536.0 + (v < 0 ? -0.5 : 0.5)));
}

/// An XYZ tag of the given X, Y, Z triples.
std::string xyz_tag(const std::vector<std::array<double, 3>>& entries)
{
    // Four type characters and four reserved zero bytes come before the numbers, so a tag of n
    // triples has 8 + 12 * n bytes: 20 for one, 32 for two.
    std::string data = "XYZ ";
    data.append(4, '\0');
    for (const auto& e : entries)
        for (double v : e)
            put_u32(data, data.size(), s15(v));
    return data;
}

// Defined above make_profile() and used in its default argument. Its one entry makes it 20 bytes
// long, a length the size cases in HostileProfiles rely on.
const std::string k_d50_wtpt = xyz_tag({ { 0.9642, 1.0, 0.8249 } });

struct _tag {
    // Must have exactly four characters: the table entry reserves four bytes for it, and the data
    // offset is written directly after them.
    std::string signature;
    std::string data;
};

/// A profile: 128-byte header (size, data colour space, "acsp", PCS "XYZ "), the tag
/// table, then the tag data, each tag at a 4-byte boundary. The declared size is the
/// number of bytes.
std::string make_profile(const std::string& space, const std::vector<_tag>& tags = { { "wtpt", k_d50_wtpt } })
{
    std::string bytes(128, '\0');
    put_text(bytes, 4, "test");
    put_u32(bytes, 8, 0x02300000);
    put_text(bytes, 12, "mntr");
    put_text(bytes, 16, space);
    put_text(bytes, 20, "XYZ ");
    put_text(bytes, 36, "acsp");
    // The count at byte 128 extends the string to 132 bytes, where the first 12-byte table entry
    // begins.
    put_u32(bytes, 128, static_cast<std::uint32_t>(tags.size()));
    // The table length is known from the tag count, so data offsets can be written before the data
    // is appended. With one tag the data starts at 132 + 12 = 144.
    std::size_t data_at = 132 + 12 * tags.size();
    std::string data;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const std::size_t entry = 132 + 12 * i;
        put_text(bytes, entry, tags[i].signature);
        put_u32(bytes, entry + 4, static_cast<std::uint32_t>(data_at + data.size()));
        // Records the length before padding, so a 21-byte tag is declared as 21 although it takes
        // up 24 bytes in the file.
        put_u32(bytes, entry + 8, static_cast<std::uint32_t>(tags[i].data.size()));
        data += tags[i].data;
        // Rounds up to a multiple of four, the last tag included: 20 stays 20 and 21 becomes 24.
        // The next tag's offset is read from this padded length.
        data.resize((data.size() + 3) / 4 * 4, '\0');
    }
    bytes += data;
    // Written last, when the final length is known. A default profile has 144 + 20 = 164 bytes.
    put_u32(bytes, 0, static_cast<std::uint32_t>(bytes.size()));
    return bytes;
}

// Passes only if create() throws _nvterror_runtime with the fixed message and an empty detail.
// Acceptance and other standard exceptions are recorded as failures without ending the test, so a
// loop over many cases reports each one that goes wrong.
void expect_bad_profile(const std::string& bytes, const std::string& what)
{
    SCOPED_TRACE(what);
    try {
        _colorspace_ICC::create(bytes);
        ADD_FAILURE() << "accepted";
    } catch (const _nvterror_runtime& e) {
        EXPECT_STREQ(e.what(), k_bad_profile);
        EXPECT_STREQ(e.detail(), "");
    } catch (const std::exception& e) {
        ADD_FAILURE() << "another exception: " << e.what();
    }
}

// Converts a DEF colour to XYZ by running the functor in place on a single pixel. A wrong colour
// space id is recorded as a failure, but the conversion still runs.
std::array<float, 3> xyz_of(const _color& def)
{
    EXPECT_EQ(def.id, ccs_DEF);
    std::array<float, 3> c = { def.c0, def.c1, def.c2 };
    _DEF2XYZ().run_interleaved(c.data(), sizeof(c), 1, 1.f);
    return c;
}

// ---- real profiles -----------------------------------------------------------------

TEST(ColorIccDescriptor, RealProfiles)
{
    // Data colour space and media white point as exiftool reads them:
    //   exiftool -icc_profile:all -s FILE | grep -E 'ColorSpaceData|MediaWhitePoint'
    struct _case {
        const char* file;
        // The number get_type() must return for the profile's data colour space. DataColourSpaces
        // lists the matching signatures.
        int type;
        int channels;
        std::array<float, 3> white;
    };
    const std::vector<_case> cases = {
        { "icc/free-sRGB.icc", 6, 3, { 0.95015f, 1.f, 1.08826f } }, // v2: the white as measured
        { "icc/colord-AdobeRGB1998.icc", 6, 3, { 0.9642f, 1.f, 0.82491f } }, // v4: D50
        { "icc/colord-ProPhotoRGB.icc", 6, 3, { 0.9642f, 1.f, 0.82491f } },
        { "icc/free-Gray.icc", 7, 1, { 0.9642f, 1.f, 0.82491f } },
        { "icc/gen-cmyk_v2_lab.icc", 10, 4, { 0.841f, 0.87199f, 0.729f } }, // paper white, not normalised
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string bytes = nvt_test::read_file(nvt_test::data_file(c.file));
        const std::unique_ptr<_colorspace_ICC> cs = _colorspace_ICC::create(bytes);
        EXPECT_STREQ(cs->get_name(), "ICC");
        EXPECT_EQ(cs->get_state(), _colorspace::STATE_EXTERNAL);
        EXPECT_EQ(cs->get_highlight(), 0.f);
        EXPECT_EQ(cs->get_type(), c.type);
        EXPECT_EQ(cs->datacount(), c.channels);
        // The profile must be kept byte for byte, since the meta form and the comparison of two
        // profiles are tested against these bytes.
        EXPECT_EQ(cs->get_profile(), bytes);
        // The white is delivered in DEF, so it is converted back before the comparison. The
        // tolerance of 2e-5 is a little more than one s15Fixed16 step, 1 / 65536 or about 1.5e-5.
        const std::array<float, 3> white = xyz_of(cs->get_white());
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(white[i], c.white[i], 2e-5f) << i;
        // In the internal state the profile's own channels no longer count: type 0 with three
        // components is expected even from the one-channel gray and the four-channel CMYK profile.
        cs->set_state(_colorspace::STATE_INTERNAL);
        EXPECT_EQ(cs->get_type(), 0);
        EXPECT_EQ(cs->datacount(), 3);
    }
}

TEST(ColorIccDescriptor, MetaFormCloneAndEquality)
{
    const std::string srgb = nvt_test::read_file(nvt_test::data_file("icc/free-sRGB.icc"));
    const std::string adobe = nvt_test::read_file(nvt_test::data_file("icc/colord-AdobeRGB1998.icc"));
    const auto a = _colorspace_ICC::create(srgb);

    const image::_meta_collection meta = a->get_meta();
    // A fatal check on the exact number of entries, so an entry added to the meta form has to be
    // added here as well.
    ASSERT_EQ(meta.size(), 2u);
    EXPECT_EQ(image::read_string_tag(meta.get("Type")), "ICC");
    EXPECT_EQ(image::read_binary_tag(meta.get("Profile")), srgb);

    const std::unique_ptr<_colorspace> back = _colorspace::create_from_meta(meta);
    EXPECT_STREQ(back->get_name(), "ICC");
    // The cast to a reference throws std::bad_cast if the factory built another class, so the test
    // fails instead of reading the wrong object.
    EXPECT_EQ(dynamic_cast<const _colorspace_ICC&>(*back).get_profile(), srgb);
    EXPECT_TRUE(*back == *a);

    // State and highlight are moved off their initial values first. A clone that merely rebuilt
    // the object from the profile would have highlight 0 and fail below.
    a->set_state(_colorspace::STATE_LINEARIZED);
    a->set_highlight(0.75f);
    const std::unique_ptr<_colorspace> copy = a->clone();
    EXPECT_EQ(copy->get_state(), 1);
    EXPECT_EQ(copy->get_highlight(), 0.75f);
    // The linearized state still reports the profile's RGB type 6, unlike the internal state,
    // which reports 0.
    EXPECT_EQ(copy->get_type(), 6);
    EXPECT_TRUE(*copy == *a);

    // Two objects built separately from the same bytes must be equal, so the comparison cannot
    // rest on object identity.
    EXPECT_TRUE(*_colorspace_ICC::create(srgb) == *_colorspace_ICC::create(srgb));
    EXPECT_FALSE(*_colorspace_ICC::create(srgb) == *_colorspace_ICC::create(adobe));
    EXPECT_TRUE(*_colorspace_ICC::create(srgb) != *_colorspace_sRGB::create(true));

    // A damaged profile in the meta: the profile's error passes through.
    image::_meta_collection bad = meta;
    // 100 bytes end inside the 128-byte header, so the meta entry is well formed and the profile
    // in it is not.
    bad.set("Profile", image::make_binary_tag(srgb.substr(0, 100)));
    EXPECT_THROW(_colorspace::create_from_meta(bad), _nvterror_runtime);
}

// ---- profiles built from bytes ---------------------------------------------------

TEST(ColorIccDescriptor, DataColourSpaces)
{
    // Each entry is signature, type, channel count. For the "nCLR" family the first character is a
    // hexadecimal digit and the type is 10 plus its value: "2CLR" gives 12, "ACLR" 20 and "FCLR"
    // 25.
    const std::vector<std::pair<std::string, std::pair<int, int>>> cases = {
        { "XYZ ", { 1, 3 } },
        { "Lab ", { 2, 3 } },
        { "RGB ", { 6, 3 } },
        { "GRAY", { 7, 1 } },
        { "CMYK", { 10, 4 } },
        { "CMY ", { 11, 3 } },
        { "2CLR", { 12, 2 } },
        { "4CLR", { 14, 4 } },
        { "6CLR", { 16, 6 } },
        { "9CLR", { 19, 9 } },
        { "ACLR", { 20, 10 } },
        { "FCLR", { 25, 15 } },
    };
    for (const auto& [space, expected] : cases) {
        SCOPED_TRACE(space);
        const auto cs = _colorspace_ICC::create(make_profile(space));
        EXPECT_EQ(cs->get_type(), expected.first);
        EXPECT_EQ(cs->datacount(), expected.second);
    }
    // Exact comparison: case and blanks count.
    for (const char* space : { "rgb ", "RGB\0", "Gray", "GCLR", "1CLR", "    " })
        expect_bad_profile(make_profile(std::string(space, 4)), std::string("space ") + space);
}

TEST(ColorIccDescriptor, MediaWhitePoint)
{
    // The usual D50 entry gives about DEF (1.2957, 0.1423, 0.1561), close to the XYZ50 white.
    const _color w = _colorspace_ICC::create(make_profile("RGB "))->get_white();
    EXPECT_EQ(w.id, ccs_DEF);
    EXPECT_NEAR(w.c0, 1.2957f, 1e-4f);
    EXPECT_NEAR(w.c1, 0.1423f, 1e-4f);
    EXPECT_NEAR(w.c2, 0.1561f, 1e-4f);
    // The reference white comes from another colour space class and is not computed from the same
    // rounded numbers, hence the wider tolerance of 5e-4.
    const _color w50 = _colorspace_XYZ50::create()->get_white();
    EXPECT_NEAR(w.c0, w50.c0, 5e-4f);
    EXPECT_NEAR(w.c1, w50.c1, 5e-4f);
    EXPECT_NEAR(w.c2, w50.c2, 5e-4f);

    // Only the first entry counts; the white is not normalised.
    const auto two_entries = _colorspace_ICC::create(
        make_profile("RGB ", { { "wtpt", xyz_tag({ { 0.5, 0.5, 0.5 }, { 0.9642, 1.0, 0.8249 } }) } }));
    // 0.5 is exactly 32768 / 65536, so encoding adds no error. Scaling to Y = 1 would turn the
    // result into (1, 1, 1).
    const std::array<float, 3> xyz = xyz_of(two_entries->get_white());
    EXPECT_NEAR(xyz[0], 0.5f, 1e-5f);
    EXPECT_NEAR(xyz[1], 0.5f, 1e-5f);
    EXPECT_NEAR(xyz[2], 0.5f, 1e-5f);

    // Two "wtpt" entries: the later one is used.
    const auto later = _colorspace_ICC::create(make_profile("RGB ",
        { { "wtpt", xyz_tag({ { 0.5, 0.5, 0.5 } }) }, { "cprt", "text" },
            { "wtpt", xyz_tag({ { 0.95047, 1.0, 1.08883 } }) } }));
    const std::array<float, 3> d65 = xyz_of(later->get_white());
    EXPECT_NEAR(d65[0], 0.95047f, 2e-5f);
    EXPECT_NEAR(d65[2], 1.08883f, 2e-5f);
}

TEST(ColorIccDescriptor, HostileProfiles)
{
    // The layout behind the numbers below: table from 132 to 156, "desc" data from 156 to 176,
    // "wtpt" data from 176 to 196, total size 196.
    const std::string good = make_profile("RGB ", { { "desc", std::string(20, 'd') }, { "wtpt", k_d50_wtpt } });
    // The unmodified profile must be accepted, otherwise the rejections below would prove nothing
    // about the bytes each case changes.
    ASSERT_NO_THROW(_colorspace_ICC::create(good));
    const std::uint32_t size = static_cast<std::uint32_t>(good.size());
    const std::size_t desc_entry = 132; // the first entry of the table
    const std::size_t wtpt_entry = 132 + 12; // the second
    const std::uint32_t desc_offset = 132 + 24; // the data of "desc" follows the table

    // A tag may end exactly at the end of the profile.
    std::string to_the_end = good;
    // "desc" now claims 196 - 156 = 40 bytes and so covers the "wtpt" data too. Overlapping tags
    // are accepted.
    put_u32(to_the_end, desc_entry + 8, size - desc_offset);
    EXPECT_NO_THROW(_colorspace_ICC::create(to_the_end));

    struct _case {
        const char* what;
        // Builds the bytes when the loop at the end calls it. The lambdas capture this test's
        // locals by reference and must not outlive it.
        std::function<std::string()> bytes;
    };
    const std::vector<_case> cases = {
        { "empty", [] { return std::string(); } },
        { "shorter than a header", [&] { return good.substr(0, 100); } },
        { "truncated by one byte", [&] { return good.substr(0, good.size() - 1); } },
        { "truncated inside the tag table", [&] { return good.substr(0, 140); } },
        { "declared size 127",
            [&] {
                std::string b = good;
                put_u32(b, 0, 127);
                return b;
            } },
        { "declared size above the bytes",
            [&] {
                std::string b = good;
                put_u32(b, 0, size + 1);
                return b;
            } },
        { "no acsp",
            [&] {
                std::string b = good;
                put_text(b, 36, "ACSP");
                return b;
            } },
        { "tag count 0",
            [&] {
                std::string b = good;
                put_u32(b, 128, 0);
                return b;
            } },
        { "tag count with the top bit set",
            [&] {
                std::string b = good;
                // Multiplied by 12 in 32 bits this count wraps to 24, the size of the real table,
                // so the bounds check needs wider arithmetic or a limit on the count.
                put_u32(b, 128, 0x80000002u);
                return b;
            } },
        { "huge tag count",
            [&] {
                std::string b = good;
                // In 32 bits, 132 + 12 * 0x7fffffff wraps to 120, which would look like a table
                // ending inside the profile.
                put_u32(b, 128, 0x7fffffffu);
                return b;
            } },
        { "tag table past the declared size",
            [&] {
                std::string b = good;
                // Gives 64 / 12 + 1 = 6 entries, ending at 132 + 72 = 204, past 196. It is the
                // smallest count that fails, as five entries end at 192.
                put_u32(b, 128, (size - 132) / 12 + 1);
                return b;
            } },
        { "tag offset outside the profile",
            [&] {
                std::string b = good;
                put_u32(b, wtpt_entry + 4, size + 8);
                return b;
            } },
        { "tag ends one byte past the profile",
            [&] {
                std::string b = good;
                put_u32(b, desc_entry + 8, size - desc_offset + 1);
                return b;
            } },
        { "offset and size wrap around 32 bits",
            [&] {
                std::string b = good;
                // The sum of offset and size wraps to 0x10, which a 32-bit comparison with the
                // profile size would accept.
                put_u32(b, wtpt_entry + 4, 0xfffffff0u);
                put_u32(b, wtpt_entry + 8, 0x20u);
                return b;
            } },
        { "another tag outside the profile",
            [&] {
                std::string b = good;
                // The "wtpt" entry is intact here, so the refusal has to come from checking the
                // bounds of tags whose data is not needed.
                put_u32(b, 132 + 4, 0x7fffff00u);
                return b;
            } },
        { "tag beyond the declared size, inside the bytes",
            [&] {
                std::string b = good;
                b.append(std::string(k_d50_wtpt));
                // The tag covers bytes 196 to 216: present in the string, but outside the declared
                // 196.
                put_u32(b, wtpt_entry + 4, size);
                return b; // the declared size stays: the new bytes are not part of the profile
            } },
        { "no wtpt",
            [&] {
                return make_profile("RGB ", { { "desc", std::string(20, 'd') } });
            } },
        { "wtpt of 4 bytes",
            [&] {
                std::string b = good;
                // Shorter than the 8 bytes before the first entry; an unsigned size minus 8 would
                // wrap to a huge number.
                put_u32(b, wtpt_entry + 8, 4);
                return b;
            } },
        { "wtpt of 8 bytes (no entry)",
            [&] {
                std::string b = good;
                put_u32(b, wtpt_entry + 8, 8);
                return b;
            } },
        { "wtpt of 19 bytes",
            [&] {
                std::string b = good;
                put_u32(b, wtpt_entry + 8, 19);
                return b;
            } },
        { "wtpt of 21 bytes",
            [] {
                return make_profile("RGB ", { { "wtpt", k_d50_wtpt + "x" } });
            } },
        { "wtpt not an XYZ tag",
            [] {
                std::string tag = k_d50_wtpt;
                tag.replace(0, 4, "curv");
                return make_profile("RGB ", { { "wtpt", tag } });
            } },
    };
    for (const _case& c : cases)
        expect_bad_profile(c.bytes(), c.what);
}

// ---- the stream readers ----------------------------------------------------------

TEST(ColorIccDescriptor, StreamReaders)
{
    std::istringstream in(make_profile("CMYK"));
    EXPECT_EQ(read_icc_signature(in, 36), "acsp");
    EXPECT_EQ(icc_colorspace_code(in, 16), 10);
    EXPECT_EQ(icc_colorspace_code(in, 20), 1); // the connection space "XYZ "
    // "acsp" names no colour space, and the reader answers 28 for it instead of throwing.
    EXPECT_EQ(icc_colorspace_code(in, 36), 28);
    EXPECT_EQ(icc_colorspace_code("YCbr"), 4);
    EXPECT_EQ(icc_colorspace_code("HLS "), 9);

    // Bytes that cannot be read stay zero, and the stream stays usable.
    std::istringstream short_in(std::string("ab"));
    // The explicit length 4 is needed, because a plain literal would stop at the first zero byte.
    EXPECT_EQ(read_icc_signature(short_in, 0), std::string("ab\0\0", 4));
    EXPECT_EQ(read_icc_signature(short_in, 1000), std::string(4, '\0'));
    EXPECT_EQ(read_icc_signature(short_in, ~std::uint64_t(0)), std::string(4, '\0'));
    // Reads real data again after three reads that ran past the end, which works only if the
    // failed state of the stream does not stick.
    EXPECT_EQ(read_icc_signature(short_in, 1), std::string("b\0\0\0", 4));
}

TEST(ColorIccDescriptor, XyzTagReader)
{
    const std::string tag = xyz_tag({ { 0.9642, 1.0, 0.8249 }, { -1.0, 0.5, 32767.0 } });
    // Ten leading bytes make sure the reader seeks to the given offset and does not start at the
    // beginning.
    std::istringstream in(std::string(10, 'p') + tag);
    const std::vector<float> values = read_icc_xyz_tag(in, 10, static_cast<std::uint32_t>(tag.size()));
    ASSERT_EQ(values.size(), 6u);
    EXPECT_FLOAT_EQ(values[0], 63190.f / 65536.f);
    // Exact comparison is justified, as 1.0 is 65536 / 65536 and float holds it without rounding.
    EXPECT_EQ(values[1], 1.f);
    EXPECT_FLOAT_EQ(values[2], 54061.f / 65536.f);
    EXPECT_EQ(values[3], -1.f); // s15Fixed16 is signed
    EXPECT_EQ(values[4], 0.5f);
    EXPECT_EQ(values[5], 32767.f);

    // Sizes that give no whole entries, or another type: nothing.
    for (std::uint32_t size : { 0u, 4u, 7u, 8u, 19u, 21u, 31u })
        EXPECT_TRUE(read_icc_xyz_tag(in, 10, size).empty()) << size;
    // The size 20 is valid, but the bytes at offset 0 are filler and not the type "XYZ ", so the
    // type check alone must refuse it.
    EXPECT_TRUE(read_icc_xyz_tag(in, 0, 20).empty());

    // A size far beyond the stream reads what is there and allocates nothing more.
    const std::uint32_t huge = 8 + 12 * 300000000u;
    // The size 3600000008 fits 32 bits and describes whole entries, so it passes the size rule.
    // The result must then be limited by the two entries present.
    EXPECT_EQ(read_icc_xyz_tag(in, 10, huge).size(), 6u);
}

} // namespace
} // namespace qel::color
