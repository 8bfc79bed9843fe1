// Reading and writing a 5184 x 3456 (17.9 megapixel) half OpenEXR file (PIZ and ZIP) through the
// file layer's driver and through the library's RGBA interface called directly, both on memory
// streams. Target: the driver within 1.3 times the direct calls; BM_read_beside_library times
// the two reads in turn in one run and gives their ratio.
//
// Both writes start from the same working image and fill a fresh half RGBA buffer from
// it: the driver through the colour conversion (a copying stand-in here, so that the
// colour model's own cost stays out), the direct calls with the library's half type.
// The driver also makes its 256-pixel preview. Both reads end with the data window as
// half RGBA in a fresh buffer.
//
// Saving the same picture as a ZIP-compressed file on disk, beside OpenImageIO, interleaved: our
// driver from the working image, OpenImageIO's EXR writer on all threads from the same values as
// float RGB, and the `oiiotool` program turning an uncompressed copy of our file into a
// ZIP-compressed one (the whole process, its start and the read of 107 MB included). Target: the
// driver within 1.3 times OpenImageIO's writer ("ratio_openimageio").

#include "bench_images.h"
#include "bench_support.h"
#include "image/bitmap_image.h"
#include "image/internal_image.h"
#include "io/exr/exr_input.h"
#include "io/exr/exr_output.h"
#include "io/exr/exr_streams.h"
#include "io/image_conversion.h"
#include "runtime/buffer.h"
#include "runtime/task_controller.h"
#include "runtime/threads.h"

#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfThreading.h>
#include <OpenImageIO/imageio.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <stdlib.h>

namespace {

namespace fs = std::filesystem;

const int k_width = nvt_bench::pick(5184, 96);
const int k_height = nvt_bench::pick(3456, 64);

// A smooth scene with a little grain, in linear values from about 2^-6 to 2^6.
float scene(int x, int y, int c)
{
    const float grain = float((x * 7919 + y * 104729 + c * 31) % 97) / 970.f;
    return std::exp2(6.f * std::sin(x * 0.0011f + c) * std::cos(y * 0.0017f)) * (1.f + grain);
}

// The planes of the working image go across unchanged as R, G, B.
void copying_converter(const qel::image::_generic_image& source, qel::image::_generic_image& target,
    qel::_task_controller&, const qel::_config_params&)
{
    const auto& working = dynamic_cast<const qel::image::_internal_image&>(source);
    auto& dest = dynamic_cast<qel::image::_bitmap_image_dest&>(target);
    const int width = working.get_width();
    const int height = working.get_height();
    // The preview: an 8-bit bitmap, which wants values in [0, 1].
    const bool to_bytes = width <= 256 && height <= 256;
    qel::_buffer<float> row(width * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float scale = to_bytes ? 1.f / 64.f : 1.f;
            row.data()[x * 3] = working.chnb().row(y)[x] * scale;
            row.data()[x * 3 + 1] = working.chne().row(y)[x] * scale;
            row.data()[x * 3 + 2] = working.chnf().row(y)[x] * scale;
        }
        dest.write_scan(y, 0, width, row);
    }
}

struct _fixture {
    _fixture()
    {
        qel::image::create_qoz_colorspace();
        qel::io::exchange_image_converter_for_testing(copying_converter);
        image = std::make_unique<qel::image::_internal_image>(k_width, k_height, -30.f);
        rgb.resize(std::size_t(k_width) * k_height * 3);
        for (int y = 0; y < k_height; ++y)
            for (int x = 0; x < k_width; ++x) {
                float* out = rgb.data() + (std::size_t(y) * k_width + x) * 3;
                out[0] = image->chnb().row(y)[x] = scene(x, y, 0);
                out[1] = image->chne().row(y)[x] = scene(x, y, 1);
                out[2] = image->chnf().row(y)[x] = scene(x, y, 2);
            }
        folder = std::make_unique<nvt_bench::scratch_folder>(nullptr, "exr-bench");
    }

    std::unique_ptr<qel::image::_internal_image> image;
    std::vector<float> rgb; // the same values as float RGB, interleaved
    std::unique_ptr<nvt_bench::scratch_folder> folder; // private, removed at exit
};

_fixture& fixture()
{
    static _fixture instance;
    return instance;
}

const wchar_t* compression_name(int compression)
{
    return compression == Imf::PIZ_COMPRESSION ? L"piz" : L"zip";
}

void driver_write(const wchar_t* compression, std::ostream& out)
{
    const qel::io::_openexr_output_factory factory;
    const auto file = factory.create(fixture().image->get_meta(), false);
    file->apply_options({ { "compression", compression } });
    file->write(*fixture().image, out, qel::dummy_task_controller);
}

std::string driver_write(int compression)
{
    std::ostringstream out(std::ios::binary);
    driver_write(compression_name(compression), out);
    return std::move(out).str();
}

// What a caller without the driver does: half RGBA filled from the working image's
// planes in a fresh buffer, then the library's writer.
std::string direct_write(int compression)
{
    const qel::image::_internal_image& image = *fixture().image;
    std::vector<Imf::Rgba> pixels(std::size_t(k_width) * k_height);
    for (int y = 0; y < k_height; ++y) {
        Imf::Rgba* row = pixels.data() + std::size_t(y) * k_width;
        for (int x = 0; x < k_width; ++x)
            row[x] = Imf::Rgba(image.chnb().row(y)[x], image.chne().row(y)[x], image.chnf().row(y)[x]);
    }
    std::ostringstream out(std::ios::binary);
    {
        Imf::Header header(k_width, k_height);
        header.compression() = static_cast<Imf::Compression>(compression);
        qel::io::openexr_detail::_imf_ostream stream(out);
        Imf::RgbaOutputFile file(stream, header, Imf::WRITE_RGB, Imf::globalThreadCount());
        file.setFrameBuffer(pixels.data(), 1, k_width);
        file.writePixels(k_height);
    }
    return std::move(out).str();
}

void BM_write_driver(benchmark::State& state)
{
    fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(driver_write(int(state.range(0))));
}

void BM_write_direct(benchmark::State& state)
{
    fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(direct_write(int(state.range(0))));
}

void BM_read_driver(benchmark::State& state)
{
    const std::string bytes = direct_write(int(state.range(0)));
    for (auto _ : state) {
        std::istringstream in(bytes, std::ios::binary);
        const auto file = qel::io::openexr_input::_input_openexr_factory().create(in);
        benchmark::DoNotOptimize(file->open_image(qel::dummy_task_controller));
    }
}

void BM_read_direct(benchmark::State& state)
{
    const std::string bytes = direct_write(int(state.range(0)));
    for (auto _ : state) {
        std::istringstream in(bytes, std::ios::binary);
        qel::io::openexr_detail::_stdistream stream(in);
        Imf::RgbaInputFile file(stream, Imf::globalThreadCount());
        const Imath::Box2i window = file.dataWindow();
        std::vector<Imf::Rgba> pixels(std::size_t(k_width) * k_height);
        file.setFrameBuffer(pixels.data() - window.min.x - window.min.y * k_width, 1, k_width);
        file.readPixels(window.min.y, window.max.y);
        benchmark::DoNotOptimize(pixels.data());
    }
}

using nvt_bench::median;
using nvt_bench::seconds_of;

// One iteration reads the same bytes through the driver and through the library called directly, in
// turn, so that both see the same load of a shared machine; the benchmark's time is the driver's,
// the counters hold the medians of each and their ratio (target: "ratio_library" at most 1.3). Both use the
// library's pool at the core's thread count.
void BM_read_beside_library(benchmark::State& state)
{
    const std::string bytes = direct_write(int(state.range(0)));
    Imf::setGlobalThreadCount(qel::threads::get_thread_count());
    std::vector<double> ours, library;
    for (auto _ : state) {
        ours.push_back(seconds_of([&] {
            std::istringstream in(bytes, std::ios::binary);
            const auto file = qel::io::openexr_input::_input_openexr_factory().create(in);
            benchmark::DoNotOptimize(file->open_image(qel::dummy_task_controller));
        }));
        state.SetIterationTime(ours.back());
        library.push_back(seconds_of([&] {
            std::istringstream in(bytes, std::ios::binary);
            qel::io::openexr_detail::_stdistream stream(in);
            Imf::RgbaInputFile file(stream, Imf::globalThreadCount());
            const Imath::Box2i window = file.dataWindow();
            std::vector<Imf::Rgba> pixels(std::size_t(k_width) * k_height);
            file.setFrameBuffer(pixels.data() - window.min.x - window.min.y * k_width, 1, k_width);
            file.readPixels(window.min.y, window.max.y);
            benchmark::DoNotOptimize(pixels.data());
        }));
    }
    state.counters["ours_ms"] = median(ours) * 1e3;
    state.counters["library_ms"] = median(library) * 1e3;
    state.counters["ratio_library"] = median(ours) / median(library);
}

// One iteration saves with each writer in turn, so that all three see the same load of a shared
// machine; the benchmark's time is ours, the counters hold the medians of each and their ratios.
void BM_save_zip_beside_openimageio(benchmark::State& state)
{
    const fs::path folder = fixture().folder->path();
    const fs::path input = folder / "uncompressed.exr";
    {
        std::ofstream out(input, std::ios::binary);
        driver_write(L"no", out);
    }
    OIIO::attribute("threads", qel::threads::get_thread_count());
    const std::string command = "oiiotool '" + input.string() + "' --compression zip -o '"
        + (folder / "oiiotool.exr").string() + "' > /dev/null 2>&1";
    std::vector<double> ours, library, tool;
    for (auto _ : state) {
        ours.push_back(seconds_of([&] {
            std::ofstream out(folder / "driver.exr", std::ios::binary);
            driver_write(L"zip", out);
            out.close();
            if (!out)
                state.SkipWithError("the file was not written");
        }));
        state.SetIterationTime(ours.back());
        library.push_back(seconds_of([&] {
            const std::string path = (folder / "openimageio.exr").string();
            const auto out = OIIO::ImageOutput::create(path);
            OIIO::ImageSpec spec(k_width, k_height, 3, OIIO::TypeDesc::HALF);
            spec.attribute("compression", "zip");
            if (!out || !out->open(path, spec) || !out->write_image(OIIO::TypeDesc::FLOAT, fixture().rgb.data())
                || !out->close())
                state.SkipWithError("OpenImageIO did not write the file");
        }));
        tool.push_back(seconds_of([&] {
            if (std::system(command.c_str()) != 0)
                state.SkipWithError("oiiotool failed (is it installed?)");
        }));
    }
    state.counters["ours_ms"] = median(ours) * 1e3;
    state.counters["openimageio_ms"] = median(library) * 1e3;
    state.counters["oiiotool_ms"] = median(tool) * 1e3;
    state.counters["ratio_openimageio"] = median(ours) / median(library);
    state.counters["ratio_oiiotool"] = median(ours) / median(tool);
}

} // namespace

BENCHMARK(BM_save_zip_beside_openimageio)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(nvt_bench::pick(7, 1));
BENCHMARK(BM_read_beside_library)
    ->Arg(Imf::PIZ_COMPRESSION)
    ->Arg(Imf::ZIP_COMPRESSION)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(nvt_bench::pick(9, 1));
BENCHMARK(BM_write_driver)
    ->Arg(Imf::PIZ_COMPRESSION)
    ->Arg(Imf::ZIP_COMPRESSION)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(nvt_bench::pick(3, 1));
BENCHMARK(BM_write_direct)
    ->Arg(Imf::PIZ_COMPRESSION)
    ->Arg(Imf::ZIP_COMPRESSION)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(nvt_bench::pick(3, 1));
BENCHMARK(BM_read_driver)
    ->Arg(Imf::PIZ_COMPRESSION)
    ->Arg(Imf::ZIP_COMPRESSION)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(nvt_bench::pick(3, 1));
BENCHMARK(BM_read_direct)
    ->Arg(Imf::PIZ_COMPRESSION)
    ->Arg(Imf::ZIP_COMPRESSION)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(nvt_bench::pick(3, 1));
