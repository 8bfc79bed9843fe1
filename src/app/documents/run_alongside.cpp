#include "documents/run_alongside.h"

#include "runtime/thread_checker.h"
#include "runtime/threads.h"

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <exception>

void runAlongside(const std::function<void()>& job, const std::function<void()>& here)
{
    if (qel::threads::is_single_threaded()) {
        job();
        here();
        return;
    }
    std::exception_ptr jobFailed;
    std::exception_ptr hereFailed;
#ifdef NVT_THREAD_CHECKER
    // The checker cannot follow TBB's hand-over of a task to its worker: `job` gets a thread of its own.
    qel::threads::run_beside(
        [&] {
            try {
                here();
            } catch (...) {
                hereFailed = std::current_exception();
            }
        },
        [&] {
            try {
                job();
            } catch (...) {
                jobFailed = std::current_exception();
            }
        });
#else
    // Isolated, so that the wait below does not pick up a long task of someone else's.
    tbb::this_task_arena::isolate([&] {
        tbb::task_group group;
        group.run([&] {
            try {
                job();
            } catch (...) {
                jobFailed = std::current_exception();
            }
        });
        try {
            here();
        } catch (...) {
            hereFailed = std::current_exception();
        }
        group.wait();
    });
#endif
    if (hereFailed)
        std::rethrow_exception(hereFailed);
    if (jobFailed)
        std::rethrow_exception(jobFailed);
}
