#include "runtime/channel.h"

#include "runtime/threads.h"

#include "platform/virtual_memory.h"

#include <algorithm>
#include <cstring>

namespace qel::internal {

namespace {
// Below this size one memset is cheaper than handing out work.
constexpr std::size_t k_parallel_fill_bytes = std::size_t { 8 } << 20;
constexpr std::size_t k_fill_chunk_bytes = std::size_t { 1 } << 20;
// One write a page of the smallest size the system has.
constexpr std::size_t k_touch_step = 4096;
} // namespace

void zero_fill(void* block, std::size_t bytes, bool known_zero)
{
    if (bytes < k_parallel_fill_bytes) {
        if (!known_zero)
            std::memset(block, 0, bytes);
        return;
    }
    auto* first = static_cast<unsigned char*>(block);
    const auto chunks = static_cast<int>((bytes + k_fill_chunk_bytes - 1) / k_fill_chunk_bytes);
    threads::parallel_for(0, chunks, [first, bytes, known_zero](int from, int to) {
        const std::size_t begin = static_cast<std::size_t>(from) * k_fill_chunk_bytes;
        const std::size_t end = std::min(bytes, static_cast<std::size_t>(to) * k_fill_chunk_bytes);
        if (!known_zero) {
            std::memset(first + begin, 0, end - begin);
            return;
        }
        // The system backs the pages without a fault each where it can; else one write a page,
        // volatile, so that the compiler keeps the touch of a page it knows nothing of.
        if (nvt::platform::populate_pages(first + begin, end - begin))
            return;
        for (std::size_t at = begin; at < end; at += k_touch_step)
            *static_cast<volatile unsigned char*>(first + at) = 0;
    });
}

void copy_block(void* to, const void* from, std::size_t bytes)
{
    if (bytes < k_parallel_fill_bytes) {
        if (bytes > 0)
            std::memcpy(to, from, bytes);
        return;
    }
    auto* target = static_cast<unsigned char*>(to);
    const auto* source = static_cast<const unsigned char*>(from);
    const auto chunks = static_cast<int>((bytes + k_fill_chunk_bytes - 1) / k_fill_chunk_bytes);
    threads::parallel_for(0, chunks, [target, source, bytes](int first, int last) {
        const std::size_t begin = static_cast<std::size_t>(first) * k_fill_chunk_bytes;
        const std::size_t end = std::min(bytes, static_cast<std::size_t>(last) * k_fill_chunk_bytes);
        std::memcpy(target + begin, source + begin, end - begin);
    });
}

} // namespace qel::internal
