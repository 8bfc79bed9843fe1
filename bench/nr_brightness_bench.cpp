// Brightness noise reduction on the project's 6000 × 4000 photograph (24 megapixels), radius 3 and sigma 8:
// the CPU path with all threads, the native-CPU slots and PoCL's CPU device with the plain and the __local
// kernel. Beside it, OpenCV's bilateral filter on the same float plane b with the CPU path's window, the disc
// of radius r + 1 (diameter 9), and with the whole half window n = 7 (diameter 15). The "Mpix/s" counter is
// megapixels per second.
//
// Run: build/<folder>/bench/nr_brightness_bench --benchmark_counters_tabular=true
// (NVT_BENCH_PHOTO=<a JPEG> replaces the photograph.)

#include "device_path_bench.h"
#include "transform/nr_brightness/nr_brightness.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <string>

namespace {

namespace nr = qel::transformation::nr_brightness;
using nvt_bench::path;
using nvt_bench::photo;
using nvt_bench::rate;

constexpr float k_radius = 3.0f;
constexpr float k_sigma = 8.0f;

void BM_NrBrightness(benchmark::State& state)
{
    const qel::image::_internal_image* source = photo();
    if (!source) {
        state.SkipWithError("the photograph cannot be read");
        return;
    }
    const auto p = static_cast<path>(state.range(0));
    if (!nvt_bench::choose(nr::k_key, p)) {
        state.SkipWithError("no OpenCL CPU device");
        return;
    }
    qel::image::_internal_image image(source->get_width(), source->get_height(), -30.0f);
    const qel::_channel<float>& b = source->chnb();
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(b.data(), b.data() + b.size(), image.chnb().data());
        state.ResumeTiming();
        if (p == path::cpu)
            nr::run_cpu(image, qel::dummy_task_controller, k_radius, k_sigma, nullptr);
        else if (!nr::run_opencl(image, qel::dummy_task_controller, k_radius, k_sigma, nullptr))
            state.SkipWithError("the device path did not finish");
        benchmark::DoNotOptimize(image.chnb().data());
    }
    rate(state, *source);
}

void BM_OpenCvBilateral(benchmark::State& state)
{
    const qel::image::_internal_image* source = photo();
    if (!source) {
        state.SkipWithError("the photograph cannot be read");
        return;
    }
    const int w = source->get_width();
    const int h = source->get_height();
    cv::Mat plane(h, w, CV_32FC1);
    for (int y = 0; y < h; ++y)
        std::copy(source->chnb().row(y), source->chnb().row(y) + w, plane.ptr<float>(y));
    cv::Mat filtered;
    const int diameter = static_cast<int>(state.range(0));
    // The range width of the CPU path's limit |s − c| < 0.0153·σ/0.3 and the spatial reach r + 1.
    const double sigma_colour = 0.0153 * k_sigma / 0.3;
    for (auto _ : state) {
        cv::bilateralFilter(plane, filtered, diameter, sigma_colour, k_radius + 1.0);
        benchmark::DoNotOptimize(filtered.data);
    }
    rate(state, *source);
}

BENCHMARK(BM_NrBrightness)
    ->ArgName("path")
    ->Arg(static_cast<int>(path::cpu))
    ->Arg(static_cast<int>(path::native))
    ->Arg(static_cast<int>(path::pocl_plain))
    ->Arg(static_cast<int>(path::pocl_local))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(nvt_bench::pick(3, 1))
    ->UseRealTime();
BENCHMARK(BM_OpenCvBilateral)
    ->ArgName("diameter")
    ->Arg(9)
    ->Arg(15)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(nvt_bench::pick(3, 1))
    ->UseRealTime();

} // namespace
