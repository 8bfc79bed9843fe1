#include "platform/system.h"

#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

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

void treat_file_size_limit_as_write_error()
{
    struct sigaction ignore { };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

} // namespace nvt::platform
