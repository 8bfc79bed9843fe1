// The HDR merge of a real camera RAW bracket (three Nikon D5000 DNGs, 4310 × 2868) without
// and with alignment, beside luminance-hdr-cli merging the same files (with alignment: its
// -a AIS). Neither writes a file.
//
// Both run as child processes of this program, one right after the other in alternating
// order, so that both see the same load on a shared machine and their peak memory (the
// child's maximum resident set) can be had. Our child is this program itself, started with
// NVT_DNG_MERGE_CHILD set: it starts the library, merges and ends. The counters give the
// median milliseconds and peak mebibytes of each ("ours_ms", "peer_ms", "ours_MiB",
// "peer_MiB") and the median of the per-iteration time ratios ours / peer
// ("ratio_luminance"), the figure to judge. With NVT_DNG_MERGE_TRACE set our child prints
// the time of each step of the merge on stderr.
//
// NVT_RAW_BENCH_DIR overrides the folder of sample1.dng .. sample3.dng.

#include "bench_support.h"
#include "hdri/merge.h"
#include "hdri/merge_options.h"
#include "runtime/task_controller.h"
#include "startup/core.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <mutex>
#include <spawn.h>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr char k_child_variable[] = "NVT_DNG_MERGE_CHILD";

std::vector<fs::path> frame_paths()
{
    const char* env = std::getenv("NVT_RAW_BENCH_DIR");
    const fs::path dir = env && *env ? env : NVT_SOURCE_DIR "/tests/data/raw/nikon-d5000-bracket";
    return { dir / "sample1.dng", dir / "sample2.dng", dir / "sample3.dng" };
}

// With NVT_DNG_MERGE_TRACE set, every change of the status text goes to stderr with the
// time since the merge started.
class trace_controller : public qel::_task_controller {
public:
    void set_progress(float) override { }
    void set_text(const std::wstring& text) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (text == last_)
            return;
        last_ = text;
        const double ms = std::chrono::duration<double, std::milli>(clock_type::now() - start_).count();
        std::fprintf(stderr, "%9.1f ms  %ls\n", ms, text.c_str());
    }

private:
    clock_type::time_point start_ = clock_type::now();
    std::mutex lock_;
    std::wstring last_;
};

// The child's whole life: the merge of the bracket, with alignment when the variable says "1".
int run_child(const char* align)
{
    try {
        qel::start_core();
        std::list<std::wstring> files;
        for (const fs::path& path : frame_paths())
            files.push_back(path.wstring());
        qel::hdri::_merge_options options;
        options.m_align = std::strcmp(align, "1") == 0;
        const char* trace = std::getenv("NVT_DNG_MERGE_TRACE");
        trace_controller tracer;
        qel::_task_controller& controller = trace && *trace
            ? static_cast<qel::_task_controller&>(tracer)
            : static_cast<qel::_task_controller&>(qel::dummy_task_controller);
        auto result = qel::hdri::merge(files, {}, options, controller);
        benchmark::DoNotOptimize(result->data());
        result.reset();
        qel::stop_core();
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "merge failed: %s\n", error.what());
        return 1;
    }
}

// Runs before the benchmark library sees the command line: a child merges and ends here.
const bool k_child_done = [] {
    if (const char* align = std::getenv(k_child_variable))
        std::_Exit(run_child(align));
    return true;
}();

struct _child_result {
    bool ok = false;
    double seconds = 0.0;
    double peak_mb = 0.0;
};

// Starts `argv` with `extra_env` added to the environment, waits for it and measures it.
_child_result run_process(const std::vector<std::string>& argv, const std::string& extra_env, bool keep_stderr)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    std::string extra = extra_env;
    if (!extra.empty())
        env.push_back(extra.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The peer talks on both streams; keep the benchmark's table clean. Our child's trace
    // goes to stderr only when asked for.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (!keep_stderr)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    _child_result result;
    const auto start = clock_type::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return result;
    int status = 0;
    rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return result;
    result.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    result.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

using nvt_bench::median;

bool have_peer()
{
    return std::system("command -v luminance-hdr-cli > /dev/null 2>&1") == 0;
}

void MergeBesidePeer(benchmark::State& state)
{
    const bool align = state.range(0) != 0;
    for (const fs::path& path : frame_paths())
        if (!fs::exists(path)) {
            state.SkipWithError(("missing " + path.string()).c_str());
            return;
        }
    if (!have_peer()) {
        state.SkipWithError("luminance-hdr-cli (luminance-hdr) is not installed");
        return;
    }

    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::vector<std::string> ours_argv { self };
    std::string ours_env = std::string(k_child_variable) + "=" + (align ? "1" : "0");
    std::vector<std::string> peer_argv { "luminance-hdr-cli" };
    if (align) {
        peer_argv.push_back("-a");
        peer_argv.push_back("AIS");
    }
    for (const fs::path& path : frame_paths())
        peer_argv.push_back(path.string());

    const char* trace = std::getenv("NVT_DNG_MERGE_TRACE");
    const bool tracing = trace && *trace;
    std::vector<double> ours_s, peer_s, ours_mb, peer_mb, ratios;
    bool ours_first = true;
    for (auto _ : state) {
        _child_result ours;
        _child_result peer;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == ours_first)
                ours = run_process(ours_argv, ours_env, tracing);
            else
                peer = run_process(peer_argv, "", false);
        }
        ours_first = !ours_first;
        if (!ours.ok || !peer.ok) {
            state.SkipWithError(!ours.ok ? "our merge failed" : "luminance-hdr-cli failed");
            return;
        }
        state.SetIterationTime(ours.seconds + peer.seconds);
        ours_s.push_back(ours.seconds);
        peer_s.push_back(peer.seconds);
        ours_mb.push_back(ours.peak_mb);
        peer_mb.push_back(peer.peak_mb);
        ratios.push_back(ours.seconds / peer.seconds);
    }
    state.counters["ours_ms"] = 1000.0 * median(ours_s);
    state.counters["peer_ms"] = 1000.0 * median(peer_s);
    state.counters["ratio_luminance"] = median(ratios);
    state.counters["ours_MiB"] = median(ours_mb);
    state.counters["peer_MiB"] = median(peer_mb);
}

const bool k_context = [] {
    benchmark::AddCustomContext("nproc", std::to_string(std::thread::hardware_concurrency()));
    return true;
}();

} // namespace

BENCHMARK(MergeBesidePeer)
    ->ArgName("align")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(nvt_bench::pick(3, 1));
