#pragma once
// The bit writer of the level streams: codes are packed from the most significant
// bit of each byte on and leave the writer in whole 32-bit words, first byte first.

#include "runtime/nvterror.h"

#include <cstdint>
#include <string>

namespace qel::iQoz {

/// Appends bits to a byte string, most significant bit first, four bytes at a time. The last word is
/// filled up with zero bits by finish(). Reserve the output beforehand to keep writing free of
/// allocations.
class bitostream {
public:
    /// The most bits one put_bits call may carry.
    static constexpr int CACHE_SIZE = 32;

    /// A writer appending to `out` (not owned; must outlive the writer).
    explicit bitostream(std::string& out)
        : m_out(out)
    {
    }

    bitostream(const bitostream&) = delete;
    bitostream& operator=(const bitostream&) = delete;

    /// Appends the `count` low bits of `value`, most significant first; 0 <= count <= 32, else
    /// _nvterror_logic "Assertion 'count <= CACHE_SIZE'".
    void put_bits(std::uint32_t value, int count)
    {
        if (static_cast<unsigned>(count) > static_cast<unsigned>(CACHE_SIZE))
            throw_assertion(QEL_FILE, __LINE__, "Assertion 'count <= CACHE_SIZE'", "");
        if (count == 0)
            return;
        const std::uint64_t mask = (std::uint64_t(1) << count) - 1;
        m_cache = (m_cache << count) | (value & mask);
        m_count += static_cast<unsigned>(count);
        if (m_count >= 32) {
            m_count -= 32;
            put_word(static_cast<std::uint32_t>(m_cache >> m_count));
        }
    }

    /// Appends `count` zero bits (any count).
    void put_zeros(std::uint64_t count)
    {
        for (; count >= 32; count -= 32)
            put_bits(0, 32);
        put_bits(0, static_cast<int>(count));
    }

    /// Writes the bits still held as one more word, its unused low bits zero. Nothing when no bit is held.
    void finish()
    {
        if (m_count > 0) {
            put_word(static_cast<std::uint32_t>(m_cache << (32 - m_count)));
            m_count = 0;
        }
    }

    /// Bits held and not yet written (0 .. 31).
    unsigned pending_bits() const { return m_count; }

private:
    void put_word(std::uint32_t w)
    {
        const char bytes[4] = { static_cast<char>(w >> 24), static_cast<char>(w >> 16), static_cast<char>(w >> 8),
            static_cast<char>(w) };
        m_out.append(bytes, 4);
    }

    std::string& m_out;
    std::uint64_t m_cache = 0; // the held bits are its m_count low bits
    unsigned m_count = 0;
};

} // namespace qel::iQoz
