// Opening a 24-megapixel camera JPEG (tests/data/jpeg/exiv2-bug922a.jpg, 6000 × 4000) as the
// application does: the load task reads the file into the working image and its display bitmap,
// then reduces it to the screen-size state (1920 × 1080 here) and the navigator state. The
// target is the whole open within 1 s on 8 cores. For scale, a bare libjpeg-turbo decode of the
// same file's bytes into 8-bit RGB: compare the two as a ratio measured in the same run.
//
// Run: build/release/bench/image_loader_bench --benchmark_repetitions=5

#include "base/nvt_core_lib.h"
#include "display/historic_image.h"
#include "documents/image_loader_task.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <jpeglib.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string photoPath()
{
    return nvt_bench::source_path(
        nvt_bench::tiny() ? "tests/data/jpeg/Reagan.jpg" : "tests/data/jpeg/exiv2-bug922a.jpg")
        .string();
}

void setUpApplication()
{
    static int argc = 1;
    static char name[] = "image_loader_bench";
    static char* argv[] = { name, nullptr };
    static QTemporaryDir settings;
    static const bool done = [] {
        // The settings and caches of this run stay in a folder of its own, never the user's.
        qputenv("XDG_CONFIG_HOME", settings.filePath("config").toLocal8Bit());
        qputenv("XDG_CACHE_HOME", settings.filePath("cache").toLocal8Bit());
        new QCoreApplication(argc, argv);
        QCoreApplication::setOrganizationName("NVT");
        QCoreApplication::setApplicationName("HDR Zentor 2");
        NVTCoreLib::instance();
        HistoricImage::setScreenSizeForTests(QSize(1920, 1080));
        return true;
    }();
    (void)done;
}

void BareLibjpegDecode(benchmark::State& state)
{
    std::ifstream in(photoPath(), std::ios::binary);
    const std::string bytes { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    if (bytes.empty())
        throw std::runtime_error("cannot read " + photoPath());
    std::vector<unsigned char> pixels;
    for (auto _ : state) {
        jpeg_decompress_struct cinfo {};
        jpeg_error_mgr jerr {};
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        jpeg_read_header(&cinfo, TRUE);
        cinfo.out_color_space = JCS_RGB;
        jpeg_start_decompress(&cinfo);
        pixels.resize(static_cast<std::size_t>(3) * cinfo.output_width * cinfo.output_height);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW rows[1]
                = { pixels.data() + static_cast<std::size_t>(3) * cinfo.output_width * cinfo.output_scanline };
            jpeg_read_scanlines(&cinfo, rows, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(pixels.data());
    }
}

void LoaderTaskToScreenBitmap(benchmark::State& state)
{
    setUpApplication();
    const QString path = QString::fromStdString(photoPath());
    for (auto _ : state) {
        ImageLoaderTask task(path);
        task.run();
        if (task.hasError() || task.getScreenImage() == nullptr) {
            state.SkipWithError(task.getErrorMessage().toUtf8().constData());
            break;
        }
        benchmark::DoNotOptimize(HistoricImage::get_rgb_image(task.getScreenImage()));
    }
}

// The load's parts: the file into the full-size state (working image and display bitmap), and
// the two reductions of it.
void LoadFullSizeState(benchmark::State& state)
{
    setUpApplication();
    const QString path = QString::fromStdString(photoPath());
    for (auto _ : state)
        benchmark::DoNotOptimize(HistoricImage::from_file(path).get());
}

void ReduceToScreenAndNavigator(benchmark::State& state)
{
    setUpApplication();
    const auto full = HistoricImage::from_file(QString::fromStdString(photoPath()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(full->create_screen_image().get());
        benchmark::DoNotOptimize(full->create_navigator_image().get());
    }
}

} // namespace

BENCHMARK(LoadFullSizeState)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(nvt_bench::min_time(2.0));
BENCHMARK(ReduceToScreenAndNavigator)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(nvt_bench::min_time(2.0));
BENCHMARK(BareLibjpegDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(nvt_bench::min_time(1.0));
BENCHMARK(LoaderTaskToScreenBitmap)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(nvt_bench::min_time(2.0));
