#pragma once
// Table-driven decoding of canonical Huffman codes: a lookup table over the first
// bits for codes of up to 16 bits, a search over lengths for longer ones.

#include "qoz/huffman/bitistream.h"
#include "qoz/huffman/codelength.h"

#include <cstdint>
#include <vector>

namespace qel::iQoz {

/// How a plane whose table holds a single symbol is laid out in a level stream.
enum class single_symbol_bits {
    one_per_value, ///< one 0 bit per value, as the current format's encoder writes them
    none, ///< no bits at all (the old tiled-wavelet format)
};

/// The decoder of one code-length table (decoder<std::int32_t> for table B, decoder<std::int16_t> for
/// table C). Immutable once built; decoding touches only the reader.
template <class symbol_t> class decoder {
public:
    /// Builds the per-length records and the lookup table. Throws _nvterror_logic "Assertion
    /// 'max_codelen >= 0'" for an empty table and the canonical assignment's assertions for lengths that
    /// do not form a prefix code (tables from a histogram or from codelength::read always do).
    explicit decoder(const codelength<symbol_t>& table);
    virtual ~decoder() = default;

    /// Bits of the lookup table: the smaller of the longest code length and 16.
    int hash_bits() const { return m_hash_bits; }
    /// The lookup entry of the H-bit value h: the length of the code that begins with h, or H + 1 when
    /// that code is longer than H bits.
    std::uint8_t hash_entry(std::uint32_t h) const { return m_hash[h]; }
    /// Number of lookup entries, 2^H.
    std::size_t hash_size() const { return m_hash.size(); }
    /// Value of the first code of length L (0 <= L <= max_codelength()).
    std::uint32_t first_code(int L) const { return m_first[static_cast<std::size_t>(L)]; }
    /// Number of codes of length L.
    std::int32_t count(int L) const { return m_count[static_cast<std::size_t>(L)]; }
    int max_codelength() const { return m_max_length; }
    /// True when the table holds one symbol only (code length 0).
    bool single_symbol() const { return m_max_length == 0; }

    /// Decodes one symbol at the reader's position and takes its bits. Bits past the end of the stream
    /// read as 0 and decode to the symbol whose code is all zeros.
    symbol_t decode(bitistream& in) const
    {
        // Short codes, the bulk of every stream, from a table small enough to stay in the first-level cache.
        const fast_entry& f = m_fast[in.peek_unchecked(m_fast_bits)];
        if (f.first_length != 0) {
            in.skip(f.first_length);
            return f.first;
        }
        const std::uint32_t h = in.peek_unchecked(m_hash_bits);
        // Codes of up to hash_bits() bits: one lookup gives their symbol.
        if (static_cast<unsigned>(m_hash[h]) - 1u < static_cast<unsigned>(m_hash_bits)) {
            in.skip(m_hash[h]);
            return m_direct[h];
        }
        int L = m_hash[h];
        if (L > m_hash_bits)
            L = search(in, L);
        const std::uint32_t c = in.peek(L);
        in.skip(L);
        const std::uint32_t index = c - m_first[static_cast<std::size_t>(L)];
        if (index >= static_cast<std::uint32_t>(m_count[static_cast<std::size_t>(L)]))
            bad_code();
        return m_symbols[static_cast<std::size_t>(m_offset[static_cast<std::size_t>(L)]) + index];
    }

    /// Decodes n values into out. A single-symbol table fills them with its symbol and takes the bits
    /// `rule` says such a plane occupies.
    void decode_plane(bitistream& in, symbol_t* out, std::int64_t n, single_symbol_bits rule) const
    {
        if (single_symbol()) {
            const symbol_t s = m_symbols.front();
            for (std::int64_t i = 0; i < n; ++i)
                out[i] = s;
            if (rule == single_symbol_bits::one_per_value && n > 0)
                in.skip_bits(static_cast<std::uint64_t>(n));
            return;
        }
        // A local copy of the reader: the stores to `out` cannot alias it, so its state stays in registers.
        // Where two short codes follow each other, one lookup gives both.
        bitistream local = in;
        std::int64_t i = 0;
        while (i + 1 < n) {
            const fast_entry& f = m_fast[local.peek_unchecked(m_fast_bits)];
            if (f.pair_length != 0) {
                out[i] = f.first;
                out[i + 1] = f.second;
                local.skip(f.pair_length);
                i += 2;
            } else {
                out[i] = decode(local);
                ++i;
            }
        }
        if (i < n)
            out[i] = decode(local);
        in = local;
    }

private:
    int search(const bitistream& in, int start) const;
    [[noreturn]] static void bad_code();

    // The codes at the start of an m_fast_bits-bit value: the first one when it is that short, and the
    // one after it when both fit.
    struct fast_entry {
        symbol_t first;
        symbol_t second;
        std::uint8_t first_length; // 0: the first code is longer than m_fast_bits
        std::uint8_t pair_length; // 0: the two codes do not fit in m_fast_bits
    };
    /// Bits of the small first lookup.
    static constexpr int k_fast_bits = 11;

    int m_max_length;
    int m_hash_bits;
    int m_fast_bits = 0;
    std::vector<fast_entry> m_fast; // 2^m_fast_bits entries
    std::vector<std::uint32_t> m_first;
    std::vector<std::int32_t> m_count;
    std::vector<std::int32_t> m_offset;
    std::vector<symbol_t> m_symbols;
    std::vector<std::uint8_t> m_hash;
    std::vector<symbol_t> m_direct; // symbol of the code that begins with each H-bit value, where it fits
};

/// The length of the code that begins at the reader's position, searched from length `start` upwards;
/// takes no bits. Throws _nvterror_logic "Assertion 'bitcount <= CACHE_SIZE'" past length 32.
template <class symbol_t> int find_code_length(const bitistream& in, const decoder<symbol_t>& dec, int start);

extern template class decoder<std::int32_t>;
extern template class decoder<std::int16_t>;
extern template int find_code_length(const bitistream&, const decoder<std::int32_t>&, int);
extern template int find_code_length(const bitistream&, const decoder<std::int16_t>&, int);

} // namespace qel::iQoz
