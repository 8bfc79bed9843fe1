// Bit writer and reader, the table decoder and whole-level encode/decode round trips.

#include "qoz/huffman/bitistream.h"
#include "qoz/huffman/bitostream.h"
#include "qoz/huffman/decoder.h"
#include "qoz/huffman/level_coding.h"
#include "qoz/llq/sqoz_helper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace qel::iQoz {
namespace {

// Builds binary test data from a list. Taking unsigned values lets literals such as 0x80 be
// written without a cast, and push_back keeps zero bytes that a C string would end at.
std::string bytes(std::initializer_list<unsigned> values)
{
    std::string s;
    for (unsigned v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

// Builds a code-length table straight from weights: counts[i] is the weight of symbol min + i, and
// a zero leaves that symbol without a code.
template <class symbol_t> codelength<symbol_t> from_counts(symbol_t min, std::vector<std::int64_t> counts)
{
    return codelength<symbol_t>(histogram<symbol_t>(min, std::move(counts)));
}

// Weights that give the deepest Huffman tree, because the merged small weights keep being among
// the two lightest nodes. With n symbols the longest code has n - 1 bits, so 21 weights reach 20
// bits. The list starts with two entries, so n below 2 still returns two.
std::vector<std::int64_t> fibonacci(int n)
{
    std::vector<std::int64_t> w { 1, 1 };
    while (static_cast<int>(w.size()) < n)
        w.push_back(w[w.size() - 1] + w[w.size() - 2]);
    return w;
}

TEST(BitWriter, PacksMostSignificantBitFirstInWholeWords)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, int>> puts;
        std::string expected;
    };
    // Output comes in 4-byte words, so a single bit already costs four bytes. In the case with 5
    // bits held, 11111 is followed by the top three bits of 0x12345678, 000, which gives 0xF8; the
    // 37 bits in total then need two words.
    const std::vector<Case> cases {
        { "nothing", {}, "" },
        { "first bit is bit 7 of byte 0", { { 1, 1 } }, bytes({ 0x80, 0, 0, 0 }) },
        { "five bits then zero fill", { { 0b10110, 5 } }, bytes({ 0xB0, 0, 0, 0 }) },
        { "a 32-bit code into an empty cache", { { 0xDEADBEEF, 32 } }, bytes({ 0xDE, 0xAD, 0xBE, 0xEF }) },
        { "32 bits after 5 held", { { 0b11111, 5 }, { 0x12345678, 32 } },
            bytes({ 0xF8, 0x91, 0xA2, 0xB3, 0xC0, 0, 0, 0 }) },
        { "exactly 64 bits: no extra word", { { 0xFFFF, 16 }, { 0, 16 }, { 0xAAAAAAAA, 32 } },
            bytes({ 0xFF, 0xFF, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA }) },
        { "one bit more", { { 0xFFFF, 16 }, { 0, 16 }, { 1, 1 } }, bytes({ 0xFF, 0xFF, 0, 0, 0x80, 0, 0, 0 }) },
        { "high bits above count are dropped", { { 0xFFFFFFF5, 4 } }, bytes({ 0x50, 0, 0, 0 }) },
        { "count 0 writes nothing", { { 0xFF, 0 }, { 3, 2 } }, bytes({ 0xC0, 0, 0, 0 }) },
    };
    for (const Case& c : cases) {
        std::string out;
        bitostream w(out);
        for (const auto& [value, count] : c.puts)
            w.put_bits(value, count);
        // Bits of an unfilled word reach the string only here, padded with zeros. Comparing before
        // this call would miss the tail of most cases.
        w.finish();
        EXPECT_EQ(out, c.expected) << c.name;
    }
    std::string out;
    bitostream w(out);
    // One put takes at most 32 bits, the longest code the tables allow. A larger count is a
    // caller's mistake and so raises the logic error, not the runtime one used for bad files.
    EXPECT_THROW(w.put_bits(0, 33), _nvterror_logic);
}

TEST(BitReader, PeeksAcrossWordsAndReadsZerosPastTheEnd)
{
    // Thirteen bytes make three whole words and one byte over, so the last refill has to work with
    // a short word.
    const std::string data = bytes({ 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0xFF, 0x00, 0xFF, 0x00, 0x80 });
    bitistream in(data);
    EXPECT_EQ(in.peek(0), 0u);
    EXPECT_EQ(in.peek(8), 0x12u);
    EXPECT_EQ(in.peek(32), 0x12345678u);
    // Bit 28 starts the last hex digit of the first word, so the next 8 bits are the 8 of 0x78 and
    // the 9 of 0x9A.
    in.skip(28);
    EXPECT_EQ(in.peek(8), 0x89u); // straddles the two words in stream order
    EXPECT_EQ(in.peek(32), 0x89ABCDEFu);
    in.skip(4); // moves the next word into place and loads another
    EXPECT_EQ(in.peek(32), 0x9ABCDEF0u);
    in.skip(32);
    EXPECT_EQ(in.peek(16), 0xFF00u);
    in.skip(32);
    EXPECT_EQ(in.peek(32), 0x80000000u); // the short last word is filled with zeros
    in.skip(1);
    EXPECT_EQ(in.peek(32), 0u);
    // The position is already at bit 97 of 104, so this jump lands far beyond the data; peeking
    // there must still give zeros and not fail.
    in.skip_bits(1000);
    EXPECT_EQ(in.peek(32), 0u);
    EXPECT_THROW(in.peek(33), _nvterror_logic);
}

TEST(BitReader, AgreesWithABitByBitReaderOverRandomSkips)
{
    // Peeks and skips of every size, long jumps (within the window, just past it, many bytes on) and
    // reads past the end, against a reference that takes one bit at a time. Lengths around the 8-byte
    // refill and short tails are both covered.
    std::minstd_rand rng(5);
    // Size 0 has nothing to load, 3 is less than one word, 9 leaves one byte after an 8-byte
    // refill, 64 ends on a refill boundary and 1001 is long with an odd tail.
    for (std::size_t size : { std::size_t(0), std::size_t(3), std::size_t(9), std::size_t(64), std::size_t(1001) }) {
        SCOPED_TRACE(size);
        std::string data(size, '\0');
        for (char& c : data)
            c = static_cast<char>(rng() & 0xFF);
        // Reference for a single bit: bit 0 is the top bit of byte 0. For i = 10 it reads byte 1
        // and shifts right by 5. Positions past the end give 0, as the reader must.
        const auto bit = [&](std::uint64_t i) -> std::uint32_t {
            return i / 8 < data.size() ? (static_cast<unsigned char>(data[i / 8]) >> (7 - i % 8)) & 1 : 0;
        };
        bitistream in(data);
        std::uint64_t pos = 0;
        // The walk goes on for up to 200 bits past the end so that the zero fill is tested as
        // well; the step limit bounds the long inputs.
        for (int step = 0; step < 3000 && pos < 8 * size + 200; ++step) {
            const int n = static_cast<int>(rng() % 33);
            std::uint32_t want = 0;
            for (int k = 0; k < n; ++k)
                want = (want << 1) | bit(pos + static_cast<std::uint64_t>(k));
            ASSERT_EQ(in.peek(n), want) << "at bit " << pos << " peeking " << n;
            const std::uint64_t kind = rng() % 10;
            // Seven draws in ten skip 0 to 32 bits, two skip 33 to 72, and one skips 0 to 499.
            const std::uint64_t take = kind < 7 ? rng() % 33 : kind < 9 ? 33 + rng() % 40 : rng() % 500;
            // The last kind can also draw 32 or less but still goes to skip_bits, so that call is
            // tried with small counts and zero too.
            if (take <= 32 && kind < 7)
                in.skip(static_cast<int>(take));
            else
                in.skip_bits(take);
            pos += take;
            // Stopping at the first difference matters here: once the positions disagree, the
            // later peeks would compare different bits.
            ASSERT_EQ(in.position(), pos);
        }
    }
}

TEST(Decoder, LookupTableOfASmallCode)
{
    // The longest code has 3 bits, so the lookup index is the next 3 bits of the stream and the
    // table has 8 entries.
    const auto table = from_counts<std::int16_t>(0, { 1, 1, 2, 4 }); // a=000 b=001 c=01 d=1
    const decoder<std::int16_t> dec(table);
    EXPECT_EQ(dec.hash_bits(), 3);
    EXPECT_EQ(dec.first_code(1), 1u);
    EXPECT_EQ(dec.first_code(2), 1u);
    EXPECT_EQ(dec.first_code(3), 0u);
    std::vector<int> hash;
    for (std::uint32_t h = 0; h < dec.hash_size(); ++h)
        hash.push_back(dec.hash_entry(h));
    // An entry is the length of the code that starts the index. The indexes 000 and 001 are full
    // 3-bit codes, 010 and 011 both start with c = 01, and the four from 100 up start with d = 1.
    EXPECT_EQ(hash, (std::vector<int> { 3, 3, 2, 2, 1, 1, 1, 1 }));

    // 01 -> c, 1 -> d, 001 -> b, 000 -> a, then zeros past the end decode as a.
    const std::string data = bytes({ 0b01100100, 0 });
    // The first three codes use bits 0 to 5. The code of a then takes the last two bits of byte 0
    // and the first bit of byte 1, so it crosses a byte boundary.
    bitistream in(data);
    std::vector<std::int16_t> out;
    for (int i = 0; i < 5; ++i)
        out.push_back(dec.decode(in));
    EXPECT_EQ(out, (std::vector<std::int16_t> { 2, 3, 1, 0, 0 }));
}

TEST(Decoder, CodesLongerThanTheLookupTableAreSearched)
{
    // Lengths 20, 20, 19, ..., 1: the 16-bit prefixes of the longer codes are all zeros.
    const auto table = from_counts<std::int32_t>(0, fibonacci(21));
    ASSERT_EQ(table.max_codelength(), 20);
    const decoder<std::int32_t> dec(table);
    // The lookup index stops at 16 bits although codes reach 20, so longer codes need a second
    // step.
    EXPECT_EQ(dec.hash_bits(), 16);
    // Sixteen zeros begin only codes of 17 to 20 bits. The entry 17 is no final length but the
    // length from which the search has to start.
    EXPECT_EQ(dec.hash_entry(0), 17);
    // Here the 16 bits are a whole code, fifteen zeros and a one, so the entry is its exact
    // length.
    EXPECT_EQ(dec.hash_entry(1), 16);
    EXPECT_EQ(dec.hash_entry(0x8000), 1);

    // A code of 18 bits (value 1): 17 zeros and a one.
    const std::string data = bytes({ 0, 0, 0x40, 0 });
    bitistream in(data);
    // The search only peeks: the decode below still finds the same code and leaves the position at
    // 18.
    EXPECT_EQ(find_code_length(in, dec, 17), 18);
    EXPECT_EQ(dec.decode(in), 3); // symbol k > 0 has length 21 - k
    EXPECT_EQ(in.position(), 18u);
    // Only 14 bits of data are left for this 20-bit code; the other 6 are zeros read past the end.
    EXPECT_EQ(dec.decode(in), 0); // zeros: the all-zero code of length 20
}

TEST(Decoder, SingleSymbolTable)
{
    // Only the third count is set, so the lone symbol is -4 + 2 = -2. Its code has length 0, which
    // is why count(0) is 1 and the lookup table shrinks to one entry.
    const auto table = from_counts<std::int32_t>(-4, { 0, 0, 9 });
    const decoder<std::int32_t> dec(table);
    EXPECT_TRUE(dec.single_symbol());
    EXPECT_EQ(dec.hash_bits(), 0);
    EXPECT_EQ(dec.hash_size(), 1u);
    EXPECT_EQ(dec.hash_entry(0), 0);
    EXPECT_EQ(dec.count(0), 1);

    const std::string data = bytes({ 0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34, 0x56, 0x78 });
    std::int32_t out[5];
    bitistream skipping(data);
    // The stream holds ones and mixed bits on purpose: with one symbol the bit values do not
    // matter, and the mode alone decides whether a value uses up a bit. Writer and reader must
    // agree on it, or the planes after this one start at the wrong bit.
    dec.decode_plane(skipping, out, 5, single_symbol_bits::one_per_value);
    EXPECT_EQ(out[4], -2);
    EXPECT_EQ(skipping.position(), 5u); // one bit per value
    bitistream old(data);
    dec.decode_plane(old, out, 5, single_symbol_bits::none);
    EXPECT_EQ(old.position(), 0u);
}

// Level sets with given value generators for b and for e/f.
template <class GB, class GC> std::vector<_sqoz_image> make_levels(std::vector<std::pair<int, int>> sizes, GB gb, GC gc)
{
    std::vector<_sqoz_image> levels;
    for (auto [w, h] : sizes) {
        _sqoz_image level(w, h);
        // The generators usually draw from one shared random engine, so the order b, e, f within a
        // pixel is part of what fixes the test data for a seed.
        for (std::int64_t i = 0; i < level.size(); ++i) {
            level.b()[i] = gb();
            level.e()[i] = gc();
            level.f()[i] = gc();
        }
        levels.push_back(std::move(level));
    }
    return levels;
}

// Encodes the levels with tables built from them, reads the stored tables back and decodes every level.
void round_trip(const std::vector<_sqoz_image>& levels, const char* name)
{
    SCOPED_TRACE(name);
    // The range spans all levels because they share one pair of tables: tb for b, and tc for both
    // e and f.
    const _symbol_range range = compute_symbol_range(levels);
    codelength<std::int32_t> tb;
    codelength<std::int16_t> tc;
    build_code_tables(levels, range, tb, tc, dummy_task_controller);
    const std::vector<std::string> strings = encode_levels(levels, tb, tc, dummy_task_controller);
    ASSERT_EQ(strings.size(), levels.size());

    // The decoders are built from tables that went through write and read, so the round trip also
    // covers the stored form a file would carry.
    const auto rb = codelength<std::int32_t>::read(tb.write());
    const auto rc = codelength<std::int16_t>::read(tc.write());
    const decoder<std::int32_t> db(rb);
    const decoder<std::int16_t> dc(rc);
    const bitcode<std::int32_t> cb(tb);
    const bitcode<std::int16_t> cc(tc);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const _sqoz_image& level = levels[i];
        // The string holds exactly the code bits, rounded up to whole words.
        std::uint64_t bits = 0;
        // A table with one symbol has length 0, yet the encoder spends one bit per value, hence
        // the minimum of 1. A 5 x 3 level with one symbol everywhere needs 3 x 15 = 45 bits, which
        // round up to 8 bytes.
        for (std::int64_t j = 0; j < level.size(); ++j)
            bits += std::max(1, cb.at(level.b()[j]).length) + std::max(1, cc.at(level.e()[j]).length)
                + std::max(1, cc.at(level.f()[j]).length);
        EXPECT_EQ(strings[i].size(), (bits + 31) / 32 * 4);

        _sqoz_image back(level.get_width(), level.get_height());
        // The mode has to match encode_levels, which writes one bit per value for a single-symbol
        // table; with none, the planes would be read from the wrong position.
        decode_level(strings[i], db, dc, back, single_symbol_bits::one_per_value);
        const std::size_t n = static_cast<std::size_t>(level.size());
        EXPECT_TRUE(std::equal(level.b(), level.b() + n, back.b())) << "b of level " << i;
        EXPECT_TRUE(std::equal(level.e(), level.e() + n, back.e())) << "e of level " << i;
        EXPECT_TRUE(std::equal(level.f(), level.f() + n, back.f())) << "f of level " << i;
    }
}

TEST(LevelCoding, RoundTripsOfRandomSymbolStreams)
{
    std::mt19937 rng(1234);
    std::geometric_distribution<int> geo(0.2);
    const std::vector<std::pair<int, int>> sizes { { 5, 3 }, { 13, 9 }, { 38, 25 }, { 112, 75 } };
    // The sign comes from a separate draw, so 0 turns up from both branches and is the likeliest
    // value, with the counts falling off on both sides.
    auto signed_geo = [&] { return (rng() & 1) ? geo(rng) : -geo(rng); };
    round_trip(
        make_levels(sizes, signed_geo, [&] { return static_cast<std::int16_t>(signed_geo()); }), "two-sided geometric");
    round_trip(make_levels(
                   sizes, [&] { return static_cast<std::int32_t>(rng() % 200001) - 100000; },
                   [&] { return static_cast<std::int16_t>(rng()); }),
        "uniform over wide ranges");
    // Mixes a b table with two 1-bit codes and a chroma table with a single symbol of length 0;
    // -32768 is also the lowest 16-bit symbol.
    round_trip(make_levels(
                   sizes, [&] { return static_cast<std::int32_t>(rng() & 1); }, [&] { return std::int16_t(-32768); }),
        "two b symbols, one chroma symbol");
    round_trip(make_levels(
                   sizes, [] { return 7; }, [&] { return static_cast<std::int16_t>(geo(rng)); }),
        "one b symbol, several chroma symbols");
    round_trip(make_levels(
                   sizes, [] { return -3; }, [] { return std::int16_t(0); }),
        "one symbol everywhere");
    round_trip(make_levels(
                   { { 1, 1 } }, [] { return 0; }, [] { return std::int16_t(5); }),
        "a single value");
}

TEST(LevelCoding, RoundTripWithCodesOf32Bits)
{
    // Symbols drawn with Fibonacci-like frequencies give codes of every length up to 32.
    const auto table = from_counts<std::int32_t>(-16, fibonacci(33));
    // This guards the setup: 32 bits is the most that put_bits and peek handle in one call.
    ASSERT_EQ(table.max_codelength(), 32);
    const bitcode<std::int32_t> code(table);
    std::mt19937 rng(99);
    std::vector<std::int32_t> values(5000);
    for (auto& v : values)
        v = static_cast<std::int32_t>(rng() % 33) - 16;
    values[0] = -16; // the two 32-bit codes
    values[1] = -15;
    std::string data;
    bitostream out(data);
    // The two sizes multiply to the number of values, 50 x 100 = 5000.
    encode_plane(out, values.data(), code, table, 50, 100, dummy_task_controller);
    out.finish();

    const decoder<std::int32_t> dec(codelength<std::int32_t>::read(table.write()));
    bitistream in(data);
    std::vector<std::int32_t> back(values.size());
    dec.decode_plane(in, back.data(), static_cast<std::int64_t>(back.size()), single_symbol_bits::one_per_value);
    EXPECT_EQ(back, values);
}

TEST(Decoder, PlaneDecodingMatchesOneCodeAtATime)
{
    // Short codes are taken two at a time where they fit; the result and the bits taken must be those of
    // decoding code by code, for odd and even counts and with long codes mixed in, and the next plane's
    // codes must start right after.
    std::mt19937 rng(21);
    std::geometric_distribution<int> geo(0.45);
    for (int plane_size : { 1, 2, 7, 1000, 1001 }) {
        SCOPED_TRACE(plane_size);
        // The 30 symbols run from -16 to 13. Symbol 13 has the 1-bit code, and the length grows by
        // one for each step down until -15 and -16 share 29 bits.
        const auto table = from_counts<std::int16_t>(-16, fibonacci(30)); // lengths 1 .. 29
        const bitcode<std::int16_t> code(table);
        std::vector<std::int16_t> values(static_cast<std::size_t>(2 * plane_size));
        // A draw of 0 maps to symbol 13, so 1-bit and 2-bit codes dominate and pairs are common.
        // The cap at 29 keeps the value at -16 or above, inside the table.
        for (auto& v : values)
            v = static_cast<std::int16_t>(13 - std::min(geo(rng), 29));
        std::string data;
        bitostream out(data);
        encode_plane(out, values.data(), code, table, 2, plane_size, dummy_task_controller);
        out.finish();

        const decoder<std::int16_t> dec(codelength<std::int16_t>::read(table.write()));
        bitistream one(data);
        std::vector<std::int16_t> want;
        for (int i = 0; i < plane_size; ++i)
            want.push_back(dec.decode(one));
        bitistream planes(data);
        std::vector<std::int16_t> got(static_cast<std::size_t>(plane_size));
        dec.decode_plane(planes, got.data(), plane_size, single_symbol_bits::one_per_value);
        EXPECT_EQ(got, want);
        EXPECT_EQ(planes.position(), one.position());
        // The same stream goes on into the second plane, so one bit too many or too few taken by
        // the first call would spoil these values.
        dec.decode_plane(planes, got.data(), plane_size, single_symbol_bits::one_per_value);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), values.begin() + plane_size));
    }
}

TEST(LevelCoding, ValueWithoutCodeIsAnInternalError)
{
    const auto table = from_counts<std::int16_t>(0, { 1, 1 });
    const bitcode<std::int16_t> code(table);
    // The table covers only symbols 0 and 1, so the third value has no code to write.
    const std::int16_t values[] = { 0, 1, 2 };
    std::string data;
    bitostream out(data);
    EXPECT_THROW(encode_plane(out, values, code, table, 1, 3, dummy_task_controller), _nvterror_logic);

    const auto single = from_counts<std::int16_t>(0, { 4 });
    const bitcode<std::int16_t> single_code(single);
    // With a single symbol the bits carry no information, so the values must still be checked: 1
    // and 2 would otherwise be decoded as 0 without notice.
    EXPECT_THROW(encode_plane(out, values, single_code, single, 1, 3, dummy_task_controller), _nvterror_logic);
}

} // namespace
} // namespace qel::iQoz
