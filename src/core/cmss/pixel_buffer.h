#pragma once
// The work buffer a colour transformation is applied to: a row of pixels, each
// in a 64-byte slot of 16 floats. Colour values sit in the first floats of a
// slot (three for XYZ, Lab, DEF, Qoz and qoz values, n for device values of n
// channels); the rest of a slot is scratch that operations may overwrite and
// that never influences the colour values.

#include <cstdint>

namespace qel::cmss {

/// Floats in one pixel slot of a pixel buffer.
inline constexpr int k_pixel_floats = 16;
/// Bytes from one pixel slot to the next.
inline constexpr int k_pixel_stride_bytes = 64;
/// The most channels a colour value in a pixel slot may have.
inline constexpr int k_max_pixel_channels = 16;

/// A buffer of `count` pixel slots, zero-filled when made, its data aligned to 16 bytes so that
/// four floats of a slot load and store at once. Owned by one worker; reused row after row, so the
/// scratch floats keep what the previous row left there. Movable, not copyable.
struct _pixel_buffer {
    /// Allocates count × 64 + 15 zero bytes. Throws std::bad_alloc when they cannot be had.
    explicit _pixel_buffer(std::uint64_t count);
    /// Frees the block.
    ~_pixel_buffer();
    _pixel_buffer(const _pixel_buffer&) = delete;
    _pixel_buffer& operator=(const _pixel_buffer&) = delete;
    /// Takes over the other buffer's block; the other buffer is left with no pixels and no block.
    _pixel_buffer(_pixel_buffer&& other) noexcept;

    /// The 16 floats of pixel i (i below count; not checked).
    float* pixel(std::uint64_t i) noexcept { return data + i * k_pixel_floats; }
    const float* pixel(std::uint64_t i) const noexcept { return data + i * k_pixel_floats; }

    std::uint64_t count; ///< number of pixels
    void* block; ///< the raw allocation
    float* data; ///< the first 16-byte-aligned address inside block: pixel i at data + 16 i
};

} // namespace qel::cmss
