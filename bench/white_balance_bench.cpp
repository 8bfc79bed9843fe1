// White balance, gamut mapping and colour correction on a real 6000×4000 photograph, all
// threads, each call building its own grid: the Bradford and the rotation white balance,
// gamut mapping to sRGB (the boundary measured anew on each call) and a five-colour
// correction. The yardstick in the same program is one qoz → XYZ conversion of the same
// image into three planes. Goal: each engine within 2× of the conversion.
//
// The photograph is tests/data/jpeg/exiv2-bug922a.jpg (NVT_BENCH_PHOTO overrides it). The
// photo is restored between runs (not timed), so every run starts from the same pixels.

#include "color/ccs2ccs.h"
#include "color/ccs_converter.h"
#include "color/colorspace.h"
#include "image/internal_image.h"
#include "io/factories.h"
#include "io/front_end.h"
#include "runtime/channel.h"
#include "runtime/task_controller.h"
#include "startup/startup.h"
#include "transform/color_correction/color_correction.h"
#include "transform/gamut_mapping/gamut_mapping.h"
#include "transform/white_balance/white_balance.h"

#include "bench_images.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct _photo {
    _photo()
    {
        qel::init_library();
        qel::io::register_drivers();
        image = nvt_bench::load_image(nvt_bench::file_or_env("NVT_BENCH_PHOTO", "tests/data/jpeg/exiv2-bug922a.jpg"));
        original = image->clone();
    }
    ~_photo()
    {
        image.reset();
        original.reset();
        qel::shutdown_library();
    }
    std::unique_ptr<qel::image::_internal_image> image;
    std::unique_ptr<qel::image::_internal_image> original;
};

_photo& photo()
{
    static _photo p;
    return p;
}

void count_pixels(benchmark::State& state, const qel::image::_internal_image& image)
{
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(image.get_width()) * image.get_height() / 1e6,
        benchmark::Counter::kIsIterationInvariantRate);
}

void run_engine(benchmark::State& state, const std::function<void(qel::image::_internal_image&)>& engine)
{
    _photo& p = photo();
    for (auto _ : state) {
        engine(*p.image);
        state.PauseTiming();
        p.image->assign(p.original->get_width(), p.original->get_height(), p.original->chnb(), p.original->chne(),
            p.original->chnf());
        state.ResumeTiming();
    }
    count_pixels(state, *p.image);
}

void QozToXyzConversion(benchmark::State& state)
{
    qel::image::_internal_image& image = *photo().image;
    const int w = image.get_width();
    const int h = image.get_height();
    qel::_channel<float> X(w, h), Y(w, h), Z(w, h);
    const qel::color::_ccs_converter converter(qel::color::ccs_qoz, qel::color::ccs_XYZ);
    for (auto _ : state) {
        converter.convert_planar(image.chnb().data(), image.chne().data(), image.chnf().data(), X.data(), Y.data(),
            Z.data(), w * h, 1.f, qel::dummy_task_controller);
        benchmark::DoNotOptimize(X.data());
    }
    count_pixels(state, image);
}

void WbBradford(benchmark::State& state)
{
    run_engine(state, [](qel::image::_internal_image& image) {
        qel::transformation::wb_bradford(image, qel::dummy_task_controller, 0.06f, 0.03f, 0.f, 0.f, nullptr);
    });
}

void WbLocus(benchmark::State& state)
{
    run_engine(state, [](qel::image::_internal_image& image) {
        qel::transformation::wb_locus(image, qel::dummy_task_controller, 0.06f, 0.03f, 0.f, 0.f, nullptr);
    });
}

void GamutMappingSrgb(benchmark::State& state)
{
    const auto srgb = qel::color::_colorspace_sRGB::create(true);
    run_engine(state, [&](qel::image::_internal_image& image) {
        qel::transformation::gamut_mapping(image, qel::dummy_task_controller, *srgb);
    });
}

void ColorCorrectionFiveColours(benchmark::State& state)
{
    const std::vector<qel::transformation::_cc_entry> corrections
        = { { 0.3f, 0.f, 0.32f, 0.02f, 0.5f }, { 0.f, 0.3f, -0.02f, 0.31f, -0.3f }, { -0.3f, 0.f, -0.3f, -0.03f, 0.f },
              { 0.f, -0.3f, 0.03f, -0.3f, 0.2f }, { 0.2f, 0.2f, 0.21f, 0.19f, 1.f } };
    run_engine(state, [&](qel::image::_internal_image& image) {
        qel::transformation::color_correction(image, qel::dummy_task_controller, corrections, nullptr);
    });
}

} // namespace

BENCHMARK(QozToXyzConversion)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WbBradford)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WbLocus)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GamutMappingSrgb)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ColorCorrectionFiveColours)->Unit(benchmark::kMillisecond)->UseRealTime();
