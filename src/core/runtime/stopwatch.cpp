/*
 * Times the life of a _stopwatch object by subtracting start readings from end readings. The
 * constructor stores the thread's CPU times and a clock value, and the destructor reads them again
 * and writes the differences through the caller's pointers, so the pointed-to ints must outlive
 * the stopwatch.
 */
#include "runtime/stopwatch.h"

#include "platform/clock.h"

#include <atomic>
#include <cmath>
#include <limits>

namespace qel::utils {

namespace {

// Milliseconds from a nanosecond difference, truncated toward zero and kept within int.
int to_ms(double ns)
{
    double ms = std::trunc(ns / 1e6);
    // The range checks come before the cast because converting a double that int cannot hold is
    // undefined; int milliseconds run out after about 24.8 days.
    if (ms >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (ms <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(ms);
}

std::atomic<_clock_ns> g_test_clock { nullptr };

std::int64_t elapsed_clock_ns()
{
    const _clock_ns clock = g_test_clock.load();
    return clock ? clock() : nvt::platform::monotonic_ns();
}

} // namespace

_clock_ns exchange_elapsed_clock_for_testing(_clock_ns clock)
{
    // A stopwatch running across this exchange would subtract readings of two different clocks.
    return g_test_clock.exchange(clock);
}

_stopwatch::_stopwatch(int* user_ms, int* kernel_ms, int* elapsed_ms)
    : user_ms_(user_ms)
    , kernel_ms_(kernel_ms)
    , elapsed_ms_(elapsed_ms)
{
    nvt::platform::thread_cpu_times times;
    nvt::platform::read_thread_cpu_times(times); // zeros when the times cannot be read
    start_kernel_ns_ = times.kernel_ns;
    start_user_ns_ = times.user_ns;
    start_counter_ns_ = elapsed_clock_ns();
}

_stopwatch::~_stopwatch()
{
    if (!user_ms_)
        return;
    nvt::platform::thread_cpu_times times;
    nvt::platform::read_thread_cpu_times(times);
    const std::int64_t counter = elapsed_clock_ns();

    *user_ms_ = to_ms(static_cast<double>(times.user_ns - start_user_ns_));
    if (kernel_ms_)
        *kernel_ms_ = to_ms(static_cast<double>(times.kernel_ns - start_kernel_ns_));
    if (elapsed_ms_)
        *elapsed_ms_ = to_ms(static_cast<double>(counter - start_counter_ns_));
}

} // namespace qel::utils
