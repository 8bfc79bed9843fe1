/*
 * Recycles large memory blocks through a list guarded by a mutex. A block leaves through take,
 * which writes its real size back into the argument, and returns through give with that same size.
 * The running byte total changes under the same lock as the list, so the limit test in give sees
 * both in step.
 */
#include "qoz/llq/scratch.h"

#include "runtime/allocator.h"

#include <climits>
#include <new>

namespace qel::iQoz {

_scratch_pool& _scratch_pool::instance()
{
    // Never destroyed: blocks may be given back by objects that outlive static destruction order.
    static _scratch_pool* pool = new _scratch_pool;
    return *pool;
}

_scratch_pool::~_scratch_pool()
{
    trim();
}

void* _scratch_pool::take(std::size_t& bytes)
{
    // The allocator receives its size as an int, so a larger request would not survive the cast
    // below.
    if (bytes > static_cast<std::size_t>(INT_MAX))
        throw std::bad_alloc();
    if (bytes >= k_min_kept_block) {
        // The smallest kept block that fits and wastes at most a quarter of itself.
        std::lock_guard<std::mutex> hold(m_lock);
        std::size_t best = m_kept.size();
        for (std::size_t i = 0; i < m_kept.size(); ++i) {
            const std::size_t b = m_kept[i].bytes;
            // For a 3 MiB request a kept 4 MiB block wastes 1 MiB, exactly a quarter, and
            // qualifies; a 5 MiB block wastes 2 MiB, over its 1.25 MiB allowance, and is passed
            // over.
            if (b >= bytes && b - bytes <= b / 4 && (best == m_kept.size() || b < m_kept[best].bytes))
                best = i;
        }
        if (best != m_kept.size()) {
            const block found = m_kept[best];
            // Erasing keeps the remaining blocks in age order, which give relies on when it drops
            // from the front.
            m_kept.erase(m_kept.begin() + static_cast<std::ptrdiff_t>(best));
            m_kept_bytes -= found.bytes;
            bytes = found.bytes;
            return found.data;
        }
    }
    void* p = utils::get_allocator()->alloc(static_cast<int>(bytes));
    if (!p)
        throw std::bad_alloc();
    return p;
}

void _scratch_pool::give(void* data, std::size_t bytes) noexcept
{
    if (!data)
        return;
    // A block above the limit would push out every kept block and then itself, so it is freed at
    // once.
    if (bytes < k_min_kept_block || bytes > k_kept_limit) {
        release({ data, bytes });
        return;
    }
    std::vector<block> freed;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        try {
            m_kept.push_back({ data, bytes });
        } catch (...) {
            freed.push_back({ data, bytes });
            bytes = 0;
        }
        m_kept_bytes += bytes;
        std::size_t drop = 0;
        // With 600 and 300 MiB kept, adding 200 makes 1100 MiB, over the 1024 allowed; dropping
        // the 600 leaves 500 and ends the loop.
        while (m_kept_bytes > k_kept_limit && drop < m_kept.size()) {
            m_kept_bytes -= m_kept[drop].bytes;
            ++drop;
        }
        if (drop > 0) {
            try {
                freed.assign(m_kept.begin(), m_kept.begin() + static_cast<std::ptrdiff_t>(drop));
            } catch (...) {
                for (std::size_t i = 0; i < drop; ++i)
                    release(m_kept[i]);
            }
            m_kept.erase(m_kept.begin(), m_kept.begin() + static_cast<std::ptrdiff_t>(drop));
        }
    }
    // Unmapping happens outside the lock.
    for (const block& b : freed)
        release(b);
}

void _scratch_pool::trim() noexcept
{
    std::vector<block> freed;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Swapping empties the list at once, so other threads need not wait for the frees.
        freed.swap(m_kept);
        m_kept_bytes = 0;
    }
    for (const block& b : freed)
        release(b);
}

std::size_t _scratch_pool::kept_bytes() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_kept_bytes;
}

void _scratch_pool::release(const block& b) noexcept
{
    utils::get_allocator()->free(b.data, static_cast<int>(b.bytes));
}

void release_codec_scratch() noexcept
{
    _scratch_pool::instance().trim();
}

} // namespace qel::iQoz
