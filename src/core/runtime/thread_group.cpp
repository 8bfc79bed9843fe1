#include "runtime/threads.h"
#include "runtime/threads_detail.h"

#include <new>

namespace qel::threads::internal {

_thread_group::_thread_group() = default;

_thread_group::~_thread_group()
{
    wait_and_join_all();
}

void _thread_group::thread_started()
{
    std::lock_guard<std::mutex> guard(lock_);
    ++running_;
}

void _thread_group::thread_finished()
{
    // Notify under the lock: the joining thread may destroy the group as soon as it sees the count at 0.
    std::lock_guard<std::mutex> guard(lock_);
    if (--running_ == 0)
        gate_.notify_all();
}

void _thread_group::store_exception(const std::string& type_name, const std::string& message)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!exception_)
        exception_ = std::make_unique<_exception>(type_name, message);
}

void _thread_group::start(std::unique_ptr<_key_runner_itf> job)
{
    {
        // Room for the new thread first, so that nothing can fail between creating it and listing it.
        std::lock_guard<std::mutex> guard(lock_);
        threads_.reserve(threads_.size() + 1);
    }
    thread_started();
    std::thread thread;
    try {
        thread = std::thread(&_thread_group::work, this, std::move(job));
    } catch (...) {
        thread_finished();
        throw;
    }
    std::lock_guard<std::mutex> guard(lock_);
    threads_.push_back(std::move(thread));
}

void _thread_group::work(std::unique_ptr<_key_runner_itf> job)
{
    try {
        job->run();
    } catch (...) {
        try {
            const _exception carried = describe(std::current_exception());
            store_exception(carried.type_name(), carried.what());
        } catch (...) {
            // No memory left to keep the failure: remember it without allocating.
            std::lock_guard<std::mutex> guard(lock_);
            out_of_memory_ = true;
        }
    }
    // The runner copy goes before the worker counts as finished, so that
    // nothing of it outlives the call that started the workers.
    job.reset();
    thread_finished();
}

void _thread_group::wait_and_join_all()
{
    std::vector<std::thread> threads;
    {
        std::unique_lock<std::mutex> guard(lock_);
        gate_.wait(guard, [this] { return running_ == 0; });
        threads.swap(threads_);
    }
    for (std::thread& t : threads)
        t.join();
}

void _thread_group::join()
{
    wait_and_join_all();
    std::unique_ptr<_exception> failure;
    bool out_of_memory = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        failure.swap(exception_);
        std::swap(out_of_memory, out_of_memory_);
    }
    if (failure) {
        rethrow_by_type_name(failure->type_name(), failure->what());
        throw _exception(*failure);
    }
    if (out_of_memory)
        throw std::bad_alloc();
}

} // namespace qel::threads::internal
