/*
 * Checks that _stopwatch measures from its construction to its destruction and writes user, kernel
 * and elapsed milliseconds through the pointers it was given. Each watch therefore sits in a block
 * of its own, and the results are read after the block closes. A sleep stands for waiting and
 * burn_cpu for load, which separates wall time from the thread's CPU time.
 */
#include "runtime/stopwatch.h"

#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <thread>

namespace {

using qel::utils::_stopwatch;

std::int64_t thread_cpu_ns()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void burn_cpu(std::int64_t ns)
{
    std::int64_t start = thread_cpu_ns();
    // Being volatile keeps the compiler from dropping a loop whose result nobody reads.
    volatile double x = 1.0;
    while (thread_cpu_ns() - start < ns)
        for (int i = 0; i < 10000; ++i)
            x = x * 1.0000001 + 1e-9;
}

TEST(Stopwatch, ElapsedCoversAWaitAndGrowsWithIt)
{
    // Elapsed times of nested waits only grow: a longer wait never reads shorter.
    int previous = -1;
    for (int wait_ms : { 0, 30, 120 }) {
        // No measurement gives a negative time, so a result left unwritten fails the checks below.
        int user = -7, kernel = -7, elapsed = -7;
        {
            _stopwatch watch(&user, &kernel, &elapsed);
            std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
        }
        EXPECT_GE(elapsed, wait_ms);
        EXPECT_GE(elapsed, previous);
        EXPECT_GE(user, 0);
        EXPECT_GE(kernel, 0);
        // Sleeping uses next to no CPU time.
        EXPECT_LE(user + kernel, elapsed + 1);
        previous = elapsed;
    }
}

TEST(Stopwatch, CpuTimesCountTheCallingThreadOnly)
{
    int user = 0, kernel = 0, elapsed = 0;
    {
        _stopwatch watch(&user, &kernel, &elapsed);
        burn_cpu(80'000'000);
    }
    // 80 ms are burnt; the lower bound leaves room for rounding and for clocks of different
    // resolution.
    EXPECT_GE(user + kernel, 60);
    EXPECT_GE(elapsed, user + kernel - 5);

    int waiting_user = 0, waiting_kernel = 0, waiting_elapsed = 0;
    {
        _stopwatch watch(&waiting_user, &waiting_kernel, &waiting_elapsed);
        // The load runs on another thread while this one only waits in join, so elapsed time grows
        // but its CPU time hardly does.
        std::thread([] { burn_cpu(80'000'000); }).join();
    }
    EXPECT_GE(waiting_elapsed, 60);
    EXPECT_LT(waiting_user + waiting_kernel, 40);
}

TEST(Stopwatch, ResultsWrittenOnlyWithAFirstPointer)
{
    int kernel = -7, elapsed = -7;
    {
        _stopwatch watch(nullptr, &kernel, &elapsed);
    }
    EXPECT_EQ(kernel, -7);
    EXPECT_EQ(elapsed, -7);

    // Null pointers after the first are skipped, not written through.
    int user = -7;
    {
        _stopwatch watch(&user, nullptr, nullptr);
    }
    EXPECT_GE(user, 0);
}

} // namespace
