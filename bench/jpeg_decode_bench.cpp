// Opening a 6000×4000 JPEG into the working image (decode + conversion to the working
// space, all threads) beside a bare libjpeg-turbo decode of the same bytes into 8-bit RGB: a
// made-up scene, and a camera's photograph (tests/data/jpeg/exiv2-bug922a.jpg).
// The goal is the whole open within 1.3× of the bare decode; OpenBesideBareDecode times the two in
// turn in one run and gives their ratio.

#include "image/internal_image.h"
#include "io/factories.h"
#include "io/front_end.h"
#include "runtime/config_params.h"
#include "runtime/task_controller.h"
#include "startup/core.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <jpeglib.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const int k_width = nvt_bench::pick(6000, 96);
const int k_height = nvt_bench::pick(4000, 64);

// A smooth scene with some texture, so the entropy coder has photograph-like work.
std::string make_jpeg()
{
    std::vector<unsigned char> row(3 * k_width);
    jpeg_compress_struct cinfo {};
    jpeg_error_mgr jerr {};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = k_width;
    cinfo.image_height = k_height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    unsigned state = 12345;
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < k_width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int noise = static_cast<int>(state >> 28) - 8;
            const double s = std::sin(x * 0.002) * std::cos(y * 0.003);
            row[3 * x + 0] = static_cast<unsigned char>(std::clamp(128 + 100 * s + noise, 0.0, 255.0));
            row[3 * x + 1] = static_cast<unsigned char>(std::clamp(100 + 80 * std::cos(x * 0.001) + noise, 0.0, 255.0));
            row[3 * x + 2] = static_cast<unsigned char>(std::clamp(90 + 60 * std::sin(y * 0.002) + noise, 0.0, 255.0));
        }
        JSAMPROW rows[1] = { row.data() };
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return bytes;
}

const std::string& jpeg_bytes()
{
    static const std::string bytes = make_jpeg();
    return bytes;
}

void bare_decode(const std::string& bytes, std::vector<unsigned char>& pixels)
{
    jpeg_decompress_struct cinfo {};
    jpeg_error_mgr jerr {};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = { pixels.data() + static_cast<std::size_t>(3) * cinfo.output_width * cinfo.output_scanline };
        jpeg_read_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(pixels.data());
}

void BareLibjpegDecode(benchmark::State& state)
{
    const std::string& bytes = jpeg_bytes();
    std::vector<unsigned char> pixels(static_cast<std::size_t>(3) * k_width * k_height);
    for (auto _ : state)
        bare_decode(bytes, pixels);
    state.counters["MP/s"] = benchmark::Counter(
        static_cast<double>(k_width) * k_height / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void OpenIntoWorkingImage(benchmark::State& state)
{
    const std::string& bytes = jpeg_bytes();
    const qel::_config_params params { { "format", L"jpeg" } };
    for (auto _ : state) {
        std::istringstream in(bytes);
        auto image = qel::io::load_internal_image(qel::dummy_task_controller, params, in);
        benchmark::DoNotOptimize(image.get());
    }
    state.counters["MP/s"] = benchmark::Counter(
        static_cast<double>(k_width) * k_height / 1e6, benchmark::Counter::kIsIterationInvariantRate);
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

void OpenIntoWorkingImageWithLibrary(benchmark::State& state)
{
    library();
    OpenIntoWorkingImage(state);
}

using nvt_bench::median;
using nvt_bench::seconds_of;

// The pixel count of a JPEG's frame (from its header).
std::size_t pixel_count(const std::string& bytes)
{
    jpeg_decompress_struct cinfo {};
    jpeg_error_mgr jerr {};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    const std::size_t count = static_cast<std::size_t>(cinfo.image_width) * cinfo.image_height;
    jpeg_destroy_decompress(&cinfo);
    return count;
}

// One iteration opens the file into the working image and decodes it bare, in turn, so that both
// see the same load of a shared machine; the benchmark's time is the open's, the counters hold the
// medians of each and their ratio.
void open_beside_bare_decode(benchmark::State& state, const std::string& bytes)
{
    library();
    const qel::_config_params params { { "format", L"jpeg" } };
    std::vector<unsigned char> pixels(3 * pixel_count(bytes));
    std::vector<double> ours, bare;
    for (auto _ : state) {
        ours.push_back(seconds_of([&] {
            std::istringstream in(bytes);
            auto image = qel::io::load_internal_image(qel::dummy_task_controller, params, in);
            benchmark::DoNotOptimize(image.get());
        }));
        state.SetIterationTime(ours.back());
        bare.push_back(seconds_of([&] { bare_decode(bytes, pixels); }));
    }
    state.counters["ours_ms"] = median(ours) * 1e3;
    state.counters["bare_ms"] = median(bare) * 1e3;
    state.counters["ratio_libjpeg"] = median(ours) / median(bare);
}

void OpenBesideBareDecode(benchmark::State& state)
{
    open_beside_bare_decode(state, jpeg_bytes());
}

// A 24-megapixel camera JPEG (6000 × 4000, a photograph's colours and noise).
void OpenCameraJpegBesideBareDecode(benchmark::State& state)
{
    static const std::string bytes = [] {
        const std::filesystem::path path = nvt_bench::source_path(
            nvt_bench::tiny() ? "tests/data/jpeg/Reagan.jpg" : "tests/data/jpeg/exiv2-bug922a.jpg");
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw std::runtime_error("cannot read " + path.string());
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    open_beside_bare_decode(state, bytes);
}

} // namespace

BENCHMARK(OpenBesideBareDecode)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(nvt_bench::pick(15, 1));
BENCHMARK(OpenCameraJpegBesideBareDecode)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(nvt_bench::pick(15, 1));
BENCHMARK(BareLibjpegDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OpenIntoWorkingImageWithLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();
