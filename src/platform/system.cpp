#include "platform/system.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace nvt::platform {

int processor_count()
{
    // The affinity mask is what this process may really use (containers, taskset).
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

int process_id()
{
    return static_cast<int>(getpid());
}

std::int64_t thread_id()
{
    return static_cast<std::int64_t>(syscall(SYS_gettid));
}

namespace {

// The write that raised the signal fails with EFBIG, and its caller reports that like any other
// failed write: there is nothing left to do here.
void on_file_size_limit(int) { }

std::atomic<bool> g_file_size_limit_treated { false };

void install_file_size_limit_handler()
{
    struct sigaction action { };
    action.sa_handler = on_file_size_limit;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXFSZ, &action, nullptr);
}

sigset_t file_size_signal_only()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGXFSZ);
    return set;
}

} // namespace

// Three parts, each for a way the default (the end of the process) could come back:
//  - A handler that does nothing, not SIG_IGN: an ignored signal stays ignored across exec, so
//    every program started from here (a browser through xdg-open, the "Open in" editor, any
//    QProcess) would run on past the limit itself; a caught signal is reset to the default by exec,
//    however the child is started.
//  - Libraries loaded later install handlers of their own for SIGXFSZ (LLVM, which the OpenCL
//    run-time and Mesa load, does when it compiles), and such a handler may restore the default
//    and raise the signal again. keep_file_size_limit_a_write_error() puts ours back after the
//    compute back-end starts and builds its kernels, after GL starts, and before each save.
//  - A library may still install its handler between those moments (a kernel built on another
//    thread while a save runs), so the writes of saves and temporary files are made with the
//    signal held back on their own thread and taken off it afterwards (file_size_signal_hold):
//    no handler runs for them at all. The hold is per write and per thread, so no child ever
//    inherits a blocked signal.
void treat_file_size_limit_as_write_error()
{
    g_file_size_limit_treated.store(true);
    install_file_size_limit_handler();
}

bool keep_file_size_limit_a_write_error()
{
    if (!g_file_size_limit_treated.load())
        return false;
    struct sigaction current { };
    if (sigaction(SIGXFSZ, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0
        && current.sa_handler == on_file_size_limit)
        return false;
    install_file_size_limit_handler();
    return true;
}

file_size_signal_hold::file_size_signal_hold() noexcept
    : active_(g_file_size_limit_treated.load())
{
    if (!active_)
        return;
    const sigset_t only = file_size_signal_only();
    pthread_sigmask(SIG_BLOCK, &only, &previous_);
}

file_size_signal_hold::~file_size_signal_hold()
{
    if (!active_)
        return;
    const int kept = errno;
    const sigset_t only = file_size_signal_only();
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1) {
        const timespec now { 0, 0 };
        while (sigtimedwait(&only, nullptr, &now) < 0 && errno == EINTR) { }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    errno = kept;
}

} // namespace nvt::platform
