#pragma once
// Worker threads of the core library: the process-wide thread count, parallel
// loops and reductions over integer ranges, and key runners (N threads keyed
// 0 .. N-1). Every parallel operation either completes on all indices or
// throws, in the calling thread, the first failure of its workers with its
// kind restored (see rethrow_by_type_name).

#include "runtime/concurrent_queue.h"
#include "runtime/thread_checker.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_reduce.h>
#include <oneapi/tbb/partitioner.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qel::threads {

/// Reads the thread count from the environment; called once at library start-up.
/// - NVT_NUM_THREADS unset, or not starting with a decimal number: the processor count.
/// - A number from 1 up to a sane limit (at least 256): that count.
/// - "0", "no" or "NO": count 1 and single-thread mode.
/// - A negative or absurdly large number: the processor count.
/// Outside single-thread mode the count also caps the worker threads of every parallel loop.
void init_thread_count();

/// The worker-thread count (the processor count until init_thread_count has run).
int get_thread_count();

/// True when NVT_NUM_THREADS switched threading off: loops and reductions then run
/// on the calling thread.
bool is_single_threaded();

/// Throws, in the calling thread, the exception of the kind a worker raised, carrying only its message:
/// std::bad_alloc; _nvterror_cancelled (through throw_cancelled); _nvterror_logic, _nvterror_bad_argument,
/// _nvterror_not_implemented and _nvterror_runtime with the message, an empty detail and this module's
/// location. `type_name` is the run-time type name (typeid(...).name()) of the worker's exception. Returns
/// when the name is none of these kinds.
void rethrow_by_type_name(const std::string& type_name, const std::string& message);

/// Rethrows a failure caught from a parallel loop or reduction by its kind (rethrow_by_type_name). Any
/// other standard exception is thrown as a std::exception with the same what(); an exception that is not
/// a standard one as a std::exception with what() "Unknown exception". Never returns.
[[noreturn]] void rethrow_captured(std::exception_ptr failure);

/// The tag of a reduction runner's splitting constructor.
using split = tbb::split;

namespace internal {

/// Loop body over TBB ranges: calls its own copy of the runner with each sub-range's first and end index.
template <class Index, class Runner> class _helper {
public:
    explicit _helper(const Runner& runner)
        : runner_(runner)
    {
    }
    void operator()(const tbb::blocked_range<Index>& range) const { runner_(range.begin(), range.end()); }

private:
    mutable Runner runner_;
};

/// Reduction body over TBB ranges: the root works on the caller's runner, split-off bodies on splitting
/// copies, and join adds a finished sub-range's partial results.
template <class Index, class Runner> class _reduce_helper {
public:
    explicit _reduce_helper(Runner& runner)
        : runner_(&runner)
    {
    }
    _reduce_helper(_reduce_helper& other, tbb::split)
        : own_(std::in_place, *other.runner_, split())
        , runner_(&*own_)
    {
    }
    _reduce_helper(const _reduce_helper&) = delete;
    _reduce_helper& operator=(const _reduce_helper&) = delete;

    void operator()(const tbb::blocked_range<Index>& range) { (*runner_)(range.begin(), range.end()); }
    void join(_reduce_helper& other) { runner_->join(*other.runner_); }

private:
    std::optional<Runner> own_;
    Runner* runner_;
};

/// One key-runner worker's job.
class _key_runner_itf {
public:
    virtual ~_key_runner_itf() = default;
    /// Runs the job; called once on the worker thread.
    virtual void run() = 0;
};

/// A key and a copy of the runner; run calls the runner with the key.
template <class Index, class Runner> class _key_runner : public _key_runner_itf {
public:
    _key_runner(Index key, const Runner& runner)
        : key_(key)
        , runner_(runner)
    {
    }
    void run() override { runner_(key_); }

private:
    Index key_;
    Runner runner_;
};

class _exception;

/// The worker threads of one key-runner call. Workers are registered before they start, so the completion
/// gate cannot open while workers are still being started; the first failure of a worker is kept.
class _thread_group {
public:
    _thread_group();
    /// Joins whatever is still running; a stored failure is dropped.
    ~_thread_group();
    _thread_group(const _thread_group&) = delete;
    _thread_group& operator=(const _thread_group&) = delete;

    /// Starts a worker thread running the job. When the thread cannot be created the exception propagates
    /// (the workers already started keep running).
    void start(std::unique_ptr<_key_runner_itf> job);

    /// Waits until every worker has finished and joins them; then throws the first stored failure by kind
    /// (rethrow_by_type_name), or as a std::exception with the worker's what() when it is of another kind.
    void join();

private:
    void thread_started();
    void thread_finished();
    void store_exception(const std::string& type_name, const std::string& message);
    void work(std::unique_ptr<_key_runner_itf> job);
    void wait_and_join_all();

    std::unique_ptr<_exception> exception_; // first failure; guarded by lock_
    bool out_of_memory_ = false; // a failure that could not be kept; guarded by lock_
    int running_ = 0; // guarded by lock_
    std::vector<std::thread> threads_; // in start order; guarded by lock_
    std::mutex lock_;
    std::condition_variable gate_; // signalled when running_ drops to 0
};

#ifdef NVT_THREAD_CHECKER
// The thread checker's build runs parallel loops and reductions on loop threads of the library's own
// rather than on TBB's (which the checker cannot follow). The range is cut into pieces that the calling
// thread and any free loop thread take one at a time; the caller waits until every piece has ended.

/// One loop or reduction while it runs: its pieces, its first failure and who works on it.
class _loop_job {
public:
    _loop_job(int from, int to);
    virtual ~_loop_job() = default;
    _loop_job(const _loop_job&) = delete;
    _loop_job& operator=(const _loop_job&) = delete;

    /// Takes pieces and runs them until none is left or a failure has stopped the loop.
    virtual void work() = 0;

    /// The next piece into [from, to); false when none is left or the loop has failed.
    bool take(int& from, int& to);
    /// True when no piece is left to take.
    bool exhausted() const;
    /// Keeps the first failure and stops the handing out of pieces.
    void fail(std::exception_ptr failure);
    /// The first failure, or null.
    std::exception_ptr failure();

    // Kept by the loop threads under their own lock.
    int workers = 0; // threads working on the job, the caller included
    int max_workers = 1;

private:
    const std::int64_t to_;
    const std::int64_t piece_;
    std::atomic<std::int64_t> next_;
    std::atomic<bool> failed_ { false };
    std::mutex lock_;
    std::exception_ptr failure_; // guarded by lock_
};

/// Runs the job on the calling thread and on as many free loop threads as the thread count allows, and
/// returns when all of them have left it; throws its first failure as rethrow_captured does.
void run_loop(_loop_job& job);

/// A parallel loop: each thread that takes part calls a copy of its own of the runner for its pieces.
template <class Runner> class _for_job final : public _loop_job {
public:
    _for_job(int from, int to, const Runner& runner)
        : _loop_job(from, to)
        , runner_(runner)
    {
    }
    void work() override
    {
        try {
            std::optional<Runner> own;
            int from = 0;
            int to = 0;
            while (take(from, to)) {
                if (!own)
                    own.emplace(runner_);
                (*own)(from, to);
            }
        } catch (...) {
            fail(std::current_exception());
        }
    }

private:
    const Runner& runner_;
};

/// A parallel reduction: each thread that takes part works on a splitting copy of the caller's runner;
/// the caller joins them all into its runner once every thread has left the job.
template <class Runner> class _reduce_job final : public _loop_job {
public:
    _reduce_job(int from, int to, Runner& runner)
        : _loop_job(from, to)
        , runner_(runner)
    {
    }
    void work() override
    {
        try {
            Runner* own = nullptr;
            int from = 0;
            int to = 0;
            while (take(from, to)) {
                if (own == nullptr) {
                    std::lock_guard<std::mutex> guard(parts_lock_);
                    own = &parts_.emplace_back(runner_, split());
                }
                (*own)(from, to);
            }
        } catch (...) {
            fail(std::current_exception());
        }
    }
    /// Adds every thread's results to the caller's runner; on the calling thread, after run_loop.
    void join_parts()
    {
        for (Runner& part : parts_)
            runner_.join(part);
    }

private:
    Runner& runner_;
    std::mutex parts_lock_;
    std::list<Runner> parts_; // guarded by parts_lock_ while the job runs
};
#endif

} // namespace internal

/// Runs runner(from, to) over [from, to) in parallel: TBB splits the range down to single indices as it
/// sees fit (automatic partitioner, grain 1) and each sub-range runs on a copy of the runner. Nothing runs
/// when from >= to. In single-thread mode a copy of the runner is called once with (from, to) on the calling
/// thread, even for an empty range, and its exceptions pass unchanged. A failure ends the loop and is
/// thrown by kind (rethrow_captured). In the thread checker's build the library's own loop threads take
/// TBB's place (_loop_job), with the same rules.
template <class Runner> void parallel_for(int from, int to, const Runner& runner)
{
    if (is_single_threaded()) {
        Runner copy(runner);
        copy(from, to);
        return;
    }
#ifdef NVT_THREAD_CHECKER
    internal::_for_job<Runner> job(from, to, runner);
    internal::run_loop(job);
#else
    try {
        tbb::parallel_for(
            tbb::blocked_range<int>(from, to, 1), internal::_helper<int, Runner>(runner), tbb::auto_partitioner());
    } catch (...) {
        rethrow_captured(std::current_exception());
    }
#endif
}

/// Parallel reduction over [from, to). The runner offers operator()(int from, int to) adding the sub-range's
/// results, a splitting constructor Runner(Runner&, qel::threads::split) whose partial results start
/// empty, and join(Runner&) adding another runner's results to its own. The total ends up in `runner`.
/// Single-thread mode and failures as in parallel_for (in single-thread mode `runner` itself processes
/// the whole range).
template <class Runner> void parallel_reduce(int from, int to, Runner& runner)
{
    if (is_single_threaded()) {
        runner(from, to);
        return;
    }
#ifdef NVT_THREAD_CHECKER
    internal::_reduce_job<Runner> job(from, to, runner);
    internal::run_loop(job);
    try {
        job.join_parts();
    } catch (...) {
        rethrow_captured(std::current_exception());
    }
#else
    try {
        internal::_reduce_helper<int, Runner> body(runner);
        tbb::parallel_reduce(tbb::blocked_range<int>(from, to, 1), body, tbb::auto_partitioner());
    } catch (...) {
        rethrow_captured(std::current_exception());
    }
#endif
}

/// Starts `count` threads of their own (also in single-thread mode), thread i calling a copy of the runner
/// with key i, and returns when all have finished. A failing worker does not stop the others; the first
/// stored failure is thrown after all have been joined (by kind; an exception that is not a standard one
/// arrives as a std::exception with what() "Unknown exception"). Nothing happens for count < 1.
template <class Runner> void run_keys(int count, const Runner& runner)
{
    if (count < 1)
        return;
    internal::_thread_group group;
    for (int key = 0; key < count; ++key)
        group.start(std::make_unique<internal::_key_runner<int, Runner>>(key, runner));
    group.join();
}

/// Runs `beside` on a thread of its own (also in single-thread mode) while the calling thread runs `here`,
/// and returns when both have finished: work that must start at once stays on the thread that is already
/// running. A failure of `here` is thrown as it is once `beside` has ended (a failure of `beside` is then
/// dropped); otherwise a failure of `beside` is thrown as run_keys throws it. When `here` fails it must
/// leave `beside` able to end, or the call never returns. When the thread cannot be started the exception
/// propagates and neither runs.
template <class Here, class Beside> void run_beside(const Here& here, const Beside& beside)
{
    struct _without_key {
        Beside job;
        void operator()(int) const { job(); }
    };
    internal::_thread_group group;
    group.start(std::make_unique<internal::_key_runner<int, _without_key>>(0, _without_key { beside }));
    here(); // on a failure the group's destructor waits for `beside` and drops its failure
    group.join();
}

} // namespace qel::threads
