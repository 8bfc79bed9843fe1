// The colour and brightness engines on a real 6000×4000 photograph, all threads:
// chroma, hue and gamut clip (each building its grid), and the bleaching add. The
// yardstick in the same program is one qoz → DEF conversion of the same image into
// three planes. Goals: chroma, hue and gamut clip within 1.5× of the conversion,
// bleaching within 2.5×.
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

// Arg 0: a positive amount (plain add); arg 1: a negative one (dark colours meet the locus floor). The
// photo is restored between runs (not timed), so every run starts from the same pixels.
void BleachingAbsolute(benchmark::State& state)
{
    qel::image::_internal_image& image = photo();
    const auto original = image.clone();
    const float amount = state.range(0) == 0 ? 0.02f : -0.02f;
    for (auto _ : state) {
        qel::transformation::bleach_add(image, qel::dummy_task_controller, amount, nullptr);
        state.PauseTiming();
        image.assign(
            original->get_width(), original->get_height(), original->chnb(), original->chne(), original->chnf());
        state.ResumeTiming();
    }
    count_pixels(state, image);
}

} // namespace

BENCHMARK(QozToDefConversion)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Chroma)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Hue)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GamutClip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BleachingAbsolute)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
