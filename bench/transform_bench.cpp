// Resizing and turning a 6000 × 4000 camera photograph (tests/data/jpeg/exiv2-bug922a.jpg) on all threads:
// the transformations run by name on the working image (colour conversions to DEF and back included),
// beside OpenImageIO doing the same geometry on the same pixels as float RGB with a box filter.
//   Resize down:  6000 × 4000 → 1500 × 1000
//   Resize up:    1500 × 1000 → 6000 × 4000
//   Rotate:       10° (the new size holds the whole turned picture)
// Every iteration starts from a fresh copy, made outside the timing. NVT_TRANSFORM_BENCH_JPEG overrides the
// photograph.

#include "image/internal_image.h"
#include "io/factories.h"
#include "io/front_end.h"
#include "runtime/config_params.h"
#include "runtime/task_controller.h"
#include "runtime/threads.h"
#include "startup/startup.h"
#include "transform/registration.h"
#include "transform/transform_driver.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>

#include "bench_images.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>

namespace {

constexpr int k_small_width = 1500;
constexpr int k_small_height = 1000;
constexpr float k_degrees = 10.f;

std::string photo_path()
{
    return nvt_bench::file_or_env("NVT_TRANSFORM_BENCH_JPEG", "tests/data/jpeg/exiv2-bug922a.jpg").string();
}

// The library, the photograph as a working image and as float RGB, and their small copies.
struct _fixture {
    _fixture()
    {
        qel::init_library();
        qel::io::register_drivers();
        qel::transformation::register_transformations();
        OIIO::attribute("threads", qel::threads::get_thread_count());

        photo = nvt_bench::load_image(photo_path());
        small = photo->clone();
        run("resize", *small,
            { { "resize.width", std::to_wstring(k_small_width) },
                { "resize.height", std::to_wstring(k_small_height) } });

        OIIO::ImageBuf file(photo_path());
        file.read(0, 0, true, OIIO::TypeDesc::FLOAT);
        rgb = OIIO::ImageBuf(OIIO::ImageSpec(file.spec().width, file.spec().height, 3, OIIO::TypeDesc::FLOAT));
        OIIO::ImageBufAlgo::copy(rgb, file);
        rgb_small = OIIO::ImageBufAlgo::resize(rgb, "box", 0.f, OIIO::ROI(0, k_small_width, 0, k_small_height));
    }
    ~_fixture() { qel::shutdown_library(); }

    void run(const std::string& name, qel::image::_internal_image& image, const qel::_config_params& params) const
    {
        driver.run(name, image, params, qel::dummy_task_controller);
    }

    qel::transformation::_transform_driver driver;
    std::unique_ptr<qel::image::_internal_image> photo;
    std::unique_ptr<qel::image::_internal_image> small;
    OIIO::ImageBuf rgb;
    OIIO::ImageBuf rgb_small;
};

const _fixture& fixture()
{
    static const _fixture f;
    return f;
}

void label(benchmark::State& state, const qel::image::_internal_image& image)
{
    state.SetLabel(std::to_string(image.get_width()) + "x" + std::to_string(image.get_height()) + ", "
        + std::to_string(qel::threads::get_thread_count()) + " threads");
}

void label(benchmark::State& state, const OIIO::ImageBuf& image)
{
    state.SetLabel(std::to_string(image.spec().width) + "x" + std::to_string(image.spec().height) + ", "
        + std::to_string(qel::threads::get_thread_count()) + " threads");
}

// Runs the transformation on a fresh copy of `source` per iteration.
void ours(benchmark::State& state, const qel::image::_internal_image& source, const std::string& name,
    const qel::_config_params& params)
{
    const _fixture& f = fixture();
    std::unique_ptr<qel::image::_internal_image> image;
    for (auto _ : state) {
        state.PauseTiming();
        image.reset();
        image = source.clone();
        state.ResumeTiming();
        f.run(name, *image, params);
    }
    label(state, *image);
}

void Ours_ResizeDown(benchmark::State& state)
{
    ours(state, *fixture().photo, "resize",
        { { "resize.width", std::to_wstring(k_small_width) }, { "resize.height", std::to_wstring(k_small_height) } });
}

void Ours_ResizeUp(benchmark::State& state)
{
    const _fixture& f = fixture();
    ours(state, *f.small, "resize",
        { { "resize.width", std::to_wstring(f.photo->get_width()) },
            { "resize.height", std::to_wstring(f.photo->get_height()) } });
}

void Ours_Rotate(benchmark::State& state)
{
    ours(state, *fixture().photo, "rotate", { { "rotate.angle", std::to_wstring(k_degrees) } });
}

void Oiio_ResizeDown(benchmark::State& state)
{
    const _fixture& f = fixture();
    OIIO::ImageBuf out;
    for (auto _ : state) {
        out = OIIO::ImageBufAlgo::resize(f.rgb, "box", 0.f, OIIO::ROI(0, k_small_width, 0, k_small_height));
        benchmark::DoNotOptimize(out.localpixels());
    }
    label(state, out);
}

void Oiio_ResizeUp(benchmark::State& state)
{
    const _fixture& f = fixture();
    OIIO::ImageBuf out;
    for (auto _ : state) {
        out = OIIO::ImageBufAlgo::resize(
            f.rgb_small, "box", 0.f, OIIO::ROI(0, f.rgb.spec().width, 0, f.rgb.spec().height));
        benchmark::DoNotOptimize(out.localpixels());
    }
    label(state, out);
}

void Oiio_Rotate(benchmark::State& state)
{
    const _fixture& f = fixture();
    OIIO::ImageBuf out;
    // OpenImageIO turns clockwise for a positive angle; the direction costs nothing either way.
    const float radians = -k_degrees * std::numbers::pi_v<float> / 180.f;
    for (auto _ : state) {
        out = OIIO::ImageBufAlgo::rotate(f.rgb, radians, "box", 0.f, true);
        benchmark::DoNotOptimize(out.localpixels());
    }
    label(state, out);
}

BENCHMARK(Ours_ResizeDown)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Oiio_ResizeDown)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Ours_ResizeUp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Oiio_ResizeUp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Ours_Rotate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Oiio_Rotate)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
