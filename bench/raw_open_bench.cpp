// Opening the frames of a real camera RAW bracket (Nikon D5000 DNG, 4310 × 2868) through
// the "raw" input driver, beside LibRaw's own command-line renderer dcraw_emu run on the
// same files with the same parameters (16-bit linear, PPG, sRGB) and writing a PPM into a
// temporary folder. Times are seconds per frame; the context line gives nproc.
//
// NVT_RAW_BENCH_DIR overrides the folder of sample1.dng .. sample3.dng.

#include "io/raw/raw_input.h"
#include "runtime/config_params.h"
#include "runtime/task_controller.h"
#include "startup/core.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

std::filesystem::path frame_path(int index)
{
    const char* env = std::getenv("NVT_RAW_BENCH_DIR");
    const std::filesystem::path dir = env ? env : NVT_SOURCE_DIR "/tests/data/raw/nikon-d5000-bracket";
    return dir / ("sample" + std::to_string(index + 1) + ".dng");
}

std::string read_all(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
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

// The driver from the file's bytes in memory to the decoded 16-bit bitmap.
void Driver(benchmark::State& state, bool libraw)
{
    library();
    const std::filesystem::path path = frame_path(static_cast<int>(state.range(0)));
    const std::string bytes = read_all(path);
    if (bytes.empty()) {
        state.SkipWithError(("missing " + path.string()).c_str());
        return;
    }
    qel::_config_params options;
    options.set_bool("libraw", libraw);
    options.set_bool("guess", !libraw);
    for (auto _ : state) {
        std::istringstream in(bytes);
        qel::io::raw_input::_input_raw_file file(in);
        file.apply_options(options);
        auto image = file.open_image(qel::dummy_task_controller);
        benchmark::DoNotOptimize(image.get());
    }
    state.SetLabel(path.filename().string());
}

void DriverOwnProcessing(benchmark::State& state)
{
    Driver(state, false);
}

void DriverLibRawProcessing(benchmark::State& state)
{
    Driver(state, true);
}

// dcraw_emu as a separate process, reading the file and writing its PPM.
void DcrawEmu(benchmark::State& state)
{
    if (std::system("command -v dcraw_emu > /dev/null 2>&1") != 0) {
        state.SkipWithError("dcraw_emu (libraw-bin) is not installed");
        return;
    }
    const std::filesystem::path path = frame_path(static_cast<int>(state.range(0)));
    char pattern[] = "/tmp/raw_open_bench.XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::filesystem::path out = std::filesystem::path(dir) / "frame.ppm";
    const std::string command
        = "dcraw_emu -4 -q 2 -o 1 -Z '" + out.string() + "' '" + path.string() + "' > /dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError(("failed: " + command).c_str());
            break;
        }
    }
    std::filesystem::remove_all(dir);
    state.SetLabel(path.filename().string());
}

const bool k_context = [] {
    benchmark::AddCustomContext("nproc", std::to_string(std::thread::hardware_concurrency()));
    return true;
}();

} // namespace

BENCHMARK(DriverOwnProcessing)->DenseRange(0, 2)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);
BENCHMARK(DriverLibRawProcessing)->DenseRange(0, 2)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);
BENCHMARK(DcrawEmu)->DenseRange(0, 2)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);
