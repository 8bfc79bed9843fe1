/*
 * Backs the pixel slots with one zeroed calloc block, keeping the raw pointer for free beside the
 * rounded-up one used for access.
 */
#include "cmss/pixel_buffer.h"

#include <cstdlib>
#include <limits>
#include <new>

namespace qel::cmss {

_pixel_buffer::_pixel_buffer(std::uint64_t n)
    : count(n)
    , block(nullptr)
    , data(nullptr)
{
    constexpr std::uint64_t slack = 15;
    // Dividing the limit, rather than multiplying n, keeps the size computed below from wrapping.
    if (n > (std::numeric_limits<std::size_t>::max() - slack) / k_pixel_stride_bytes)
        throw std::bad_alloc();
    block = std::calloc(static_cast<std::size_t>(n * k_pixel_stride_bytes + slack), 1);
    if (!block)
        throw std::bad_alloc();
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    // Rounds up to a multiple of 16: an address ending in 8 gains 15, then drops to the next one
    // ending in 0.
    data = reinterpret_cast<float*>((address + slack) & ~static_cast<std::uintptr_t>(slack));
}

_pixel_buffer::_pixel_buffer(_pixel_buffer&& other) noexcept
    : count(other.count)
    , block(other.block)
    , data(other.data)
{
    other.count = 0;
    other.block = nullptr;
    other.data = nullptr;
}

_pixel_buffer::~_pixel_buffer()
{
    std::free(block);
}

} // namespace qel::cmss
