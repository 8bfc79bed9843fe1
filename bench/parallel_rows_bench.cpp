// Overhead of the parallel row loop itself: an empty kernel over 4000 rows,
// split by the automatic partitioner down to single rows if it sees fit.
// Must stay in the microseconds, or small per-row work stops paying off.

#include "runtime/threads.h"

#include <benchmark/benchmark.h>

namespace {

struct empty_rows {
    void operator()(int from, int to) const { benchmark::DoNotOptimize(to - from); }
};

void BM_ParallelRowsEmptyKernel(benchmark::State& state)
{
    qel::threads::init_thread_count();
    const int rows = static_cast<int>(state.range(0));
    for (auto _ : state)
        qel::threads::parallel_for(0, rows, empty_rows());
    state.counters["threads"] = qel::threads::get_thread_count();
}
BENCHMARK(BM_ParallelRowsEmptyKernel)->Arg(4000)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
