/*
 * Checks reading and writing of binary values on standard streams in either byte order, reading of
 * single bits, and the count of bytes left in a stream. Test data are byte strings fed through
 * string streams, and results are compared with values or bytes written out by hand. The bit
 * reader draws its bytes from a reader, which in turn draws on the stream, so a short stream shows
 * up as the same read error at each level. Failures are compared by message, and a stream that has
 * failed must keep failing, even for requests of zero bytes.
 */
#include "io/byteorder.h"

#include "runtime/allocator.h"
#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qel::io::basic_types::_bit_reader;
using qel::io::basic_types::_reader;
using qel::io::basic_types::_reader_le;
using qel::io::basic_types::_writer;
using qel::io::basic_types::_writer_be;
using qel::io::basic_types::_writer_le;

// Takes ints so that values above 127 can be listed without a narrowing error. Zero bytes are
// kept, which a string built from a plain literal would lose.
std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

// Returns the message as a copy, since the exception is gone after the handler. Only runtime
// errors are turned into text; other exceptions pass through and fail the test. The writer tests
// use it as well.
template <class F> std::string read_error_of(F&& f)
{
    try {
        f();
    } catch (const qel::_nvterror_runtime& e) {
        return e.what();
    }
    return "no error";
}

// --- reading ------------------------------------------------------------------

struct ReadCase {
    std::string data;
    bool big_endian;
    // Expected from the first two bytes of data, while u32 and i32 both come from all four.
    std::uint32_t u16;
    std::uint32_t u32;
    std::int32_t i32;
};

// The same four bytes appear in both orders, followed by patterns with the top bit set, where the
// unsigned and signed readings part: 0xFFFFFFFE is -2 and 0x80000000 is INT32_MIN.
const ReadCase k_read_cases[] = {
    { bytes({ 0x12, 0x34, 0x56, 0x78 }), false, 0x3412, 0x78563412u, 0x78563412 },
    { bytes({ 0x12, 0x34, 0x56, 0x78 }), true, 0x1234, 0x12345678u, 0x12345678 },
    { bytes({ 0xFF, 0xFF, 0xFF, 0xFE }), true, 0xFFFF, 0xFFFFFFFEu, -2 },
    { bytes({ 0xFE, 0xFF, 0xFF, 0xFF }), false, 0xFFFE, 0xFFFFFFFEu, -2 },
    { bytes({ 0x00, 0x00, 0x00, 0x80 }), false, 0x0000, 0x80000000u, INT32_MIN },
};

TEST(ByteOrderReader, ValuesInBothByteOrders)
{
    for (const ReadCase& c : k_read_cases) {
        SCOPED_TRACE(c.big_endian ? "big-endian" : "little-endian");
        std::istringstream in(c.data);
        _reader r(in, c.big_endian);
        EXPECT_EQ(r.read_u16(), c.u16);
        // Rewinds so that each width is read from the same first byte.
        in.seekg(0);
        EXPECT_EQ(r.read_u32(), c.u32);
        in.seekg(0);
        EXPECT_EQ(r.read_i32(), c.i32);
        in.seekg(0);
        EXPECT_EQ(r.read_u8(), static_cast<unsigned char>(c.data[0])); // a byte never swaps
    }
}

TEST(ByteOrderReader, FloatsAndDoubles)
{
    // 0x3F800000 is 1.0f and 0x400921FB54442D18 is the double nearest to pi.
    std::istringstream be(bytes({ 0x3F, 0x80, 0x00, 0x00, 0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18 }));
    _reader rb(be, true);
    EXPECT_EQ(rb.read_float(), 1.0f);
    EXPECT_EQ(rb.read_double(), 3.141592653589793);

    std::istringstream le(bytes({ 0x3F, 0x80, 0x00, 0x00 }));
    _reader_le rl(le);
    EXPECT_FALSE(rl.big_endian());
    EXPECT_NE(rl.read_float(), 1.0f); // the same bytes the other way round

    // Each value is reversed within its own width, 4 bytes and then 8, not the buffer as a whole.
    std::istringstream le2(bytes({ 0x00, 0x00, 0x80, 0x3F, 0x18, 0x2D, 0x44, 0x54, 0xFB, 0x21, 0x09, 0x40 }));
    _reader_le rl2(le2);
    EXPECT_EQ(rl2.read_float(), 1.0f);
    EXPECT_EQ(rl2.read_double(), 3.141592653589793);
}

TEST(ByteOrderReader, ArraysAndRawBytes)
{
    const std::string data = bytes({ 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07 });
    for (bool big : { false, true }) {
        std::istringstream in(data);
        _reader r(in, big);
        std::uint16_t s[4];
        r.read_u16_array(s, 4);
        // Swapping works per element: the bytes 00 01 give 0x0001 or 0x0100, and the elements keep
        // their places.
        EXPECT_EQ(s[0], big ? 0x0001 : 0x0100);
        EXPECT_EQ(s[3], big ? 0x0607 : 0x0706);
        in.seekg(0);
        std::uint32_t l[2];
        r.read_u32_array(l, 2);
        EXPECT_EQ(l[1], big ? 0x04050607u : 0x07060504u);
        in.seekg(0);
        char raw[8];
        r.read_bytes(raw, 8);
        // Raw bytes come back in stream order under both settings.
        EXPECT_EQ(std::string(raw, 8), data);
    }
    std::istringstream in(bytes({ 0x3F, 0x80, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00 }));
    _reader r(in, true);
    float f[2];
    r.read_float_array(f, 2);
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[1], -2.0f);
}

TEST(ByteOrderReader, ByteOrderCanChangeWhileReading)
{
    std::istringstream in(bytes({ 0x12, 0x34, 0x12, 0x34 }));
    _reader_le r(in);
    EXPECT_EQ(r.read_u16(), 0x3412);
    // The new order applies from the next value on. The stream position is untouched, so the
    // second pair of 12 34 now reads as 0x1234.
    r.set_big_endian(true);
    EXPECT_EQ(r.read_u16(), 0x1234);
}

TEST(ByteOrderReader, ShortReadsThrowAndLeaveTheStreamFailed)
{
    const char* const message = "I/O error, can't read data";
    {
        std::istringstream in(bytes({ 1, 2, 3 }));
        _reader_le r(in);
        // Only 3 of the 4 bytes are there. The failed read sets the stream's fail state, and that
        // is why the one-byte read further down throws too.
        EXPECT_EQ(read_error_of([&] { r.read_u32(); }), message);
        EXPECT_TRUE(in.fail());
        EXPECT_EQ(read_error_of([&] { r.read_u8(); }), message); // still failed
    }
    {
        std::istringstream in(bytes({ 1, 2, 3, 4, 5, 6 }));
        _reader_le r(in);
        std::uint16_t a[4];
        // Six bytes would fill three of the four elements, but a partly filled array still counts
        // as an error.
        EXPECT_EQ(read_error_of([&] { r.read_u16_array(a, 4); }), message);
    }
    {
        // End of file set by an earlier read fails even a read of nothing.
        std::istringstream in(bytes({ 1 }));
        _reader_le r(in);
        char c;
        // Asking for 2 bytes when there is 1 sets the end-of-file and fail states without going
        // through the reader.
        in.read(&c, 2);
        EXPECT_EQ(read_error_of([&] { r.read_bytes(&c, 0); }), message);
    }
    {
        std::istringstream in(bytes({ 1 }));
        _reader_le r(in);
        char c;
        r.read_bytes(&c, 0); // nothing from a clean stream is fine
        // The empty read consumed nothing, so the only byte is still available.
        EXPECT_EQ(r.read_u8(), 1);
        EXPECT_EQ(read_error_of([&] { r.read_double(); }), message);
    }
}

// --- writing ------------------------------------------------------------------

TEST(ByteOrderWriter, ValuesInBothByteOrders)
{
    struct Case {
        bool big;
        std::string expected;
    };
    const Case cases[] = {
        { false,
            bytes({ 0x02, 0x01, 0x00, 0x00, 0x34, 0x12, 0xAB, 0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x3F, 0x18,
                0x2D, 0x44, 0x54, 0xFB, 0x21, 0x09, 0x40, 'x', 'y' }) },
        { true,
            bytes({ 0x00, 0x00, 0x01, 0x02, 0x12, 0x34, 0xAB, 0xFF, 0xFF, 0xFF, 0xFE, 0x3F, 0x80, 0x00, 0x00, 0x40,
                0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18, 'x', 'y' }) },
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        _writer w(out, c.big);
        EXPECT_EQ(w.big_endian(), c.big);
        // Each call returns the writer, so the chain emits its values in this order with no
        // padding: 4 + 2 + 1 + 4 + 4 + 8 + 2 = 25 bytes. The single byte and the final "xy" are
        // the same in both expected strings.
        w.write_u32(258)
            .write_u16(0x1234)
            .write_u8(0xAB)
            .write_i32(-2)
            .write_float(1.0f)
            .write_double(3.141592653589793)
            .write_bytes("xy", 2);
        EXPECT_EQ(out.str(), c.expected);
    }
    std::ostringstream be;
    _writer_be(be).write_u32(258);
    EXPECT_EQ(be.str(), bytes({ 0, 0, 1, 2 }));
    std::ostringstream le;
    _writer_le(le).write_u32(258);
    EXPECT_EQ(le.str(), bytes({ 2, 1, 0, 0 }));
}

TEST(ByteOrderWriter, ArraysLeaveTheCallersValuesUnchanged)
{
    // Long enough to take several scratch blocks.
    std::vector<std::uint16_t> shorts(70000);
    // The values wrap at 65536 (i = 9362 gives 65535, i = 9363 gives 6), so both bytes of the
    // elements vary and a misplaced block would show.
    for (std::size_t i = 0; i < shorts.size(); ++i)
        shorts[i] = static_cast<std::uint16_t>(i * 7 + 1);
    const std::vector<std::uint16_t> original = shorts;
    std::ostringstream out;
    _writer_be(out).write_u16_array(shorts.data(), shorts.size());
    // Swapping has to happen on a copy; done in place, it would leave the caller with reversed
    // values.
    EXPECT_EQ(shorts, original);
    const std::string s = out.str();
    ASSERT_EQ(s.size(), shorts.size() * 2);
    // Checks the first and last elements and the two on either side of byte 65536 of the output.
    // Element 32768 is 229377 mod 65536 = 0x8001, so its bytes must be 80 01.
    for (std::size_t i : { std::size_t(0), std::size_t(32767), std::size_t(32768), std::size_t(69999) }) {
        EXPECT_EQ(static_cast<unsigned char>(s[2 * i]), shorts[i] >> 8) << i;
        EXPECT_EQ(static_cast<unsigned char>(s[2 * i + 1]), shorts[i] & 0xFF) << i;
    }

    const float floats[] = { 1.0f, -2.0f };
    std::ostringstream fo;
    _writer_be(fo).write_float_array(floats, 2);
    EXPECT_EQ(fo.str(), bytes({ 0x3F, 0x80, 0, 0, 0xC0, 0, 0, 0 }));
    EXPECT_EQ(floats[0], 1.0f);

    // Round trip through the reader.
    std::istringstream in(s);
    std::vector<std::uint16_t> back(shorts.size());
    _reader(in, true).read_u16_array(back.data(), back.size());
    EXPECT_EQ(back, shorts);
}

TEST(ByteOrderWriter, FailedStreamsThrow)
{
    const char* const message = "I/O error, can't write data";
    std::ostringstream out;
    // Sets the failure by hand, so the errors below come from the state of the stream and not from
    // a rejected write.
    out.setstate(std::ios_base::failbit);
    _writer_le w(out);
    EXPECT_EQ(read_error_of([&] { w.write_u8(1); }), message);
    EXPECT_EQ(read_error_of([&] { w.write_bytes("", 0); }), message);

    std::ostringstream clean;
    _writer_le c(clean);
    EXPECT_NO_THROW(c.write_bytes("", 0));
    // A null pointer is allowed when the count is 0, and nothing is written.
    EXPECT_NO_THROW(c.write_u16_array(nullptr, 0));
    EXPECT_EQ(clean.str(), "");

    // A stream buffer that accepts nothing: the write finds a bad stream.
    std::ostream nowhere(nullptr);
    // A stream without a buffer is bad from construction, so the first write already throws.
    _writer_be b(nowhere);
    EXPECT_EQ(read_error_of([&] { b.write_u32(1); }), message);
}

// Out of memory for the scratch copy of a swapped array is the standard allocation failure.
class NoMemory : public qel::utils::_allocator {
public:
    // Null is how this allocator reports that memory has run out; the array writer has to turn it
    // into std::bad_alloc.
    void* alloc(int) override { return nullptr; }
    void free(void*, int) override { }
};

TEST(ByteOrderWriter, ScratchWithoutMemoryIsBadAlloc)
{
    NoMemory none;
    // Replaces the allocator for the whole process, so the old one is kept and must be put back
    // before the test ends.
    qel::utils::_allocator* old = qel::utils::exchange_allocator_for_testing(&none);
    std::vector<std::uint16_t> values(1000, 1);
    std::ostringstream out;
    bool bad_alloc = false;
    try {
        // Picks the order opposite to the host's, because only a swapped array needs the scratch
        // copy. On a little-endian host the flag is true, which makes a big-endian writer.
        _writer(out, std::endian::native != std::endian::big).write_u16_array(values.data(), values.size());
    } catch (const std::bad_alloc&) {
        bad_alloc = true;
    }
    qel::utils::exchange_allocator_for_testing(old);
    EXPECT_TRUE(bad_alloc);
}

// --- bits ---------------------------------------------------------------------

TEST(BitReader, MostSignificantBitFirstAcrossBytes)
{
    std::istringstream in(bytes({ 0xA5, 0xFF, 0x0F }));
    _reader_le r(in);
    _bit_reader bits(r);
    EXPECT_EQ(bits.get_bits(0), 0u);
    EXPECT_EQ(in.tellg(), 0); // nothing read
    // 0xA5 0xFF is 10100101 11111111. The first nine bits are 1 0100 1011 = 0x14B, which leaves
    // seven of the sixteen bits read.
    EXPECT_EQ(bits.get_bits(9), 0x14Bu);
    EXPECT_EQ(bits.bits_left(), 7);
    EXPECT_EQ(bits.get_bits(3), 0x7u);
    // Joins the last four ones of 0xFF with the whole of 0x0F: 1111 0000 1111.
    EXPECT_EQ(bits.get_bits(12), 0xF0Fu);
}

TEST(BitReader, ReadsUpToTheLastBitWithoutOverreading)
{
    // Nine-bit codes filling exactly 9 bytes: the last code ends on the last byte,
    // which must not demand a further byte.
    std::string data(9, '\0');
    const std::uint32_t codes[8] = { 256, 1, 511, 300, 0, 258, 257, 128 };
    std::uint64_t acc = 0;
    int nbits = 0;
    std::size_t pos = 0;
    for (std::uint32_t code : codes) {
        // Packs the codes with the highest bit first: nine bits go in at the bottom and whole
        // bytes leave from the top. The first code, 256, yields the byte 0x80 and keeps one zero
        // bit for the next.
        acc = acc << 9 | code;
        nbits += 9;
        while (nbits >= 8) {
            // The cast keeps the low eight bits of the shifted value, so bits already written that
            // remain higher up in acc do no harm.
            data[pos++] = static_cast<char>(acc >> (nbits - 8));
            nbits -= 8;
        }
    }
    ASSERT_EQ(pos, 9u);
    std::istringstream in(data);
    _reader_le r(in);
    _bit_reader bits(r);
    for (std::uint32_t code : codes)
        EXPECT_EQ(bits.get_bits(9), code);
    EXPECT_EQ(bits.bits_left(), 0);
    // With no bits left, a single further bit needs a tenth byte, and only then does the read
    // fail.
    EXPECT_EQ(read_error_of([&] { bits.get_bits(1); }), "I/O error, can't read data");
}

TEST(BitReader, WholeWords)
{
    std::istringstream in(bytes({ 0x80, 0x00, 0x00, 0x01, 0xC0 }));
    _reader_le r(in);
    _bit_reader bits(r);
    EXPECT_EQ(bits.get_bits(1), 1u);
    // The largest width, starting off a byte boundary: the remaining 31 bits of the first four
    // bytes end in 1, and the top bit of 0xC0 adds another, giving binary 11 = 3.
    EXPECT_EQ(bits.get_bits(32), 0x00000003u);
    // A width above 32 is a caller's mistake and is reported as a logic error, not as the read
    // error of a short stream.
    EXPECT_THROW(bits.get_bits(33), qel::_nvterror_logic);
}

// --- remaining bytes ----------------------------------------------------------

TEST(BytesLeft, CountsFromTheCurrentPositionAndKeepsIt)
{
    std::istringstream in(std::string(100, 'x'));
    EXPECT_EQ(qel::io::basic_types::bytes_left(in), 100u);
    in.seekg(37);
    EXPECT_EQ(qel::io::basic_types::bytes_left(in), 63u);
    // Counting must put the read position back, or the next read would start at the wrong place.
    EXPECT_EQ(in.tellg(), 37);
    in.setstate(std::ios_base::failbit);
    // A failed stream gives the usual read error instead of a count.
    EXPECT_EQ(read_error_of([&] { qel::io::basic_types::bytes_left(in); }), "I/O error, can't read data");
}

} // namespace
