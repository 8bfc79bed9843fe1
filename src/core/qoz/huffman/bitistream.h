#pragma once
// The bit reader of the level streams, the counterpart of bitostream.

#include "runtime/nvterror.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qel::iQoz {

/// Reads bits most significant first from a byte string, first byte first. A 64-bit window holds the
/// next bits, refilled eight bytes at a time, and always at least 32 of them, so any code of up to 32
/// bits is seen without touching the bytes. Bits beyond the end read as 0.
class bitistream {
public:
    /// The most bits one peek may return.
    static constexpr int CACHE_SIZE = 32;

    /// A reader before the first bit of `bytes` (not owned; must outlive the reader).
    explicit bitistream(std::string_view bytes)
        : m_data(reinterpret_cast<const unsigned char*>(bytes.data()))
        , m_size(bytes.size())
    {
        refill();
    }

    /// The next n bits (0 <= n <= 32, else _nvterror_logic "Assertion 'bitcount <= CACHE_SIZE'") as an
    /// unsigned number, without taking them.
    std::uint32_t peek(int n) const
    {
        if (static_cast<unsigned>(n) > static_cast<unsigned>(CACHE_SIZE))
            throw_assertion(QEL_FILE, __LINE__, "Assertion 'bitcount <= CACHE_SIZE'", "");
        return peek_unchecked(n);
    }

    /// As peek, for 0 <= n <= 32 known to the caller.
    std::uint32_t peek_unchecked(int n) const
    {
        // Two shifts so that n = 0 gives 0 without a shift by 64.
        return static_cast<std::uint32_t>((m_window >> 1) >> (63 - n));
    }

    /// Takes n bits, 0 <= n <= 32.
    void skip(int n)
    {
        m_window <<= n;
        m_valid -= static_cast<unsigned>(n);
        if (m_valid < 32)
            refill();
    }

    /// Takes any number of bits.
    void skip_bits(std::uint64_t n)
    {
        if (n < m_valid) {
            skip(static_cast<int>(n));
            return;
        }
        // Empty the window and move on whole bytes; past the end everything reads as zeros anyway.
        n -= m_valid;
        m_window = 0;
        m_valid = 0;
        m_offset += static_cast<std::size_t>(n / 8);
        refill();
        skip(static_cast<int>(n % 8));
    }

    /// Bits taken so far.
    std::uint64_t position() const { return static_cast<std::uint64_t>(m_offset) * 8 - m_valid; }

private:
    // Tops the window up to at least 56 bits.
    void refill()
    {
        if (m_offset < m_size && m_size - m_offset >= 8) {
            std::uint64_t w;
            std::memcpy(&w, m_data + m_offset, 8);
            w = __builtin_bswap64(w);
            m_window |= w >> m_valid;
            const unsigned bytes = (63 - m_valid) >> 3;
            m_offset += bytes;
            m_valid += 8 * bytes;
            return;
        }
        while (m_valid <= 56) {
            const std::uint64_t byte = m_offset < m_size ? m_data[m_offset] : 0;
            m_window |= byte << (56 - m_valid);
            ++m_offset;
            m_valid += 8;
        }
    }

    const unsigned char* m_data;
    std::size_t m_size;
    std::size_t m_offset = 0; // next byte to move into the window; counts on past the end
    std::uint64_t m_window
        = 0; // the next m_valid bits, most significant first; below them zeros or the bits that follow
    unsigned m_valid = 0;
};

} // namespace qel::iQoz
