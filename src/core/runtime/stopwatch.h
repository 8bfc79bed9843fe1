#pragma once
// Timing of a stretch of code on the calling thread.

#include <cstdint>

namespace qel::utils {

/// Measures from construction to destruction: the calling thread's user and kernel CPU time and the elapsed
/// wall time, all in whole milliseconds (truncated). The results are written when the stopwatch is destroyed,
/// and only when the first result pointer is not null; a null pointer among the others is skipped.
/// Must be destroyed on the thread that created it.
class _stopwatch {
public:
    /// Starts timing; the three pointers (user CPU, kernel CPU, elapsed) receive the results later.
    _stopwatch(int* user_ms, int* kernel_ms, int* elapsed_ms);
    /// Stops timing and writes the results.
    ~_stopwatch();

    _stopwatch(const _stopwatch&) = delete;
    _stopwatch& operator=(const _stopwatch&) = delete;

private:
    int* user_ms_;
    int* kernel_ms_;
    int* elapsed_ms_;
    // The start record: thread CPU times (0 when they could not be read) and the monotonic clock.
    std::int64_t start_kernel_ns_ = 0;
    std::int64_t start_user_ns_ = 0;
    std::int64_t start_counter_ns_ = 0;
};

/// A monotonic clock in nanoseconds.
using _clock_ns = std::int64_t (*)();

/// Makes every stopwatch read its elapsed time from `clock` (null: the system's monotonic clock) and
/// returns the clock used until now (null for the system's). For tests that time fake work without
/// sleeping.
_clock_ns exchange_elapsed_clock_for_testing(_clock_ns clock);

} // namespace qel::utils
