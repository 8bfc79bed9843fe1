#include "platform/virtual_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>

namespace nvt::platform {

namespace {

// Which blocks were mapped, and how large. munmap would happily unmap the pages
// under a heap block that happens to be page-aligned, so only recorded blocks
// are ever given back this way.
struct block_record {
    std::mutex lock;
    std::unordered_map<const void*, std::size_t> sizes;
};

block_record& record()
{
    // Never destroyed: blocks may still be freed by static destructors at exit.
    static block_record* r = new block_record;
    return *r;
}

std::atomic<int> failures_to_inject { 0 };

bool take_injected_failure()
{
    int n = failures_to_inject.load();
    while (n > 0) {
        if (failures_to_inject.compare_exchange_weak(n, n - 1))
            return true;
    }
    return false;
}

// Blocks from this size on are offered huge pages.
constexpr std::size_t k_huge_page_hint_bytes = std::size_t { 2 } << 20;

} // namespace

std::size_t page_size()
{
    static const std::size_t size = [] {
        long n = sysconf(_SC_PAGESIZE);
        return n > 0 ? static_cast<std::size_t>(n) : std::size_t { 4096 };
    }();
    return size;
}

void* map_block(std::size_t bytes) noexcept
{
    if (bytes == 0 || take_injected_failure())
        return nullptr;
    const std::size_t page = page_size();
    if (bytes > SIZE_MAX - (page - 1))
        return nullptr;
    const std::size_t rounded = (bytes + page - 1) / page * page;
    void* p = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
#ifdef MADV_HUGEPAGE
    // Image planes are hundreds of megabytes, touched once from end to end: in huge pages
    // the first touch costs one fault per 2 MiB instead of one per page. Only a hint; where
    // the system keeps huge pages off, the block works the same in small pages.
    if (rounded >= k_huge_page_hint_bytes)
        madvise(p, rounded, MADV_HUGEPAGE);
#endif
    try {
        block_record& r = record();
        std::lock_guard<std::mutex> guard(r.lock);
        r.sizes.emplace(p, rounded);
    } catch (...) {
        // Without its record entry the block could never be released: give it back now.
        munmap(p, rounded);
        return nullptr;
    }
    return p;
}

bool unmap_block(void* block) noexcept
{
    if (!block)
        return false;
    std::size_t size = 0;
    {
        block_record& r = record();
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.sizes.find(block);
        if (it == r.sizes.end())
            return false;
        size = it->second;
        r.sizes.erase(it);
    }
    munmap(block, size);
    return true;
}

bool populate_pages(void* start, std::size_t bytes) noexcept
{
#ifdef MADV_POPULATE_WRITE
    if (!start || bytes == 0)
        return false;
    // Only the whole pages inside the range: the pages it shares at either end may belong to
    // memory of another kind (a heap's guard pages) and come in on first touch.
    const std::size_t page = page_size();
    const auto begin = reinterpret_cast<std::uintptr_t>(start);
    if (bytes > UINTPTR_MAX - begin - page)
        return false;
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t last = (begin + bytes) / page * page;
    if (last <= first)
        return true; // no whole page inside: nothing to bring in
    return madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE) == 0;
#else
    (void)start;
    (void)bytes;
    return false;
#endif
}

std::size_t mapped_block_size(const void* block) noexcept
{
    if (!block)
        return 0;
    block_record& r = record();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.sizes.find(block);
    return it == r.sizes.end() ? 0 : it->second;
}

void inject_map_failures(int count) noexcept
{
    failures_to_inject.store(count > 0 ? count : 0);
}

} // namespace nvt::platform
