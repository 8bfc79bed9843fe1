#pragma once
// The core's small growable array: float vectors, matrix rows and short lists
// of colour-space descriptors. Storage comes from new[]; an array without
// storage holds a null pointer.

#include "runtime/nvterror.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace qel {

/// A growable array of T. Elements are value-initialised when storage is
/// allocated (floats start at 0). Not thread-safe.
template <class T> class _array {
public:
    /// An empty array: no storage, size 0, capacity 0.
    _array() = default;

    /// A copy with the other array's size and elements (storage of exactly that size).
    _array(const _array& other) { resize(other.size_, other.data_, 1); }

    /// Takes over the other array's storage; the other array is left empty.
    _array(_array&& other) noexcept { swap(other); }

    ~_array() { clear(); }

    /// When the sizes differ the storage is released and rebuilt from the source; when they are equal the
    /// elements are assigned in place. Throws std::bad_alloc (the target is then empty).
    _array& operator=(const _array& other)
    {
        if (this == &other)
            return *this;
        if (size_ != other.size_) {
            clear();
            resize(other.size_, other.data_, 1);
        } else {
            for (std::uint64_t i = 0; i < size_; ++i)
                data_[i] = other.data_[i];
        }
        return *this;
    }

    _array& operator=(_array&& other) noexcept
    {
        if (this != &other) {
            clear();
            swap(other);
        }
        return *this;
    }

    /// Changes the size to n.
    /// - n = 0 releases the storage.
    /// - n above the capacity allocates exactly n elements and keeps the first min(n, old size) elements.
    /// - otherwise the storage is kept and the elements below the old size are untouched.
    /// With a source, the elements from the old size up to n are copied from it, the source advancing by
    /// `step` elements each time (0 repeats one value, 1 copies a block); without one, newly allocated
    /// elements are value-initialised and elements reused from the storage keep what they held.
    /// When allocating or copying fails the array is emptied and the exception propagates.
    void resize(std::uint64_t n, const T* source = nullptr, std::uint64_t step = 1)
    {
        if (n == 0) {
            clear();
            return;
        }
        const std::uint64_t old_size = size_;
        try {
            if (n > capacity_) {
                std::unique_ptr<T[]> fresh(new T[n]());
                const std::uint64_t keep = old_size < n ? old_size : n;
                for (std::uint64_t i = 0; i < keep; ++i)
                    fresh[i] = std::move(data_[i]);
                delete[] data_;
                data_ = fresh.release();
                capacity_ = n;
            }
            if (source) {
                const T* s = source;
                for (std::uint64_t i = old_size; i < n; ++i, s += step)
                    data_[i] = *s;
            }
        } catch (...) {
            clear();
            throw;
        }
        size_ = n;
    }

    /// Releases the storage (every element is destroyed first); size and capacity become 0.
    void clear() noexcept
    {
        delete[] data_;
        data_ = nullptr;
        size_ = 0;
        capacity_ = 0;
    }

    void swap(_array& other) noexcept
    {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

    /// Number of elements in use.
    std::uint64_t size() const noexcept { return size_; }
    /// Number of elements allocated.
    std::uint64_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }
    /// The elements; null when the array has no storage.
    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }

    /// Element i; i must be below size().
    T& operator[](std::uint64_t i) noexcept { return data_[i]; }
    const T& operator[](std::uint64_t i) const noexcept { return data_[i]; }

    T* begin() noexcept { return data_; }
    T* end() noexcept { return data_ + size_; }
    const T* begin() const noexcept { return data_; }
    const T* end() const noexcept { return data_ + size_; }

    /// Euclidean length: sqrt of the sum of squares, accumulated in single precision in element order.
    float norm() const requires std::is_same_v<T, float>
    {
        float sum = 0.0f;
        for (std::uint64_t i = 0; i < size_; ++i)
            sum += data_[i] * data_[i];
        return std::sqrt(sum);
    }

private:
    T* data_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint64_t capacity_ = 0;
};

/// Element-wise difference; the result has the left operand's size.
/// Throws _nvterror_logic when the right operand is shorter than the left.
inline _array<float> operator-(const _array<float>& left, const _array<float>& right)
{
    if (right.size() < left.size())
        QEL_THROW_LOGIC("Vector difference: the right operand is shorter than the left");
    _array<float> result;
    result.resize(left.size());
    for (std::uint64_t i = 0; i < left.size(); ++i)
        result[i] = left[i] - right[i];
    return result;
}

/// Every element multiplied by s.
inline _array<float> operator*(const _array<float>& v, float s)
{
    _array<float> result;
    result.resize(v.size());
    for (std::uint64_t i = 0; i < v.size(); ++i)
        result[i] = v[i] * s;
    return result;
}

} // namespace qel
