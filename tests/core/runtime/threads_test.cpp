/*
 * Checks the parallel operations of qel::threads (the loop, the reduction, the key runner and
 * run_beside) and the thread count taken from NVT_NUM_THREADS. The fixture sets that variable and
 * recomputes the count around each test. Failures are tested as a grid: failure_cases pairs what a
 * worker throws with a check of what the caller must receive, modes holds the operations that run
 * it, and one test combines them all. Results gathered by workers are read only after the
 * operation has returned.
 */
#include "runtime/threads.h"

#include "platform/system.h"
#include "runtime/nvterror.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace threads = qel::threads;

// Every test starts from, and leaves behind, the thread count of a given NVT_NUM_THREADS.
class Threads : public ::testing::Test {
protected:
    // The previous override ends before the next is made, so two never overlap, and
    // init_thread_count comes last because it has to read the new value.
    void use_env(const char* value)
    {
        env_.reset();
        env_.emplace("NVT_NUM_THREADS", value);
        threads::init_thread_count();
    }
    void SetUp() override { use_env(nullptr); }
    void TearDown() override
    {
        // The override must end before the count is recomputed, or the test's own value would stay
        // in force for later tests.
        env_.reset();
        threads::init_thread_count();
    }

private:
    std::optional<nvt_test::scoped_env> env_;
};

TEST_F(Threads, ThreadCountFromEnvironment)
{
    // The fallback count depends on the machine, so it is asked for here and not written as a
    // number.
    const int processors = nvt::platform::processor_count();
    struct Case {
        const char* value;
        int count;
        // Not the same as a count of 1: "1" gives one thread in the normal mode, while "no", "NO"
        // and "0" switch the workers off.
        bool single;
    };
    const Case cases[] = {
        { nullptr, processors, false },
        { "no", 1, true },
        { "NO", 1, true },
        { "0", 1, true },
        { "No", processors, false }, // not a number and not the switch
        { "", processors, false },
        { "4 cores", 4, false },
        { "  3", 3, false },
        { "1", 1, false },
        // Negative and absurd counts fall back to the processor count.
        { "-2", processors, false },
        { "100000", processors, false },
        { "99999999999999999999", processors, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        use_env(c.value);
        EXPECT_EQ(threads::get_thread_count(), c.count);
        EXPECT_EQ(threads::is_single_threaded(), c.single);
    }
}

TEST_F(Threads, ThreadCountCapsTheLoopWorkers)
{
    use_env("2");
    // The count is enforced through TBB's process-wide limit, so it also binds other TBB work in
    // the process.
    EXPECT_EQ(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism), 2u);
    std::mutex lock;
    std::set<std::thread::id> seen;
    threads::parallel_for(0, 64, [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            // The pause gives a further worker time to join in; without it one thread might finish
            // all 64 indices and the upper bound would show little.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::lock_guard<std::mutex> guard(lock);
            seen.insert(std::this_thread::get_id());
        }
    });
    EXPECT_LE(seen.size(), 2u);
}

TEST_F(Threads, LoopVisitsEveryIndexOnce)
{
    std::vector<std::atomic<int>> visits(1000);
    threads::parallel_for(0, 1000, [&](int from, int to) {
        for (int i = from; i < to; ++i)
            ++visits[i];
    });
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(visits[i].load(), 1) << "index " << i;

    std::atomic<int> calls { 0 };
    // With workers in use, an empty or reversed range never calls the runner. Single-thread mode
    // differs, as its own test shows.
    threads::parallel_for(5, 5, [&](int, int) { ++calls; });
    threads::parallel_for(7, 3, [&](int, int) { ++calls; });
    EXPECT_EQ(calls.load(), 0);
}

// A loop run from within the pieces of another ends, and visits each of its indices once, even while
// every worker is busy with the outer loop.
TEST_F(Threads, NestedLoopsVisitEveryIndexOnce)
{
    use_env("3");
    constexpr int outer = 12;
    constexpr int inner = 200;
    // Each pair of indices has its own slot: outer 2 with inner 5 is 2 * 200 + 5 = 405. A repeated
    // or skipped piece shows up as a count other than 1.
    std::vector<std::atomic<int>> visits(outer * inner);
    threads::parallel_for(0, outer, [&](int from, int to) {
        for (int o = from; o < to; ++o) {
            threads::parallel_for(0, inner, [&, o](int first, int end) {
                for (int i = first; i < end; ++i)
                    ++visits[o * inner + i];
            });
        }
    });
    for (int k = 0; k < outer * inner; ++k)
        ASSERT_EQ(visits[k].load(), 1) << "index " << k;
}

// Sums the indices of its ranges; split-off copies start at 0.
struct sum_runner {
    long long sum = 0;
    int calls = 0;
    sum_runner() = default;
    // Takes nothing over from the source, whose partial sum would otherwise be counted twice when
    // the two are joined.
    sum_runner(sum_runner&, threads::split) { }
    // One object may be given several ranges in turn, so this adds to the sum and must not start
    // it afresh.
    void operator()(int from, int to)
    {
        ++calls;
        for (int i = from; i < to; ++i)
            sum += i;
    }
    void join(sum_runner& other)
    {
        sum += other.sum;
        calls += other.calls;
    }
};

TEST_F(Threads, ReductionJoinsPartialResults)
{
    sum_runner r;
    threads::parallel_reduce(0, 10000, r);
    EXPECT_EQ(r.sum, 10000LL * 9999 / 2);
}

TEST_F(Threads, SingleThreadModeCallsTheRunnerOnceEvenForAnEmptyRange)
{
    use_env("no");
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::pair<int, int>> calls;
    // Here the runner is called even though the range is empty, so a runner has to cope with from
    // == to.
    threads::parallel_for(5, 5, [&](int from, int to) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        calls.emplace_back(from, to);
    });
    // The range arrives whole, as one call with 0 and 4000, and on the calling thread, so the
    // vector needs no lock.
    threads::parallel_for(0, 4000, [&](int from, int to) { calls.emplace_back(from, to); });
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>> { { 5, 5 }, { 0, 4000 } }));

    sum_runner r;
    threads::parallel_reduce(3, 3, r);
    EXPECT_EQ(r.calls, 1);
    // The same object is used again without a reset: its calls go from 1 to 2, and the empty range
    // added nothing to 100 * 99 / 2 = 4950.
    threads::parallel_reduce(0, 100, r);
    EXPECT_EQ(r.calls, 2);
    EXPECT_EQ(r.sum, 4950);

    // Key runners still start threads of their own.
    std::mutex lock;
    std::set<std::thread::id> seen;
    threads::run_keys(3, [&](int) {
        std::lock_guard<std::mutex> guard(lock);
        seen.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen.count(caller), 0u);

    // Without workers nothing is carried: the exception passes unchanged.
    try {
        threads::parallel_for(0, 1, [](int, int) { qel::throw_runtime_error("here.cpp", 9, "stays"); });
        FAIL() << "no exception";
    } catch (const qel::_nvterror_runtime& e) {
        EXPECT_STREQ(e.location(), "here.cpp, 9");
    }
}

TEST_F(Threads, KeyRunnerRunsEveryKeyAndSharesAQueue)
{
    threads::_concurrent_queue<std::uint64_t> queue;
    for (std::uint64_t i = 1; i <= 1000; ++i)
        queue.push(i);
    std::atomic<std::uint64_t> total { 0 };
    std::vector<std::atomic<int>> keys(4);
    threads::run_keys(4, [&](int key) {
        ++keys[key];
        std::uint64_t item = 0;
        // All items were pushed before the workers started, so a failed pop means the work is done
        // and not that more is on its way.
        while (queue.try_pop(item))
            total += item;
    });
    // 1000 * 1001 / 2 = 500500; an item lost or popped twice would change the sum.
    EXPECT_EQ(total.load(), 500500u);
    EXPECT_TRUE(queue.empty());
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(keys[k].load(), 1) << "key " << k;

    std::atomic<int> calls { 0 };
    // A count of zero or less runs no key and returns without an error.
    threads::run_keys(0, [&](int) { ++calls; });
    threads::run_keys(-3, [&](int) { ++calls; });
    EXPECT_EQ(calls.load(), 0);
}

// One failure raised on a worker and what the calling thread must receive.
struct failure_case {
    const char* name;
    std::function<void()> raise;
    std::function<void(std::exception_ptr)> check;
};

template <class Kind> std::function<void(std::exception_ptr)> expect_nvterror(const char* message, const char* location)
{
    // Copies only the two pointers, so the texts must outlive the returned function; the callers
    // pass string literals, which do.
    return [message, location](std::exception_ptr p) {
        try {
            std::rethrow_exception(p);
        } catch (const Kind& e) {
            // The handler would also accept a kind derived from the expected one; comparing the
            // type ids rules that out.
            EXPECT_EQ(typeid(e), typeid(Kind));
            EXPECT_STREQ(e.what(), message);
            // The worker's detail is not carried over: "some detail" in the first case arrives as
            // an empty text.
            EXPECT_STREQ(e.detail(), "");
            EXPECT_STREQ(e.location(), location);
        } catch (...) {
            ADD_FAILURE() << "wrong kind";
        }
    };
}

// A plain standard exception with the worker's message, of no kind the library knows.
std::function<void(std::exception_ptr)> expect_plain(const char* message)
{
    return [message](std::exception_ptr p) {
        // The handlers go from special to general. Placed after std::exception, the one for
        // std::out_of_range would never be reached.
        try {
            std::rethrow_exception(p);
        } catch (const qel::_nvterror&) {
            ADD_FAILURE() << "unexpected library kind";
        } catch (const std::out_of_range&) {
            ADD_FAILURE() << "the worker's own exception passed through";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), message);
        } catch (...) {
            ADD_FAILURE() << "not a standard exception";
        }
    };
}

std::vector<failure_case> failure_cases()
{
    // Library kinds keep their type but get a location fixed per kind: a run-time failure from
    // "worker.cpp, 7" arrives as "threads, 61". A cancellation also loses its own text, "Stop"
    // becoming "Cancelled by user". Memory exhaustion stays std::bad_alloc, and the rest become a
    // plain standard exception, with "Unknown exception" where there is no text to keep.
    return {
        { "runtime", [] { throw qel::_nvterror_runtime("Disk full", "some detail", "worker.cpp", 7); },
            expect_nvterror<qel::_nvterror_runtime>("Disk full", "src/qellib/qellibsrc/threads, 61") },
        { "logic", [] { throw qel::_nvterror_logic("Bad state", "d", "worker.cpp", 8); },
            expect_nvterror<qel::_nvterror_logic>("Bad state", "src/qellib/qellibsrc/threads, 46") },
        { "bad argument", [] { qel::throw_bad_argument("worker.cpp", 9, "Not a number", "d"); },
            expect_nvterror<qel::_nvterror_bad_argument>("Not a number", "src/qellib/qellibsrc/threads, 51") },
        { "not implemented", [] { qel::throw_not_implemented("worker.cpp", 10, "No such mode"); },
            expect_nvterror<qel::_nvterror_not_implemented>("No such mode", "src/qellib/qellibsrc/threads, 56") },
        { "cancelled", [] { qel::throw_cancelled_at("worker.cpp", 11, "Stop"); },
            expect_nvterror<qel::_nvterror_cancelled>("Cancelled by user", "src/qellib/qellibsrc/qelrror, 132") },
        { "out of memory", [] { throw std::bad_alloc(); },
            [](std::exception_ptr p) { EXPECT_THROW(std::rethrow_exception(p), std::bad_alloc); } },
        { "standard", [] { throw std::out_of_range("index 9"); }, expect_plain("index 9") },
        { "base of the family", [] { throw qel::_nvterror("Plain", "d", "worker.cpp", 12); }, expect_plain("Plain") },
        { "not a standard exception", [] { throw 42; }, expect_plain("Unknown exception") },
    };
}

// Runs a failure on index or key 2 through each kind of parallel operation; `completed` counts the
// indices or keys that finished.
struct mode {
    const char* name;
    std::function<void(const std::function<void()>&, std::atomic<int>& completed)> run;
};

struct failing_sum {
    std::function<void()> raise;
    // A pointer, so all split-off copies count into the same atomic and join has nothing to add.
    std::atomic<int>* completed;
    failing_sum(std::function<void()> r, std::atomic<int>* c)
        : raise(std::move(r))
        , completed(c)
    {
    }
    // Copies both members, because any split-off part may be the one that gets index 2 and has to
    // raise.
    failing_sum(failing_sum& o, threads::split)
        : raise(o.raise)
        , completed(o.completed)
    {
    }
    void operator()(int from, int to)
    {
        for (int i = from; i < to; ++i) {
            if (i == 2)
                raise();
            ++*completed;
        }
    }
    void join(failing_sum&) { }
};

const mode modes[] = {
    { "loop",
        [](const std::function<void()>& raise, std::atomic<int>& completed) {
            threads::parallel_for(0, 100, [&](int from, int to) {
                for (int i = from; i < to; ++i) {
                    if (i == 2)
                        raise();
                    ++completed;
                }
            });
        } },
    { "reduction",
        [](const std::function<void()>& raise, std::atomic<int>& completed) {
            failing_sum r(raise, &completed);
            threads::parallel_reduce(0, 100, r);
        } },
    { "key runner",
        [](const std::function<void()>& raise, std::atomic<int>& completed) {
            // Four keys of which one raises, so 3 is the full count for the others.
            threads::run_keys(4, [&](int key) {
                if (key == 2)
                    raise();
                ++completed;
            });
        } },
    { "beside",
        [](const std::function<void()>& raise, std::atomic<int>& completed) {
            threads::run_beside([&] { ++completed; }, [&] { raise(); });
        } },
};

TEST_F(Threads, WorkerFailuresArriveByKind)
{
    for (const mode& m : modes)
        for (const failure_case& c : failure_cases()) {
            SCOPED_TRACE(std::string(m.name) + ": " + c.name);
            std::atomic<int> completed { 0 };
            std::exception_ptr caught;
            try {
                m.run(c.raise, completed);
            } catch (...) {
                // Kept for later, so that the lack of any exception can be reported and the check
                // runs outside the handler.
                caught = std::current_exception();
            }
            ASSERT_TRUE(caught) << "no exception";
            c.check(caught);
            // Completion is checked for the key runner and run_beside only; for the loop and the
            // reduction the number of finished indices is left open.
            if (std::string(m.name) == "key runner") {
                EXPECT_EQ(completed.load(), 3) << "the other workers run to their end";
            }
            if (std::string(m.name) == "beside") {
                EXPECT_EQ(completed.load(), 1) << "the calling thread's part runs to its end";
            }
        }
}

// Key 1 fails only after key 0's failure has been stored (its runner copy is
// destroyed after that), so the order of the two failures is fixed.
struct two_failures {
    std::atomic<bool>* first_stored;
    // Stays -1 in a copy that never ran a key, so destroying such a copy does not raise the flag.
    int key = -1;
    explicit two_failures(std::atomic<bool>* f)
        : first_stored(f)
    {
    }
    // Leaves key at its default on purpose: a copy has not run anything yet, whatever its source
    // did.
    two_failures(const two_failures& o)
        : first_stored(o.first_stored)
    {
    }
    ~two_failures()
    {
        if (key == 0)
            first_stored->store(true);
    }
    void operator()(int k)
    {
        // Stored before the throw, because the destructor reads it after the exception has left
        // this call.
        key = k;
        if (k == 0)
            throw qel::_nvterror_runtime("first", "", "w", 1);
        // Holds key 1 back until key 0's copy is gone; without the wait either failure could be
        // stored first.
        while (!first_stored->load())
            std::this_thread::yield();
        throw qel::_nvterror_logic("second", "", "w", 2);
    }
};

TEST_F(Threads, OnlyTheFirstStoredFailureReachesTheCaller)
{
    std::atomic<bool> first_stored { false };
    try {
        threads::run_keys(2, two_failures(&first_stored));
        FAIL() << "no exception";
    } catch (const qel::_nvterror_runtime& e) {
        // Had the second failure won, its logic kind would slip past this handler and fail the
        // test.
        EXPECT_STREQ(e.what(), "first");
    }
}

// The calling thread runs its part itself while the other part runs on a thread of its own; a
// failure of the calling thread's part reaches the caller as it was raised, after the other
// part has ended, and the other part's failure is dropped.
TEST_F(Threads, RunBesideKeepsThePartHereOnTheCallingThread)
{
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id here_on, beside_on;
    threads::run_beside([&] { here_on = std::this_thread::get_id(); }, [&] { beside_on = std::this_thread::get_id(); });
    EXPECT_EQ(here_on, caller);
    EXPECT_NE(beside_on, caller);
    // A default id would mean that the part never ran, which the comparison with the caller alone
    // would not notice.
    EXPECT_NE(beside_on, std::thread::id());

    std::atomic<bool> here_failing { false };
    std::atomic<bool> beside_ended { false };
    try {
        threads::run_beside(
            [&] {
                here_failing = true;
                qel::throw_runtime_error("here.cpp", 7, "here failed");
            },
            [&] {
                // Waits until the calling thread's part is about to throw, so that failure occurs
                // while this part is still running.
                while (!here_failing.load())
                    std::this_thread::yield();
                // Set just before the throw as the last sign of life; if run_beside returned
                // early, the handler below could still read false.
                beside_ended = true;
                throw qel::_nvterror_logic("beside failed", "", "w", 2);
            });
        FAIL() << "no exception";
    } catch (const qel::_nvterror_runtime& e) {
        EXPECT_STREQ(e.what(), "here failed");
        EXPECT_STREQ(e.location(), "here.cpp, 7");
        EXPECT_TRUE(beside_ended.load()) << "returns only once the other part has ended";
    }
}

} // namespace
