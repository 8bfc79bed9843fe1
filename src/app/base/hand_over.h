#pragma once
// A job made on one thread and run on a Qt pool thread is handed over through the pool's own locks.
// Qt comes uninstrumented, so a thread checker cannot see that hand-over; these two calls tell it
// (they compile to nothing in every other build).

#include "runtime/thread_checker.h"

#ifdef NVT_THREAD_CHECKER
#include <sanitizer/tsan_interface.h>
#endif

namespace hand_over {

/// Everything this thread did so far happens before what a later take() of `job` on another thread
/// does. Call it last before the job goes to the pool.
inline void give(const void* job)
{
#ifdef NVT_THREAD_CHECKER
    __tsan_release(const_cast<void*>(job));
#else
    (void)job;
#endif
}

/// The pool thread's side: first thing in the job's run().
inline void take(const void* job)
{
#ifdef NVT_THREAD_CHECKER
    __tsan_acquire(const_cast<void*>(job));
#else
    (void)job;
#endif
}

} // namespace hand_over
