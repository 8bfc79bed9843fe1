#pragma once
// The bit reader of the level streams, the counterpart of bitostream.

#include "runtime/nvterror.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qel::iQoz {

/// Reads bits most significant first from a byte string taken as 32-bit words, first byte first. Two
/// words are kept in hand, so any code of up to 32 bits is seen without touching the bytes. Bits beyond
/// the end read as 0.
class bitistream {
public:
    /// The most bits one peek may return.
    static constexpr int CACHE_SIZE = 32;

    /// A reader before the first bit of `bytes` (not owned; must outlive the reader).
    explicit bitistream(std::string_view bytes)
        : m_data(reinterpret_cast<const unsigned char*>(bytes.data()))
        , m_size(bytes.size())
    {
        m_current = load_word();
        m_next = load_word();
    }

    /// The next n bits (0 <= n <= 32, else _nvterror_logic "Assertion 'bitcount <= CACHE_SIZE'") as an
    /// unsigned number, without taking them.
    std::uint32_t peek(int n) const
    {
        if (static_cast<unsigned>(n) > static_cast<unsigned>(CACHE_SIZE))
            throw_assertion(QEL_FILE, __LINE__, "Assertion 'bitcount <= CACHE_SIZE'", "");
        if (n == 0)
            return 0;
        const std::uint64_t both = (static_cast<std::uint64_t>(m_current) << 32) | m_next;
        return static_cast<std::uint32_t>((both << m_position) >> (64 - n));
    }

    /// Takes n bits, 0 <= n <= 32.
    void skip(int n)
    {
        m_position += static_cast<unsigned>(n);
        if (m_position >= 32) {
            m_position -= 32;
            m_current = m_next;
            m_next = load_word();
        }
    }

    /// Takes any number of bits.
    void skip_bits(std::uint64_t n)
    {
        for (; n >= 32; n -= 32)
            skip(32);
        skip(static_cast<int>(n));
    }

    /// Bits taken so far.
    std::uint64_t position() const { return (static_cast<std::uint64_t>(m_offset) * 8) - 64 + m_position; }

private:
    std::uint32_t load_word()
    {
        std::uint32_t w = 0;
        if (m_offset <= m_size && m_size - m_offset >= 4) {
            const unsigned char* p = m_data + m_offset;
            w = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
        } else {
            for (int i = 0; i < 4; ++i) {
                w <<= 8;
                if (m_offset + static_cast<std::size_t>(i) < m_size)
                    w |= m_data[m_offset + static_cast<std::size_t>(i)];
            }
        }
        m_offset += 4;
        return w;
    }

    const unsigned char* m_data;
    std::size_t m_size;
    std::size_t m_offset = 0; // byte offset of the next word to load
    std::uint32_t m_current = 0;
    std::uint32_t m_next = 0;
    unsigned m_position = 0; // bits of m_current already taken
};

} // namespace qel::iQoz
