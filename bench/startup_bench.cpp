// Cost of bringing the core library up and down: the whole init_library + shutdown_library cycle with the
// OpenCL runtime (PoCL's CPU device here) and with OpenCL switched off, and the two steps that build tables,
// the spectral-locus table and the colour engine (conversion map and kernel texts).
//
// Run: build/<folder>/bench/startup_bench

#include "color/engine.h"
#include "color/locus.h"
#include "runtime/calibration.h"
#include "startup/startup.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

void run_cycles(benchmark::State& state, const char* opencl)
{
    setenv("NVT_OPENCL", opencl, 1);
    for (auto _ : state) {
        qel::init_library();
        qel::shutdown_library();
    }
    unsetenv("NVT_OPENCL");
}

void BM_StartupShutdown(benchmark::State& state)
{
    run_cycles(state, "cpu");
}
BENCHMARK(BM_StartupShutdown)->Unit(benchmark::kMillisecond);

void BM_StartupShutdownWithoutOpenCL(benchmark::State& state)
{
    run_cycles(state, "disabled");
}
BENCHMARK(BM_StartupShutdownWithoutOpenCL)->Unit(benchmark::kMillisecond);

void BM_LocusTable(benchmark::State& state)
{
    for (auto _ : state) {
        qel::utils::locus::initialize();
        benchmark::DoNotOptimize(qel::utils::locus::table());
        qel::utils::locus::finalize();
    }
}
BENCHMARK(BM_LocusTable)->Unit(benchmark::kMillisecond);

void BM_ColourEngine(benchmark::State& state)
{
    for (auto _ : state) {
        qel::create_library_globals();
        qel::color::initialize();
        qel::color::finalize();
        qel::free_library_globals();
    }
}
BENCHMARK(BM_ColourEngine)->Unit(benchmark::kMillisecond);

} // namespace
