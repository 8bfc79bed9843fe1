#pragma once
// Symbol counts of the quantised planes, the input of the code-length tables.

#include "runtime/nvterror.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace qel::iQoz {

/// Counts of the symbols of one or more planes over a closed range [min_symbol(), max_symbol()],
/// stored densely: the count of symbol s is at index s - min_symbol(). Counts are 64-bit so that the
/// e and f planes of a large image can share one histogram.
template <class symbol_t> class histogram {
public:
    using count_t = std::int64_t;

    /// Counts the symbols of [first, last) over [min, max]. Throws _nvterror_logic
    /// "Assertion 'm_max >= m_min'" when max < min, _nvterror_runtime "Qoz file Huffman encoder error
    /// (out of range)" when a symbol lies outside the range, std::bad_alloc when the range is too wide.
    histogram(const symbol_t* first, const symbol_t* last, symbol_t min, symbol_t max)
        : m_min(min)
        , m_max(max)
    {
        if (m_max < m_min)
            throw_assertion(QEL_FILE, __LINE__, "Assertion 'm_max >= m_min'", "");
        m_map.assign(checked_size(m_min, m_max), 0);
        count_t* counts = m_map.data();
        const std::uint64_t size = m_map.size();
        for (; first != last; ++first) {
            const std::uint64_t index = static_cast<std::uint64_t>(static_cast<std::int64_t>(*first) - m_min);
            if (index >= size)
                out_of_range();
            ++counts[index];
        }
    }

    /// A histogram with the given counts, counts[0] being that of symbol min; at least one count.
    histogram(symbol_t min, std::vector<count_t> counts)
        : m_map(std::move(counts))
        , m_min(min)
        , m_max(min)
    {
        QEL_ASSERT(0 != m_map.size());
        const std::int64_t top = static_cast<std::int64_t>(min) + static_cast<std::int64_t>(m_map.size()) - 1;
        if (top > static_cast<std::int64_t>(std::numeric_limits<symbol_t>::max()))
            out_of_range();
        m_max = static_cast<symbol_t>(top);
    }

    /// Adds the counts of `other`, widening the range to cover both.
    histogram& operator+=(const histogram& other)
    {
        QEL_ASSERT(0 != other.m_map.size());
        const symbol_t new_min = std::min(m_min, other.m_min);
        const symbol_t new_max = std::max(m_max, other.m_max);
        const std::size_t combined_size = checked_size(new_min, new_max);
        if (combined_size < m_map.size())
            throw_assertion(QEL_FILE, __LINE__, "Assertion 'combined_size >= static_cast< int >( m_map.size() )'", "");
        const std::size_t old_size = m_map.size();
        m_map.resize(combined_size, 0);
        const std::size_t diff = static_cast<std::size_t>(static_cast<std::int64_t>(m_min) - new_min);
        if (diff > 0) {
            if (old_size - 1 + diff >= m_map.size())
                throw_assertion(
                    QEL_FILE, __LINE__, "Assertion '( m_max - m_min + diff ) < static_cast<int>( m_map.size() )'", "");
            for (std::size_t i = old_size; i-- > 0;)
                m_map[i + diff] = m_map[i];
            for (std::size_t i = 0; i < diff; ++i)
                m_map[i] = 0;
        }
        const std::size_t base = static_cast<std::size_t>(static_cast<std::int64_t>(other.m_min) - new_min);
        for (std::size_t i = 0; i < other.m_map.size(); ++i)
            m_map[base + i] += other.m_map[i];
        m_min = new_min;
        m_max = new_max;
        return *this;
    }

    /// The count at index i (symbol min_symbol() + i); _nvterror_runtime "Qoz file Huffman encoder error
    /// (out of range)" outside 0 .. size() - 1.
    count_t count(std::int64_t index) const
    {
        if (index < 0 || static_cast<std::uint64_t>(index) >= m_map.size())
            out_of_range();
        return m_map[static_cast<std::size_t>(index)];
    }

    /// Number of count slots, max_symbol() - min_symbol() + 1.
    std::int64_t size() const { return static_cast<std::int64_t>(m_map.size()); }
    symbol_t min_symbol() const { return m_min; }
    symbol_t max_symbol() const { return m_max; }
    /// All counts, the first that of min_symbol().
    const std::vector<count_t>& counts() const { return m_map; }

private:
    [[noreturn]] static void out_of_range()
    {
        throw_runtime_error(QEL_FILE, __LINE__, "Qoz file Huffman encoder error (out of range)");
    }

    static std::size_t checked_size(symbol_t min, symbol_t max)
    {
        const std::int64_t size = static_cast<std::int64_t>(max) - min + 1;
        if (size > INT_MAX)
            throw std::bad_alloc();
        return static_cast<std::size_t>(size);
    }

    std::vector<count_t> m_map;
    symbol_t m_min;
    symbol_t m_max;
};

} // namespace qel::iQoz
