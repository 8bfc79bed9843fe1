#pragma once
// A flat buffer of fixed-size elements over the process-wide allocator, which can
// park its contents in a swap file and take them back.

#include "runtime/allocator.h"
#include "runtime/nvterror.h"

#include <climits>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace qel {

/// `count` elements of T from the process-wide allocator, returned to it with the same
/// byte count. Resident (data set, no swap copy) or swapped out (data null, swap copy
/// set). Not copyable; moving leaves the source empty. No lock: one writer per element.
template <class T> class _buffer {
    static_assert(std::is_trivially_copyable_v<T>, "buffer elements are copied as bytes");

public:
    /// Allocates `count` uninitialised elements. Throws std::bad_alloc when the allocator
    /// has no block, or when count is negative or count × sizeof(T) does not fit in a
    /// signed 32-bit byte count.
    explicit _buffer(int count)
        : count_(count)
        , data_(allocate(count))
    {
    }

    /// Frees the block and deletes a pending swap copy (and with it its file).
    ~_buffer() { clear(); }

    _buffer(const _buffer&) = delete;
    _buffer& operator=(const _buffer&) = delete;

    /// Takes over the block and the swap copy of `other`, which is left empty (count 0).
    _buffer(_buffer&& other) noexcept
        : count_(std::exchange(other.count_, 0))
        , data_(std::exchange(other.data_, nullptr))
        , swap_(std::exchange(other.swap_, nullptr))
    {
    }

    /// Releases this buffer's block and swap copy, then takes over those of `other`.
    _buffer& operator=(_buffer&& other) noexcept
    {
        if (this != &other) {
            clear();
            count_ = std::exchange(other.count_, 0);
            data_ = std::exchange(other.data_, nullptr);
            swap_ = std::exchange(other.swap_, nullptr);
        }
        return *this;
    }

    /// Number of elements.
    int count() const { return count_; }
    /// Size of the block in bytes, as handed to the allocator.
    int byte_count() const { return static_cast<int>(static_cast<std::int64_t>(count_) * sizeof(T)); }
    /// The elements; null while swapped out.
    T* data() { return data_; }
    const T* data() const { return data_; }
    /// Whether the contents live in a swap file instead of memory.
    bool is_swapped_out() const { return swap_ != nullptr; }

    /// Writes the contents to a swap file and frees the block. Does nothing when already
    /// swapped out. On failure (_nvterror_runtime of the swap) the buffer stays resident.
    void swap_out()
    {
        if (swap_)
            return;
        swap_ = utils::swap_out_buffer(data_, static_cast<std::size_t>(byte_count()));
        utils::get_allocator()->free(data_, byte_count());
        data_ = nullptr;
    }

    /// Allocates a new block, reads the swap copy into it and deletes the copy. Does
    /// nothing when resident. On failure (std::bad_alloc, or _nvterror_runtime of the
    /// read) the buffer stays swapped out and its swap copy is kept.
    void swap_in()
    {
        if (!swap_)
            return;
        T* block = allocate(count_);
        try {
            swap_->read_back(block, byte_count());
        } catch (...) {
            utils::get_allocator()->free(block, byte_count());
            throw;
        }
        delete std::exchange(swap_, nullptr);
        data_ = block;
    }

private:
    static T* allocate(int count)
    {
        const std::int64_t bytes = static_cast<std::int64_t>(count) * static_cast<std::int64_t>(sizeof(T));
        if (count < 0 || bytes > INT_MAX)
            throw std::bad_alloc();
        void* p = utils::get_allocator()->alloc(static_cast<int>(bytes));
        if (!p)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }

    void clear() noexcept
    {
        utils::get_allocator()->free(data_, byte_count());
        data_ = nullptr;
        count_ = 0;
        delete std::exchange(swap_, nullptr);
    }

    int count_;
    T* data_;
    utils::_swap* swap_ = nullptr;
};

} // namespace qel
