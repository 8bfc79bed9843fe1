// Throughput of the edge-aware convolution and the fast advanced average on a 6000 × 4000 plane (24
// megapixels), on the CPU rows with all threads, on the native-CPU runners and on the OpenCL CPU device
// (PoCL) with the plain and the __local kernels. The "Mpix/s" counter is megapixels per second.
//
// Run: build/<folder>/bench/convolution_bench --benchmark_counters_tabular=true

#include "compute/cl_device_runtime.h"
#include "compute/convolve_2d.h"
#include "compute/fast_average.h"
#include "runtime/calibration.h"
#include "runtime/config_params.h"
#include "runtime/task_controller.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

namespace {

namespace img = qel::image;

const int k_width = nvt_bench::pick(6000, 96);
const int k_height = nvt_bench::pick(4000, 64);

enum class path { cpu, native, pocl_plain, pocl_local };

// A photograph-like brightness plane: smooth shading, hard-edged blocks and a little noise.
const img::_plane& test_plane()
{
    static const img::_plane plane = [] {
        img::_plane p(k_width, k_height);
        std::mt19937 rng(7);
        std::normal_distribution<float> noise(0.0f, 0.01f);
        for (int y = 0; y < k_height; ++y) {
            float* row = p.row(y);
            for (int x = 0; x < k_width; ++x) {
                const float shade = 0.4f + 0.2f * std::sin(x * 0.002f) * std::cos(y * 0.003f);
                const float block = ((x / 400 + y / 300) % 3 == 0) ? 0.3f : 0.0f;
                row[x] = shade + block + noise(rng);
            }
        }
        return p;
    }();
    return plane;
}

// Starts OpenCL once on the CPU devices ("cpu": PoCL and the native CPU).
cl_device_id opencl_cpu_device()
{
    static const cl_device_id device = [] {
        qel::create_library_globals();
        setenv("NVT_OPENCL", "cpu", 1);
        qel::utils::cl::initialize();
        for (cl_device_id id : qel::utils::cl::table_devices()) {
            if (id)
                return id;
        }
        return static_cast<cl_device_id>(nullptr);
    }();
    return device;
}

// Chooses the path for both operation keys; false when it cannot be had.
bool choose(path p)
{
    const cl_device_id device = opencl_cpu_device();
    qel::_config_params& settings = qel::calibration::get_settings();
    for (const char* key : { img::k_convolve_2d_key, img::k_convolve_2d_fast_key }) {
        const std::string op(key);
        settings.set_bool(op + ".opencl.use", p != path::cpu);
        settings.set_bool(op + ".opencl.use_native_cpu", p == path::native);
    }
    if (p == path::pocl_plain || p == path::pocl_local) {
        if (!device)
            return false;
        qel::utils::cl::override_local_memory_flag(device, p == path::pocl_local);
    }
    return true;
}

template <class Run> void measure(benchmark::State& state, path p, Run run)
{
    if (!choose(p)) {
        state.SkipWithError("no OpenCL CPU device");
        return;
    }
    const img::_plane& source = test_plane();
    img::_plane out(k_width, k_height);
    for (auto _ : state) {
        run(source, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["Mpix/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * k_width * k_height / 1e6, benchmark::Counter::kIsRate);
}

// The noise reduction's edge-aware average: radius 3, range 0.2 (R = 8, a 17 × 17 window).
void BM_Convolve2d(benchmark::State& state)
{
    measure(state, static_cast<path>(state.range(0)), [](const img::_plane& s, img::_plane& d) {
        img::convolve_2d_into(s, qel::dummy_task_controller, 3.0f, 0.2f, nullptr, d);
    });
}

// The noise reduction's fast average: radius 50, range 0.2, threshold 0.1, step 10 (factor 5).
void BM_FastAdvancedAverage(benchmark::State& state)
{
    measure(state, static_cast<path>(state.range(0)), [](const img::_plane& s, img::_plane& d) {
        d = img::fast_advanced_average(s, qel::dummy_task_controller, 50.0f, 0.2f, 0.1f, 10.0f);
    });
}

void paths(benchmark::internal::Benchmark* b)
{
    b->ArgName("path");
    for (path p : { path::cpu, path::native, path::pocl_plain, path::pocl_local })
        b->Arg(static_cast<int>(p));
    b->Unit(benchmark::kMillisecond)->Iterations(nvt_bench::pick(2, 1))->UseRealTime();
}

BENCHMARK(BM_Convolve2d)->Apply(paths);
BENCHMARK(BM_FastAdvancedAverage)->Apply(paths);

} // namespace
