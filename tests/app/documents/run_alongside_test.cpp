// Work alongside: a job runs on a worker while the caller works, both finish before the call
// returns, failures reach the caller, and a call from inside a call works too.

#include "documents/run_alongside.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Spins until `flag` is set or ten seconds pass; answers the flag.
bool awaitFlag(const std::atomic<bool>& flag)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!flag && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    return flag;
}

TEST(RunAlongside, TheJobRunsElsewhereAtTheSameTimeAndBothFinishFirst)
{
    const std::thread::id caller = std::this_thread::get_id();
    for (int round = 0; round < 3; ++round) {
        std::thread::id jobThread;
        std::atomic<bool> jobRunning { false };
        std::atomic<bool> hereRunning { false };
        bool jobSawHere = false;
        bool hereSawJob = false;
        bool jobDone = false;
        runAlongside(
            [&] {
                jobThread = std::this_thread::get_id();
                jobRunning = true;
                jobSawHere = awaitFlag(hereRunning);
                jobDone = true;
            },
            [&] {
                hereRunning = true;
                // Each part waits to see the other under way: they ran at the same time.
                hereSawJob = awaitFlag(jobRunning);
            });
        EXPECT_TRUE(jobDone);
        EXPECT_TRUE(jobSawHere);
        EXPECT_TRUE(hereSawJob);
        EXPECT_NE(jobThread, caller);
    }
}

TEST(RunAlongside, FailuresReachTheCallerAndTheNextCallWorks)
{
    struct Case {
        const char* name;
        bool jobFails;
        bool hereFails;
        const char* expected;
    };
    const Case cases[] = {
        { "job fails", true, false, "job" },
        { "caller's part fails", false, true, "here" },
        { "both fail: the caller's part is reported", true, true, "here" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int jobs = 0;
        int heres = 0;
        try {
            runAlongside(
                [&] {
                    ++jobs;
                    if (c.jobFails)
                        throw std::runtime_error("job");
                },
                [&] {
                    ++heres;
                    if (c.hereFails)
                        throw std::runtime_error("here");
                });
            ADD_FAILURE() << "nothing was thrown";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.expected);
        }
        // Both ran to the end, whichever failed.
        EXPECT_EQ(jobs, 1);
        EXPECT_EQ(heres, 1);
        bool done = false;
        runAlongside([&] { done = true; }, [] {});
        EXPECT_TRUE(done);
    }
}

TEST(RunAlongside, ACallFromInsideACallRunsBothItsParts)
{
    int inner = 0;
    std::atomic<int> jobs { 0 };
    runAlongside([&] { ++jobs; },
        [&] {
            runAlongside([&] { ++jobs; }, [&] { ++inner; });
            runAlongside([&] { runAlongside([&] { ++jobs; }, [&] { ++jobs; }); }, [&] { ++inner; });
        });
    EXPECT_EQ(jobs, 4);
    EXPECT_EQ(inner, 2);
}

} // namespace
