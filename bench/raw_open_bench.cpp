// Opening the frames of a real camera RAW bracket (Nikon D5000 DNG, 4310 × 2868) through
// the "raw" input driver, beside LibRaw's own calls in the same program on the same file
// with the same parameters (16-bit linear, PPG, no automatic brightening, sRGB output):
// open_file, unpack, dcraw_process and dcraw_make_mem_image.
//
// Each iteration opens the frame both ways, one right after the other (in alternating
// order), so that both see the same load on a shared machine. The counters give the median
// milliseconds of each ("driver_ms", "libraw_ms") and the median of the per-iteration ratios
// driver / LibRaw ("ratio_libraw"); the ratio is the figure to judge. The second argument is the driver's option
// "libraw" (0: the system's own rendering with the saturation guess, 1: LibRaw's finished rendering); the reference
// runs LibRaw with the parameters the driver gives it in that mode.
//
// The driver reads the file through a file stream, as the merge does. NVT_RAW_BENCH_DIR
// overrides the folder of sample1.dng .. sample3.dng.

#include "bench_support.h"
#include "io/file_streams.h"
#include "io/raw/raw_input.h"
#include "runtime/config_params.h"
#include "runtime/task_controller.h"
#include "startup/core.h"

#include <benchmark/benchmark.h>
#include <libraw/libraw.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

std::filesystem::path frame_path(int index)
{
    const char* env = std::getenv("NVT_RAW_BENCH_DIR");
    const std::filesystem::path dir = env && *env ? env : NVT_SOURCE_DIR "/tests/data/raw/nikon-d5000-bracket";
    return dir / ("sample" + std::to_string(index + 1) + ".dng");
}

struct _library {
    _library() { qel::start_core(); }
    ~_library() { qel::stop_core(); }
};

const _library& library()
{
    static const _library lib;
    return lib;
}

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

using nvt_bench::median;

// The driver on a file stream, from opening the file to the decoded 16-bit bitmap.
void open_with_driver(const std::filesystem::path& path, bool libraw)
{
    qel::io::_basic_qelifstream in(path.wstring(), std::ios::in | std::ios::binary);
    if (!in.is_open())
        throw std::runtime_error("can't open " + path.string());
    qel::io::raw_input::_input_raw_file file(in);
    qel::_config_params options;
    options.set_bool("libraw", libraw);
    file.apply_options(options);
    auto image = file.open_image(qel::dummy_task_controller);
    benchmark::DoNotOptimize(image.get());
}

// LibRaw alone with the parameters the driver sets in the same mode.
void open_with_libraw(const std::filesystem::path& path, bool libraw)
{
    auto processor = std::make_unique<LibRaw>(0);
    auto& params = processor->imgdata.params;
    int code = processor->open_file(path.c_str());
    const char* cdesc = processor->imgdata.idata.cdesc;
    const bool rgb = std::strncmp(cdesc, "RGB", sizeof processor->imgdata.idata.cdesc) == 0;
    params.output_bps = 16;
    params.gamm[0] = 1.0;
    params.gamm[1] = 1.0;
    params.no_auto_bright = 1;
    params.user_qual = 2;
    params.output_color = rgb ? 0 : 1;
    if (!libraw && rgb)
        std::fill(std::begin(params.user_mul), std::end(params.user_mul), 1.f);
    if (code == LIBRAW_SUCCESS)
        code = processor->unpack();
    if (code == LIBRAW_SUCCESS)
        code = processor->dcraw_process();
    libraw_processed_image_t* image = code == LIBRAW_SUCCESS ? processor->dcraw_make_mem_image(&code) : nullptr;
    if (!image)
        throw std::runtime_error(std::string("LibRaw: ") + libraw_strerror(code));
    benchmark::DoNotOptimize(image->data);
    LibRaw::dcraw_clear_mem(image);
}

void DriverBesideLibRaw(benchmark::State& state)
{
    library();
    const std::filesystem::path path = frame_path(static_cast<int>(state.range(0)));
    const bool libraw = state.range(1) != 0;
    if (!std::filesystem::exists(path)) {
        state.SkipWithError(("missing " + path.string()).c_str());
        return;
    }
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> ratios;
    bool driver_first = true;
    for (auto _ : state) {
        double t_ours = 0.0;
        double t_theirs = 0.0;
        for (int turn = 0; turn < 2; ++turn) {
            const auto start = clock_type::now();
            if ((turn == 0) == driver_first) {
                open_with_driver(path, libraw);
                t_ours = seconds_since(start);
            } else {
                open_with_libraw(path, libraw);
                t_theirs = seconds_since(start);
            }
        }
        driver_first = !driver_first;
        state.SetIterationTime(t_ours + t_theirs);
        ours.push_back(t_ours);
        theirs.push_back(t_theirs);
        ratios.push_back(t_ours / t_theirs);
    }
    state.counters["driver_ms"] = 1000.0 * median(ours);
    state.counters["libraw_ms"] = 1000.0 * median(theirs);
    state.counters["ratio_libraw"] = median(ratios);
    state.SetLabel(path.filename().string() + (libraw ? " libraw" : " own"));
}

const bool k_context = [] {
    benchmark::AddCustomContext("nproc", std::to_string(std::thread::hardware_concurrency()));
    return true;
}();

} // namespace

BENCHMARK(DriverBesideLibRaw)
    ->ArgNames({ "frame", "libraw" })
    ->ArgsProduct({ { 0, 1, 2 }, { 0, 1 } })
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(nvt_bench::pick(5, 1));
