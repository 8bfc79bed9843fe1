#pragma once
// Huffman code-length tables: built from a histogram, stored in their run-length
// ("RLE") form and read back from it, and the canonical code values they imply.

#include "qoz/huffman/histogram.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qel::iQoz {

/// The longest code any table may hold: the bit writer and reader move at most 32 bits at once.
inline constexpr int k_max_code_length = 32;

/// The widest symbol range (largest minus smallest coded symbol, plus one) a table may span. Far above
/// what any image in the Qoz colour range produces; it bounds the memory a damaged table can ask for.
inline constexpr std::int64_t k_max_table_symbols = std::int64_t(1) << 24;

/// A Huffman code-length table over symbols of type symbol_t (std::int32_t for table B, std::int16_t
/// for table C). Every symbol with a code has a length of 1 .. 32, except that a table of one symbol
/// gives it length 0. Immutable once built. The lengths always form a complete prefix code.
template <class symbol_t> class codelength {
public:
    /// An empty table (no symbol, max_codelength() -1).
    codelength() = default;

    /// The code lengths of a Huffman tree over the counts of `h`, built with the binary heap described
    /// in codelength.cpp. When the tree is deeper than 32 the counts are halved (rounded up, never below
    /// 1) and the tree rebuilt until it fits. Throws _nvterror_logic when `h` holds no count, and
    /// _nvterror_runtime when the counted symbols span more than k_max_table_symbols.
    explicit codelength(const histogram<symbol_t>& h);

    /// Reads a stored table from the start of `bytes` (bytes after the table are ignored). A damaged
    /// table throws _nvterror_runtime "Qoz file read error" with a detail saying what is wrong: a wrong
    /// signature, a truncated or inconsistent body, a symbol range above k_max_table_symbols, a length
    /// above 32, no symbol at all, or lengths that do not form a complete prefix code.
    static codelength read(std::string_view bytes);

    /// The stored form: "RLE", the symbol size, the little-endian body length and the body.
    /// Throws _nvterror_logic "Assertion '0 != m_map.size()'" for an empty table.
    std::string write() const;

    /// True when no symbol has a code.
    bool empty() const { return m_lengths.empty(); }
    /// Smallest and largest symbol with a code; _nvterror_logic "Assertion '0 != m_map.size()'" when empty.
    symbol_t smallest_symbol() const;
    symbol_t largest_symbol() const;
    /// The code length of `s`, or -1 when it has no code.
    int length(symbol_t s) const
    {
        const std::uint64_t i = static_cast<std::uint64_t>(static_cast<std::int64_t>(s) - m_min);
        return i < m_lengths.size() ? m_lengths[static_cast<std::size_t>(i)] : -1;
    }
    /// The greatest code length, -1 for an empty table.
    int max_codelength() const { return m_max_length; }
    /// Number of symbols with a code.
    std::int64_t symbol_count() const { return m_symbol_count; }

    /// The lengths of smallest_symbol() .. largest_symbol(), -1 for symbols without a code.
    const std::vector<std::int8_t>& lengths() const { return m_lengths; }

private:
    void take_lengths(symbol_t min, std::vector<std::int8_t> lengths);

    symbol_t m_min = 0;
    std::vector<std::int8_t> m_lengths;
    int m_max_length = -1;
    std::int64_t m_symbol_count = 0;
};

/// The canonical code of a table. Per length L (0 .. max_codelength()): first_code[L], the value of the
/// first code of that length; count[L], the number of codes of that length; and their symbols in
/// ascending order at symbols[offset[L] ...]. Codes of one length are consecutive and ascend with the
/// symbol; longer codes have smaller values (the inner nodes of each length come first). A code is the
/// low L bits of its value, sent most significant bit first.
template <class symbol_t> struct canonical_code {
    std::vector<std::uint32_t> first_code;
    std::vector<std::int32_t> count;
    std::vector<std::int32_t> offset;
    std::vector<symbol_t> symbols;
};

/// Assigns the canonical code values of `table`. Throws _nvterror_logic "Assertion '0 != wrk_array.size()'"
/// for an empty table and the assignment's own assertions for lengths that do not form a prefix code
/// (a table built from a histogram or accepted by read() never does).
template <class symbol_t> canonical_code<symbol_t> assign_codes(const codelength<symbol_t>& table);

extern template class codelength<std::int32_t>;
extern template class codelength<std::int16_t>;
extern template canonical_code<std::int32_t> assign_codes(const codelength<std::int32_t>&);
extern template canonical_code<std::int16_t> assign_codes(const codelength<std::int16_t>&);

} // namespace qel::iQoz
