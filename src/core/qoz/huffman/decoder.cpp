#include "qoz/huffman/decoder.h"

namespace qel::iQoz {

template <class symbol_t>
decoder<symbol_t>::decoder(const codelength<symbol_t>& table)
    : m_max_length(table.max_codelength())
{
    if (m_max_length < 0)
        throw_assertion(QEL_FILE, __LINE__, "Assertion 'max_codelen >= 0'", "");
    m_hash_bits = std::min(m_max_length, 16);

    canonical_code<symbol_t> code = assign_codes(table);
    m_first = std::move(code.first_code);
    m_count = std::move(code.count);
    m_offset = std::move(code.offset);
    m_symbols = std::move(code.symbols);

    const std::size_t hashsize = std::size_t(1) << m_hash_bits;
    m_hash.assign(hashsize, 0);
    std::size_t filled = 0;
    for (int L = 1; L <= m_hash_bits; ++L) {
        if (m_count[static_cast<std::size_t>(L)] <= 0)
            continue;
        const int s = m_hash_bits - L;
        const std::uint64_t start_index = static_cast<std::uint64_t>(m_first[static_cast<std::size_t>(L)]) << s;
        const std::uint64_t end_index
            = ((static_cast<std::uint64_t>(m_first[static_cast<std::size_t>(L)]) + m_count[static_cast<std::size_t>(L)])
                  << s)
            - 1;
        if (start_index >= hashsize)
            throw_assertion(QEL_FILE, __LINE__, "Assertion 'start_index < hashsize'", "");
        if (end_index >= hashsize)
            throw_assertion(QEL_FILE, __LINE__, "Assertion 'end_index < hashsize'", "");
        for (std::uint64_t h = start_index; h <= end_index; ++h)
            m_hash[static_cast<std::size_t>(h)] = static_cast<std::uint8_t>(L);
        filled += static_cast<std::size_t>(end_index - start_index + 1);
    }
    if (m_max_length > m_hash_bits) {
        // The H-bit prefixes of longer codes are the values below the first code of length H.
        const std::uint32_t prefixes = m_first[static_cast<std::size_t>(m_hash_bits)];
        if (prefixes > hashsize)
            throw_assertion(QEL_FILE, __LINE__, "Assertion 'end_index < hashsize'", "");
        for (std::uint32_t h = 0; h < prefixes; ++h)
            m_hash[h] = static_cast<std::uint8_t>(m_hash_bits + 1);
        filled += prefixes;
    }
    m_direct.assign(hashsize, symbol_t {});
    for (std::size_t h = 0; h < hashsize; ++h) {
        const int L = m_hash[h];
        if (L >= 1 && L <= m_hash_bits) {
            const std::uint32_t c = static_cast<std::uint32_t>(h >> (m_hash_bits - L));
            const std::uint32_t index = c - m_first[static_cast<std::size_t>(L)];
            if (index < static_cast<std::uint32_t>(m_count[static_cast<std::size_t>(L)]))
                m_direct[h] = m_symbols[static_cast<std::size_t>(m_offset[static_cast<std::size_t>(L)]) + index];
        }
    }
    // A complete code covers the lookup table exactly once; anything else would decode from entries of 0.
    if (m_max_length > 0 && filled != hashsize)
        throw_assertion(QEL_FILE, __LINE__, "Assertion 'filled == hashsize'", "");

    // The small table: every code of up to m_fast_bits bits, found by the first m_fast_bits bits (a code
    // that short fills a whole aligned run of the lookup table with its length and symbol), and the code
    // after it where both fit.
    m_fast_bits = std::min(m_hash_bits, k_fast_bits);
    const std::size_t fast_size = std::size_t(1) << m_fast_bits;
    m_fast.assign(fast_size, fast_entry { symbol_t {}, symbol_t {}, 0, 0 });
    for (std::size_t f = 0; f < fast_size; ++f) {
        const std::size_t h = f << (m_hash_bits - m_fast_bits);
        const int L = m_hash[h];
        if (L >= 1 && L <= m_fast_bits) {
            m_fast[f].first = m_direct[h];
            m_fast[f].first_length = static_cast<std::uint8_t>(L);
        }
    }
    for (std::size_t f = 0; f < fast_size; ++f) {
        fast_entry& e = m_fast[f];
        if (e.first_length == 0)
            continue;
        // The bits after the first code, with zeros where the value ends; the second code counts only
        // when it lies wholly within the value.
        const fast_entry& next = m_fast[(f << e.first_length) & (fast_size - 1)];
        if (next.first_length != 0 && e.first_length + next.first_length <= m_fast_bits) {
            e.second = next.first;
            e.pair_length = static_cast<std::uint8_t>(e.first_length + next.first_length);
        }
    }
}

template <class symbol_t> int decoder<symbol_t>::search(const bitistream& in, int start) const
{
    const int L = find_code_length(in, *this, start);
    if (L > m_max_length)
        bad_code();
    return L;
}

template <class symbol_t> void decoder<symbol_t>::bad_code()
{
    throw _nvterror_runtime("Qoz file read error", "Huffman code not in its table", QEL_FILE, __LINE__);
}

template <class symbol_t> int find_code_length(const bitistream& in, const decoder<symbol_t>& dec, int start)
{
    int L = start;
    std::uint32_t d = in.peek(L);
    while (L <= dec.max_codelength() && d < dec.first_code(L)) {
        ++L;
        if (L > bitistream::CACHE_SIZE)
            throw_assertion(QEL_FILE, __LINE__, "Assertion 'bitcount <= CACHE_SIZE'", "");
        d = in.peek(L);
    }
    return L;
}

template class decoder<std::int32_t>;
template class decoder<std::int16_t>;
template int find_code_length(const bitistream&, const decoder<std::int32_t>&, int);
template int find_code_length(const bitistream&, const decoder<std::int16_t>&, int);

} // namespace qel::iQoz
