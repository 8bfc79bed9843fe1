// The colour and brightness engines on a real 6000×4000 photograph, all threads:
// chroma, hue and gamut clip (each building its grid), the bleaching forms (add with
// and without the locus floor, multiply, set, the average) and exposure. The
// yardstick in the same program is one qoz → DEF conversion of the same image into
// three planes. Goals: chroma, hue and gamut clip within 1.5× of the conversion,
// bleaching within 2.5×. Compare medians of interleaved repetitions:
//   colour_engines_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//
// The photograph is tests/data/jpeg/exiv2-bug922a.jpg (NVT_BENCH_PHOTO overrides it).
// Each engine runs repeatedly on the same image; its cost does not depend on the
// pixel values it leaves behind.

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

#include <benchmark/benchmark.h>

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
        const char* env = std::getenv("NVT_BENCH_PHOTO");
        const std::string path = env ? env : NVT_SOURCE_DIR "/tests/data/jpeg/exiv2-bug922a.jpg";
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw std::runtime_error("cannot open " + path);
        image = qel::io::load_internal_image(qel::dummy_task_controller, {}, in);
    }
    ~_photo()
    {
        image.reset();
        qel::shutdown_library();
    }
    std::unique_ptr<qel::image::_internal_image> image;
};

qel::image::_internal_image& photo()
{
    static _photo p;
    return *p.image;
}

void count_pixels(benchmark::State& state, const qel::image::_internal_image& image)
{
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(image.get_width()) * image.get_height() / 1e6,
        benchmark::Counter::kIsIterationInvariantRate);
}

void QozToDefConversion(benchmark::State& state)
{
    qel::image::_internal_image& image = photo();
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
    qel::image::_internal_image& image = photo();
    for (auto _ : state)
        qel::transformation::chroma(image, qel::dummy_task_controller, 1.3f, nullptr);
    count_pixels(state, image);
}

void Hue(benchmark::State& state)
{
    qel::image::_internal_image& image = photo();
    for (auto _ : state)
        qel::transformation::hue(image, qel::dummy_task_controller, 0.5f, nullptr);
    count_pixels(state, image);
}

void GamutClip(benchmark::State& state)
{
    qel::image::_internal_image& image = photo();
    for (auto _ : state)
        qel::transformation::gamut_clip(image, qel::dummy_task_controller);
    count_pixels(state, image);
}

/// Runs one bleaching form repeatedly on the photo, which is restored between runs (not timed), so every
/// run starts from the same pixels.
template <class Run> void run_restoring(benchmark::State& state, const Run& run)
{
    qel::image::_internal_image& image = photo();
    const auto original = image.clone();
    for (auto _ : state) {
        run(image);
        state.PauseTiming();
        image.assign(
            original->get_width(), original->get_height(), original->chnb(), original->chne(), original->chnf());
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
    qel::image::_internal_image& image = photo();
    float ev = 0.25f;
    for (auto _ : state) {
        qel::transformation::apply_exposure(image, qel::dummy_task_controller, ev, nullptr);
        ev = -ev;
    }
    count_pixels(state, image);
}

} // namespace

BENCHMARK(QozToDefConversion)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Chroma)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Hue)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GamutClip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BleachingAbsolute)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BleachingRelative)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BleachingAverage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Brightness)->Unit(benchmark::kMillisecond)->UseRealTime();
