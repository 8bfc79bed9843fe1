#include "runtime/allocator.h"

#include "runtime/intl.h"
#include "runtime/nvterror.h"
#include "runtime/threads.h"

#include "platform/temp_file.h"
#include "platform/virtual_memory.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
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

// Blocks of this size and more are parked in several files at once, one writer each: a file
// takes one writer at a time, and copying a frame of a few hundred megabytes into the system's
// file cache on one core is what made parking slow. Pieces are whole huge pages.
constexpr std::size_t k_split_swap_bytes = std::size_t { 128 } << 20;
constexpr int k_max_swap_pieces = 4;
constexpr std::size_t k_swap_piece_alignment = std::size_t { 2 } << 20;

// One file of a parked block: bytes [offset, offset + bytes) of the block.
struct _swap_piece {
    nvt::platform::temp_file file;
    std::size_t offset = 0;
    std::size_t bytes = 0;
};

// How many files a block of `bytes` bytes is parked in.
int swap_piece_count(std::size_t bytes)
{
    if (bytes < k_split_swap_bytes)
        return 1;
    return std::clamp(threads::get_thread_count(), 1, k_max_swap_pieces);
}

// Runs job(i) for the pieces 0 to count - 1, side by side when there are several; true when
// every job answered true. Jobs do not throw.
template <class Job> bool for_each_piece(int count, const Job& job)
{
    if (count == 1)
        return job(0);
    std::vector<char> ok(static_cast<std::size_t>(count), 0);
    threads::parallel_for(0, count, [&ok, &job](int from, int to) {
        for (int i = from; i < to; ++i)
            ok[static_cast<std::size_t>(i)] = job(i) ? 1 : 0;
    });
    return std::all_of(ok.begin(), ok.end(), [](char piece_ok) { return piece_ok != 0; });
}

class _swap_impl final : public _swap {
public:
    explicit _swap_impl(std::vector<_swap_piece> pieces)
        : pieces_(std::move(pieces))
    {
    }

    void read_back(void* dest, int bytes) override
    {
        if (bytes < 0 || (bytes > 0 && !dest))
            QEL_THROW_RUNTIME("Can't read from temporary file");
        const auto wanted = static_cast<std::size_t>(bytes);
        auto* to = static_cast<unsigned char*>(dest);
        // More than was stored runs into the end of the last file there, as with a single file.
        const bool ok = for_each_piece(static_cast<int>(pieces_.size()), [this, wanted, to](int i) {
            const _swap_piece& piece = pieces_[static_cast<std::size_t>(i)];
            if (piece.offset >= wanted)
                return true;
            const bool last = static_cast<std::size_t>(i) + 1 == pieces_.size();
            const std::size_t count = last ? wanted - piece.offset : std::min(piece.bytes, wanted - piece.offset);
            std::error_code ec;
            return piece.file.read_all(to + piece.offset, count, 0, ec);
        });
        if (!ok)
            QEL_THROW_RUNTIME("Can't read from temporary file");
    }

private:
    std::vector<_swap_piece> pieces_; // the files are deleted with the object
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

    const int count = swap_piece_count(bytes);
    // Each piece but the last covers the same whole number of huge pages.
    const std::size_t share = (bytes + static_cast<std::size_t>(count) - 1) / static_cast<std::size_t>(count);
    const std::size_t step = (share + k_swap_piece_alignment - 1) / k_swap_piece_alignment * k_swap_piece_alignment;
    std::vector<_swap_piece> pieces(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        pieces[i].offset = std::min(bytes, i * step);
        pieces[i].bytes = i + 1 == pieces.size() ? bytes - pieces[i].offset : std::min(step, bytes - pieces[i].offset);
        std::error_code ec;
        if (!pieces[i].file.create(folder, k_swap_file_prefix, ec)) // the pieces made so far go with the vector
            QEL_THROW_RUNTIME("Can't create a temporary file in " + folder.string() + ": " + ec.message());
    }
    const auto* from = static_cast<const unsigned char*>(data);
    std::vector<std::error_code> failures(pieces.size());
    const bool written = for_each_piece(count, [&pieces, &failures, from](int i) {
        _swap_piece& piece = pieces[static_cast<std::size_t>(i)];
        return piece.file.write_all(from + piece.offset, piece.bytes, failures[static_cast<std::size_t>(i)]);
    });
    if (!written) {
        // The first piece that failed names the file and the system's reason ("File too large" at
        // the file-size limit, "No space left on device" on a full disk).
        std::string message = "Can't write to temporary file";
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (failures[i]) {
                message
                    = "Can't write to temporary file " + pieces[i].file.path().string() + ": " + failures[i].message();
                break;
            }
        }
        for (_swap_piece& piece : pieces)
            piece.file.remove();
        QEL_THROW_RUNTIME(message);
    }
    return new _swap_impl(std::move(pieces));
}

} // namespace qel::utils
