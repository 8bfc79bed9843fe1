// Chroma noise reduction on a 6000 × 4000 photograph (24 megapixels), radius 3 and sigma 8: the CPU path with
// all threads, the native-CPU slots and PoCL's CPU device with the plain and the __local kernel. Beside it,
// OpenCV's bilateral filter on the same planes (0.3·b and the chroma times k(b), as three float channels) with
// the CPU path's window, the disc of radius r + 1 (diameter 9), and with the whole half window (diameter 15).
// The "Mpix/s" counter is megapixels per second.
//
// Run: build/<folder>/bench/nr_chromatic_bench --benchmark_counters_tabular=true
// (NVT_BENCH_PHOTO=<a JPEG> replaces the photograph.)

#include "device_path_bench.h"
#include "transform/nr_chromatic/nr_chromatic.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <string>

namespace {

namespace nr = qel::transformation::nr_chromatic;
using nvt_bench::path;
using nvt_bench::photo;
using nvt_bench::rate;

constexpr float k_radius = 3.0f;
constexpr float k_sigma = 8.0f;

void copy_planes(const qel::image::_internal_image& from, qel::image::_internal_image& to)
{
    std::copy(from.chne().data(), from.chne().data() + from.chne().size(), to.chne().data());
    std::copy(from.chnf().data(), from.chnf().data() + from.chnf().size(), to.chnf().data());
}

void BM_NrChromatic(benchmark::State& state)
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
    std::copy(source->chnb().data(), source->chnb().data() + source->chnb().size(), image.chnb().data());
    for (auto _ : state) {
        state.PauseTiming();
        copy_planes(*source, image);
        state.ResumeTiming();
        if (p == path::cpu)
            nr::run_cpu(image, qel::dummy_task_controller, k_radius, k_sigma, nullptr);
        else if (!nr::run_cl(image, qel::dummy_task_controller, k_radius, k_sigma, nullptr))
            state.SkipWithError("the device path did not finish");
        benchmark::DoNotOptimize(image.chne().data());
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
    cv::Mat planes(h, w, CV_32FC3);
    for (int y = 0; y < h; ++y) {
        const float* b = source->chnb().row(y);
        const float* e = source->chne().row(y);
        const float* f = source->chnf().row(y);
        auto* out = planes.ptr<cv::Vec3f>(y);
        for (int x = 0; x < w; ++x) {
            const float k = std::clamp(b[x], 0.0f, 1.0f);
            out[x] = cv::Vec3f(0.3f * b[x], e[x] * k, f[x] * k);
        }
    }
    cv::Mat filtered;
    const int diameter = static_cast<int>(state.range(0));
    for (auto _ : state) {
        cv::bilateralFilter(planes, filtered, diameter, 0.0153 * k_sigma, k_radius + 1.0);
        benchmark::DoNotOptimize(filtered.data);
    }
    rate(state, *source);
}

BENCHMARK(BM_NrChromatic)
    ->ArgName("path")
    ->Arg(static_cast<int>(path::cpu))
    ->Arg(static_cast<int>(path::native))
    ->Arg(static_cast<int>(path::pocl_plain))
    ->Arg(static_cast<int>(path::pocl_local))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(nvt_bench::pick(2, 1))
    ->UseRealTime();
BENCHMARK(BM_OpenCvBilateral)
    ->ArgName("diameter")
    ->Arg(9)
    ->Arg(15)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(nvt_bench::pick(2, 1))
    ->UseRealTime();

} // namespace
