// The loop threads of the thread checker's build (see _loop_job in threads.h); empty in every other build.
#include "runtime/threads.h"

#ifdef NVT_THREAD_CHECKER

#include <algorithm>
#include <thread>

namespace qel::threads::internal {

namespace {

// Pieces per taking thread: enough for a thread that ends early to find more work, few enough that
// taking one costs little next to running it.
constexpr std::int64_t k_pieces_per_thread = 4;

/// The loop threads: started as the thread count first asks for them, then kept for the life of the
/// process. Each waits for a job with pieces left, works on it and waits again. A loop run from within
/// a piece posts a job of its own and works on it too, so a nested loop always makes progress, even when
/// every loop thread is busy.
class _loop_threads {
public:
    void run(_loop_job& job)
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            job.max_workers = std::max(1, get_thread_count());
            job.workers = 1;
            add_threads(job.max_workers - 1);
            jobs_.push_back(&job);
        }
        wake_.notify_all();
        job.work();
        std::unique_lock<std::mutex> guard(lock_);
        // No loop thread takes the job up once it is off the list; those working on it are waited for.
        jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
        --job.workers;
        left_.wait(guard, [&] { return job.workers == 0; });
    }

private:
    void add_threads(int wanted)
    {
        while (static_cast<int>(threads_.size()) < wanted) {
            threads_.emplace_back([this] { serve(); });
            // Never joined: the threads live as long as the process.
            threads_.back().detach();
        }
    }

    _loop_job* open_job() const
    {
        for (_loop_job* job : jobs_)
            if (job->workers < job->max_workers && !job->exhausted())
                return job;
        return nullptr;
    }

    void serve()
    {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            // Pieces are taken without the lock: the job found open is the one worked on.
            _loop_job* job = nullptr;
            wake_.wait(guard, [&] { return (job = open_job()) != nullptr; });
            ++job->workers;
            guard.unlock();
            job->work();
            guard.lock();
            if (--job->workers == 0)
                left_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_; // a job was posted
    std::condition_variable left_; // a thread left a job
    std::vector<_loop_job*> jobs_; // running jobs, oldest first; guarded by lock_
    std::vector<std::thread> threads_; // guarded by lock_
};

_loop_threads& loop_threads()
{
    // Never destroyed: a loop may still run from another object's destructor at exit.
    static _loop_threads* const threads = new _loop_threads;
    return *threads;
}

} // namespace

_loop_job::_loop_job(int from, int to)
    : to_(to)
    , piece_(std::max<std::int64_t>(
          1, (std::int64_t(to) - from) / (k_pieces_per_thread * std::max(1, get_thread_count()))))
    , next_(from)
{
}

bool _loop_job::take(int& from, int& to)
{
    if (failed_.load())
        return false;
    const std::int64_t first = next_.fetch_add(piece_);
    if (first >= to_)
        return false;
    from = static_cast<int>(first);
    to = static_cast<int>(std::min(to_, first + piece_));
    return true;
}

bool _loop_job::exhausted() const
{
    return failed_.load() || next_.load() >= to_;
}

void _loop_job::fail(std::exception_ptr failure)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!failure_)
        failure_ = std::move(failure);
    failed_.store(true);
}

std::exception_ptr _loop_job::failure()
{
    std::lock_guard<std::mutex> guard(lock_);
    return failure_;
}

void run_loop(_loop_job& job)
{
    if (job.exhausted())
        return;
    loop_threads().run(job);
    if (std::exception_ptr failure = job.failure())
        rethrow_captured(failure);
}

} // namespace qel::threads::internal

#endif
