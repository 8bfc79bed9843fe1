// The colour and brightness engines on a real 6000×4000 photograph, all threads:
// chroma, hue and gamut clip (each building its grid), the bleaching forms (add with
// and without the locus floor, multiply, set, the average) and exposure. The
// yardstick in the same program is one qoz → DEF conversion of the same image into
// three planes. Goals: chroma, hue and gamut clip within 1.5× of the conversion,
// bleaching within 2.5×. Compare medians of interleaved repetitions:
//   colour_engines_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
// On a busy machine the Paired/* benchmarks are the ones to read: each iteration times one
// conversion and then the engine back to back, and reports the engine's time over the
// conversion's as "ratio_conversion" (the median of the iterations), so load that comes and goes
// weighs on both sides alike.
//
// The photograph is tests/data/jpeg/exiv2-bug922a.jpg (NVT_BENCH_PHOTO overrides it).
// It is decoded once and never changed: every benchmark works on a copy of its own, so
// what one engine leaves behind cannot change what the next one measures (the locus
// floor's cost, for one, depends on how many dark colours the image holds).

#include "color/ccs2ccs.h"
#include "color/ccs_converter.h"
#include "image/internal_image.h"
#include "io/factories.h"
#include "io/front_end.h"
#include "runtime/channel.h"
#include "runtime/task_controller.h"
#include "startup/startup.h"
#include "transform/bleaching/bleaching.h"
#include "transform/chroma_hue/chroma_hue.h"
#include "transform/gamut_clip/gamut_clip.h"

#include "bench_images.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

struct _photo {
    _photo()
    {
        qel::init_library();
        qel::io::register_drivers();
        image = nvt_bench::load_image(nvt_bench::file_or_env("NVT_BENCH_PHOTO", "tests/data/jpeg/exiv2-bug922a.jpg"));
    }
    ~_photo()
    {
        image.reset();
        qel::shutdown_library();
    }
    std::unique_ptr<qel::image::_internal_image> image;
};

/// The photograph as decoded; only ever read.
const qel::image::_internal_image& photo()
{
    static _photo p;
    return *p.image;
}

/// A copy of the photograph for one benchmark to change as it likes.
std::unique_ptr<qel::image::_internal_image> photo_copy()
{
    return photo().clone();
}

void count_pixels(benchmark::State& state, const qel::image::_internal_image& image)
{
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(image.get_width()) * image.get_height() / 1e6,
        benchmark::Counter::kIsIterationInvariantRate);
}

void QozToDefConversion(benchmark::State& state)
{
    const qel::image::_internal_image& image = photo();
    const int w = image.get_width();
    const int h = image.get_height();
    qel::_channel<float> D(w, h), E(w, h), F(w, h);
    const qel::color::_ccs_converter converter(qel::color::ccs_qoz, qel::color::ccs_DEF);
    for (auto _ : state) {
        converter.convert_planar(image.chnb().data(), image.chne().data(), image.chnf().data(), D.data(), E.data(),
            F.data(), w * h, 1.f, qel::dummy_task_controller);
        benchmark::DoNotOptimize(D.data());
    }
    count_pixels(state, image);
}

void Chroma(benchmark::State& state)
{
    const auto copy = photo_copy();
    qel::image::_internal_image& image = *copy;
    for (auto _ : state)
        qel::transformation::chroma(image, qel::dummy_task_controller, 1.3f, nullptr);
    count_pixels(state, image);
}

void Hue(benchmark::State& state)
{
    const auto copy = photo_copy();
    qel::image::_internal_image& image = *copy;
    for (auto _ : state)
        qel::transformation::hue(image, qel::dummy_task_controller, 0.5f, nullptr);
    count_pixels(state, image);
}

void GamutClip(benchmark::State& state)
{
    const auto copy = photo_copy();
    qel::image::_internal_image& image = *copy;
    for (auto _ : state)
        qel::transformation::gamut_clip(image, qel::dummy_task_controller);
    count_pixels(state, image);
}

/// Runs one bleaching form repeatedly on a copy of the photo, which is restored between runs (not timed),
/// so every run starts from the photograph's own pixels.
template <class Run> void run_restoring(benchmark::State& state, const Run& run)
{
    const qel::image::_internal_image& original = photo();
    const auto copy = photo_copy();
    qel::image::_internal_image& image = *copy;
    for (auto _ : state) {
        run(image);
        state.PauseTiming();
        image.assign(original.get_width(), original.get_height(), original.chnb(), original.chne(), original.chnf());
        state.ResumeTiming();
    }
    count_pixels(state, image);
}

// Arg 0: a positive amount (plain add); arg 1: a negative one (dark colours meet the locus floor).
void BleachingAbsolute(benchmark::State& state)
{
    const float amount = state.range(0) == 0 ? 0.02f : -0.02f;
    run_restoring(state, [amount](qel::image::_internal_image& image) {
        qel::transformation::bleach_add(image, qel::dummy_task_controller, amount, nullptr);
    });
}

// Arg 0: a power that multiplies D; arg 1: one beyond the float range, which sets D.
void BleachingRelative(benchmark::State& state)
{
    const float power = state.range(0) == 0 ? 0.3f : 200.f;
    run_restoring(state, [power](qel::image::_internal_image& image) {
        qel::transformation::bleach_relative(image, qel::dummy_task_controller, power, nullptr);
    });
}

// The mean brightness first, then an add (negative here, so the locus floor takes part).
void BleachingAverage(benchmark::State& state)
{
    run_restoring(state, [](qel::image::_internal_image& image) {
        qel::transformation::bleach_average(image, qel::dummy_task_controller, -5.f, nullptr);
    });
}

// Exposure in log brightness, on the calling thread; the photo drifts by ±0.25 EV and back.
void Brightness(benchmark::State& state)
{
    const auto copy = photo_copy();
    qel::image::_internal_image& image = *copy;
    float ev = 0.25f;
    for (auto _ : state) {
        qel::transformation::apply_exposure(image, qel::dummy_task_controller, ev, nullptr);
        ev = -ev;
    }
    count_pixels(state, image);
}

/// One engine run against the yardstick, back to back in every iteration. The engine works on a copy of the
/// photo that is restored (not timed) after each run; the reported time is the engine's.
void paired(benchmark::State& state, const std::function<void(qel::image::_internal_image&)>& engine)
{
    using clock = std::chrono::steady_clock;
    const qel::image::_internal_image& original = photo();
    const auto copy = photo_copy();
    qel::image::_internal_image& image = *copy;
    const int w = original.get_width();
    const int h = original.get_height();
    qel::_channel<float> D(w, h), E(w, h), F(w, h);
    const qel::color::_ccs_converter converter(qel::color::ccs_qoz, qel::color::ccs_DEF);
    std::vector<double> ratios;
    for (auto _ : state) {
        const auto t0 = clock::now();
        converter.convert_planar(original.chnb().data(), original.chne().data(), original.chnf().data(), D.data(),
            E.data(), F.data(), w * h, 1.f, qel::dummy_task_controller);
        benchmark::DoNotOptimize(D.data());
        const auto t1 = clock::now();
        engine(image);
        const auto t2 = clock::now();
        const double yardstick = std::chrono::duration<double>(t1 - t0).count();
        const double engine_time = std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(engine_time);
        ratios.push_back(engine_time / yardstick);
        image.assign(w, h, original.chnb(), original.chne(), original.chnf());
    }
    if (!ratios.empty()) {
        std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
        state.counters["ratio_conversion"] = ratios[ratios.size() / 2];
    }
}

// Arg: 0 add, 1 add meeting the locus floor, 2 multiply, 3 set, 4 average, 5 chroma, 6 hue, 7 gamut clip.
void Paired(benchmark::State& state)
{
    using image_t = qel::image::_internal_image;
    auto& tc = qel::dummy_task_controller;
    static const std::function<void(image_t&)> engines[] = {
        [&tc](image_t& i) { qel::transformation::bleach_add(i, tc, 0.02f, nullptr); },
        [&tc](image_t& i) { qel::transformation::bleach_add(i, tc, -0.02f, nullptr); },
        [&tc](image_t& i) { qel::transformation::bleach_relative(i, tc, 0.3f, nullptr); },
        [&tc](image_t& i) { qel::transformation::bleach_relative(i, tc, 200.f, nullptr); },
        [&tc](image_t& i) { qel::transformation::bleach_average(i, tc, -5.f, nullptr); },
        [&tc](image_t& i) { qel::transformation::chroma(i, tc, 1.3f, nullptr); },
        [&tc](image_t& i) { qel::transformation::hue(i, tc, 0.5f, nullptr); },
        [&tc](image_t& i) { qel::transformation::gamut_clip(i, tc); },
    };
    paired(state, engines[state.range(0)]);
}

} // namespace

BENCHMARK(Paired)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(QozToDefConversion)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Chroma)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Hue)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GamutClip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BleachingAbsolute)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BleachingRelative)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BleachingAverage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Brightness)->Unit(benchmark::kMillisecond)->UseRealTime();
