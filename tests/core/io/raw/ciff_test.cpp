// CIFF heaps and the CRW shooting data: synthetic heaps made by a small builder for the
// structure rules and the damaged-file messages, and two real CRW files whose expected
// values were read with `exiftool -a -G1 -s -n <file>` (exiftool 12.57).

#include "io/raw/ciff.h"

#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace qel::io;

// ---- builder -------------------------------------------------------------------------

class _bytes {
public:
    explicit _bytes(bool big_endian = false)
        : big_(big_endian)
    {
    }
    // Takes a 32-bit value but writes just its low 16 bits, so 0x12345678 is stored as 0x5678.
    // Returning the object lets a record be written as one chain of calls.
    _bytes& u16(std::uint32_t v)
    {
        put(v, 2);
        return *this;
    }
    _bytes& u32(std::uint32_t v)
    {
        put(v, 4);
        return *this;
    }
    // Copies the float's bit pattern into an integer so that it goes through the same byte-order
    // code as u32(). Converting the value instead would write 1.0 as the integer 1.
    _bytes& f32(float v)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return u32(bits);
    }
    // Appends bytes untouched, so the byte order chosen for this object does not affect them.
    // Numbers inside such a string must already be in the right order.
    _bytes& raw(const std::string& s)
    {
        data += s;
        return *this;
    }
    std::string data;

private:
    void put(std::uint32_t v, int n)
    {
        for (int i = 0; i < n; ++i) {
            // Picks which byte goes out first. For 0x0102 with n = 2, big-endian shifts by 8 then
            // 0 and writes 01 02, while little-endian shifts by 0 then 8 and writes 02 01.
            const int shift = big_ ? 8 * (n - 1 - i) : 8 * i;
            data.push_back(static_cast<char>((v >> shift) & 0xFF));
        }
    }
    bool big_;
};

// A heap: data blocks first, then the table, then the table offset.
class _heap_builder {
public:
    explicit _heap_builder(bool big_endian = false)
        : big_(big_endian)
    {
    }
    /// Data stored in the heap.
    _heap_builder& add(std::uint16_t word, const std::string& data)
    {
        // The offset is the size of the data collected so far, so it counts from the start of this
        // heap, not of the file. It has to be recorded before the data is appended below, or it
        // would point past the block.
        entries_.push_back({ word, static_cast<std::uint32_t>(data_.size()), static_cast<std::uint32_t>(data.size()),
            std::string(), false });
        data_ += data;
        return *this;
    }
    /// A sub-heap stored in the heap.
    _heap_builder& add(std::uint16_t word, const _heap_builder& heap) { return add(word, heap.build()); }
    /// Eight data bytes held in the entry itself (storage bits 01).
    _heap_builder& add_inline(std::uint16_t word, std::string eight)
    {
        // Pads with zeros, or cuts, to exactly eight bytes. These take the place of the size and
        // offset fields, so a different length would shift the entries that follow.
        eight.resize(8, '\0');
        // Setting bit 0x4000 marks the value as held in the entry: 0x1804 is written as 0x5804.
        // The tests still look the entry up as 0x1804, because the storage bits are not part of
        // the key.
        entries_.push_back({ static_cast<std::uint16_t>(word | 0x4000), 0, 0, eight, true });
        return *this;
    }
    /// An entry with the size and offset given as they are.
    _heap_builder& add_raw(std::uint16_t word, std::uint32_t size, std::uint32_t offset)
    {
        // Adds no data, so the entry may point at another entry's block, into the table or outside
        // the heap. The parameters come as size then offset, while the struct stores offset first.
        entries_.push_back({ word, offset, size, std::string(), false });
        return *this;
    }
    // Changes nothing in the builder, so a heap can be built, placed in a parent and extended
    // afterwards. With no entries the result is six bytes: a zero count and a table offset of 0.
    std::string build() const
    {
        _bytes b(big_);
        b.raw(data_);
        // Must be taken after the data and before the count is written, since the table starts at
        // the count. Each entry then adds ten bytes: a two-byte word and eight bytes of size and
        // offset or of inline data.
        const auto t = static_cast<std::uint32_t>(b.data.size());
        b.u16(static_cast<std::uint32_t>(entries_.size()));
        for (const auto& e : entries_) {
            b.u16(e.word);
            if (e.in_entry)
                b.raw(e.inline_data);
            else
                b.u32(e.size).u32(e.offset);
        }
        b.u32(t);
        return b.data;
    }
    bool big_endian() const { return big_; }

private:
    // For an inline entry the offset and size stay 0 and are not written, and for a stored one
    // inline_data stays empty. in_entry tells build() which pair to use.
    struct _entry {
        std::uint16_t word;
        std::uint32_t offset;
        std::uint32_t size;
        std::string inline_data;
        bool in_entry;
    };
    bool big_;
    std::string data_;
    std::vector<_entry> entries_;
};

std::string ciff_file(const std::string& root, const std::string& type = "CCDR", bool big_endian = false)
{
    _bytes b(big_endian);
    // These fields add up to 26 bytes (2 + 4 + 4 + 4 + 2 + 2 + 4 + 4), which matches the header
    // length written here, so the root heap starts right after them.
    b.raw(big_endian ? "MM" : "II").u32(26).raw("HEAP").raw(type).u16(1).u16(2).u32(0).u32(0);
    return b.data + root;
}

std::string ciff_file(const _heap_builder& root, const std::string& type = "CCDR")
{
    // Takes the byte order from the root builder so that header and root agree. Sub-heaps were
    // already turned into bytes when they were added, so they need to be made with the same order
    // by the caller.
    return ciff_file(root.build(), type, root.big_endian());
}

std::string le16(std::uint32_t v)
{
    return _bytes().u16(v).data;
}
std::string le32(std::uint32_t v)
{
    return _bytes().u32(v).data;
}

// Turns the outcome into a string so that success and failure can be compared in the same way.
// Only the library's run-time error is caught; another exception type escapes and fails the test.
template <class F> std::string error_of(F&& f)
{
    try {
        f();
    } catch (const qel::_nvterror_runtime& e) {
        return e.what();
    }
    return "no error";
}

// Runs the structure parser alone, without the mapping to tags. The length 0 makes it take all the
// bytes from the current position to the end of the stream.
std::string parse_error(const std::string& bytes)
{
    return error_of([&] {
        std::istringstream in(bytes);
        ciff::_cifffile file(in, 0);
    });
}

// Goes through the full reader, so it can also report errors that come after a good parse, such as
// an unknown file type or missing image properties.
std::string meta_error(const std::string& bytes)
{
    return error_of([&] {
        std::istringstream in(bytes);
        crw::read_meta(in);
    });
}

qel::image::_meta_collection meta_of(const std::string& bytes)
{
    std::istringstream in(bytes);
    return crw::read_meta(in);
}

// Shot information words: w[1], w[2] ISO, w[4], w[5] target aperture and time, w[21], w[22]
// aperture and time.
std::string shot_info(std::vector<std::int16_t> words)
{
    _bytes b;
    // The cast keeps the bits of a negative word: -1 is written as FF FF.
    for (auto w : words)
        b.u16(static_cast<std::uint16_t>(w));
    return b.data;
}

std::string camera_settings(int iso_code)
{
    // Twenty words, all zero except the ISO code in word 16. The zeros keep the other settings
    // neutral, so a test depends on the code alone.
    std::vector<std::int16_t> words(20, 0);
    words[16] = static_cast<std::int16_t>(iso_code);
    return shot_info(words);
}

// A CRW file whose image properties hold the given exif-information sub-heap.
std::string crw_with_exif(const _heap_builder& exif)
{
    _heap_builder properties;
    properties.add(0x300B, exif);
    _heap_builder root;
    root.add(0x300A, properties);
    return ciff_file(root);
}

// ---- header ---------------------------------------------------------------------------

TEST(CiffHeader, DamagedHeadersAreRefusedWithTheirMessage)
{
    // An empty root heap is 6 bytes, so the undamaged file is 32 bytes long and the cases below
    // each spoil one header field of it.
    const std::string root = _heap_builder().build();
    // The explicit length is needed because the literal holds zero bytes, at which a plain C
    // string would end. The zeros added after it bring the data past the minimum size, so the
    // byte-order mark is what gets refused.
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20)
        + std::string(20, '\0');
    // A TIFF also starts with "II", so it passes the byte-order check. Its next four bytes, 2A 00
    // 08 00, read as a header length of 524330, far more than the 68 bytes here, hence the "too
    // short" message.
    const std::string tiff = std::string("II*\x00\x08\x00\x00\x00", 8) + std::string(60, '\0');
    std::string short_header = ciff_file(root);
    short_header.replace(2, 4, le32(25));
    std::string long_header = ciff_file(root);
    // Replacing four bytes by four leaves the file at 32 bytes, so the stated header length of 33
    // is just one byte too many.
    long_header.replace(2, 4, le32(static_cast<std::uint32_t>(long_header.size() + 1)));
    std::string no_signature = ciff_file(root);
    no_signature.replace(6, 4, "PAEH");

    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        { "20 bytes", std::string(20, 'I'), "File is too short to be a CIFF image" },
        { "JPEG", jpeg, "Corrupted CIFF file (bad header)" },
        { "TIFF", tiff, "Corrupted CIFF file (too short)" },
        { "header length 25", short_header, "Corrupted CIFF file (wrong header length)" },
        { "header past the end", long_header, "Corrupted CIFF file (too short)" },
        { "no HEAP", no_signature, "Corrupted CIFF file (no HEAP signature)" },
    };
    // The 20-byte case starts with a valid "II" and still gets the short-file message, so the size
    // has to be checked before the fields are read.
    for (const auto& c : cases)
        EXPECT_EQ(parse_error(c.bytes), c.message) << c.name;
}

TEST(CiffHeader, KeepsTypeAndVersionsAndSkipsALongerHeader)
{
    _bytes b(true);
    // A 30-byte big-endian header: four spare bytes before the root heap.
    b.raw("MM").u32(30).raw("HEAP").raw("TIFP").u16(0x0102).u16(0x0304).u32(0).u32(0).raw("????");
    _heap_builder be_root(true);
    // The builder copies inline data as it is, so the value has to be written big-endian here too.
    // A reader that ignored the byte order would return 0x04030201.
    be_root.add_inline(0x1804, _bytes(true).u32(0x01020304).data);
    std::istringstream in(b.data + be_root.build());
    ciff::_cifffile file(in, 0);
    EXPECT_EQ(file.file_type(), "TIFP");
    EXPECT_EQ(file.version1(), 0x0102);
    EXPECT_EQ(file.version2(), 0x0304);
    const auto* id = file.root().find_as<ciff::_tag_RecordID>(0x1804);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->value, 0x01020304u);
}

TEST(CiffHeader, ReadsFromTheStreamsCurrentPositionAndAGivenLength)
{
    _heap_builder root;
    root.add_inline(0x1804, le32(42));
    const std::string file = ciff_file(root);
    // The root heap's table offset is found from the end of the heap. Without the given length the
    // trailing text would be read as part of the heap and the wrong four bytes taken for the
    // offset.
    std::istringstream in("junk" + file + "trailing bytes");
    in.seekg(4);
    ciff::_cifffile parsed(in, file.size());
    ASSERT_NE(parsed.root().find_as<ciff::_tag_RecordID>(0x1804), nullptr);
    EXPECT_EQ(parsed.root().find_as<ciff::_tag_RecordID>(0x1804)->value, 42u);
    // Offsets count from the start of the stream, not of the file: 4 bytes of junk, 26 of header,
    // then the 2-byte count and the 2-byte entry word, which gives 34 for the inline value.
    EXPECT_EQ(parsed.root().find(0x1804)->offset(), 4u + 26 + 4);
}

// ---- heaps ----------------------------------------------------------------------------

TEST(CiffHeap, TableBounds)
{
    // Heap of 12 bytes: table offset n - 1 is out, n - 2 with a zero count is an empty heap.
    const std::string eight(8, '\0');
    // Offset 11 leaves a single byte for the two-byte count, so the table cannot begin there.
    EXPECT_EQ(parse_error(ciff_file(eight + le32(11))), "Corrupted CIFF file (wrong table offset)");
    // The count at offset 10 overlaps the upper half of the table offset itself. The field holds
    // 0A 00 00 00, so bytes 10 and 11 are zero and give an empty table.
    EXPECT_EQ(parse_error(ciff_file(eight + le32(10))), "no error");
    // The smallest heap accepted here: the four bytes 02 00 00 00 are the table offset, and their
    // last two serve as the zero count.
    EXPECT_EQ(parse_error(ciff_file(le32(2))), "no error");
    // Two bytes cannot even hold the four-byte table offset; the empty heap on the next line is
    // the limit of the same case.
    EXPECT_EQ(parse_error(ciff_file(std::string("\x01\x00", 2))), "Corrupted CIFF file (wrong table offset)");
    EXPECT_EQ(parse_error(ciff_file(std::string())), "Corrupted CIFF file (wrong table offset)");
    // A count of 2 needs 22 table bytes, more than the heap has.
    EXPECT_EQ(parse_error(ciff_file(le16(2) + std::string(10, '\0') + le32(0))),
        "Corrupted CIFF file (CIFF table is too long)");
}

TEST(CiffHeap, EntryDataMustLieInsideTheHeap)
{
    _heap_builder past_end;
    // The second entry covers bytes 0 to 4: the four data bytes and the first byte of the table's
    // count.
    past_end.add(0x0001, "abcd").add_raw(0x0002, 5, 0);
    EXPECT_EQ(parse_error(ciff_file(past_end)), "no error") << "ends inside the table: still in the heap";
    _heap_builder huge;
    // Guards against a sum that wraps. 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, and this heap is
    // exactly 16 bytes long, so a wrapped end would seem to fit.
    huge.add_raw(0x0001, 0xFFFFFFF0u, 0x20);
    EXPECT_EQ(parse_error(ciff_file(huge)), "Corrupted CIFF file (wrong CIFF tag offset/length)");
    _heap_builder beyond;
    beyond.add_raw(0x0001, 1, 100);
    EXPECT_EQ(parse_error(ciff_file(beyond)), "Corrupted CIFF file (wrong CIFF tag offset/length)");
}

TEST(CiffHeap, EntriesWithStorageBits10Or11AreSkippedUnexamined)
{
    _heap_builder root;
    // The top two bits of 0x8001 are 10 and those of 0xC80A are 11. Their sizes and offsets would
    // fail the bounds check, so the parse succeeds only if both are passed over before it.
    root.add_raw(0x8001, 0xFFFFFFFFu, 0xFFFFFFFFu).add_raw(0xC80A, 0xFFFFFFFFu, 0).add_inline(0x1804, le32(3));
    std::istringstream in(ciff_file(root));
    ciff::_cifffile file(in, 0);
    EXPECT_EQ(file.root().size(), 1u);
    EXPECT_NE(file.root().find(0x1804), nullptr);
}

TEST(CiffHeap, EntryClassesFollowTheTypeBits)
{
    _heap_builder sub;
    sub.add(0x0815, std::string("inner\0", 6));
    _heap_builder root;
    // The type is in the bits 0x3800 of the word: 0x0032 gives 0 (bytes), 0x0805 gives 0x0800
    // (text), 0x1031 gives 0x1000 (words), 0x1835 gives 0x1800 (double words) and 0x2804 gives
    // 0x2800 (a sub-heap). 0x2005 and 0x3900 give the two undefined types.
    root.add(0x0032, std::string("\x01\x02\x03", 3))
        .add(0x0805, std::string("text\0rest", 9))
        .add(0x0806, "no zero")
        .add(0x1031, le16(0x1234) + le16(0xFFFF) + "x")
        .add(0x1835, le32(0xDEADBEEF) + "xyz")
        .add(0x2005, "raw pixels")
        .add(0x3900, "other")
        .add(0x2804, sub)
        .add_inline(0x1029, le16(5) + le16(6));
    std::istringstream in(ciff_file(root));
    ciff::_cifffile file(in, 0);
    const auto& heap = file.root();

    ASSERT_NE(heap.find_as<ciff::_tag_byte>(0x0032), nullptr);
    EXPECT_EQ(heap.find_as<ciff::_tag_byte>(0x0032)->bytes(), std::string("\x01\x02\x03", 3));
    ASSERT_NE(heap.find_as<ciff::_tag_ascii>(0x0805), nullptr);
    // Text ends at the first zero byte, so "rest" is dropped. The entry after it has no zero and
    // is used to its full length.
    EXPECT_EQ(heap.find_as<ciff::_tag_ascii>(0x0805)->text(), "text");
    EXPECT_EQ(heap.find_as<ciff::_tag_ascii>(0x0806)->text(), "no zero");
    ASSERT_NE(heap.find_as<ciff::_tag_word>(0x1031), nullptr);
    // Five bytes hold two whole words; the odd last byte is ignored rather than refused. The
    // double-word entry below likewise drops three spare bytes.
    EXPECT_EQ(heap.find_as<ciff::_tag_word>(0x1031)->words(), (std::vector<std::uint16_t> { 0x1234, 0xFFFF }));
    ASSERT_NE(heap.find_as<ciff::_tag_dword>(0x1835), nullptr);
    EXPECT_EQ(heap.find_as<ciff::_tag_dword>(0x1835)->dwords(), (std::vector<std::uint32_t> { 0xDEADBEEF }));
    // An inline entry is eight bytes long whatever was meant to be in it, so the two padding words
    // show up as zeros.
    EXPECT_EQ(heap.find_as<ciff::_tag_word>(0x1029)->words(), (std::vector<std::uint16_t> { 5, 6, 0, 0 }));

    const auto* raw = heap.find(0x2005);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->type(), ciff::k_type_undefined);
    EXPECT_EQ(raw->length(), 10u);
    // The header plus the five blocks stored before this one, in the order they were added: 26 +
    // 31 = 57.
    EXPECT_EQ(raw->offset(), 26u + 3 + 9 + 7 + 5 + 7);
    EXPECT_EQ(dynamic_cast<const ciff::_tag_byte*>(raw), nullptr);
    EXPECT_EQ(heap.find(0x3900)->type(), ciff::k_type_undefined2);

    const auto* inner = heap.find_as<ciff::_heap>(0x2804);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->find_as<ciff::_tag_ascii>(0x0815)->text(), "inner");

    std::vector<std::uint16_t> keys;
    // The entries were added out of key order (0x3900 before 0x2804, then 0x1029), so sorted keys
    // show that iteration follows the key and not the table.
    for (const auto& [key, entry] : heap)
        keys.push_back(key);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST(CiffHeap, ALaterEntryReplacesAnEarlierOneOfTheSameKey)
{
    _heap_builder root;
    root.add_inline(0x1804, le32(1)).add_inline(0x1804, le32(2));
    std::istringstream in(ciff_file(root));
    ciff::_cifffile file(in, 0);
    EXPECT_EQ(file.root().size(), 1u);
    EXPECT_EQ(file.root().find_as<ciff::_tag_RecordID>(0x1804)->value, 2u);
}

TEST(CiffHeap, NamedEntriesReadTheirValues)
{
    _heap_builder root;
    // Seven fields of four bytes, the 28 bytes this entry needs at least. The rotation is signed,
    // so -90 is stored as 0xFFFFFFA6 and has to be read back as a negative number.
    root.add(0x1810,
            _bytes()
                .u32(3072)
                .u32(2048)
                .f32(1.f)
                .u32(static_cast<std::uint32_t>(-90))
                .u32(8)
                .u32(24)
                .u32(0xABCD0101)
                .data)
        .add(0x1803, _bytes().u32(0x00020001).f32(10.f).data)
        .add(0x180E, _bytes().u32(1068485966).u32(static_cast<std::uint32_t>(-3600)).u32(0x80000000).data)
        .add(0x1818, _bytes().f32(1.f).f32(2.f).f32(3.f).data)
        .add_inline(0x100A, le16(3))
        .add_inline(0x1814, _bytes().f32(4.625f).data)
        .add_inline(0x1813, le32(5) + le32(6))
        .add(0x080A, std::string("Canon\0Canon EOS DIGITAL REBEL\0\0\0", 32));
    std::istringstream in(ciff_file(root));
    ciff::_cifffile file(in, 0);
    const auto& heap = file.root();

    const auto* spec = heap.find_as<ciff::_tag_ImageSpec>(0x1810);
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->width, 3072u);
    EXPECT_EQ(spec->height, 2048u);
    EXPECT_EQ(spec->pixel_aspect_ratio, 1.f);
    EXPECT_EQ(spec->rotation, -90);
    EXPECT_EQ(spec->component_bit_depth, 8u);
    EXPECT_EQ(spec->color_bit_depth, 24u);
    // Only the low 16 bits of the last field are kept: 0xABCD0101 becomes 0x0101.
    EXPECT_EQ(spec->color_bw, 0x0101);
    const auto* format = heap.find_as<ciff::_tag_ImageFormat>(0x1803);
    // One 32-bit number split in two: 0x00020001 has 2 in its upper half and 1 in its lower half.
    EXPECT_EQ(format->file_format_high, 2);
    EXPECT_EQ(format->file_format_low, 1);
    EXPECT_EQ(format->target_compression_ratio, 10.f);
    const auto* time = heap.find_as<ciff::_tag_CapturedTime>(0x180E);
    EXPECT_EQ(time->time_count, 1068485966u);
    EXPECT_EQ(time->time_zone_code, -3600);
    EXPECT_EQ(time->time_zone_info, 0x80000000u);
    const auto* exposure = heap.find_as<ciff::_tag_SR_Exposure>(0x1818);
    EXPECT_EQ(exposure->value3, 3.f);
    EXPECT_EQ(heap.find_as<ciff::_tag_TargetImageType>(0x100A)->value, 3);
    EXPECT_EQ(heap.find_as<ciff::_tag_MI_EV>(0x1814)->value, 4.625f);
    EXPECT_EQ(heap.find_as<ciff::_tag_SR_EF>(0x1813)->value2, 6u);
    // The entry holds two zero-terminated names in a row. The maker ends at the first zero and the
    // model at the next one, so the extra zeros at the end do not get into the model.
    EXPECT_EQ(heap.find_as<ciff::_tag_ModelName>(0x080A)->maker(), "Canon");
    EXPECT_EQ(heap.find_as<ciff::_tag_ModelName>(0x080A)->model(), "Canon EOS DIGITAL REBEL");
}

TEST(CiffHeap, NamedEntriesShorterThanTheirMinimumAreRefused)
{
    const struct {
        std::uint16_t key;
        std::uint32_t min;
        const char* name;
    } named[] = {
        { 0x100A, 8, "TargetImageType" },
        { 0x1010, 8, "SR_ReleaseMethod" },
        { 0x1011, 8, "SR_ReleaseTiming" },
        { 0x101C, 8, "BodySensitivity" },
        { 0x1803, 8, "ImageFormat" },
        { 0x1804, 8, "RecordID" },
        { 0x1806, 8, "SelfTimerTime" },
        { 0x1807, 8, "SR_TargetDistanceSetting" },
        { 0x180B, 8, "Body_ID" },
        { 0x180E, 12, "CapturedTime" },
        { 0x1810, 28, "ImageSpec" },
        { 0x1813, 8, "SR_EF" },
        { 0x1814, 8, "MI_EV" },
        { 0x1817, 8, "SerialNumber" },
        { 0x1818, 12, "SR_Exposure" },
    };
    // Tests both sides of each limit: the minimum size passes and one byte less fails. The data is
    // all zeros, so the result depends on the length only.
    for (const auto& n : named) {
        _heap_builder just_enough;
        just_enough.add(n.key, std::string(n.min, '\0'));
        EXPECT_EQ(parse_error(ciff_file(just_enough)), "no error") << n.name;
        _heap_builder too_short;
        too_short.add(n.key, std::string(n.min - 1, '\0'));
        EXPECT_EQ(parse_error(ciff_file(too_short)), std::string("Corrupted CIFF file (wrong ") + n.name + " tag)")
            << n.name;
    }
    // The names entry has no minimum size, unlike those in the table, so one without data is
    // accepted.
    _heap_builder empty_names;
    empty_names.add(0x080A, "");
    EXPECT_EQ(parse_error(ciff_file(empty_names)), "no error");
}

// ---- nesting bounds --------------------------------------------------------------------

TEST(CiffHeap, ASubHeapSpanningItsWholeParentIsRefused)
{
    // Entry table at 0 holding one sub-heap entry of offset 0 and the heap's full length:
    // parsed naively the same heap would contain itself for ever.
    const std::uint32_t n = 2 + 10 + 4;
    _bytes b;
    // Count, one entry of ten bytes and a table offset of 0 make 16 bytes, the same as n. The
    // entry therefore describes exactly the heap that contains it.
    b.u16(1).u16(0x300A).u32(n).u32(0).u32(0);
    EXPECT_EQ(parse_error(ciff_file(b.data)), "Corrupted CIFF file (wrong CIFF tag offset/length)");
    EXPECT_EQ(meta_error(ciff_file(b.data)), "Corrupted CIFF file (wrong CIFF tag offset/length)");
}

TEST(CiffHeap, NestingIsCappedAtSixteenSubHeaps)
{
    // Depth counts the sub-heaps below the root: 0 gives a root alone, and each pass wraps the
    // result in one more heap.
    const auto nested = [](int depth) {
        _heap_builder heap;
        heap.add_inline(0x1804, le32(1));
        for (int i = 0; i < depth; ++i) {
            _heap_builder outer;
            outer.add(0x300A, heap);
            heap = outer;
        }
        return heap;
    };
    EXPECT_EQ(parse_error(ciff_file(nested(ciff::k_max_heap_depth))), "no error");
    // One level beyond the cap is refused with the same message as a bad offset, although the
    // offsets here are all valid.
    EXPECT_EQ(parse_error(ciff_file(nested(ciff::k_max_heap_depth + 1))),
        "Corrupted CIFF file (wrong CIFF tag offset/length)");
}

TEST(CiffHeap, OverlappingSubHeapsCannotMultiplyTheWork)
{
    // Each level points eight entries at the same smaller heap: 8^12 visits if parsed
    // naively. The parse must end quickly, with an error.
    _heap_builder heap;
    heap.add_inline(0x1804, le32(1));
    for (int level = 0; level < 12; ++level) {
        // Only one copy of the inner heap is stored per level, at offset 0, so a level adds 86
        // bytes: the count, eight entries and the table offset. Twelve levels stay below the depth
        // cap, so that cap does not stop this case.
        const std::string inner = heap.build();
        _heap_builder outer;
        outer.add(0x2800, inner);
        // The keys differ, 0x2801 to 0x2807, so these are eight separate sub-heaps and not repeats
        // of one entry.
        for (std::uint16_t k = 1; k < 8; ++k)
            outer.add_raw(static_cast<std::uint16_t>(0x2800 + k), static_cast<std::uint32_t>(inner.size()), 0);
        heap = outer;
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(parse_error(ciff_file(heap)), "Corrupted CIFF file (CIFF table is too long)");
    // The time limit is wide so that a slow machine passes; it is there to catch work that grows
    // with 8^12.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

    // Many entries sharing one data block are refused once they stage more than the file holds.
    _heap_builder shared;
    shared.add(0x0001, std::string(64, 'x'));
    // Five entries of 64 bytes ask for 320 bytes in all, while the whole file has 146. Each one
    // alone lies within the heap, so only a running total can refuse them.
    for (std::uint16_t k = 2; k < 6; ++k)
        shared.add_raw(k, 64, 0);
    EXPECT_EQ(parse_error(ciff_file(shared)), "Corrupted CIFF file (wrong CIFF tag offset/length)");
}

// ---- CRW mapping ------------------------------------------------------------------------

TEST(CrwMeta, FileTypes)
{
    _heap_builder no_properties;
    no_properties.add_inline(0x1804, le32(1));
    // The default type needs the image-properties heap 0x300A under the root. An unknown type is
    // refused with its own message on the next line.
    EXPECT_EQ(meta_error(ciff_file(no_properties)), "Not supported CRW file");
    EXPECT_EQ(meta_error(ciff_file(no_properties, "JPEG")), "Unknown/unsupported CIFF file");

    // A TIFF-preview file is walked from its root heap.
    const auto meta = meta_of(ciff_file(no_properties, "TIFP"));
    EXPECT_EQ(qel::image::read_int_tag(meta.get("RecordID")), 1);
    EXPECT_EQ(meta.size(), 1u);
}

TEST(CrwMeta, MapsTheImageProperties)
{
    _heap_builder info;
    info.add(0x080A, std::string("Canon\0PowerShot\0", 16)).add(0x0810, std::string("Ana \xE9l\0", 7));
    _heap_builder exif;
    // Word 2 (160) is the base ISO, words 4 and 5 (96 and 192) the target values, and words 21 and
    // 22 (99 and 44) the actual aperture and time.
    exif.add(0x102A, shot_info({ 0, 0, 160, 0, 96, 192, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 99, 44 }));
    _heap_builder properties;
    // Two decoys test that a key counts only in its own heap: 0x0810 here, outside the 0x2807
    // sub-heap, must not become the owner name, and the root's 0x0805 must not become the
    // description.
    properties.add(0x0805, std::string("EOS RAW\0", 8))
        .add_inline(0x1804, le32(17))
        .add(0x180E, _bytes().u32(1068485966).u32(0).u32(0).data)
        .add(0x2807, info)
        .add(0x300B, exif)
        .add_inline(0x0810, std::string("outside\0", 8));
    _heap_builder root;
    root.add(0x300A, properties).add(0x0805, std::string("root text\0", 10));
    const auto meta = meta_of(ciff_file(root));

    EXPECT_EQ(qel::image::read_wstring_tag(meta.get("Description")), L"EOS RAW");
    EXPECT_EQ(qel::image::read_int_tag(meta.get("RecordID")), 17);
    EXPECT_EQ(qel::image::read_int_tag(meta.get("CapturedTime.TimeCount")), 1068485966);
    EXPECT_EQ(qel::image::read_wstring_tag(meta.get("Maker")), L"Canon");
    EXPECT_EQ(qel::image::read_wstring_tag(meta.get("Model")), L"PowerShot");
    EXPECT_EQ(qel::image::read_wstring_tag(meta.get("OwnerName")), L"Ana \u00E9l") << "Latin-1 widened";
    // The word 96 is 96 / 32 = 3 stops, and an aperture is 2^(stops / 2), so 2^1.5 = sqrt(8).
    EXPECT_NEAR(qel::image::read_float_tag(meta.get("TargetAperture")), std::sqrt(8.0), 1e-5); // six digits in the tag
    // A time is 2^(-stops): 192 / 32 = 6 stops gives 1/64 of a second.
    EXPECT_FLOAT_EQ(qel::image::read_float_tag(meta.get("TargetExposureTime")), 1.f / 64.f);
    EXPECT_NEAR(qel::image::read_float_tag(meta.get("FNumber")), 2.92184, 1e-5);
    EXPECT_NEAR(qel::image::read_float_tag(meta.get("ExposureTime")), 0.39685, 1e-5);
    // There are no camera settings here, so the ISO comes from the shot information: 160 / 32 = 5
    // stops, and 2^5 × 3.125 = 100.
    EXPECT_EQ(qel::image::read_int_tag(meta.get("ISO")), 100);
    // Exactly the eleven tags checked above, so neither the decoys nor the time-zone fields add a
    // tag of their own.
    EXPECT_EQ(meta.size(), 11u);
}

TEST(CrwMeta, IsoFromTheCameraSettingsOrTheShotInformation)
{
    const std::vector<std::int16_t> shot = { 0, 0, 160, 0, 0, 0 };
    const struct {
        int code;
        std::vector<std::int16_t> shot;
        int iso; // 0: no "ISO"
    } cases[] = {
        { 16, shot, 50 },
        { 17, shot, 100 },
        { 18, shot, 200 },
        { 19, { 0, 0, 160 }, 400 }, // the shot-information product (100) is not used
        { 20, shot, 800 },
        { 15, { 0, 0, 160 }, 100 }, // 2^5 × 3.125 × 100 / 100
        { 15, { 0, 32, 160 }, 200 },
        { 15, { 0, 0 }, 0 }, // no base ISO
        { 15, { 0, 1000, 1000 }, 0 }, // a product beyond any int is no ISO
        { 15, { 0, 32767, 32767 }, 0 }, // both factors infinite
        { 0, {}, 0 },
    };
    // Codes 16 to 20 give the ISO directly, doubling from 50 to 800, and win over the shot
    // information. For 15 and 0 the reader falls back to the shot words, where word 1 is a gain:
    // 32 is one stop and turns 100 into 200.
    for (const auto& c : cases) {
        _heap_builder exif;
        exif.add(0x102D, camera_settings(c.code));
        if (!c.shot.empty())
            exif.add(0x102A, shot_info(c.shot));
        const auto meta = meta_of(crw_with_exif(exif));
        // Where no ISO can be worked out the tag must be absent, not present with the value 0.
        if (c.iso == 0)
            EXPECT_EQ(meta.count("ISO"), 0u) << c.code;
        else
            EXPECT_EQ(qel::image::read_int_tag(meta.get("ISO")), c.iso) << c.code;
    }
}

TEST(CrwMeta, ShortShotInformationGivesOnlyTheValuesPresent)
{
    _heap_builder exif;
    // Five words end at index 4, so the target time and the actual values are missing and get no
    // tags. The camera settings are too short to reach word 16, which leaves the ISO to the shot
    // information.
    exif.add(0x102A, shot_info({ 0, 0, 160, 0, 64 })).add(0x102D, shot_info({ 1, 2, 3 }));
    const auto meta = meta_of(crw_with_exif(exif));
    EXPECT_FLOAT_EQ(qel::image::read_float_tag(meta.get("TargetAperture")), 2.f);
    EXPECT_EQ(meta.count("TargetExposureTime"), 0u);
    EXPECT_EQ(meta.count("FNumber"), 0u);
    EXPECT_EQ(meta.count("ExposureTime"), 0u);
    EXPECT_EQ(qel::image::read_int_tag(meta.get("ISO")), 100);
}

TEST(CrwMeta, ModelNameWithOrWithoutTheModel)
{
    const struct {
        std::string data;
        const wchar_t* maker;
        const wchar_t* model;
    } cases[] = {
        { std::string("Canon\0EOS 10D\0", 14), L"Canon", L"EOS 10D" },
        { std::string("Canon\0", 6), L"Canon", L"" },
        { std::string("Canon", 5), L"Canon", L"" },
        { std::string("Canon\0EOS", 9), L"Canon", L"EOS" },
    };
    // The Model tag is there in each case, as an empty string when the data ends after the maker.
    // A missing final zero is accepted for either name.
    for (const auto& c : cases) {
        _heap_builder info;
        info.add(0x080A, c.data);
        _heap_builder properties;
        properties.add(0x2807, info);
        _heap_builder root;
        root.add(0x300A, properties);
        const auto meta = meta_of(ciff_file(root));
        EXPECT_EQ(qel::image::read_wstring_tag(meta.get("Maker")), c.maker);
        EXPECT_EQ(qel::image::read_wstring_tag(meta.get("Model")), c.model);
    }
}

TEST(CrwMeta, CanonThirdsOfAStop)
{
    const struct {
        std::int16_t word;
        float ev;
    } cases[] = {
        { 0, 0.f },
        { 32, 1.f },
        { 44, 1.f + 1.f / 3.f },
        { -44, -(1.f + 1.f / 3.f) },
        { 52, 1.f + 2.f / 3.f },
        { 48, 1.5f },
        { 189, 5.90625f },
        { -1, -1.f / 32.f },
    };
    // The low five bits are 32nds of a stop, except that 12 means 1/3 and 20 means 2/3. So 44 = 32
    // + 12 is 1 1/3, while 48 = 32 + 16 is a plain 1.5 and 189 = 5 × 32 + 29 is 5 + 29/32.
    // Negative words mirror the positive ones.
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(crw::canon_ev(c.word), c.ev) << c.word;
    // The tolerance is tight enough to tell thirds from plain 32nds: 44 / 32 = 1.375 would give
    // 0.386 instead of 0.397.
    EXPECT_NEAR(std::exp2(-crw::canon_ev(44)), 0.397, 5e-4);
    EXPECT_NEAR(std::exp2(-crw::canon_ev(-44)), 2.52, 5e-3);
}

// ---- real files ---------------------------------------------------------------------------

qel::image::_meta_collection real_meta(const std::string& name)
{
    std::istringstream in(nvt_test::read_file(nvt_test::data_file("raw/metadata-stubs/" + name)));
    return crw::read_meta(in);
}

TEST(CrwMetaRealFiles, MatchesAnIndependentReader)
{
    // exiftool -a -G1 -s -n: UserComment (entry 0x0805 of the image properties, empty in
    // both files; the file description is a namesake in another heap), RecordID,
    // DateTimeOriginal (as Unix time), Make, Model, OwnerName, TargetAperture,
    // TargetExposureTime, FNumber, ExposureTime and the composite ISO.
    const struct {
        const char* file;
        std::int32_t time;
        const wchar_t* model;
        const wchar_t* owner;
        double target_aperture, target_time, fnumber, time_value;
        int iso;
    } cases[] = {
        { "CanonRaw.crw", 1068485966, L"Canon EOS DIGITAL REBEL", L"Phil Harvey", 3.56359487256136, 0.0166740687605754,
            3.56359487256136, 0.015625, 100 },
        { "exiv2-canon-powershot-s40.crw", 1114278876, L"Canon PowerShot S40", L"Andreas Huggel", 2.79795934507662,
            0.0666962750423015, 2.92183558836129, 0.0652671114017134, 100 },
    };
    for (const auto& c : cases) {
        // Adds the file name to failure messages, since the checks below are the same for both
        // files.
        SCOPED_TRACE(c.file);
        const auto meta = real_meta(c.file);
        EXPECT_EQ(qel::image::read_wstring_tag(meta.get("Description")), L"");
        EXPECT_EQ(qel::image::read_int_tag(meta.get("RecordID")), 0);
        EXPECT_EQ(qel::image::read_int_tag(meta.get("CapturedTime.TimeCount")), c.time);
        EXPECT_EQ(qel::image::read_wstring_tag(meta.get("Maker")), L"Canon");
        EXPECT_EQ(qel::image::read_wstring_tag(meta.get("Model")), c.model);
        EXPECT_EQ(qel::image::read_wstring_tag(meta.get("OwnerName")), c.owner);
        EXPECT_NEAR(qel::image::read_float_tag(meta.get("TargetAperture")), c.target_aperture, 1e-5);
        // The tags keep six significant digits, so the tolerance depends on the size of the value:
        // 0.01667407 is stored as 0.0166741, off by about 3e-8, while apertures near 3 can be off
        // by up to 5e-6.
        EXPECT_NEAR(qel::image::read_float_tag(meta.get("TargetExposureTime")), c.target_time, 1e-7);
        EXPECT_NEAR(qel::image::read_float_tag(meta.get("FNumber")), c.fnumber, 1e-5);
        EXPECT_NEAR(qel::image::read_float_tag(meta.get("ExposureTime")), c.time_value, 1e-7);
        EXPECT_EQ(qel::image::read_int_tag(meta.get("ISO")), c.iso);
    }
}

TEST(CrwMetaRealFiles, OtherRawFilesAreRefused)
{
    for (const char* name : { "CanonRaw.cr2", "Nikon.nef", "DNG.dng", "Panasonic.rw2", "FujiFilm.raf" }) {
        std::istringstream in(nvt_test::read_file(nvt_test::data_file(std::string("raw/metadata-stubs/") + name)));
        // Only the error type is checked, as the message depends on which header test each format
        // fails first.
        EXPECT_THROW(crw::read_meta(in), qel::_nvterror_runtime) << name;
    }
}

TEST(CrwMetaRealFiles, DamagedCopiesFailCleanly)
{
    // Every truncation and a few thousand single-byte changes of a real file either
    // parse or fail with the library's run-time error: never a crash or another kind.
    const std::string whole = nvt_test::read_file(nvt_test::data_file("raw/metadata-stubs/CanonRaw.crw"));
    // Swallows the one error type that damaged input may cause. Anything else leaves the lambda
    // and is reported by the ASSERT_NO_THROW around the call.
    const auto attempt = [](const std::string& bytes) {
        try {
            std::istringstream in(bytes);
            crw::read_meta(in);
        } catch (const qel::_nvterror_runtime&) {
        }
    };
    // Starts with the empty file and stops one byte short of the whole. The number printed on
    // failure is the length that reproduces it.
    for (std::size_t n = 0; n < whole.size(); ++n)
        ASSERT_NO_THROW(attempt(whole.substr(0, n))) << n;
    // The fixed seed makes the same 3000 changes on each run, so a failing index can be repeated.
    std::mt19937 random(1234);
    for (int i = 0; i < 3000; ++i) {
        std::string copy = whole;
        // The new byte can equal the old one, which leaves that copy undamaged; this does no harm,
        // since a clean parse is allowed too.
        copy[random() % copy.size()] = static_cast<char>(random());
        ASSERT_NO_THROW(attempt(copy)) << i;
    }
    // Found by fuzzing: shot information whose ISO factors overflow to infinity.
    ASSERT_NO_THROW(attempt(nvt_test::read_file(nvt_test::data_file("bad/ciff_iso_beyond_int.crw"))));
}

} // namespace
