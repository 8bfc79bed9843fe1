// The merge's loading step alone: three frames of a bracket read into float rasters, measured
// and parked in their swap files, as the merge does before its first blend. Two brackets:
// three 5184 x 3456 (17.9 megapixel) 16-bit TIFFs and three 6000 x 4000 (24 megapixel) JPEGs
// (-2, 0, +2 EV), made once before the first run from the real HDR photograph
// tests/data/hdr/real-studio.exr (enlarged, scaled by 2^ev, written through the output drivers).
//
// Every benchmark reports the wall time of the step (the benchmark's time) and the processor
// time of the whole process over the same span, all threads and the kernel's share included:
// cpu_ms (user + system) and sys_ms (system alone). The "load_restore" variants also read every
// frame back from its swap file, which is the other half of what parking costs a merge.
//
// The files go to a private temporary folder that is removed at exit; with NVT_MERGE_BENCH_DIR
// set they go to that folder and stay, and files already there are used as they are (to profile
// the step alone: perf stat / perf record on --benchmark_filter=...).
//
// With --digest FILE... the program merges those files instead (without alignment, RAW files
// with the camera's white balance) and prints the merged raster's size and a 64-bit FNV-1a
// digest of its samples' bytes: two builds that merge a bracket to the same bits print the
// same line.

#include "hdri/loader.h"
#include "hdri/merge.h"
#include "hdri/merge_raster.h"
#include "image/internal_image.h"
#include "io/front_end.h"
#include "runtime/buffer.h"
#include "runtime/config_params.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/task_controller.h"
#include "startup/core.h"

#include "bench_images.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int k_evs[] = { -2, 0, 2 };
// Exposure times of the JPEG frames (1/160, 1/40 and 1/10 s), so that their EXIF orders them.
constexpr std::uint32_t k_time_denominators[] = { 160, 40, 10 };

struct _core {
    _core() { qel::start_core(); }
    ~_core() { qel::stop_core(); }
};

class bracket {
public:
    // A bracket of `extension` files (".tif" as 16-bit TIFF, ".jpg" as JPEG of quality 90).
    bracket(const std::string& extension, int width, int height)
    {
        for (const int ev : k_evs)
            files_.push_back(
                (folder_.path() / ("loading_" + std::to_string(width) + "_" + std::to_string(ev + 2) + extension))
                    .wstring());
        bool present = true;
        for (const std::wstring& file : files_)
            present = present && fs::exists(file);
        if (present)
            return;

        const auto scene = nvt_bench::load_image(nvt_bench::source_path("tests/data/hdr/real-studio.exr"));
        const auto enlarged = nvt_bench::enlarged(*scene, width, height);
        qel::image::_internal_image& big = *enlarged;
        if (extension == ".jpg")
            big.get_meta().external_blocks()["EXIF"]
                = nvt_bench::load_image(nvt_bench::source_path("tests/data/hdr/synthetic-bracket/small_1.jpg"))
                      ->get_meta()
                      .external("EXIF");
        // The plane b is the natural logarithm of brightness: a factor of 2^ev adds ev × ln 2.
        float applied = 0.0f;
        auto file = files_.begin();
        for (std::size_t i = 0; i < std::size(k_evs); ++i, ++file) {
            const float shift = static_cast<float>(k_evs[i]) * std::log(2.0f);
            float* b = big.chnb().data();
            for (int p = 0; p < big.chnb().size(); ++p)
                b[p] += shift - applied;
            applied = shift;
            qel::_config_params params;
            params.set_wstring("file", *file);
            if (extension == ".jpg") {
                big.get_meta().external_blocks()["EXIF"].set(
                    "ExposureTime", qel::image::make_rational_tag({ 1, k_time_denominators[i] }));
                params.set_wstring("jpeg.quality", L"90");
            } else {
                params.set_wstring("tiff.type", L"16bit");
            }
            qel::io::write_output_file(big, params, qel::dummy_task_controller);
        }
    }

    const std::list<std::wstring>& files() const { return files_; }

private:
    nvt_bench::scratch_folder folder_ { "NVT_MERGE_BENCH_DIR", "loading-bench" };
    std::list<std::wstring> files_;
};

const _core& core()
{
    static const _core started;
    return started;
}

const bracket& tiff_bracket()
{
    core();
    static const bracket made(".tif", nvt_bench::pick(5184, 96), nvt_bench::pick(3456, 64));
    return made;
}

const bracket& jpeg_bracket()
{
    core();
    static const bracket made(".jpg", nvt_bench::pick(6000, 96), nvt_bench::pick(4000, 64));
    return made;
}

// Processor time of the whole process so far, in seconds: user and system.
struct _cpu {
    double user = 0;
    double system = 0;
    static _cpu now()
    {
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
        return { seconds(usage.ru_utime), seconds(usage.ru_stime) };
    }
};

void load(benchmark::State& state, const bracket& files, bool restore_frames)
{
    const qel::hdri::_merge_options options;
    double cpu = 0;
    double sys = 0;
    for (auto _ : state) {
        std::vector<qel::hdri::_merge_raster> rasters;
        const _cpu cpu_before = _cpu::now();
        const auto start = std::chrono::steady_clock::now();
        qel::hdri::load_rasters(files.files(), rasters, options, qel::dummy_task_controller);
        if (restore_frames) {
            const float largest = qel::hdri::largest_raw_data_scale(rasters);
            for (qel::hdri::_merge_raster& record : rasters)
                qel::hdri::restore(record, largest);
        }
        const auto end = std::chrono::steady_clock::now();
        const _cpu cpu_after = _cpu::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        cpu += (cpu_after.user - cpu_before.user) + (cpu_after.system - cpu_before.system);
        sys += cpu_after.system - cpu_before.system;
        if (rasters.size() != files.files().size()) {
            state.SkipWithError("not every frame was loaded");
            break;
        }
        benchmark::DoNotOptimize(rasters.data());
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["sys_ms"] = benchmark::Counter(sys * 1e3, benchmark::Counter::kAvgIterations);
}

void BM_load_tiff_5184x3456(benchmark::State& state)
{
    load(state, tiff_bracket(), false);
}

void BM_load_restore_tiff_5184x3456(benchmark::State& state)
{
    load(state, tiff_bracket(), true);
}

void BM_load_jpeg_6000x4000(benchmark::State& state)
{
    load(state, jpeg_bracket(), false);
}

// Parking alone: one frame's raster of 5184 x 3456 RGB floats (215 MB) written to its swap files
// and read back, as loading and the merge's restore do, without the decoding around it.
void BM_park_and_restore_215MB(benchmark::State& state)
{
    const int count = nvt_bench::pick(5184, 96) * nvt_bench::pick(3456, 64) * 3;
    core();
    qel::_buffer<float> samples(count);
    for (int i = 0; i < count; ++i)
        samples.data()[i] = static_cast<float>(i % 65536) / 65536.0f;
    double park = 0;
    double cpu = 0;
    double sys = 0;
    for (auto _ : state) {
        const _cpu cpu_before = _cpu::now();
        const auto start = std::chrono::steady_clock::now();
        samples.swap_out();
        const auto parked = std::chrono::steady_clock::now();
        samples.swap_in();
        const auto end = std::chrono::steady_clock::now();
        const _cpu cpu_after = _cpu::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        park += std::chrono::duration<double>(parked - start).count();
        cpu += (cpu_after.user - cpu_before.user) + (cpu_after.system - cpu_before.system);
        sys += cpu_after.system - cpu_before.system;
    }
    state.counters["park_ms"] = benchmark::Counter(park * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["sys_ms"] = benchmark::Counter(sys * 1e3, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_park_and_restore_215MB)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(nvt_bench::pick(10, 1));
BENCHMARK(BM_load_tiff_5184x3456)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(nvt_bench::pick(5, 1));
BENCHMARK(BM_load_restore_tiff_5184x3456)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(nvt_bench::pick(5, 1));
BENCHMARK(BM_load_jpeg_6000x4000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(nvt_bench::pick(5, 1));

} // namespace

namespace {

int print_merge_digest(int argc, char** argv)
{
    try {
        const _core started;
        std::list<std::wstring> files;
        for (int i = 2; i < argc; ++i)
            files.push_back(fs::path(argv[i]).wstring());
        qel::hdri::_merge_options options;
        options.disable_align().set_raw_camwb(true);
        const auto merged = qel::hdri::merge(files, {}, options, qel::dummy_task_controller);
        const auto* bytes = reinterpret_cast<const unsigned char*>(merged->data());
        const std::size_t count = static_cast<std::size_t>(merged->samples().count()) * sizeof(float);
        std::uint64_t digest = 0xcbf29ce484222325ull;
        for (std::size_t i = 0; i < count; ++i)
            digest = (digest ^ bytes[i]) * 0x100000001b3ull;
        std::printf("%d x %d, %zu bytes, FNV-1a %016llx\n", merged->get_width(), merged->get_height(), count,
            static_cast<unsigned long long>(digest));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bracket_loading_bench: %s\n", e.what());
        return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--digest") == 0)
        return print_merge_digest(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
