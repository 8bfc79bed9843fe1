#include "runtime/allocator.h"

#include "runtime/intl.h"
#include "runtime/nvterror.h"

#include "platform/temp_file.h"
#include "platform/virtual_memory.h"

#include <atomic>
#include <memory>
#include <new>
#include <system_error>

namespace qel::utils {

namespace {

// Stands for every block of 0 bytes: a valid, unique-enough address that no one
// dereferences and that need not be released (free ignores counts of 0).
alignas(std::max_align_t) char zero_size_block[1];

class _default_allocator final : public _allocator {
public:
    void* alloc(int bytes) override
    {
        if (bytes < 0)
            return nullptr;
        if (bytes == 0)
            return zero_size_block;
        if (bytes >= k_virtual_memory_threshold) {
            if (void* p = nvt::platform::map_block(static_cast<std::size_t>(bytes)))
                return p;
            // The system refused the pages; the heap may still have room.
        }
        return ::operator new(static_cast<std::size_t>(bytes), std::nothrow);
    }

    void free(void* block, int bytes) override
    {
        if (!block || bytes <= 0)
            return;
        // A large block comes from the heap when mapping it failed; only the record of
        // mapped blocks can tell, so ask it rather than trying to unmap.
        if (bytes >= k_virtual_memory_threshold && nvt::platform::unmap_block(block))
            return;
        ::operator delete(block);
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
