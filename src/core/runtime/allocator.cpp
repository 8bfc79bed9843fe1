#include "runtime/allocator.h"

#include "runtime/intl.h"
#include "runtime/nvterror.h"

#include "platform/temp_file.h"
#include "platform/virtual_memory.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

namespace qel::utils {

namespace {

// Stands for every block of 0 bytes: a valid, unique-enough address that no one
// dereferences and that need not be released (free ignores counts of 0).
alignas(std::max_align_t) char zero_size_block[1];

// Mapped blocks kept for reuse while a _block_reuse_scope lives, and the blocks handed out
// again, whose pages hold what their last user left.
class _reuse_pool {
public:
    static constexpr std::size_t k_max_blocks = 4;
    static constexpr std::size_t k_max_bytes = std::size_t { 1 } << 30;

    void enter()
    {
        const std::lock_guard<std::mutex> guard(lock_);
        ++scopes_;
    }
    void leave()
    {
        std::vector<void*> drop;
        {
            const std::lock_guard<std::mutex> guard(lock_);
            if (--scopes_ == 0) {
                drop.swap(kept_);
                kept_bytes_ = 0;
            }
        }
        for (void* block : drop)
            nvt::platform::unmap_block(block);
    }

    // A kept block of `pages` bytes (whole pages), or null.
    void* take(std::size_t pages)
    {
        const std::lock_guard<std::mutex> guard(lock_);
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (nvt::platform::mapped_block_size(*it) == pages) {
                try {
                    used_.push_back(*it);
                } catch (...) {
                    return nullptr; // without its mark it could pass for fresh pages
                }
                void* block = *it;
                kept_.erase(it);
                kept_bytes_ -= pages;
                return block;
            }
        return nullptr;
    }
    // Keeps a mapped block of `pages` bytes when a scope lives and there is room.
    bool keep(void* block, std::size_t pages)
    {
        const std::lock_guard<std::mutex> guard(lock_);
        forget_used(block);
        if (scopes_ == 0 || kept_.size() >= k_max_blocks || kept_bytes_ + pages > k_max_bytes)
            return false;
        try {
            kept_.push_back(block);
        } catch (...) {
            return false;
        }
        kept_bytes_ += pages;
        return true;
    }
    // Gives every kept block back to the system; true when there was one.
    bool release_kept()
    {
        std::vector<void*> drop;
        {
            const std::lock_guard<std::mutex> guard(lock_);
            drop.swap(kept_);
            kept_bytes_ = 0;
        }
        for (void* block : drop)
            nvt::platform::unmap_block(block);
        return !drop.empty();
    }
    bool was_used(const void* block) const
    {
        const std::lock_guard<std::mutex> guard(lock_);
        for (const void* used : used_)
            if (used == block)
                return true;
        return false;
    }

private:
    void forget_used(const void* block)
    {
        for (auto it = used_.begin(); it != used_.end(); ++it)
            if (*it == block) {
                used_.erase(it);
                return;
            }
    }

    mutable std::mutex lock_;
    int scopes_ = 0;
    std::vector<void*> kept_;
    std::size_t kept_bytes_ = 0;
    std::vector<void*> used_;
};

_reuse_pool& reuse_pool()
{
    // Never destroyed: blocks may still be freed by static destructors at exit.
    static _reuse_pool* pool = new _reuse_pool;
    return *pool;
}

std::size_t whole_pages(int bytes)
{
    const std::size_t page = nvt::platform::page_size();
    return (static_cast<std::size_t>(bytes) + page - 1) / page * page;
}

class _default_allocator final : public _allocator {
public:
    void* alloc(int bytes) override
    {
        if (bytes < 0)
            return nullptr;
        if (bytes == 0)
            return zero_size_block;
        if (bytes >= k_virtual_memory_threshold) {
            if (void* p = reuse_pool().take(whole_pages(bytes)))
                return p;
            if (void* p = nvt::platform::map_block(static_cast<std::size_t>(bytes)))
                return p;
            // The system refused the pages: the kept blocks go back first, then the heap
            // may still have room.
            if (reuse_pool().release_kept())
                if (void* p = nvt::platform::map_block(static_cast<std::size_t>(bytes)))
                    return p;
        }
        return ::operator new(static_cast<std::size_t>(bytes), std::nothrow);
    }

    void free(void* block, int bytes) override
    {
        if (!block || bytes <= 0)
            return;
        // A large block comes from the heap when mapping it failed; only the record of
        // mapped blocks can tell, so ask it rather than trying to unmap.
        if (bytes >= k_virtual_memory_threshold) {
            const std::size_t pages = nvt::platform::mapped_block_size(block);
            if (pages != 0 && (reuse_pool().keep(block, pages) || nvt::platform::unmap_block(block)))
                return;
        }
        ::operator delete(block);
    }

    // A block mapped anew holds fresh pages, which the system hands out zeroed.
    bool is_zeroed(const void* block, int bytes) const override
    {
        return bytes >= k_virtual_memory_threshold && nvt::platform::mapped_block_size(block) != 0
            && !reuse_pool().was_used(block);
    }
};

std::atomic<_allocator*> allocator_slot { nullptr };

class _swap_impl final : public _swap {
public:
    explicit _swap_impl(nvt::platform::temp_file file)
        : file_(std::move(file))
    {
    }

    void read_back(void* dest, int bytes) override
    {
        std::error_code ec;
        if (bytes < 0 || (bytes > 0 && !dest) || !file_.read_all(dest, static_cast<std::size_t>(bytes), 0, ec))
            QEL_THROW_RUNTIME("Can't read from temporary file");
    }

private:
    nvt::platform::temp_file file_; // deleted with the object
};

} // namespace

_allocator::~_allocator() = default;

bool _allocator::is_zeroed(const void*, int) const
{
    return false;
}

_allocator* get_allocator()
{
    _allocator* current = allocator_slot.load(std::memory_order_acquire);
    if (current)
        return current;
    // Two threads may get here at once before start-up; only one allocator is kept.
    auto fresh = std::make_unique<_default_allocator>();
    if (allocator_slot.compare_exchange_strong(current, fresh.get(), std::memory_order_acq_rel))
        return fresh.release();
    return current;
}

void init_allocator()
{
    get_allocator();
}

void free_allocator()
{
    delete allocator_slot.exchange(nullptr, std::memory_order_acq_rel);
}

_allocator* exchange_allocator_for_testing(_allocator* replacement)
{
    return allocator_slot.exchange(replacement, std::memory_order_acq_rel);
}

_block_reuse_scope::_block_reuse_scope()
{
    reuse_pool().enter();
}

_block_reuse_scope::~_block_reuse_scope()
{
    reuse_pool().leave();
}

_swap::~_swap() = default;

_swap* swap_out_buffer(const void* data, std::size_t bytes)
{
    QEL_ASSERT((bytes == 0) || (data != nullptr));
    const auto folder = nvt::platform::private_temp_folder();
    if (folder.empty())
        throw _nvterror_runtime(intl::gettext(intl::k_domain_core, "Can't get temporary folder location"),
            intl::gettext(intl::k_domain_core, "Contact system administrator"), QEL_FILE, __LINE__);

    nvt::platform::temp_file file;
    std::error_code ec;
    if (!file.create(folder, k_swap_file_prefix, ec))
        QEL_THROW_RUNTIME("Can't create temporary file");
    if (!file.write_all(data, bytes, ec)) {
        file.remove();
        QEL_THROW_RUNTIME("Can't write to temporary fileThe possible reason is insufficient hard disk space");
    }
    return new _swap_impl(std::move(file));
}

} // namespace qel::utils
