#pragma once
// The peak of memory a piece of code holds, for tests that a hostile file costs little:
// the heap (under AddressSanitizer every malloc and new of the process, the libraries'
// included, through the sanitizer's allocation hooks) and the blocks of the core's
// pixel allocator that come straight from the system.

#include "runtime/allocator.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define NVT_TEST_HEAP_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NVT_TEST_HEAP_HOOKS 1
#endif
#endif

#ifdef NVT_TEST_HEAP_HOOKS
// The sanitizer runtime's allocator interface (GCC ships the library, not the header).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, std::size_t), void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace io_test {

namespace memory_budget_detail {

struct _counters {
    std::atomic<bool> counting { false };
    std::atomic<std::int64_t> current { 0 };
    std::atomic<std::int64_t> peak { 0 };

    void add(std::int64_t bytes)
    {
        const std::int64_t now = current.fetch_add(bytes) + bytes;
        std::int64_t seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) { }
    }
};

inline _counters& counters()
{
    static _counters c;
    return c;
}

#ifdef NVT_TEST_HEAP_HOOKS
inline void on_malloc(const volatile void*, std::size_t size)
{
    if (counters().counting.load(std::memory_order_relaxed))
        counters().add(static_cast<std::int64_t>(size));
}

inline void on_free(const volatile void* block)
{
    if (block && counters().counting.load(std::memory_order_relaxed))
        counters().add(-static_cast<std::int64_t>(__sanitizer_get_allocated_size(block)));
}

// Hooks cannot be taken out again: they are installed once and count only while a
// budget is open.
inline void install_heap_hooks()
{
    static std::once_flag once;
    std::call_once(once, [] { __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free); });
}
#else
inline void install_heap_hooks() { }
#endif

// The pixel allocator, counting the blocks it maps from the system (smaller ones come
// from the heap and are counted there).
class _counting_allocator final : public qel::utils::_allocator {
public:
    explicit _counting_allocator(qel::utils::_allocator* inner)
        : inner_(inner)
    {
    }
    void* alloc(int bytes) override
    {
        void* block = inner_->alloc(bytes);
        if (block && bytes >= qel::utils::k_virtual_memory_threshold)
            counters().add(bytes);
        return block;
    }
    void free(void* block, int bytes) override
    {
        if (block && bytes >= qel::utils::k_virtual_memory_threshold)
            counters().add(-static_cast<std::int64_t>(bytes));
        inner_->free(block, bytes);
    }

private:
    qel::utils::_allocator* inner_;
};

} // namespace memory_budget_detail

/// Counts, from construction to destruction, the memory the process holds above what it
/// held at the start; peak() is the most it held at once. One at a time per process.
class memory_budget {
public:
    memory_budget()
        : allocator_(qel::utils::get_allocator())
    {
        memory_budget_detail::install_heap_hooks();
        auto& c = memory_budget_detail::counters();
        c.current = 0;
        c.peak = 0;
        previous_ = qel::utils::exchange_allocator_for_testing(&allocator_);
        c.counting = true;
    }
    ~memory_budget()
    {
        memory_budget_detail::counters().counting = false;
        qel::utils::exchange_allocator_for_testing(previous_);
    }
    memory_budget(const memory_budget&) = delete;
    memory_budget& operator=(const memory_budget&) = delete;

    /// The most bytes held at once since construction.
    std::int64_t peak() const { return memory_budget_detail::counters().peak.load(); }

private:
    memory_budget_detail::_counting_allocator allocator_;
    qel::utils::_allocator* previous_ = nullptr;
};

} // namespace io_test
