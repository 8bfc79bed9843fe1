// Wand tone mapping of a 17.9-megapixel HDR (5184 × 3456) with all threads: wand_shl3 and wand_contrast3
// with the catalog's defaults. The HDR is the project's real panorama tests/data/hdr/real-city.exr (about
// 15 stops), brought to that size by our own resize. Goal: each at most 2.3 s with OpenCL switched off.
//
// Counters: "peak_MB" is the most pixel memory held through the core's allocator during one run, on top
// of the image itself (the image holds 3 × 71.7 MB); "maxrss_MB" the process's peak resident size so far;
// "cpu_s" the processor time of all threads per run, which shows the work when other programs share the
// machine (the time then says little).
//
// Run twice, once per compute set-up:
//   NVT_OPENCL=disabled build/release/bench/wand_bench
//   NVT_OPENCL=cpu      build/release/bench/wand_bench      (PoCL's CPU device and the native CPU slots)

#include "image/internal_image.h"
#include "io/factories.h"
#include "io/front_end.h"
#include "runtime/allocator.h"
#include "runtime/task_controller.h"
#include "startup/startup.h"
#include "transform/resize/resize.h"
#include "transform/wand/wand.h"

#include "bench_images.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

const int k_width = nvt_bench::pick(5184, 96);
const int k_height = nvt_bench::pick(3456, 64);

struct _scene {
    _scene()
    {
        qel::init_library();
        qel::io::register_drivers();
        image = nvt_bench::load_image(nvt_bench::source_path("tests/data/hdr/real-city.exr"));
        qel::transformation::resize(*image, qel::dummy_task_controller, k_width, k_height);
    }
    ~_scene()
    {
        image.reset();
        qel::shutdown_library();
    }
    std::unique_ptr<qel::image::_internal_image> image;
};

const qel::image::_internal_image& scene()
{
    static _scene s;
    return *s.image;
}

/// Forwards to the core's allocator and keeps the highest number of bytes held at once.
class peak_allocator final : public qel::utils::_allocator {
public:
    peak_allocator()
        : next_((qel::utils::get_allocator(), qel::utils::exchange_allocator_for_testing(this)))
    {
    }
    ~peak_allocator() override { qel::utils::exchange_allocator_for_testing(next_); }
    void* alloc(int bytes) override
    {
        void* block = next_->alloc(bytes);
        if (block != nullptr && bytes > 0) {
            const std::int64_t now = held_ += bytes;
            std::int64_t seen = peak.load();
            while (now > seen && !peak.compare_exchange_weak(seen, now)) { }
        }
        return block;
    }
    void free(void* block, int bytes) override
    {
        if (block != nullptr && bytes > 0)
            held_ -= bytes;
        next_->free(block, bytes);
    }
    std::atomic<std::int64_t> peak { 0 };

private:
    std::atomic<std::int64_t> held_ { 0 };
    qel::utils::_allocator* next_;
};

double process_seconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <class Run> void measure(benchmark::State& state, Run run)
{
    const qel::image::_internal_image& source = scene();
    qel::image::_internal_image image(k_width, k_height, source.get_bnoise());
    std::int64_t peak = 0;
    double cpu = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        image.assign(k_width, k_height, source.chnb(), source.chne(), source.chnf());
        state.ResumeTiming();
        peak_allocator counter;
        const double start = process_seconds();
        run(image);
        cpu += process_seconds() - start;
        peak = std::max<std::int64_t>(peak, counter.peak.load());
    }
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["maxrss_MB"] = static_cast<double>(usage.ru_maxrss) / 1e3;
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
    const char* opencl = std::getenv("NVT_OPENCL");
    state.SetLabel(std::string("NVT_OPENCL=") + (opencl ? opencl : "(unset)"));
}

void WandShl3(benchmark::State& state)
{
    measure(state, [](qel::image::_internal_image& image) {
        qel::transformation::wand_shl3(image, qel::dummy_task_controller, 1000.f, 1.416372f, 0.1f, 10.f);
    });
}

void WandContrast3(benchmark::State& state)
{
    measure(state, [](qel::image::_internal_image& image) {
        qel::transformation::wand_contrast3(image, qel::dummy_task_controller, 1000.f, 0.1f, 10.f);
    });
}

} // namespace

BENCHMARK(WandShl3)->Unit(benchmark::kMillisecond)->Iterations(nvt_bench::pick(3, 1))->UseRealTime();
BENCHMARK(WandContrast3)->Unit(benchmark::kMillisecond)->Iterations(nvt_bench::pick(3, 1))->UseRealTime();
