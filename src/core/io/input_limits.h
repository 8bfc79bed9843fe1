#pragma once
// The one check every reader makes before it allocates for the pixels a header
// announces: the size must be positive, within the pixel limit, and small enough
// for the bytes that remain in the stream to hold, at the densest coding the format
// allows.

#include <cstdint>
#include <istream>
#include <string>

namespace qel::io {

/// Pixels a picture may have: 2^28, a square of 16384 × 16384. The working image of
/// such a picture takes 3 GiB.
inline constexpr std::int64_t k_max_pixels = std::int64_t { 1 } << 28;

/// The densest coding of a format: at most `pixels_per_byte` pixels from one byte of
/// data, after a fixed `overhead` of bytes (headers, tables) that hold no pixels.
/// A format whose data can expand without bound (pixels_per_byte 0) is bounded by the
/// pixel limit alone.
struct _densest_coding {
    std::int64_t pixels_per_byte = 0;
    std::int64_t overhead = 0;
};

/// Throws _nvterror_runtime "<what>: image size W x H is not supported" for a size that
/// is not positive or exceeds k_max_pixels, and "<what>: the file is too short for an
/// image of W x H" when `available` bytes (negative: unknown) cannot hold W × H pixels
/// coded as densely as `coding` allows. Products are formed in 64 bits.
void check_declared_size(
    const std::string& what, std::int64_t width, std::int64_t height, std::int64_t available, _densest_coding coding);

/// Bytes from the stream's read position to its end, or -1 when the stream cannot
/// tell (it cannot seek). The position and the state flags are left as they were.
std::int64_t stream_bytes_left(std::istream& in);

} // namespace qel::io
