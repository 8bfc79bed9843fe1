// The interactive rendering on a 2-megapixel screen-size image (1920×1080), as every slider move runs it:
// a typical setting (exposure, contrast, shadows, highlights, blacks, saturation, white balance) applied
// to the whole image on all threads and on one thread, a tone change (new curves, same colour grid) and a
// colour change (the colour grid rebuilt). The yardstick in the same program is the bare copy of the three
// planes every render starts with. Goal: the render within 20 ms on 8 cores.
//
// The image is the real HDR interior tests/data/hdr/real-interior.exr, sampled to 1920×1080.

#include "image/internal_image.h"
#include "io/factories.h"
#include "io/front_end.h"
#include "runtime/task_controller.h"
#include "startup/startup.h"
#include "transform/interactive/interactive_transformation.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace {

// Both sizes are 16:9 (1920/1080 and 96/54), so the small run samples the same framing of the
// photograph.
const int k_width = nvt_bench::pick(1920, 96);
const int k_height = nvt_bench::pick(1080, 54);

// Holds what the benchmarks share: the source image, the image rendered into, and the
// transformation built on the source. The library is started before any of them exists and shut
// down after the last is gone.
struct _scene {
    _scene()
    {
        qel::init_library();
        qel::io::register_drivers();
        const auto path = nvt_bench::source_path("tests/data/hdr/real-interior.exr");
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw std::runtime_error("cannot open " + path.string());
        const auto hdr = qel::io::load_internal_image(qel::dummy_task_controller, {}, in);
        screen = std::make_unique<qel::image::_internal_image>(k_width, k_height, -30.f);
        const int w = hdr->get_width();
        const int h = hdr->get_height();
        for (int y = 0; y < k_height; ++y) {
            // Nearest-neighbour sampling: the source row is y * h / k_height rounded down, so with
            // h = 2000 and 1080 rows, row 540 reads source row 1000. As y stays below k_height,
            // the result stays below h. The product is widened first so that it is not computed in
            // int.
            const int sy = static_cast<int>(static_cast<long long>(y) * h / k_height);
            for (int x = 0; x < k_width; ++x) {
                const int sx = static_cast<int>(static_cast<long long>(x) * w / k_width);
                // The planes are addressed row by row without padding, each image with its own
                // width as the stride.
                const int from = sy * w + sx;
                const int to = y * k_width + x;
                screen->chnb().data()[to] = hdr->chnb().data()[from];
                screen->chne().data()[to] = hdr->chne().data()[from];
                screen->chnf().data()[to] = hdr->chnf().data()[from];
            }
        }
        target = std::make_unique<qel::image::_internal_image>(k_width, k_height, -30.f);
        transformation
            = qel::interactive::_transformation::create(nullptr, *screen, 1.416372f, qel::dummy_task_controller);
        // The parameters stay in the shared transformation until the next setParameters.
        // RenderTypicalSetting and its one-thread variant set none themselves, so they render with
        // whatever was set last, which is this setting when they run in registration order.
        transformation->setParameters(typical(0.f, 0.04f));
    }
    // Members are normally destroyed after the destructor's body, which would be after
    // shutdown_library. The explicit resets release them first, the transformation before the
    // image it was created from.
    ~_scene()
    {
        transformation.reset();
        target.reset();
        screen.reset();
        qel::shutdown_library();
    }

    // Only exposure and wb.e vary; the rest is fixed, so a benchmark can change tone or colour
    // alone.
    static qel::_config_params typical(float exposure, float wb_e)
    {
        qel::_config_params p;
        p.set_float("exposure", exposure);
        p.set_int("contrast", 30);
        p.set_int("shadows", 20);
        p.set_int("highlights", -25);
        p.set_int("blacks", 20);
        p.set_int("saturation", 15);
        p.set_float("wb.e", wb_e);
        p.set_float("wb.f", -0.02f);
        return p;
    }

    std::unique_ptr<qel::image::_internal_image> screen;
    std::unique_ptr<qel::image::_internal_image> target;
    std::unique_ptr<qel::interactive::_transformation> transformation;
};

// Built on the first call and kept until the program exits. Benchmarks call it before their timing
// loop, so loading and sampling are not measured.
_scene& scene()
{
    static _scene s;
    return s;
}

void per_pixel(benchmark::State& state)
{
    // The counter is multiplied by the iterations and divided by the time: 2.0736 MP per render at
    // 20 ms reads as about 104 MP/s.
    state.counters["MP/s"] = benchmark::Counter(
        static_cast<double>(k_width) * k_height / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BareCopyOfThePlanes(benchmark::State& state)
{
    _scene& s = scene();
    // One plane of floats: 4 × 1920 × 1080 = 8,294,400 bytes, so an iteration copies about 25 MB.
    const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(k_width) * k_height;
    for (auto _ : state) {
        std::memcpy(s.target->chnb().data(), s.screen->chnb().data(), bytes);
        std::memcpy(s.target->chne().data(), s.screen->chne().data(), bytes);
        std::memcpy(s.target->chnf().data(), s.screen->chnf().data(), bytes);
        // Makes the compiler treat the copied planes as read, so the copies cannot be dropped.
        benchmark::ClobberMemory();
    }
    per_pixel(state);
}

void RenderTypicalSetting(benchmark::State& state)
{
    _scene& s = scene();
    for (auto _ : state)
        s.transformation->apply(*s.target, {}, qel::dummy_task_controller);
    per_pixel(state);
}

void RenderTypicalSettingOneThread(benchmark::State& state)
{
    _scene& s = scene();
    // An arena with one slot keeps the parallel work started inside execute on the calling thread.
    tbb::task_arena one(1);
    for (auto _ : state)
        one.execute([&] { s.transformation->apply(*s.target, {}, qel::dummy_task_controller); });
    per_pixel(state);
}

void ToneChange(benchmark::State& state)
{
    _scene& s = scene();
    int k = 0;
    for (auto _ : state) {
        // The exposure steps through 0.1, 0.2 … 0.6, 0 and round again, so two successive
        // iterations never set the same value. White balance stays at 0.04.
        s.transformation->setParameters(_scene::typical(0.1f * static_cast<float>(++k % 7), 0.04f));
        s.transformation->apply(*s.target, {}, qel::dummy_task_controller);
    }
    per_pixel(state);
}

void ColourChange(benchmark::State& state)
{
    _scene& s = scene();
    int k = 0;
    for (auto _ : state) {
        // Here wb.e cycles through 0.01 … 0.06, 0 while the exposure stays at 0, so each iteration
        // brings a new white balance.
        s.transformation->setParameters(_scene::typical(0.f, 0.01f * static_cast<float>(++k % 7)));
        s.transformation->apply(*s.target, {}, qel::dummy_task_controller);
    }
    per_pixel(state);
}

// Interleaved, several repetitions: the machine is shared.
BENCHMARK(BareCopyOfThePlanes)->Unit(benchmark::kMillisecond)->MinTime(nvt_bench::min_time(0.3));
// Wall-clock time, because the default CPU time counts the calling thread only and would miss the
// work of the others.
BENCHMARK(RenderTypicalSetting)->Unit(benchmark::kMillisecond)->MinTime(nvt_bench::min_time(0.3))->UseRealTime();
// CPU time is enough here, since the calling thread does the whole render.
BENCHMARK(RenderTypicalSettingOneThread)->Unit(benchmark::kMillisecond)->MinTime(nvt_bench::min_time(0.3));
BENCHMARK(ToneChange)->Unit(benchmark::kMillisecond)->MinTime(nvt_bench::min_time(0.3))->UseRealTime();
BENCHMARK(ColourChange)->Unit(benchmark::kMillisecond)->MinTime(nvt_bench::min_time(0.3))->UseRealTime();

} // namespace
