#pragma once
// Clocks for timing measurements: the calling thread's CPU time and a
// monotonic wall clock.

#include <cstdint>

namespace nvt::platform {

/// CPU time spent by one thread, in nanoseconds, split as the kernel accounts it.
struct thread_cpu_times {
    std::int64_t user_ns = 0; ///< time spent running the program's own code
    std::int64_t kernel_ns = 0; ///< time spent in the kernel on the thread's behalf
};

/// Reads the calling thread's CPU times. Returns false, with both times 0, when the system cannot tell.
bool read_thread_cpu_times(thread_cpu_times& times);

/// A monotonic time in nanoseconds from an unspecified start; it never goes back.
std::int64_t monotonic_ns();

} // namespace nvt::platform
