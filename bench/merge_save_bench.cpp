// The HDR merge and save as a user runs it, beside luminance-hdr-cli on the same files: a bracket
// of three 5184 x 3456 (17.9 megapixel) 16-bit TIFFs (-2, 0, +2 EV) merged without alignment and
// saved as an OpenEXR file. Each side runs as a process of its own, started in turn in every
// iteration under /usr/bin/time; its wall time and peak resident memory (the kernel's high-water
// mark of the process) are measured the same way. Targets: at most a third of luminance-hdr-cli's time
// ("ratio_luminance_time") and half its memory ("ratio_luminance_memory").
//
// The bracket is made once, before the first run, from the real HDR photograph
// tests/data/hdr/real-studio.exr: enlarged to 5184 x 3456 (bilinear in the working image), scaled
// by 2^-2, 2^0 and 2^2 and written through the TIFF output driver as 16-bit RGB with the sRGB
// curve. Both sides are given the exposures in stops, as a user types them. The files go to a
// private temporary folder that is removed at exit; with NVT_MERGE_BENCH_DIR set they go to that
// folder instead and stay there.
//
// Our side is this program started again with --merge-and-save: the core starts, merges the
// files, converts the result into the working image and writes it through the OpenEXR driver
// (ZIP), as the application does.

#include "hdri/merge.h"
#include "image/internal_image.h"
#include "io/front_end.h"
#include "io/image_conversion.h"
#include "runtime/config_params.h"
#include "runtime/task_controller.h"
#include "startup/core.h"

#include "bench_images.h"
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const int k_width = nvt_bench::pick(5184, 96);
const int k_height = nvt_bench::pick(3456, 64);
constexpr int k_evs[] = { -2, 0, 2 };

class bracket {
public:
    bracket()
    {
        qel::start_core();
        const auto scene = nvt_bench::load_image(nvt_bench::source_path("tests/data/hdr/real-studio.exr"));
        const auto enlarged = nvt_bench::enlarged(*scene, k_width, k_height);
        qel::image::_internal_image& big = *enlarged;

        // The plane b is the natural logarithm of brightness: a factor of 2^ev adds ev × ln 2.
        float applied = 0.0f;
        for (const int ev : k_evs) {
            const float shift = static_cast<float>(ev) * std::log(2.0f);
            float* b = big.chnb().data();
            for (int i = 0; i < big.chnb().size(); ++i)
                b[i] += shift - applied;
            applied = shift;
            const fs::path file = folder_.path() / ("bracket_" + std::to_string(ev + 2) + ".tif");
            qel::_config_params params;
            params.set_wstring("file", file.wstring());
            params.set_wstring("tiff.type", L"16bit");
            qel::io::write_output_file(big, params, qel::dummy_task_controller);
            files_.push_back(file);
        }
        qel::stop_core();
    }

    const std::vector<fs::path>& files() const { return files_; }
    const fs::path& folder() const { return folder_.path(); }

private:
    nvt_bench::scratch_folder folder_ { "NVT_MERGE_BENCH_DIR", "merge-save-bench" };
    std::vector<fs::path> files_;
};

const bracket& shared_bracket()
{
    static const bracket made;
    return made;
}

// Our side, in the process started with --merge-and-save OUT FILE EV FILE EV ...
int merge_and_save(int argc, char** argv)
{
    try {
        std::list<std::wstring> files;
        std::list<float> evs;
        for (int i = 3; i + 1 < argc; i += 2) {
            files.push_back(fs::path(argv[i]).wstring());
            evs.push_front(std::stof(argv[i + 1])); // the merge reads them from the last file back
        }
        // With NVT_MERGE_BENCH_TRACE set, the time of each step goes to stderr.
        const char* trace = std::getenv("NVT_MERGE_BENCH_TRACE");
        auto last = std::chrono::steady_clock::now();
        auto step = [&](const char* name) {
            const auto now = std::chrono::steady_clock::now();
            if (trace && *trace)
                std::fprintf(
                    stderr, "%9.1f ms  %s\n", std::chrono::duration<double, std::milli>(now - last).count(), name);
            last = now;
        };
        qel::start_core();
        step("start");
        {
            qel::hdri::_merge_options options;
            options.m_align = false;
            const auto merged = qel::hdri::merge(files, evs, options, qel::dummy_task_controller);
            step("merge");
            const auto working = qel::image::create_internal_image(*merged);
            qel::io::convert_image(*merged, *working, qel::dummy_task_controller, {});
            step("conversion into the working image");
            qel::_config_params params;
            params.set_wstring("file", fs::path(argv[2]).wstring());
            qel::io::write_output_file(*working, params, qel::dummy_task_controller);
            step("save");
        }
        qel::stop_core();
        step("stop");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "merge_save_bench: %s\n", e.what());
        return 1;
    }
}

struct _run {
    double seconds = 0;
    double peak_mib = 0;
    bool ok = false;
};

// Runs the program with its arguments (output to /dev/null) under /usr/bin/time and waits for it:
// wall time and the peak resident memory of the process. The measuring program is small: a
// process started straight from this one would count this one's memory too, which the kernel
// carries into the high-water mark of a process across fork and exec.
_run run_process(const std::vector<std::string>& arguments, const fs::path& report)
{
    std::vector<std::string> all { "/usr/bin/time", "-f", "%M", "-o", report.string() };
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (const std::string& a : all)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    _run run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return run;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::ifstream in(report);
    double kilobytes = 0;
    in >> kilobytes;
    run.peak_mib = kilobytes / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && in && kilobytes > 0;
    return run;
}

using nvt_bench::median;

std::string self_path()
{
    return fs::read_symlink("/proc/self/exe").string();
}

void BM_merge_and_save_beside_luminance(benchmark::State& state)
{
    const bracket& bracket = shared_bracket();
    std::vector<std::string> ours { self_path(), "--merge-and-save", (bracket.folder() / "ours.exr").string() };
    std::vector<std::string> peer { "luminance-hdr-cli", "-e", "-2,0,2", "-s",
        (bracket.folder() / "luminance.exr").string() };
    for (std::size_t i = 0; i < bracket.files().size(); ++i) {
        ours.push_back(bracket.files()[i].string());
        ours.push_back(std::to_string(k_evs[i]));
        peer.push_back(bracket.files()[i].string());
    }
    // The peer is a Qt program; it needs no screen.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);

    std::vector<double> our_time, our_memory, peer_time, peer_memory;
    for (auto _ : state) {
        const _run a = run_process(ours, bracket.folder() / "ours.time");
        if (!a.ok) {
            state.SkipWithError("our merge and save failed (or /usr/bin/time is missing)");
            break;
        }
        const _run b = run_process(peer, bracket.folder() / "luminance.time");
        if (!b.ok) {
            state.SkipWithError("luminance-hdr-cli failed (is the package luminance-hdr installed?)");
            break;
        }
        state.SetIterationTime(a.seconds);
        our_time.push_back(a.seconds);
        our_memory.push_back(a.peak_mib);
        peer_time.push_back(b.seconds);
        peer_memory.push_back(b.peak_mib);
    }
    if (our_time.empty())
        return;
    state.counters["ours_ms"] = median(our_time) * 1e3;
    state.counters["luminance_ms"] = median(peer_time) * 1e3;
    state.counters["ours_peak_MiB"] = median(our_memory);
    state.counters["luminance_peak_MiB"] = median(peer_memory);
    state.counters["ratio_luminance_time"] = median(our_time) / median(peer_time);
    state.counters["ratio_luminance_memory"] = median(our_memory) / median(peer_memory);
}

BENCHMARK(BM_merge_and_save_beside_luminance)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(nvt_bench::pick(5, 1));

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--merge-and-save") == 0)
        return merge_and_save(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
