#pragma once
// Scratch memory of the Qoz codec. The codec needs several blocks of hundreds of megabytes per image
// (quantised levels, pyramid levels, the LinLog copy of the brightness); fresh blocks of that size are
// mapped anew by the allocator and fault in page by page on first touch, which costs more than the
// arithmetic done on them. Blocks given back are kept here, up to a limit, and handed out again to the
// next level or the next image.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace qel::iQoz {

/// Keeps large blocks returned by the codec for reuse. All members may be called from any thread.
class _scratch_pool {
public:
    /// Blocks below this size go straight to the allocator and back.
    static constexpr std::size_t k_min_kept_block = std::size_t(1) << 20;
    /// The most bytes kept between uses; the oldest blocks are freed beyond it.
    static constexpr std::size_t k_kept_limit = std::size_t(1) << 30;

    /// The pool of the process.
    static _scratch_pool& instance();

    _scratch_pool() = default;
    ~_scratch_pool();
    _scratch_pool(const _scratch_pool&) = delete;
    _scratch_pool& operator=(const _scratch_pool&) = delete;

    /// A block of at least `bytes` bytes, contents undefined; `bytes` receives its actual size, to be
    /// passed back to give. Throws std::bad_alloc when no block can be had (more than INT_MAX bytes, or
    /// the allocator refuses).
    void* take(std::size_t& bytes);
    /// Returns a block from take with the size take reported.
    void give(void* block, std::size_t bytes) noexcept;
    /// Frees every kept block.
    void trim() noexcept;
    /// Bytes kept for reuse.
    std::size_t kept_bytes() const;

private:
    struct block {
        void* data;
        std::size_t bytes;
    };
    static void release(const block& b) noexcept;

    mutable std::mutex m_lock;
    std::vector<block> m_kept; // oldest first
    std::size_t m_kept_bytes = 0;
};

/// `count` uninitialised elements of T from the scratch pool. Move-only; an empty scratch (count 0) has
/// no block.
template <class T> class _scratch {
    static_assert(std::is_trivially_copyable_v<T>, "scratch holds plain values");

public:
    _scratch() = default;
    /// Throws std::bad_alloc when count × sizeof(T) bytes cannot be had or exceed INT_MAX.
    explicit _scratch(std::int64_t count)
    {
        if (count <= 0)
            return;
        if (static_cast<std::uint64_t>(count) > SIZE_MAX / sizeof(T))
            throw std::bad_alloc();
        std::size_t bytes = static_cast<std::size_t>(count) * sizeof(T);
        m_data = static_cast<T*>(_scratch_pool::instance().take(bytes));
        m_bytes = bytes;
        m_count = count;
    }
    ~_scratch() { clear(); }
    _scratch(_scratch&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr))
        , m_bytes(std::exchange(other.m_bytes, 0))
        , m_count(std::exchange(other.m_count, 0))
    {
    }
    _scratch& operator=(_scratch&& other) noexcept
    {
        if (this != &other) {
            clear();
            m_data = std::exchange(other.m_data, nullptr);
            m_bytes = std::exchange(other.m_bytes, 0);
            m_count = std::exchange(other.m_count, 0);
        }
        return *this;
    }
    _scratch(const _scratch&) = delete;
    _scratch& operator=(const _scratch&) = delete;

    std::int64_t count() const { return m_count; }
    T* data() { return m_data; }
    const T* data() const { return m_data; }

    /// Gives the block back; the scratch is then empty.
    void clear() noexcept
    {
        if (m_data)
            _scratch_pool::instance().give(m_data, m_bytes);
        m_data = nullptr;
        m_bytes = 0;
        m_count = 0;
    }

private:
    T* m_data = nullptr;
    std::size_t m_bytes = 0;
    std::int64_t m_count = 0;
};

/// Frees the blocks the codec keeps for reuse (for a caller that knows no image will follow soon).
void release_codec_scratch() noexcept;

} // namespace qel::iQoz
