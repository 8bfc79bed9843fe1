/*
 * Reads the calling thread's CPU times from the kernel, with a per-thread clock as the fallback,
 * and wall time from a steady clock whose values are useful only as differences.
 */
#include "platform/clock.h"

#include <sys/resource.h>
#include <time.h>

#include <chrono>

namespace nvt::platform {

namespace {

// The cast to 64 bits comes before the multiplication, so it cannot overflow a narrower type; 1 s
// and 500000 µs give 1500000000.
std::int64_t to_ns(const timeval& tv)
{
    return static_cast<std::int64_t>(tv.tv_sec) * 1000000000 + static_cast<std::int64_t>(tv.tv_usec) * 1000;
}

} // namespace

bool read_thread_cpu_times(thread_cpu_times& times)
{
    times = {};
    rusage usage {};
    if (getrusage(RUSAGE_THREAD, &usage) == 0) {
        times.user_ns = to_ns(usage.ru_utime);
        times.kernel_ns = to_ns(usage.ru_stime);
        return true;
    }
    // Without the split, the thread's total CPU time is counted as user time.
    timespec ts {};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) == 0) {
        times.user_ns = static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
        return true;
    }
    return false;
}

std::int64_t monotonic_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace nvt::platform
