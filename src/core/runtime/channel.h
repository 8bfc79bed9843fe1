#pragma once
// One plane of width × height samples, rows one after another without gaps.

#include "runtime/buffer.h"
#include "runtime/nvterror.h"
#include "runtime/pointer_keys.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace qel {

namespace internal {
/// Sets `bytes` bytes from `block` to 0; large blocks are cleared by all threads, which
/// also spreads the first touch of freshly mapped pages over the cores. With `known_zero`
/// (fresh pages from the system) the pages are only brought in (by the system where it can,
/// else one write each), for the same spreading without a second pass over the memory.
void zero_fill(void* block, std::size_t bytes, bool known_zero = false);
/// memcpy of `bytes` from `from` to `to` (blocks that do not overlap), shared out among the
/// worker threads for large blocks: the first touch of fresh pages then runs in parallel too.
void copy_block(void* to, const void* from, std::size_t bytes);
} // namespace internal

/// Asks a new plane to leave fresh pages from the system as they are: for a plane whose samples
/// are all written next, in parallel, so that each page is first touched by the worker that
/// writes it rather than in a pass of its own. The plane reads as zero-filled either way.
struct _untouched_pages_t {
    explicit _untouched_pages_t() = default;
};
inline constexpr _untouched_pages_t untouched_pages {};

/// A plane of samples of type T (float planes of the working image and the compute
/// engines, byte masks, integer planes). Sample (x, y) is at index x + y × width.
/// Not copyable; moving leaves the source a 0 × 0 plane without a block.
template <class T> class _channel {
public:
    /// A strided view of one column: `step` samples from one row to the next, the first
    /// sample and the end (one step past the last row).
    template <class P> struct column_view {
        int step;
        P* first;
        P* end;
    };

    /// A zero-filled plane. Throws std::bad_alloc when the block cannot be had (also when
    /// width × height, or its byte count, is negative or does not fit in 32 bits), and
    /// _nvterror_logic when width or height is negative.
    _channel(int width, int height)
        : _channel(width, height, true)
    {
    }

    /// A zero-filled plane whose fresh pages are left untouched (see _untouched_pages_t); a
    /// block that may hold anything is cleared as above. Failures as above.
    _channel(int width, int height, _untouched_pages_t)
        : _channel(width, height, false)
    {
    }

    _channel(const _channel&) = delete;
    _channel& operator=(const _channel&) = delete;

    _channel(_channel&& other) noexcept
        : width_(std::exchange(other.width_, 0))
        , height_(std::exchange(other.height_, 0))
        , size_(std::exchange(other.size_, 0))
        , buffer_(std::move(other.buffer_))
    {
    }

    /// A plane handed out as a mask address forgets it: a text naming it reads as no pointer afterwards.
    ~_channel() { forget_pointer(this); }

    _channel& operator=(_channel&& other) noexcept
    {
        if (this != &other) {
            buffer_ = std::move(other.buffer_);
            width_ = std::exchange(other.width_, 0);
            height_ = std::exchange(other.height_, 0);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }

    int width() const { return width_; }
    int height() const { return height_; }
    /// width × height.
    int size() const { return size_; }
    /// The samples, row 0 first; null while the plane is swapped out.
    T* data() { return buffer_.data(); }
    const T* data() const { return buffer_.data(); }
    /// The buffer under the plane (swap-out and swap-in go through it).
    _buffer<T>& buffer() { return buffer_; }
    const _buffer<T>& buffer() const { return buffer_; }

    /// First sample of row `row`; throws _nvterror_logic unless 0 <= row < height().
    T* row(int row)
    {
        if (row < 0 || row >= height_)
            throw_assertion(QEL_FILE, __LINE__, "Assertion '( row >= 0 ) && ( row < height() )'", "");
        return data() + static_cast<std::ptrdiff_t>(row) * width_;
    }
    const T* row(int row) const
    {
        if (row < 0 || row >= height_)
            throw_assertion(QEL_FILE, __LINE__, "Assertion '( row >= 0 ) && ( row < height() )'", "");
        return data() + static_cast<std::ptrdiff_t>(row) * width_;
    }

    /// Column `col` as a strided view; throws _nvterror_logic unless 0 <= col < width().
    column_view<T> column(int col)
    {
        if (col < 0 || col >= width_)
            throw_assertion(QEL_FILE, __LINE__, "Assertion '( col >= 0 ) && ( col < width() )'", "");
        return { width_, data() + col, data() + col + size_ };
    }
    column_view<const T> column(int col) const
    {
        if (col < 0 || col >= width_)
            throw_assertion(QEL_FILE, __LINE__, "Assertion '( col >= 0 ) && ( col < width() )'", "");
        return { width_, data() + col, data() + col + size_ };
    }

    /// Gives the plane a new size with uninitialised samples. Throws _nvterror_logic when
    /// width or height is negative and std::bad_alloc when the new block cannot be had;
    /// on either failure the plane keeps its size and samples. The new block is taken
    /// before the old one is freed. A pending swap copy belongs to the old samples and
    /// is deleted with them.
    void resize(int width, int height)
    {
        if (width < 0 || height < 0)
            throw_assertion(QEL_FILE, __LINE__, "Assertion '( width >= 0 ) && ( height >= 0 )'", "");
        const int size = checked_size(width, height);
        _buffer<T> fresh(size);
        buffer_ = std::move(fresh);
        width_ = width;
        height_ = height;
        size_ = size;
    }

private:
    _channel(int width, int height, bool touch_fresh_pages)
        : width_(width)
        , height_(height)
        , size_(checked_size(width, height))
        , buffer_(size_)
    {
        if (width < 0 || height < 0)
            throw_assertion(QEL_FILE, __LINE__, "Assertion '( width >= 0 ) && ( height >= 0 )'", "");
        if (size_ == 0)
            return;
        const bool fresh = utils::get_allocator()->is_zeroed(buffer_.data(), buffer_.byte_count());
        if (!fresh || touch_fresh_pages)
            internal::zero_fill(
                static_cast<void*>(buffer_.data()), static_cast<std::size_t>(buffer_.byte_count()), fresh);
    }

    // width × height in 64 bits; a product that is negative or beyond 32 bits can never
    // be allocated, so it fails as out of memory instead of wrapping to a small block.
    static int checked_size(int width, int height)
    {
        const std::int64_t size = static_cast<std::int64_t>(width) * height;
        if (size < 0 || size > INT_MAX)
            throw std::bad_alloc();
        return static_cast<int>(size);
    }

    int width_;
    int height_;
    int size_;
    _buffer<T> buffer_;
};

} // namespace qel
