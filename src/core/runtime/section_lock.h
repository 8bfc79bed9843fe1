#pragma once
// The scoped holder of an entered critical section.

#include <mutex>

namespace qel::threads {

/// Enters a critical section (a recursive mutex: the holding thread may enter it again)
/// on construction and leaves it on release() or destruction. Not copyable.
class _section_lock {
public:
    /// Enters `section` and holds it.
    explicit _section_lock(std::recursive_mutex& section)
        : section_(&section)
    {
        section.lock();
    }
    ~_section_lock() { release(); }

    _section_lock(const _section_lock&) = delete;
    _section_lock& operator=(const _section_lock&) = delete;

    /// Leaves the section when one is held, and forgets it.
    void release() noexcept
    {
        if (section_) {
            section_->unlock();
            section_ = nullptr;
        }
    }

private:
    std::recursive_mutex* section_;
};

} // namespace qel::threads
