// Code-length tables: histograms, the Huffman construction, canonical codes and the
// stored "RLE" form with its reader, including damaged tables.

#include "qoz/huffman/codelength.h"
#include "qoz/huffman/decoder.h"
#include "qoz/huffman/level_coding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace qel::iQoz {
namespace {

using counts_t = std::vector<std::int64_t>;

// Builds a table from weights, where counts[i] belongs to symbol min + i, so the tests can state
// weights without making up sample data.
template <class symbol_t> codelength<symbol_t> from_counts(symbol_t min, counts_t counts)
{
    return codelength<symbol_t>(histogram<symbol_t>(min, std::move(counts)));
}

// Lists the lengths for lo to hi inclusive, with -1 for a symbol without a code. The loop runs in
// 64 bits, because a counter of the symbol type would wrap when hi is that type's largest value.
template <class symbol_t> std::vector<int> lengths_of(const codelength<symbol_t>& t, symbol_t lo, symbol_t hi)
{
    std::vector<int> result;
    for (std::int64_t s = lo; s <= hi; ++s)
        result.push_back(t.length(static_cast<symbol_t>(s)));
    return result;
}

// Little-endian body values of a stored table, after the 8-byte head.
template <class symbol_t> std::vector<std::int64_t> body_values(const std::string& stored)
{
    std::vector<std::int64_t> values;
    // The first two results are the smallest and largest symbol, and the entries follow. A tail
    // shorter than one value is left out.
    for (std::size_t i = 8; i + sizeof(symbol_t) <= stored.size(); i += sizeof(symbol_t)) {
        symbol_t v;
        std::memcpy(&v, stored.data() + i, sizeof v); // the test host is little-endian
        values.push_back(v);
    }
    return values;
}

// Assembles a stored table by hand, independently of the writer: the letters RLE, a byte with the
// symbol size, a 32-bit length, then the range and the entries. A byte_length of 0 or more
// replaces the true length, which is how the damaged cases make the head disagree with the body.
template <class symbol_t>
std::string stored(std::int64_t symb_min, std::int64_t symb_max, const std::vector<std::int64_t>& entries,
    std::int64_t byte_length = -1)
{
    std::string body;
    auto put = [&](std::int64_t v) {
        // Narrowing to the symbol type and then going unsigned gives the two's complement bytes:
        // -2 as a 16-bit value becomes FE FF.
        const auto u = static_cast<std::make_unsigned_t<symbol_t>>(static_cast<symbol_t>(v));
        for (std::size_t i = 0; i < sizeof(symbol_t); ++i)
            body.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
    };
    put(symb_min);
    put(symb_max);
    for (std::int64_t e : entries)
        put(e);
    const std::uint32_t len
        = byte_length < 0 ? static_cast<std::uint32_t>(body.size()) : static_cast<std::uint32_t>(byte_length);
    std::string out { 'R', 'L', 'E', static_cast<char>(sizeof(symbol_t)) };
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((len >> (8 * i)) & 0xFF));
    return out + body;
}

// Turns a runtime error into text that can be compared, message and detail joined by a slash.
// Other exceptions are not caught here.
template <class F> std::string read_error(F&& f)
{
    try {
        f();
    } catch (const _nvterror_runtime& e) {
        return std::string(e.what()) + " / " + e.detail();
    }
    return "no error";
}

TEST(Histogram, MergeWidensTheRangeAndAddsCounts)
{
    const std::vector<std::int16_t> a { 0, 0, 1, 5, 5, 5 };
    const std::vector<std::int16_t> b { -3, -3, 0, 2, 1 };
    histogram<std::int16_t> h(a.data(), a.data() + a.size(), 0, 5);
    // The left range 0..5 has to grow downwards to -3, so the old counts move up by three places
    // before the new ones are added. Symbol 0 then holds 2 + 1 = 3 at index 3.
    h += histogram<std::int16_t>(b.data(), b.data() + b.size(), -3, 2);
    EXPECT_EQ(h.min_symbol(), -3);
    EXPECT_EQ(h.max_symbol(), 5);
    const counts_t expected { 2, 0, 0, 3, 2, 1, 0, 0, 3 };
    EXPECT_EQ(h.counts(), expected);

    // Merging a narrower range inside only adds.
    const std::vector<std::int16_t> c { 1, 1 };
    h += histogram<std::int16_t>(c.data(), c.data() + c.size(), 1, 1);
    // The argument of count is an index from the smallest symbol and not a symbol: index 4 is
    // symbol 1, with 2 from before and 2 just added.
    EXPECT_EQ(h.count(4), 4);
}

TEST(Histogram, RangeViolationsAreErrors)
{
    const std::vector<std::int32_t> v { 1, 2, 9 };
    // The 9 lies outside the declared 0..5. The detail is empty, so the expected text ends right
    // after the slash.
    EXPECT_EQ(read_error([&] { histogram<std::int32_t>(v.data(), v.data() + v.size(), 0, 5); }),
        "Qoz file Huffman encoder error (out of range) / ");
    histogram<std::int32_t> h(v.data(), v.data() + 2, 0, 5);
    // The range 0..5 has six counts at indexes 0 to 5, so 6 is the first one beyond.
    EXPECT_EQ(read_error([&] { h.count(6); }), "Qoz file Huffman encoder error (out of range) / ");
    // An inverted range is an error even with no values to count, and it is a logic error because
    // the caller supplies the range.
    EXPECT_THROW(histogram<std::int32_t>(v.data(), v.data(), 3, 2), _nvterror_logic);
}

TEST(CodeLengths, HuffmanLengthsFromWeights)
{
    struct Case {
        counts_t weights;
        std::vector<int> lengths;
    };
    // For the weights 1, 1, 2, 4 the merges are 1 + 1 = 2, 2 + 2 = 4 and 4 + 4 = 8, so the first
    // two symbols are merged three times and get length 3.
    const std::vector<Case> cases {
        { { 7 }, { 0 } }, // one symbol: length 0
        { { 1, 1000 }, { 1, 1 } }, { { 1, 1, 2, 4 }, { 3, 3, 2, 1 } },
        // Equal weights: the heap's fixed order of ties leaves the last pushed symbol on top.
        { { 1, 1, 1 }, { 2, 2, 1 } }, { { 1, 1, 1, 1 }, { 2, 2, 2, 2 } }, { { 1, 1, 2, 2, 2 }, { 3, 3, 2, 2, 2 } },
        { { 5, 0, 0, 5 }, { 1, -1, -1, 1 } }, // zero counts get no code
    };
    for (const Case& c : cases) {
        const auto t = from_counts<std::int32_t>(10, c.weights);
        EXPECT_EQ(lengths_of(t, 10, static_cast<std::int32_t>(10 + c.weights.size() - 1)), c.lengths);
        EXPECT_EQ(t.max_codelength(), *std::max_element(c.lengths.begin(), c.lengths.end()));
    }
}

TEST(CodeLengths, CanonicalCodes)
{
    const auto t = from_counts<std::int16_t>(0, { 1, 1, 2, 4 }); // a, b, c, d
    const auto code = assign_codes(t);
    // Both vectors are indexed by length. Codes are given from the longest length up: length 3
    // starts at 0 and has two codes, so length 2 starts at (0 + 2) / 2 = 1, and length 1 at (1 +
    // 1) / 2 = 1.
    EXPECT_EQ(code.first_code, (std::vector<std::uint32_t> { 1, 1, 1, 0 }));
    EXPECT_EQ(code.count, (std::vector<std::int32_t> { 0, 1, 1, 2 }));
    const bitcode<std::int16_t> map(t);
    const std::vector<std::pair<std::uint32_t, int>> expected { { 0b000, 3 }, { 0b001, 3 }, { 0b01, 2 }, { 0b1, 1 } };
    for (std::int16_t s = 0; s < 4; ++s) {
        EXPECT_EQ(map.at(s).code, expected[s].first) << s;
        EXPECT_EQ(map.at(s).length, expected[s].second) << s;
    }
    EXPECT_THROW(map.at(4), _nvterror_logic);

    // Within one length the codes follow symbol order, so -1 gets 0 because it is the smaller
    // symbol and not because of its weight.
    const auto two = bitcode<std::int32_t>(from_counts<std::int32_t>(-1, { 9, 2 }));
    EXPECT_EQ(two.at(-1).code, 0u);
    EXPECT_EQ(two.at(0).code, 1u);
}

TEST(CodeLengths, SkewedWeightsAreLimitedTo32Bits)
{
    // Fibonacci weights give the deepest trees: n symbols reach depth n - 1.
    auto fibonacci = [](int n) {
        counts_t w { 1, 1 };
        while (static_cast<int>(w.size()) < n)
            w.push_back(w[w.size() - 1] + w[w.size() - 2]);
        return w;
    };
    // With 33 symbols the tree reaches exactly 32, so the limit is met but does not yet change any
    // length.
    const auto exact = from_counts<std::int32_t>(0, fibonacci(33));
    EXPECT_EQ(exact.max_codelength(), 32);
    EXPECT_EQ(exact.length(0), 32);
    EXPECT_EQ(exact.length(32), 1);

    // At n = 90 the weights add up to about 7.5e18, which still fits in a signed 64-bit count; one
    // more weight would overflow the sum.
    for (int n : { 34, 40, 60, 90 }) {
        const auto limited = from_counts<std::int32_t>(0, fibonacci(n));
        EXPECT_LE(limited.max_codelength(), 32) << n;
        // Still a complete code.
        long double kraft = 0;
        // The sum of 2^-length is 1 exactly when the code space is filled with no gap or overlap.
        // The terms are powers of two no smaller than 2^-32, so the sum is exact and can be
        // compared with ==.
        for (int s = 0; s < n; ++s)
            kraft += std::ldexp(1.0L, -limited.length(s));
        EXPECT_EQ(kraft, 1.0L) << n;
        // The stored table is accepted by the reader.
        EXPECT_EQ(codelength<std::int32_t>::read(limited.write()).lengths(), limited.lengths());
    }
}

TEST(StoredTable, WriterLayout)
{
    // One symbol: symb_min = symb_max and a single 0, byte_length 3 × S.
    const std::string one = from_counts<std::int32_t>(-7, { 0, 12 }).write();
    // The unused symbol -7 is trimmed away, so both ends of the range are -6.
    EXPECT_EQ(one, stored<std::int32_t>(-6, -6, { 0 }));
    // The length 0x0c is 12, three 4-byte values. The explicit 8 is needed because the text
    // contains zero bytes.
    EXPECT_EQ(one.substr(0, 8), std::string("RLE\x04\x0c\x00\x00\x00", 8));

    struct Case {
        counts_t weights;
        std::vector<std::int64_t> entries;
    };
    // A lone length is stored as it is, while a repeated one is a negative count followed by the
    // length. A single symbol without a code still needs the pair -1, -1, since a bare -1 would be
    // read as a run count.
    const std::vector<Case> cases {
        { { 1, 0, 1 }, { 1, -1, -1, 1 } }, // one symbol without a code
        { { 1, 0, 0, 0, 0, 0, 1 }, { 1, -5, -1, 1 } }, // a gap of five
        { { 1, 1, 2, 2, 2 }, { -2, 3, -3, 2 } }, // a run may end the table
        { { 1, 1, 2 }, { -2, 2, 1 } }, // a lone last symbol is a single value
        { { 1, 1, 2, 4 }, { -2, 3, 2, 1 } },
    };
    for (const Case& c : cases) {
        const auto t = from_counts<std::int16_t>(100, c.weights);
        const std::string s = t.write();
        EXPECT_EQ(s.substr(0, 4), std::string("RLE\x02", 4));
        const auto values = body_values<std::int16_t>(s);
        EXPECT_EQ(values[0], 100);
        EXPECT_EQ(values[1], 100 + static_cast<std::int64_t>(c.weights.size()) - 1);
        // The first two values are the range checked above, so the entries start at the third.
        EXPECT_EQ(std::vector<std::int64_t>(values.begin() + 2, values.end()), c.entries);
    }
}

TEST(StoredTable, LongRunsOf16BitTablesAreSplit)
{
    struct Case {
        int gap;
        std::vector<std::int64_t> runs;
    };
    // A run in a 16-bit table holds at most 32767 symbols, so a gap of 40000 becomes 32767 + 7233.
    // A gap of 65534 with its two end symbols covers the whole 16-bit range.
    const std::vector<Case> cases {
        { 40000, { -32767, -1, -7233, -1 } },
        { 32768, { -32767, -1, -1, -1 } },
        { 32767, { -32767, -1 } },
        { 65534, { -32767, -1, -32767, -1 } },
    };
    for (const Case& c : cases) {
        counts_t w(static_cast<std::size_t>(c.gap) + 2, 0);
        w.front() = 1;
        w.back() = 1;
        const auto t = from_counts<std::int16_t>(-32768, w);
        const std::string s = t.write();
        auto values = body_values<std::int16_t>(s);
        // The symbols at both ends have equal weight and 1-bit codes, so a 1 stands before and
        // after the runs of the gap.
        std::vector<std::int64_t> expected { 1 };
        expected.insert(expected.end(), c.runs.begin(), c.runs.end());
        expected.push_back(1);
        EXPECT_EQ(std::vector<std::int64_t>(values.begin() + 2, values.end()), expected) << c.gap;
        const auto back = codelength<std::int16_t>::read(s);
        EXPECT_EQ(back.lengths(), t.lengths()) << c.gap;
    }
    // 32-bit runs are never split.
    counts_t w(40002, 0);
    w.front() = w.back() = 1;
    const auto values = body_values<std::int32_t>(from_counts<std::int32_t>(0, w).write());
    EXPECT_EQ(
        std::vector<std::int64_t>(values.begin() + 2, values.end()), (std::vector<std::int64_t> { 1, -40000, -1, 1 }));
    // The reader takes a 16-bit run count of -32768 as 32768 symbols.
    const auto wide = codelength<std::int16_t>::read(stored<std::int16_t>(-32768, 1, { 1, -32768, -1, 1 }));
    // The range -32768..1 has 1 + 32768 + 1 symbols, so the last length lands on symbol 1 only if
    // the count is negated in a wider type; 32768 does not fit in 16 bits.
    EXPECT_EQ(wide.length(1), 1);
    // Only symbols with a code are counted, not the width of the range.
    EXPECT_EQ(wide.symbol_count(), 2);
}

TEST(StoredTable, RoundTripsAndIgnoresTrailingBytes)
{
    std::mt19937 rng(7);
    for (int trial = 0; trial < 50; ++trial) {
        counts_t w(1 + rng() % 300);
        // About a quarter of the counts are zero, which produces gaps; the others lie between 1
        // and 5000 and lean towards small values.
        for (auto& c : w)
            c = rng() % 4 == 0 ? 0 : 1 + rng() % (1 + rng() % 5000);
        // At least one symbol must have a weight, since a table without codes cannot be read back.
        w.front() = w.front() ? w.front() : 1;
        const auto t = from_counts<std::int32_t>(static_cast<std::int32_t>(rng() % 20000) - 10000, w);
        // The reader must stop where the stored length says, whatever follows in the string.
        const auto back = codelength<std::int32_t>::read(t.write() + "trailing");
        EXPECT_EQ(back.lengths(), t.lengths());
        EXPECT_EQ(back.smallest_symbol(), t.smallest_symbol());
        EXPECT_EQ(back.max_codelength(), t.max_codelength());
    }
}

TEST(StoredTable, DamagedTablesAreRejected)
{
    using T32 = codelength<std::int32_t>;
    using T16 = codelength<std::int16_t>;
    const std::string good = stored<std::int16_t>(0, 3, { -2, 3, 2, 1 });
    // The undamaged table has to pass first; otherwise the cases derived from it could fail for an
    // unrelated reason.
    ASSERT_NO_THROW(T16::read(good));

    struct Case {
        const char* name;
        std::string bytes;
        bool wide;
        const char* detail;
    };
    std::string wrong_letter = good;
    wrong_letter[1] = 'X';
    // A run of 262144 = 2^18 codes of 17 bits, where only 2^17 fit.
    std::vector<std::int64_t> over_full { -262144, 17 }; // the code space twice over
    // The cases keep the rest of the table valid, so the expected detail names the one fault. For
    // example, the 12-byte body that claims 14 is followed by extra text, so it does not count as
    // truncated, and the lengths 1 and 2 fill only 1/2 + 1/4 of the code space.
    const std::vector<Case> cases {
        { "empty", "", false, "truncated" },
        { "letters", wrong_letter, false, "wrong signature" },
        { "table C read as table B", good, true, "wrong signature" },
        { "byte_length too small", stored<std::int16_t>(0, 0, { 0 }, 4), false, "too short" },
        { "inverted range", stored<std::int16_t>(5, 4, { 0 }), false, "empty symbol range" },
        { "byte_length promises more", stored<std::int16_t>(0, 3, { -2, 3, 2, 1 }, 14) + "more", false,
            "does not match" },
        { "byte_length promises less", stored<std::int16_t>(0, 3, { -2, 3, 2, 1 }, 8), false, "more entries" },
        { "ends early", good.substr(0, good.size() - 2), false, "truncated" },
        { "ends one byte early", good.substr(0, good.size() - 1), false, "truncated" },
        { "length 33", stored<std::int32_t>(0, 1, { -2, 33 }), true, "longer than 32" },
        { "run of length 40", stored<std::int16_t>(0, 1, { 40, 1 }), false, "longer than 32" },
        { "over-full", stored<std::int32_t>(0, 262143, over_full), true, "not a complete code" },
        { "incomplete", stored<std::int16_t>(0, 1, { 1, 2 }), false, "not a complete code" },
        { "length 0 among others", stored<std::int16_t>(0, 1, { 0, 1 }), false, "not a complete code" },
        { "lone symbol of length 1", stored<std::int16_t>(0, 0, { 1 }), false, "not a complete code" },
        { "no code", stored<std::int16_t>(0, 9, { -10, -1 }), false, "holds no code" },
        { "range of 2^25 symbols", stored<std::int32_t>(0, (1 << 25) - 1, { 1, -33554430, -1, 1 }), true,
            "too many symbols" },
    };
    for (const Case& c : cases) {
        // The flag picks the symbol size to read with, which lets a 16-bit table be offered to the
        // 32-bit reader.
        const std::string error = read_error([&] { c.wide ? (void)T32::read(c.bytes) : (void)T16::read(c.bytes); });
        EXPECT_NE(error.find("Qoz file read error / "), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(c.detail), std::string::npos) << c.name << ": " << error;
    }
}

TEST(StoredTable, RandomBytesNeverCrashTheReader)
{
    std::mt19937 rng(20240601);
    const std::string seed16 = from_counts<std::int16_t>(-50, { 3, 1, 0, 0, 7, 2, 2, 9, 0, 1 }).write();
    const std::string seed32 = from_counts<std::int32_t>(1000, { 1, 1, 2, 4, 0, 0, 0, 8, 16 }).write();
    int accepted = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const bool wide = trial % 2 == 0;
        std::string bytes;
        // The width alternates with the trial number and the kind of damage repeats every three
        // trials, so both widths meet both kinds.
        switch (trial % 3) {
        case 0: // pure noise behind a plausible head
            bytes = std::string("RLE") + static_cast<char>(wide ? 4 : 2);
            for (std::uint32_t n = rng() % 40; n > 0; --n)
                bytes.push_back(static_cast<char>(rng()));
            break;
        default: // a valid table with a few bytes changed and maybe cut short
            bytes = wide ? seed32 : seed16;
            // One to three bytes are overwritten from offset 4 on, so the letters and the size
            // byte survive and the damage reaches the length, range and entry checks.
            for (std::uint32_t n = 1 + rng() % 3; n > 0; --n)
                bytes[4 + rng() % (bytes.size() - 4)] = static_cast<char>(rng());
            // The cut may fall inside the head or leave an empty string.
            if (rng() % 4 == 0)
                bytes.resize(rng() % bytes.size());
            break;
        }
        try {
            if (wide) {
                const auto t = codelength<std::int32_t>::read(bytes);
                // Building the decoder as well checks that a table accepted by the reader can
                // really be used.
                decoder<std::int32_t> d(t);
                ++accepted;
            } else {
                const auto t = codelength<std::int16_t>::read(bytes);
                decoder<std::int16_t> d(t);
                ++accepted;
            }
        } catch (const _nvterror_runtime&) {
        }
    }
    // Guards the test itself: if no table were accepted, the decoder would not have been tried at
    // all.
    EXPECT_GT(accepted, 0);
}

} // namespace
} // namespace qel::iQoz
