// Throughput of the colour functors over one engine block (262,144 colours).

#include "color/brightness.h"
#include "color/functors.h"
#include "color/locus.h"
#include "color/locus_functors.h"
#include "runtime/task_controller.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using namespace qel::color;

// Both the length of each plane and the count passed to every functor, so a run covers its buffers
// exactly; change the size here only.
constexpr int k_block = 262144;

// The generator has a fixed seed, so every instance holds the same values and benchmarks can be
// compared across runs.
struct _planes {
    std::vector<float> c0, c1, c2;
    _planes()
        : c0(k_block)
        , c1(k_block)
        , c2(k_block)
    {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> u(-0.6f, 0.6f);
        for (int i = 0; i < k_block; ++i) {
            // Folding the sign away and adding 0.2 keeps this plane between 0.2 and 0.8 (a draw of
            // -0.5 gives 0.7), while the other two keep both signs.
            c0[i] = 0.2f + std::abs(u(rng));
            c1[i] = u(rng);
            c2[i] = u(rng);
        }
    }
};

template <class Run> void run_planes(benchmark::State& state, Run run)
{
    const _planes source;
    _planes work;
    for (auto _ : state) {
        state.PauseTiming();
        // Refills the planes with timing paused, so each iteration starts from the same input
        // whatever the previous run wrote, and the copy is not counted.
        work = source;
        state.ResumeTiming();
        run(work);
        benchmark::DoNotOptimize(work.c0.data());
    }
    // One item is one index of the block: 10 iterations count as 2,621,440 items.
    state.SetItemsProcessed(state.iterations() * k_block);
}

void BM_XYZ2DEF(benchmark::State& state)
{
    run_planes(state, [](_planes& p) { _XYZ2DEF().run_planar(p.c0.data(), p.c1.data(), p.c2.data(), k_block, 1.f); });
}

void BM_DEF2Qoz_scalar(benchmark::State& state)
{
    run_planes(state, [](_planes& p) { _DEF2Qoz().run_planar_scalar(p.c0.data(), p.c1.data(), p.c2.data(), k_block); });
}

void BM_DEF2Qoz_sse(benchmark::State& state)
{
    run_planes(state, [](_planes& p) { _DEF2Qoz().run_planar_sse(p.c0.data(), p.c1.data(), p.c2.data(), k_block); });
}

void BM_Qoz2DEF_scalar(benchmark::State& state)
{
    run_planes(state, [](_planes& p) { _Qoz2DEF().run_planar_scalar(p.c0.data(), p.c1.data(), p.c2.data(), k_block); });
}

void BM_Qoz2DEF_sse(benchmark::State& state)
{
    run_planes(state, [](_planes& p) { _Qoz2DEF().run_planar_sse(p.c0.data(), p.c1.data(), p.c2.data(), k_block); });
}

void BM_B2b(benchmark::State& state)
{
    // Only one plane is passed, so an item here is a single float rather than a triple.
    run_planes(state, [](_planes& p) { _B2b::_impl(0.5f).run(p.c0.data(), k_block, qel::dummy_task_controller); });
}

void BM_b2B(benchmark::State& state)
{
    run_planes(state, [](_planes& p) { _b2B::_impl(0.5f).run(p.c1.data(), k_block, qel::dummy_task_controller); });
}

void BM_ef2ch(benchmark::State& state)
{
    // Called ahead of the timed loop, which keeps the set-up cost out of the result.
    qel::utils::locus::initialize();
    // The two signed planes go first and the positive one last, unlike the order used in the other
    // benchmarks.
    run_planes(state, [](_planes& p) { _ef2ch().run_planar(p.c1.data(), p.c2.data(), p.c0.data(), k_block, 1.f); });
}

void BM_ch2ef(benchmark::State& state)
{
    qel::utils::locus::initialize();
    run_planes(state, [](_planes& p) { _ch2ef().run_planar(p.c0.data(), p.c1.data(), p.c2.data(), k_block, 1.f); });
}

void BM_locus_initialize(benchmark::State& state)
{
    // Each timed iteration covers the teardown as well as the set-up, and the loop ends on
    // initialize, so the locus is left initialized.
    for (auto _ : state) {
        qel::utils::locus::finalize();
        qel::utils::locus::initialize();
    }
}

BENCHMARK(BM_XYZ2DEF);
BENCHMARK(BM_DEF2Qoz_scalar);
BENCHMARK(BM_DEF2Qoz_sse);
BENCHMARK(BM_Qoz2DEF_scalar);
BENCHMARK(BM_Qoz2DEF_sse);
BENCHMARK(BM_B2b);
BENCHMARK(BM_b2B);
BENCHMARK(BM_ef2ch);
BENCHMARK(BM_ch2ef);
BENCHMARK(BM_locus_initialize)->Unit(benchmark::kMillisecond);

} // namespace
