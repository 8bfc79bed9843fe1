// Start-up of the standalone program as a photographer meets it: from starting the process to
// the first paint of its main window, on a private X server with a window manager (Xvfb,
// openbox, Mesa). The core library's own start (runtime and every file-format driver, through
// the application's facade) is timed apart, in this process.
//
// Run: build/release/bench/app_startup_bench   (needs Xvfb and openbox; ./dev installs them)

#include "base/nvt_core_lib.h"

#include "bench_support.h"
#include "x_display.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

void BM_ProcessStartToFirstPaint(benchmark::State& state)
{
    static nvt_bench::XDisplay display;
    // The program's settings in a private folder (under TMPDIR), removed at the end.
    const QTemporaryDir settings;
    if (!settings.isValid()) {
        state.SkipWithError("no folder for the program's settings");
        return;
    }
    const std::string command = "env NVT_STARTUP_PROBE=1 LIBGL_ALWAYS_SOFTWARE=1 QT_QPA_PLATFORM=xcb "
                                "XDG_CONFIG_HOME='"
        + settings.path().toStdString() + "' " NVT_HDRZENTOR " 2>/dev/null";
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
