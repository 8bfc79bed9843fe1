#pragma once
// A shared owner of a heap object whose owner count is guarded by a critical section,
// so that copies can be made and dropped on any thread.

#include <atomic>
#include <mutex>
#include <utility>

namespace qel::utils {

/// Shares ownership of one heap object (deleted with `delete`: a polymorphic object
/// through its virtual destructor, a plane with its buffer, a std::recursive_mutex used
/// as a lock that several workers share). The last owner to let go deletes the object,
/// unless release() was called. Copies may be made and destroyed concurrently; one
/// _shared_ptr object itself is used by one thread at a time.
template <class T> class _shared_ptr {
public:
    /// An owner of nothing (owner count 1).
    _shared_ptr()
        : _shared_ptr(nullptr)
    {
    }

    /// Takes ownership of `object` (may be null): owner count 1, not released. When the
    /// shared cells cannot be allocated, deletes `object` and throws std::bad_alloc.
    explicit _shared_ptr(T* object)
        : object_(object)
    {
        try {
            cells_ = new cells;
        } catch (...) {
            delete object;
            throw;
        }
    }

    /// Another owner of the same object.
    _shared_ptr(const _shared_ptr& other)
        : cells_(other.cells_)
        , object_(other.object_)
    {
        if (cells_) {
            std::lock_guard<std::recursive_mutex> guard(cells_->lock);
            ++cells_->count;
        }
    }

    /// Takes over the ownership of `other`, which then owns nothing (owner count 0).
    _shared_ptr(_shared_ptr&& other) noexcept
        : cells_(std::exchange(other.cells_, nullptr))
        , object_(std::exchange(other.object_, nullptr))
    {
    }

    /// Lets go of the current object, then shares that of `other`.
    _shared_ptr& operator=(const _shared_ptr& other)
    {
        _shared_ptr copy(other);
        swap(copy);
        return *this;
    }

    _shared_ptr& operator=(_shared_ptr&& other) noexcept
    {
        _shared_ptr taken(std::move(other));
        swap(taken);
        return *this;
    }

    /// Lets go of the object; the last owner deletes it unless it was released.
    ~_shared_ptr() { drop(); }

    /// Lets go of the current object (the other owners keep it) and owns `object` alone,
    /// with new shared cells: owner count 1, not released.
    void reset(T* object = nullptr)
    {
        _shared_ptr fresh(object);
        swap(fresh);
    }

    /// Marks the object as handed over and returns it: no owner deletes it any more, the
    /// caller takes it over. Applies to every owner of the object.
    T* release()
    {
        if (cells_)
            cells_->released = true;
        return object_;
    }

    T* get() const { return object_; }
    T& operator*() const { return *object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

    /// Number of owners of the shared cells; 0 after being moved from.
    int use_count() const
    {
        if (!cells_)
            return 0;
        std::lock_guard<std::recursive_mutex> guard(cells_->lock);
        return cells_->count;
    }

    void swap(_shared_ptr& other) noexcept
    {
        std::swap(cells_, other.cells_);
        std::swap(object_, other.object_);
    }

private:
    struct cells {
        int count = 1;
        std::atomic<bool> released { false };
        std::recursive_mutex lock;
    };

    void drop() noexcept
    {
        if (!cells_)
            return;
        bool last = false;
        {
            std::lock_guard<std::recursive_mutex> guard(cells_->lock);
            last = --cells_->count == 0;
        }
        if (last) {
            const bool released = cells_->released;
            delete cells_;
            if (!released)
                delete object_;
        }
        cells_ = nullptr;
        object_ = nullptr;
    }

    cells* cells_ = nullptr;
    T* object_;
};

} // namespace qel::utils

namespace qel {

/// The same shared pointer under the name some components use.
template <class T> using _locked_ptr = utils::_shared_ptr<T>;

} // namespace qel
