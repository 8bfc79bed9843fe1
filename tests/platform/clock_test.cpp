/*
 * Tests the monotonic clock against itself and against a sleep, and the per-thread CPU times
 * against measured work. The CPU tests share a busy loop that watches the very counter under test,
 * so a counter that stood still would keep it running for ever.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using nvt::platform::monotonic_ns;
using nvt::platform::read_thread_cpu_times;
using nvt::platform::thread_cpu_times;

std::int64_t cpu_ns()
{
    thread_cpu_times t;
    EXPECT_TRUE(read_thread_cpu_times(t));
    return t.user_ns + t.kernel_ns;
}

// Keeps the calling thread busy until it has used about the given CPU time.
void burn_cpu(std::int64_t ns)
{
    std::int64_t start = cpu_ns();
    // Volatile keeps the compiler from dropping a loop whose result nobody reads.
    volatile double x = 1.0;
    while (cpu_ns() - start < ns)
        for (int i = 0; i < 10000; ++i)
            x = x * 1.0000001 + 1e-9;
}

TEST(PlatformClock, MonotonicNeverGoesBack)
{
    std::int64_t last = monotonic_ns();
    for (int i = 0; i < 100000; ++i) {
        std::int64_t now = monotonic_ns();
        ASSERT_GE(now, last);
        last = now;
    }
    std::int64_t before = monotonic_ns();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(monotonic_ns() - before, 20'000'000);
}

TEST(PlatformClock, ThreadTimesGrowWithWorkAndCountOnlyThisThread)
{
    thread_cpu_times start;
    ASSERT_TRUE(read_thread_cpu_times(start));
    EXPECT_GE(start.user_ns, 0);
    EXPECT_GE(start.kernel_ns, 0);
    burn_cpu(30'000'000);
    EXPECT_GE(cpu_ns() - (start.user_ns + start.kernel_ns), 20'000'000);

    // Work of another thread does not show in this thread's times.
    std::int64_t mine = cpu_ns();
    std::thread worker([] { burn_cpu(100'000'000); });
    worker.join();
    // The worker burns 100 ms, so process-wide times would exceed this limit, while the 50 ms
    // leave room for starting and joining it.
    EXPECT_LT(cpu_ns() - mine, 50'000'000);
}

} // namespace
