#include "runtime/stopwatch.h"

#include "platform/clock.h"

#include <cmath>
#include <limits>

namespace qel::utils {

namespace {

// Milliseconds from a nanosecond difference, truncated toward zero and kept within int.
int to_ms(double ns)
{
    double ms = std::trunc(ns / 1e6);
    if (ms >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (ms <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(ms);
}

} // namespace

_stopwatch::_stopwatch(int* user_ms, int* kernel_ms, int* elapsed_ms)
    : user_ms_(user_ms)
    , kernel_ms_(kernel_ms)
    , elapsed_ms_(elapsed_ms)
{
    nvt::platform::thread_cpu_times times;
    nvt::platform::read_thread_cpu_times(times); // zeros when the times cannot be read
    start_kernel_ns_ = times.kernel_ns;
    start_user_ns_ = times.user_ns;
    start_counter_ns_ = nvt::platform::monotonic_ns();
}

_stopwatch::~_stopwatch()
{
    if (!user_ms_)
        return;
    nvt::platform::thread_cpu_times times;
    nvt::platform::read_thread_cpu_times(times);
    std::int64_t counter = nvt::platform::monotonic_ns();

    *user_ms_ = to_ms(static_cast<double>(times.user_ns - start_user_ns_));
    if (kernel_ms_)
        *kernel_ms_ = to_ms(static_cast<double>(times.kernel_ns - start_kernel_ns_));
    if (elapsed_ms_)
        *elapsed_ms_ = to_ms(static_cast<double>(counter - start_counter_ns_));
}

} // namespace qel::utils
