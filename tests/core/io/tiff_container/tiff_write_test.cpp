/*
 * Builds TIFF structures in memory, writes them through a _writer in little- or big-endian order,
 * and checks the bytes against offsets worked out by hand or against what _tifffile reads back.
 * Ordinary tags become 12-byte directory entries, while pseudo tags (strips, sub-IFDs) get no
 * entry and carry data whose final offsets the write stores in the ordinary tags they are linked
 * to. The expected offsets rest on one order: the IFD, then its strips or sub-IFDs, then the
 * values too long for an entry, then the next IFD. A change to that order or to the padding shifts
 * nearly all the numbers here. The last tests cover a failing stream, cancellation and, where
 * installed, the libtiff tools.
 */
#include "io/tiff_container/tiff_container.h"

#include "io/file_streams.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "tiff_bytes.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace qel::io::tiff;
using qel::io::basic_types::_reader;
using qel::io::basic_types::_writer;
using tiff_test::tiff_bytes;

// Hands the tag to the IFD but gives back a reference of its concrete type, so a test can still
// inspect it after the write. The downcast is unchecked and relies on add_tag returning the very
// tag it was given.
template <class T> T& add(_ifd& ifd, std::unique_ptr<T> tag)
{
    return static_cast<T&>(ifd.add_tag(std::move(tag)));
}

// Values are held as 32-bit numbers whatever the type; the type decides how many bytes each takes
// in the file. An empty list is valid and is used for offset tags that the write fills in.
_tag_uint& add_uint(_ifd& ifd, std::uint32_t id, std::uint32_t type, std::vector<std::uint32_t> values)
{
    auto tag = std::make_unique<_tag_uint>(id, type);
    tag->get_unsigned() = std::move(values);
    return add(ifd, std::move(tag));
}

_tag_string& add_ascii(_ifd& ifd, std::uint32_t id, std::vector<std::string> values)
{
    auto tag = std::make_unique<_tag_string>(id, k_type_ascii);
    tag->get_string() = std::move(values);
    return add(ifd, std::move(tag));
}

// The file is taken by non-const reference because writing also updates its tags: strip offsets,
// byte counts and sub-IFD offsets are readable from the same objects afterwards.
std::string write_file(_wtifffile& file, bool big)
{
    std::ostringstream out;
    _writer w(out, big);
    file.write(w);
    return out.str();
}

std::uint32_t u16_at(const std::string& s, std::size_t pos, bool big = false)
{
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended and spoiling
    // the OR. The caller must make sure that pos + 1 lies within the string.
    const auto b0 = static_cast<unsigned char>(s[pos]);
    const auto b1 = static_cast<unsigned char>(s[pos + 1]);
    return big ? (b0 << 8 | b1) : (b1 << 8 | b0);
}

std::uint32_t u32_at(const std::string& s, std::size_t pos, bool big = false)
{
    // u16_at returns an unsigned 32-bit value, so the shift by 16 can't overflow a signed int.
    return big ? (u16_at(s, pos, true) << 16 | u16_at(s, pos + 2, true)) : (u16_at(s, pos + 2) << 16 | u16_at(s, pos));
}

// --- layout -------------------------------------------------------------------

// The documented 80-byte file: ImageWidth 640, BitsPerSample 8,8,8 and one 10-byte strip.
void build_example(_wtifffile& file)
{
    _ifd& ifd = file.ifds().push_back(std::make_unique<_ifd>());
    add_uint(ifd, 256, k_type_long, { 640 });
    add_uint(ifd, 258, k_type_short, { 8, 8, 8 });
    // make_strip_tags puts the offset tag 273 and the byte count tag 279 into the IFD; the
    // returned pseudo tag holds the strip data and still has to be added itself.
    std::unique_ptr<_tag_striped_data> strips = make_strip_tags(ifd, 273, 279);
    strips->get_string().push_back("0123456789");
    ifd.add_tag(std::move(strips));
}

TEST(TiffWrite, DocumentedExampleByteForByte)
{
    for (bool big : { false, true }) {
        SCOPED_TRACE(big ? "MM" : "II");
        _wtifffile file;
        build_example(file);
        tiff_bytes expected(big);
        expected.header(8).u16(4);
        expected.entry(256, k_type_long, 1, 640);
        // The IFD ends at 8 + 2 + 4 * 12 + 4 = 62. The strip takes 62 to 71, so the three SHORTs
        // land at 72 although tag 258 comes before 273 in the directory.
        expected.entry(258, k_type_short, 3, 72);
        expected.entry(273, k_type_long, 1, 62);
        expected.entry(279, k_type_long, 1, 10);
        // The three SHORTs are 6 bytes; the closing zero is the padding that brings the block to 8
        // bytes and the file to 80.
        expected.u32(0).raw("0123456789").u16(8).u16(8).u16(8).u16(0);
        const std::string written = write_file(file, big);
        // Checked first and fatally, so a wrong length shows up as a number rather than as a dump
        // of two binary strings.
        ASSERT_EQ(written.size(), 80u);
        EXPECT_EQ(written, expected.str());
    }
}

TEST(TiffWrite, InlineValuesAndPadding)
{
    _wtifffile file;
    _ifd& ifd = file.ifds().push_back(std::make_unique<_ifd>());
    add_uint(ifd, 1, k_type_byte, { 1, 2, 3 });
    add_ascii(ifd, 2, { "abc" });
    add_ascii(ifd, 3, { "A", "B" });
    add_uint(ifd, 4, k_type_short, { 5, 6, 7 }); // 6 bytes: out of line, padded to 8
    add_uint(ifd, 5, k_type_long, { 9, 10 }); // the next value, 8 bytes on
    add_uint(ifd, 6, k_type_long, {}); // count 0
    auto srational = std::make_unique<_tag_rational>(7, k_type_srational);
    // The arguments are sign, numerator and denominator: -1, 3, 4 is -3/4. The sign is kept apart
    // from the numerator and merged into it only in the file.
    srational->get_rational().push_back(_rational(-1, 3, 4));
    add(ifd, std::move(srational));
    auto single = std::make_unique<_tag_double>(8, k_type_float);
    single->get_float().push_back(0.1);
    add(ifd, std::move(single));
    const std::string s = write_file(file, false);

    const std::size_t entries = 8 + 2;
    auto entry = [&](int i) { return entries + 12 * std::size_t(i); };
    EXPECT_EQ(u16_at(s, 8), 8u);
    // Three BYTEs fit the four-byte value field, are left-aligned in it and are filled up with a
    // zero. The count stays 3, without the filler.
    EXPECT_EQ(
        s.substr(entry(0), 12), tiff_bytes(false).entry_inline(1, k_type_byte, 3, std::string("\1\2\3\0", 4)).str());
    // An ASCII count includes the terminating NUL, so "abc" counts 4 and just fits inline.
    EXPECT_EQ(
        s.substr(entry(1), 12), tiff_bytes(false).entry_inline(2, k_type_ascii, 4, std::string("abc\0", 4)).str());
    // Several strings share one entry, each with its own NUL: "A" and "B" make 2 + 2 = 4 bytes.
    EXPECT_EQ(
        s.substr(entry(2), 12), tiff_bytes(false).entry_inline(3, k_type_ascii, 4, std::string("A\0B\0", 4)).str());
    // Header, entry count, eight entries and the next-IFD field: 8 + 2 + 96 + 4 = 110, the first
    // byte after the IFD.
    const std::uint32_t data = 8 + 2 + 12 * 8 + 4;
    EXPECT_EQ(u32_at(s, entry(3) + 4), 3u);
    EXPECT_EQ(u32_at(s, entry(3) + 8), data);
    EXPECT_EQ(s.substr(data, 8), std::string("\5\0\6\0\7\0\0\0", 8));
    EXPECT_EQ(u32_at(s, entry(4) + 8), data + 8);
    EXPECT_EQ(s.substr(entry(5), 12), tiff_bytes(false).entry(6, k_type_long, 0, 0).str());
    // SRATIONAL -3/4 goes out of line after the LONGs: -3, then 4.
    EXPECT_EQ(u32_at(s, entry(6) + 8), data + 16);
    // The numerator is stored as two's complement: -3 is 0xFFFFFFFD.
    EXPECT_EQ(u32_at(s, data + 16), 0xFFFFFFFDu);
    EXPECT_EQ(u32_at(s, data + 20), 4u);
    // The tag holds a double, but a FLOAT is narrowed to four bytes and so fits inline. The bit
    // pattern must be that of 0.1f.
    EXPECT_EQ(u32_at(s, entry(7) + 8), std::bit_cast<std::uint32_t>(0.1f));
    // Three blocks of 8 bytes lie out of line: the padded SHORTs, the two LONGs and the SRATIONAL.
    // This also proves that nothing follows them.
    EXPECT_EQ(s.size(), data + 24);
}

TEST(TiffWrite, OddStripsArePaddedToWordBoundaries)
{
    // Every block of data starts on a word boundary, as TIFF readers and validators expect:
    // an odd strip is followed by one pad byte.
    _wtifffile file;
    _ifd& ifd = file.ifds().push_back(std::make_unique<_ifd>());
    std::unique_ptr<_tag_striped_data> strips = make_strip_tags(ifd, 273, 279);
    _tag_striped_data& s = add(ifd, std::move(strips));
    s.get_string() = { "abc", "defg" };
    add_ascii(ifd, 305, { "software" });
    const std::string out = write_file(file, false);
    // Three entries are 273, 279 and 305; the strip pseudo tag adds none. That gives 8 + 2 + 36 +
    // 4 = 50.
    const std::uint32_t after_ifd = 8 + 2 + 3 * 12 + 4;
    // The in-memory tags now hold what the write computed: "abc" at 50 and, after its pad byte,
    // "defg" at 54.
    EXPECT_EQ(ifd.get_tag(273).get_unsigned(), (std::vector<std::uint32_t> { after_ifd, after_ifd + 4 }));
    // Byte counts are the true strip lengths; the pad byte isn't counted, otherwise reading would
    // return it as image data.
    EXPECT_EQ(ifd.get_tag(279).get_unsigned(), (std::vector<std::uint32_t> { 3, 4 }));
    EXPECT_EQ(out.substr(after_ifd, 8), std::string("abc\0defg", 8));
    // The values of the first out-of-line entry start right after the last strip, on an
    // even position.
    const std::uint32_t values = after_ifd + 8;
    // With two strips, 273 and 279 each need 8 bytes and move out of line, to 58 and 66; the
    // software text follows at 74. The extra 8 in each position skips an entry's id, type and
    // count to reach its value field.
    EXPECT_EQ(u32_at(out, 8 + 2 + 8), values);
    EXPECT_EQ(u32_at(out, values), after_ifd);
    EXPECT_EQ(u32_at(out, values + 4), after_ifd + 4);
    EXPECT_EQ(u32_at(out, 8 + 2 + 12 + 8), values + 8);
    EXPECT_EQ(u32_at(out, 8 + 2 + 24 + 8), values + 16);
    EXPECT_EQ(out.substr(values + 16, 9), std::string("software\0", 9));
    // The pseudo tag counts strip bytes without padding: 3 + 4.
    EXPECT_EQ(s.count(), 7u);

    std::istringstream in(out);
    _tifffile back(in);
    _ifd& got = back.ifds()[0];
    // Reading strips back goes through the file's reader, so the stream and the _tifffile must
    // both still be alive here.
    _tag_striped_data loaded(
        back.reader(), static_cast<_tag_uint&>(got.get_tag(273)), static_cast<_tag_uint&>(got.get_tag(279)));
    EXPECT_EQ(loaded.get_string(), (std::vector<std::string> { "abc", "defg" }));
}

TEST(TiffWrite, TagsReplacedPseudoTagsKept)
{
    _ifd ifd;
    add_uint(ifd, 256, k_type_short, { 1 });
    // Same id, different type: the second tag takes the place of the first, so one entry with the
    // value 2 remains.
    add_uint(ifd, 256, k_type_long, { 2 });
    EXPECT_EQ(ifd.tags().size(), 1u);
    EXPECT_EQ(ifd.get_uint(256), 2u);
    _tag_uint& a = add_uint(ifd, 330, k_type_long, {});
    auto first = std::make_unique<_tag_ifds>(a);
    // The raw pointer is taken before ownership moves to the IFD, and serves only to compare
    // identity and order below.
    _tagbase* p1 = first.get();
    ifd.add_tag(std::move(first));
    std::unique_ptr<_tag_striped_data> strips = make_strip_tags(ifd, 273, 279);
    _tagbase* p2 = strips.get();
    ifd.add_tag(std::move(strips));
    // Fatal, because the next two lines index the list. Unlike ordinary tags, pseudo tags don't
    // replace one another and stay in the order they were added.
    ASSERT_EQ(ifd.pseudo_tags().size(), 2u);
    EXPECT_EQ(ifd.pseudo_tags()[0].get(), p1);
    EXPECT_EQ(ifd.pseudo_tags()[1].get(), p2);
    // A tag that is no pseudo tag cannot take a pseudo-tag id.
    EXPECT_THROW(ifd.add_tag(std::make_unique<_tag_uint>(0x10005, k_type_long)), qel::_nvterror_logic);
}

TEST(TiffWrite, ChainsAndSubIfds)
{
    _wtifffile file;
    _ifd& first = file.ifds().push_back(std::make_unique<_ifd>());
    add_uint(first, 256, k_type_short, { 1 });
    _tag_uint& target = add_uint(first, 330, k_type_long, { 12345 }); // emptied when written
    auto sub = std::make_unique<_tag_ifds>(target);
    // Each list in the pseudo tag is a separate chain and yields one offset in tag 330, so an
    // empty chain still takes up a slot.
    sub->get_ifdlist().push_back(std::make_unique<_ifdlist>());
    _ifd& child = sub->get_ifdlist()[0]->push_back(std::make_unique<_ifd>());
    add_uint(child, 256, k_type_short, { 7 });
    sub->get_ifdlist().push_back(std::make_unique<_ifdlist>()); // empty chain
    first.add_tag(std::move(sub));
    _ifd& second = file.ifds().push_back(std::make_unique<_ifd>());
    add_uint(second, 256, k_type_short, { 2 });
    const std::string s = write_file(file, true);

    // IFD0 at 8 (2 entries: 30 bytes), then the sub-IFD (1 entry: 18 bytes), then the
    // two offsets of tag 330, then IFD1.
    const std::uint32_t child_at = 8 + 30;
    const std::uint32_t after_child = child_at + 18;
    // The child sits at 38 and ends at 56. The empty chain writes nothing, so its offset is simply
    // the position reached, 56, which is also where the two offsets themselves are stored.
    EXPECT_EQ(target.get_unsigned(), (std::vector<std::uint32_t> { child_at, after_child }));
    EXPECT_EQ(u32_at(s, 8 + 2 + 12 + 8, true), after_child); // 330's values lie after the sub-IFD
    const std::uint32_t second_at = after_child + 8;
    EXPECT_EQ(u32_at(s, 8 + 2 + 24, true), second_at); // IFD0's next field
    EXPECT_EQ(u32_at(s, child_at + 2 + 12, true), 0u); // the sub-IFD ends its own chain
    EXPECT_EQ(u32_at(s, second_at + 2 + 12, true), 0u);

    std::istringstream in(s);
    _tifffile back(in);
    ASSERT_EQ(back.ifds().size(), 2u);
    EXPECT_EQ(back.ifds()[1].get_uint(256), 2u);
    // The empty chain's offset names no IFD; the first names the sub-IFD.
    _ifdlist chain(back.reader(), back.ifds()[0].get_tag(330).get_unsigned()[0]);
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0].get_uint(256), 7u);
}

TEST(TiffWrite, DegenerateStructures)
{
    {
        // No IFD at all: the header's first-IFD field stays 0, which reading refuses.
        _wtifffile file;
        // The explicit length is needed because the literal contains NULs; without it the string
        // would end after "II*".
        const std::string s = write_file(file, false);
        EXPECT_EQ(s, std::string("II*\0\0\0\0\0", 8));
        std::istringstream in(s);
        EXPECT_THROW(_tifffile t(in), qel::_nvterror_runtime);
    }
    {
        // An IFD without ordinary tags: count 0 and 6 bytes.
        _wtifffile file;
        file.ifds().push_back(std::make_unique<_ifd>());
        EXPECT_EQ(write_file(file, false), std::string("II*\0\x08\0\0\0\0\0\0\0\0\0", 14));
    }
}

TEST(TiffWrite, UnknownTypeWrittenBackAsRead)
{
    tiff_bytes b(false);
    // Five bytes don't fit inline, so the entry points to 26 = 8 + 2 + 12 + 4, right behind the
    // IFD.
    b.header(8).u16(1).entry(700, 14, 5, 26).u32(0).raw("hello");
    std::istringstream in(b.str());
    _tifffile read(in);
    _wtifffile file;
    _ifd& ifd = file.ifds().push_back(std::make_unique<_ifd>());
    auto copy = std::make_unique<_tag_undefined>(700, read.ifds()[0].get_tag(700).type());
    // The payload is carried over as raw bytes, without being interpreted as numbers or text.
    copy->get_undefined() = read.ifds()[0].get_tag(700).get_undefined();
    ifd.add_tag(std::move(copy));
    const std::string s = write_file(file, false);
    EXPECT_EQ(s.substr(10, 8), tiff_bytes(false).u16(700).u16(13).u32(5).str());
    // One entry gives the same layout as the input, so the payload falls at 26 again.
    EXPECT_EQ(s.substr(26, 5), "hello");
}

// --- round trip ---------------------------------------------------------------

TEST(TiffWrite, EveryTypeRoundTripsInBothByteOrders)
{
    for (bool big : { false, true }) {
        SCOPED_TRACE(big ? "MM" : "II");
        _wtifffile file;
        _ifd& ifd = file.ifds().push_back(std::make_unique<_ifd>());
        // The lists use the limits of each integer type, so a wrong width or a lost sign shows up
        // as a changed value.
        add_uint(ifd, 1, k_type_byte, { 0, 255, 7 });
        add_uint(ifd, 2, k_type_short, { 65535, 1 });
        add_uint(ifd, 3, k_type_long, { 0xFFFFFFFF, 0, 5 });
        const std::pair<std::uint32_t, std::vector<std::int32_t>> ints[] = {
            { k_type_sbyte, { -128, 127, -1 } },
            { k_type_sshort, { -32768, 32767 } },
            { k_type_slong, { INT32_MIN, INT32_MAX, -5 } },
        };
        std::uint32_t id = 10;
        for (const auto& [type, values] : ints) {
            auto tag = std::make_unique<_tag_int>(id++, type);
            tag->get_signed() = values;
            ifd.add_tag(std::move(tag));
        }
        auto f = std::make_unique<_tag_double>(20, k_type_float);
        // Both values are exact in single precision, so the exact comparison after narrowing and
        // widening holds.
        f->get_float() = { 1.5, -0.25 };
        ifd.add_tag(std::move(f));
        auto d = std::make_unique<_tag_double>(21, k_type_double);
        d->get_float() = { 3.141592653589793, -1e300 };
        ifd.add_tag(std::move(d));
        auto r = std::make_unique<_tag_rational>(22, k_type_rational);
        r->get_rational() = { { 300, 1 }, { 1, 3 } };
        ifd.add_tag(std::move(r));
        auto sr = std::make_unique<_tag_rational>(23, k_type_srational);
        // Signs are kept apart from magnitudes: -3/4, 5/6, and zero with a positive sign, which
        // must come back as the same sign for the comparison to hold.
        sr->get_rational() = { { -1, 3, 4 }, { 1, 5, 6 }, { 1, 0, 1 } };
        ifd.add_tag(std::move(sr));
        auto u = std::make_unique<_tag_undefined>(24, k_type_undefined);
        u->get_undefined() = std::string("\0\1\2\3\4\5", 6);
        ifd.add_tag(std::move(u));
        // The empty string is a lone NUL between the others, for a count of 4 + 1 + 6 = 11.
        // Reading must not drop it.
        add_ascii(ifd, 25, { "one", "", "three" });

        std::istringstream in(write_file(file, big));
        _tifffile back(in);
        const _ifd& got = back.ifds()[0];
        // The loop below walks only the tags that were written; equal sizes rule out extra ones in
        // the file read back.
        ASSERT_EQ(got.tags().size(), ifd.tags().size());
        for (const auto& [tag_id, tag] : ifd.tags()) {
            SCOPED_TRACE(tag_id);
            const _tagbase& g = got.get_tag(tag_id);
            EXPECT_EQ(g.type(), tag->type());
            EXPECT_EQ(g.count(), tag->count());
            // Each type is compared through the getter of its own value kind. The default covers
            // ASCII, the one type written here that has no case, so a tag of a new kind needs a
            // case of its own.
            switch (tag->type()) {
            case k_type_byte:
            case k_type_short:
            case k_type_long:
                EXPECT_EQ(g.get_unsigned(), tag->get_unsigned());
                break;
            case k_type_sbyte:
            case k_type_sshort:
            case k_type_slong:
                EXPECT_EQ(g.get_signed(), tag->get_signed());
                break;
            case k_type_float:
            case k_type_double:
                EXPECT_EQ(g.get_float(), tag->get_float());
                break;
            case k_type_rational:
            case k_type_srational:
                EXPECT_EQ(g.get_rational(), tag->get_rational());
                break;
            case k_type_undefined:
                EXPECT_EQ(g.get_undefined(), tag->get_undefined());
                break;
            default:
                EXPECT_EQ(g.get_string(), tag->get_string());
            }
        }
    }
}

// --- failures -----------------------------------------------------------------

TEST(TiffWrite, StreamFailureIsReported)
{
    _wtifffile file;
    build_example(file);
    std::ostringstream out;
    // The stream is already bad before the first byte. It doesn't throw by itself with the default
    // exception mask, so the error has to come from the writer checking it.
    out.setstate(std::ios_base::badbit);
    _writer w(out, false);
    try {
        file.write(w);
        FAIL() << "no error";
    } catch (const qel::_nvterror_runtime& e) {
        EXPECT_STREQ(e.what(), "I/O error, can't write data");
    }
}

// Task controller that lets the given number of progress reports pass and throws on the next one.
// The progress value itself plays no part.
class CancelAfter : public qel::_task_controller {
public:
    explicit CancelAfter(int calls)
        : left_(calls)
    {
    }
    void set_progress(float) override
    {
        // With calls = 1 the first report brings left_ to 0 and passes; the second brings it to -1
        // and throws.
        if (--left_ < 0)
            qel::throw_cancelled();
    }

private:
    int left_;
};

TEST(TiffWrite, CancellationEndsTheWrite)
{
    _wtifffile file;
    build_example(file);
    std::ostringstream out;
    _writer w(out, false);
    CancelAfter cancel(1);
    // The write has to report progress at least twice for this to hold, even for the small example
    // file.
    EXPECT_THROW(file.write(w, cancel), qel::_nvterror_cancelled);
}

// --- outside check ------------------------------------------------------------

// An RGB image of 4 × 3 pixels, one strip per row, resolution, software text and an
// EXIF IFD with an exposure time and a (signed) exposure bias.
void build_rgb(_wtifffile& file)
{
    _ifd& ifd = file.ifds().push_back(std::make_unique<_ifd>());
    add_uint(ifd, 256, k_type_long, { 4 });
    add_uint(ifd, 257, k_type_long, { 3 });
    add_uint(ifd, 258, k_type_short, { 8, 8, 8 });
    add_uint(ifd, 259, k_type_short, { 1 });
    add_uint(ifd, 262, k_type_short, { 2 });
    add_uint(ifd, 277, k_type_short, { 3 });
    // One row per strip, so the three rows must match the three strips added below.
    add_uint(ifd, 278, k_type_long, { 1 });
    auto res = std::make_unique<_tag_rational>(282, k_type_rational);
    res->get_rational() = { { 72, 1 } };
    ifd.add_tag(std::move(res));
    auto yres = std::make_unique<_tag_rational>(283, k_type_rational);
    yres->get_rational() = { { 72, 1 } };
    ifd.add_tag(std::move(yres));
    add_uint(ifd, 296, k_type_short, { 2 });
    add_ascii(ifd, 305, { "HDR Zentor test" });
    std::unique_ptr<_tag_striped_data> strips = make_strip_tags(ifd, 273, 279);
    // A row is 4 pixels of 3 one-byte samples, 12 bytes. The rows are filled with 10, 50 and 90,
    // so they can be told apart.
    for (int row = 0; row < 3; ++row)
        strips->get_string().push_back(std::string(12, static_cast<char>(40 * row + 10)));
    ifd.add_tag(std::move(strips));
    // Left empty: the write stores the position of the EXIF IFD here. The tag must be in the IFD
    // first, because the pseudo tag links to it.
    _tag_uint& exif_offset = add_uint(ifd, 34665, k_type_long, {});
    auto exif = std::make_unique<_tag_ifds>(exif_offset);
    exif->get_ifdlist().push_back(std::make_unique<_ifdlist>());
    _ifd& e = exif->get_ifdlist()[0]->push_back(std::make_unique<_ifd>());
    auto exposure = std::make_unique<_tag_rational>(33434, k_type_rational);
    exposure->get_rational() = { { 1, 125 } };
    e.add_tag(std::move(exposure));
    auto bias = std::make_unique<_tag_rational>(37380, k_type_srational);
    bias->get_rational() = { { -1, 1, 3 } };
    e.add_tag(std::move(bias));
    ifd.add_tag(std::move(exif));
}

// libtiff's tools read what the writer makes without a warning:
//   tiffinfo -D <file>    (reads every strip)
//   tiffdump <file>
// Checked when the tools are installed (Debian package libtiff-tools); skipped otherwise.
TEST(TiffWrite, LibtiffToolsReadWrittenFilesWithoutWarnings)
{
    // The shell returns nonzero if either tool is missing, and the test is then skipped rather
    // than failed.
    if (std::system("command -v tiffinfo >/dev/null 2>&1 && command -v tiffdump >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tiffinfo and tiffdump are not installed (libtiff-tools)";
    nvt_test::temp_dir dir;
    for (bool big : { false, true }) {
        SCOPED_TRACE(big ? "MM" : "II");
        const std::filesystem::path path = dir / (big ? "rgb_be.tif" : "rgb_le.tif");
        {
            _wtifffile file;
            build_rgb(file);
            qel::io::_basic_qelofstream out(path.wstring());
            _writer w(out, big);
            file.write(w);
            // Closed before the check so that a failure to flush buffered data counts too, and so
            // that the tools see the complete file.
            out.close();
            ASSERT_TRUE(out.good());
        }
        const std::filesystem::path err = dir / "err.txt";
        const std::filesystem::path info = dir / "info.txt";
        // Both tools write to the same two files, each run replacing the last. tiffdump has to
        // come second, because the listing checked after the loop is its output.
        for (const std::string tool : { "tiffinfo -D", "tiffdump" }) {
            SCOPED_TRACE(tool);
            const std::string command
                = tool + " '" + path.string() + "' >'" + info.string() + "' 2>'" + err.string() + "'";
            EXPECT_EQ(std::system(command.c_str()), 0);
            // Warnings go to the error stream and needn't change the exit code, so an empty error
            // file is required as well.
            EXPECT_EQ(nvt_test::read_file(err), "");
        }
        const std::string listing = nvt_test::read_file(info);
        // The main IFD has 14 entries and ends at 8 + 2 + 168 + 4 = 182; three strips of 12 bytes
        // follow, which puts the EXIF IFD at 218. Adding a tag or changing a strip in build_rgb
        // moves this number.
        EXPECT_NE(listing.find("34665 (0x8769) LONG (4) 1<218>"), std::string::npos) << listing;
        EXPECT_NE(listing.find("StripByteCounts (279) LONG (4) 3<12 12 12>"), std::string::npos) << listing;
        EXPECT_NE(listing.find(big ? "big-endian" : "little-endian"), std::string::npos);
    }
}

} // namespace
