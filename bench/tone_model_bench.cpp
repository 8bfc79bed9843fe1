// The tone model and the brightness histogram on a 6000×4000 log-brightness plane, one
// thread (as the display runs them): the model's analysis, both curves, 24 million curve
// lookups and the 4800-bin histogram. The yardsticks in the same program are the two bare
// passes the analysis cannot avoid: a min/max scan and a 20000-bin count of the plane.
// Goals: build_histogram within 2× of the two bare passes together; compute_curves (both
// curves) under a tenth of a 60 Hz frame, 1.7 ms.
//
// The plane is plane b of the real HDR panorama tests/data/hdr/real-city.exr (more than
// 15 stops), repeated to fill 6000×4000 (NVT_BENCH_HDR overrides the file).

#include "image/internal_image.h"
#include "io/factories.h"
#include "io/front_end.h"
#include "runtime/channel.h"
#include "runtime/task_controller.h"
#include "startup/startup.h"
#include "transform/histograms/ev_histogram.h"
#include "transform/tone_model/atm_model.h"

#include "bench_images.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const int k_width = nvt_bench::pick(6000, 96);
const int k_height = nvt_bench::pick(4000, 64);

struct _plane {
    _plane()
    {
        qel::init_library();
        qel::io::register_drivers();
        const auto hdr = nvt_bench::load_image(nvt_bench::file_or_env("NVT_BENCH_HDR", "tests/data/hdr/real-city.exr"));
        image = std::make_unique<qel::image::_internal_image>(k_width, k_height, -30.f);
        const int w = hdr->get_width();
        const int h = hdr->get_height();
        for (int y = 0; y < k_height; ++y) {
            const float* source = hdr->chnb().row(y % h);
            float* row = image->chnb().row(y);
            for (int x = 0; x < k_width; ++x)
                row[x] = source[x % w];
        }
    }
    ~_plane()
    {
        image.reset();
        qel::shutdown_library();
    }
    std::unique_ptr<qel::image::_internal_image> image;
};

qel::image::_internal_image& plane()
{
    static _plane p;
    return *p.image;
}

void count_values(benchmark::State& state)
{
    state.counters["MP/s"] = benchmark::Counter(
        static_cast<double>(k_width) * k_height / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BareMinMax(benchmark::State& state)
{
    const qel::_channel<float>& b = plane().chnb();
    for (auto _ : state) {
        float lo = b.data()[0];
        float hi = lo;
        for (int i = 0; i < b.size(); ++i) {
            lo = std::min(lo, b.data()[i]);
            hi = std::max(hi, b.data()[i]);
        }
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    }
    count_values(state);
}

void BareBinning(benchmark::State& state)
{
    const qel::_channel<float>& b = plane().chnb();
    std::vector<std::uint32_t> counts(20000);
    const float lo = -20.f;
    const float scale = 20000.f / 40.f;
    for (auto _ : state) {
        std::fill(counts.begin(), counts.end(), 0u);
        for (int i = 0; i < b.size(); ++i) {
            const int k = static_cast<int>((b.data()[i] - lo) * scale);
            ++counts[static_cast<std::size_t>(std::clamp(k, 0, 19999))];
        }
        benchmark::DoNotOptimize(counts.data());
    }
    count_values(state);
}

void BuildHistogram(benchmark::State& state)
{
    const qel::image::_internal_image& image = plane();
    for (auto _ : state) {
        qel::_atm_model model;
        model.build_histogram(image, qel::dummy_task_controller);
        benchmark::DoNotOptimize(model.white_index());
    }
    count_values(state);
}

qel::_atm_model& analysed()
{
    static qel::_atm_model model;
    if (!model.has_histogram())
        model.build_histogram(plane(), qel::dummy_task_controller);
    return model;
}

void ComputeCurves(benchmark::State& state)
{
    qel::_atm_model& model = analysed();
    float exposure = 0.f;
    float slope = 0.f;
    model.compute_curves(0.f, 0.f, 1.f, true, exposure, slope);
    for (auto _ : state) {
        model.compute_curves(1.5f, 2.f, 0.7f, false, exposure, slope);
        benchmark::DoNotOptimize(model.curve(false).data());
    }
}

void CurveValueLookups(benchmark::State& state)
{
    qel::_atm_model& model = analysed();
    float exposure = 0.f;
    float slope = 0.f;
    model.compute_curves(1.f, 1.f, 1.f, true, exposure, slope);
    const qel::_channel<float>& b = plane().chnb();
    for (auto _ : state) {
        float sum = 0.f;
        for (int i = 0; i < b.size(); ++i)
            sum += model.curve_value(b.data()[i], false);
        benchmark::DoNotOptimize(sum);
    }
    count_values(state);
}

void EvHistogram(benchmark::State& state)
{
    const qel::_channel<float>& b = plane().chnb();
    for (auto _ : state) {
        const qel::image::_ev_histogram h(b);
        benchmark::DoNotOptimize(h.low_bin());
    }
    count_values(state);
}

BENCHMARK(BareMinMax)->Unit(benchmark::kMillisecond);
BENCHMARK(BareBinning)->Unit(benchmark::kMillisecond);
BENCHMARK(BuildHistogram)->Unit(benchmark::kMillisecond);
BENCHMARK(ComputeCurves)->Unit(benchmark::kMillisecond);
BENCHMARK(CurveValueLookups)->Unit(benchmark::kMillisecond);
BENCHMARK(EvHistogram)->Unit(benchmark::kMillisecond);

} // namespace
