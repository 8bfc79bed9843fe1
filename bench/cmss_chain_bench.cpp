// A realistic colour chain over a 24-megapixel image (6000 × 4000): 16-bit sRGB
// rows are decoded into a pixel buffer, run through sRGB curves, the sRGB-to-XYZ
// and XYZ-to-DEF matrices (folded into one) and the DEF-to-Qoz bridge, and
// written out as three float planes, the way the image converter feeds a
// transformation row by row. Once on one thread, once on all.

#include "cmss/elem_matrix3.h"
#include "cmss/elem_mdcurves.h"
#include "cmss/elem_qoz_def.h"
#include "cmss/transformation.h"
#include "color/conv_map.h"
#include "color/locus.h"
#include "runtime/logger.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace qel::cmss;

const int k_width = nvt_bench::pick(6000, 96);
const int k_height = nvt_bench::pick(4000, 64);

struct _scene {
    std::vector<std::uint16_t> rgb; // interleaved, rows packed
    std::vector<float> b, e, f; // the planes written
    std::unique_ptr<_transformation> chain;

    _scene()
        : rgb(std::size_t(k_width) * k_height * 3)
        , b(std::size_t(k_width) * k_height)
        , e(b.size())
        , f(b.size())
    {
        qel::utils::enable_sse();
        qel::utils::locus::initialize();
        qel::color::initialize_conversions();

        std::mt19937 random(1);
        std::uniform_int_distribution<int> sample(0, 65535);
        for (auto& v : rgb)
            v = std::uint16_t(sample(random));

        _icc_curve srgb;
        srgb.kind = _icc_curve::k_function;
        srgb.g = 2.4f;
        srgb.a = 0.94786733f;
        srgb.b = 0.052132703f;
        srgb.c = 0.077399381f;
        srgb.d = 0.04045f;
        chain = std::make_unique<_transformation>(3, 3);
        chain->append(elem_mdcurves::make_mdcurves({ srgb, srgb, srgb }));
        chain->append(make_matrix3({ 0.41245744f, 0.35757586f, 0.18043725f, 0.21267337f, 0.71515173f, 0.0721749f,
            0.019333944f, 0.11919195f, 0.95030284f }));
        chain->append(make_matrix3({ 0.20530617f, 0.71250737f, 0.46703076f, 1.8536675f, -1.2796593f, -0.44285861f,
            -0.36545104f, 1.0119982f, -0.61042452f }));
        chain->append(std::make_unique<_elem_DEF2Qoz>());
        chain->optimize();
    }

    // Converts rows [first, end) through one pixel buffer.
    void convert_rows(int first, int end)
    {
        _pixel_buffer buffer(k_width);
        for (int y = first; y < end; ++y) {
            const std::uint16_t* in = rgb.data() + std::size_t(y) * k_width * 3;
            for (int x = 0; x < k_width; ++x) {
                float* p = buffer.pixel(x);
                p[0] = in[3 * x] / 65535.f;
                p[1] = in[3 * x + 1] / 65535.f;
                p[2] = in[3 * x + 2] / 65535.f;
            }
            chain->apply(buffer);
            const std::size_t row = std::size_t(y) * k_width;
            for (int x = 0; x < k_width; ++x) {
                const float* p = buffer.pixel(x);
                b[row + x] = p[0];
                e[row + x] = p[1];
                f[row + x] = p[2];
            }
        }
    }
};

_scene& scene()
{
    static _scene instance;
    return instance;
}

void run(benchmark::State& state, int threads)
{
    _scene& s = scene();
    tbb::task_arena arena(threads);
    for (auto _ : state) {
        arena.execute([&] {
            tbb::parallel_for(tbb::blocked_range<int>(0, k_height, 16),
                [&](const tbb::blocked_range<int>& rows) { s.convert_rows(rows.begin(), rows.end()); });
        });
        benchmark::DoNotOptimize(s.b.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(k_width) * k_height);
}

void BM_chain_24mp_one_thread(benchmark::State& state)
{
    run(state, 1);
}
void BM_chain_24mp_all_threads(benchmark::State& state)
{
    run(state, tbb::task_arena::automatic);
}

BENCHMARK(BM_chain_24mp_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_chain_24mp_all_threads)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
