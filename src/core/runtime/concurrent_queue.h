#pragma once
// The work list that key-runner workers share.

#include "runtime/thread_checker.h"

#include <oneapi/tbb/cache_aligned_allocator.h>
#include <oneapi/tbb/concurrent_queue.h>

#include <memory>

namespace qel::threads {

/// The allocator of the TBB containers the library uses: cache-aligned blocks from TBB. In the thread
/// checker's build, blocks of the C library's heap instead: TBB's allocator hands a block freed by one
/// thread to another without the checker seeing it, so the new owner's first writes would look like
/// races with the old owner's last ones.
#ifdef NVT_THREAD_CHECKER
template <class T> using _container_allocator = std::allocator<T>;
#else
template <class T> using _container_allocator = tbb::cache_aligned_allocator<T>;
#endif

/// A thread-safe first-in-first-out queue. The usual pattern: the caller pushes
/// every item before the workers start, and each worker pops items until
/// try_pop reports the queue empty.
template <class T> class _concurrent_queue {
public:
    /// Appends an item; safe from any thread.
    void push(const T& item) { queue_.push(item); }
    /// Takes the oldest item into `item`; false (item unchanged) when the queue is empty.
    bool try_pop(T& item) { return queue_.try_pop(item); }
    /// True when no item is queued; only a snapshot while other threads push or pop.
    bool empty() const { return queue_.empty(); }
    /// Number of queued items; exact only while no other thread uses the queue.
    std::size_t size() const { return queue_.unsafe_size(); }
    /// Removes every item; not safe while other threads use the queue.
    void clear() { queue_.clear(); }

private:
    tbb::concurrent_queue<T, _container_allocator<T>> queue_;
};

} // namespace qel::threads
