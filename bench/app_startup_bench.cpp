// Start-up of the standalone program as a photographer meets it: from starting the process to
// the first paint of its main window, on a private X server with a window manager (Xvfb,
// openbox, Mesa). The core library's own start (runtime and every file-format driver, through
// the application's facade) is timed apart, in this process.
//
// Run: build/release/bench/app_startup_bench   (needs Xvfb and openbox; ./dev installs them)

#include "shell/nvt_core_lib.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

pid_t spawn(const std::string& command)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// A private X server and window manager for the whole run.
class Display {
public:
    Display()
    {
        for (int n = 120; n < 220; ++n) {
            struct stat info { };
            if (stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &info) != 0
                && stat(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), &info) != 0) {
                name = ":" + std::to_string(n);
                break;
            }
        }
        server_ = spawn("exec Xvfb " + name + " -screen 0 1920x1080x24 -nolisten tcp 2>/dev/null");
        setenv("DISPLAY", name.c_str(), 1);
        for (int i = 0; i < 100 && std::system("xprop -root >/dev/null 2>&1") != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        wm_ = spawn("exec openbox --sm-disable >/dev/null 2>&1");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ~Display()
    {
        kill(-wm_, SIGTERM);
        kill(-server_, SIGTERM);
        waitpid(wm_, nullptr, 0);
        waitpid(server_, nullptr, 0);
    }
    std::string name;

private:
    pid_t server_ = -1;
    pid_t wm_ = -1;
};

void BM_ProcessStartToFirstPaint(benchmark::State& state)
{
    static Display display;
    const std::string command = "env NVT_STARTUP_PROBE=1 LIBGL_ALWAYS_SOFTWARE=1 QT_QPA_PLATFORM=xcb "
                                "XDG_CONFIG_HOME=/tmp/nvt-startup-bench " NVT_HDRZENTOR " 2>/dev/null";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        FILE* program = popen(command.c_str(), "r");
        if (!program) {
            state.SkipWithError("the program could not be started");
            break;
        }
        char line[64] = {};
        const bool painted = std::fgets(line, sizeof line, program) && std::string(line) == "first-paint\n";
        const auto painted_at = std::chrono::steady_clock::now();
        pclose(program);
        if (!painted) {
            state.SkipWithError("the main window was never painted");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(painted_at - start).count());
    }
}
BENCHMARK(BM_ProcessStartToFirstPaint)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(nvt_bench::pick(10, 1));

// The core's start as the application does it: runtime, drivers (Qoz leading), facade; then
// its teardown.
void BM_CoreStartThroughFacade(benchmark::State& state)
{
    for (auto _ : state) {
        NVTCoreLib::instance();
        NVTCoreLib::destroyInstance();
    }
}
BENCHMARK(BM_CoreStartThroughFacade)->Unit(benchmark::kMillisecond)->Iterations(nvt_bench::pick(10, 1));

} // namespace
