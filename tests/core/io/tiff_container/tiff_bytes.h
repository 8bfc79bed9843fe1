#pragma once
// Builds TIFF bytes by hand in either byte order, for tests that need structures no
// tool writes (every field type, hostile offsets, sub-IFDs).

#include <cstdint>
#include <initializer_list>
#include <string>

namespace tiff_test {

class tiff_bytes {
public:
    explicit tiff_bytes(bool big_endian)
        : big_(big_endian)
    {
    }

    std::size_t size() const { return data_.size(); }
    const std::string& str() const { return data_; }

    tiff_bytes& u8(std::uint32_t v)
    {
        data_.push_back(static_cast<char>(v & 0xFF));
        return *this;
    }
    tiff_bytes& u16(std::uint32_t v) { return big_ ? u8(v >> 8).u8(v) : u8(v).u8(v >> 8); }
    tiff_bytes& u32(std::uint32_t v) { return big_ ? u16(v >> 16).u16(v) : u16(v).u16(v >> 16); }
    tiff_bytes& u64(std::uint64_t v)
    {
        return big_ ? u32(std::uint32_t(v >> 32)).u32(std::uint32_t(v))
                    : u32(std::uint32_t(v)).u32(std::uint32_t(v >> 32));
    }
    tiff_bytes& raw(const std::string& s)
    {
        data_ += s;
        return *this;
    }
    /// "II"/"MM", 42, first IFD offset.
    tiff_bytes& header(std::uint32_t first_ifd)
    {
        raw(big_ ? "MM" : "II");
        return u16(42).u32(first_ifd);
    }
    /// One entry whose value field holds `field` (an offset or inline bytes as a number
    /// laid out by the caller through inline_*).
    tiff_bytes& entry(std::uint32_t id, std::uint32_t type, std::uint32_t count, std::uint32_t offset)
    {
        return u16(id).u16(type).u32(count).u32(offset);
    }
    /// An entry with the value field given as raw bytes (padded to 4).
    tiff_bytes& entry_inline(std::uint32_t id, std::uint32_t type, std::uint32_t count, const std::string& field)
    {
        u16(id).u16(type).u32(count);
        std::string f = field;
        f.resize(4, '\0');
        return raw(f);
    }
    /// Overwrites 4 bytes at pos with v in this byte order.
    void patch_u32(std::size_t pos, std::uint32_t v)
    {
        tiff_bytes b(big_);
        b.u32(v);
        data_.replace(pos, 4, b.str());
    }
    void pad_to(std::size_t n)
    {
        if (data_.size() < n)
            data_.resize(n, '\0');
    }

private:
    bool big_;
    std::string data_;
};

/// A value field of 16-bit numbers in the given byte order.
inline std::string shorts(bool big, std::initializer_list<std::uint32_t> values)
{
    tiff_bytes b(big);
    for (std::uint32_t v : values)
        b.u16(v);
    return b.str();
}

} // namespace tiff_test
