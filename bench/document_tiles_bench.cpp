// A slider change on an open 2-megapixel document (1920 × 1080, opened on a 1920 × 1080 screen, so its
// full-size and screen-size images are both that size), timed from the parameter change to the last
// job rendered and converted for display: the screen-size job and every full-size tile of 512 pixels
// (the tile edge under Mesa), as the document's tile workers run them. Goal: within 30 ms on 8 cores.
// The same with one worker and one TBB thread gives the single-thread time; the bare render of the
// whole image (the transformation alone, no tiles, no display conversion) and the bare display
// conversion of the whole image are the yardsticks: a change costs at least twice their sum, as the
// screen-size job and the full-size tiles each render and convert 2 megapixels.
//
// The image is the real HDR interior tests/data/hdr/real-interior.exr, reduced to 1920 × 1080.
//
// Run: build/release/bench/document_tiles_bench --benchmark_repetitions=5

#include <oneapi/tbb/global_control.h>

#include "base/nvt_core_lib.h"
#include "display/current_image_ex.h"
#include "display/historic_image.h"
#include "documents/image_context.h"
#include "documents/tile_manager.h"

#include "image/internal_image.h"
#include "io/front_end.h"
#include "runtime/task_controller.h"
#include "transform/interactive/interactive_transformation.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

const int k_width = nvt_bench::pick(1920, 96);
const int k_height = nvt_bench::pick(1080, 54);

void setUpApplication()
{
    static int argc = 1;
    static char name[] = "document_tiles_bench";
    static char* argv[] = { name, nullptr };
    static QTemporaryDir settings;
    static const bool done = [] {
        qputenv("XDG_CONFIG_HOME", settings.filePath("config").toLocal8Bit());
        qputenv("XDG_CACHE_HOME", settings.filePath("cache").toLocal8Bit());
        new QCoreApplication(argc, argv);
        QCoreApplication::setOrganizationName("NVT");
        QCoreApplication::setApplicationName("HDR Zentor 2");
        NVTCoreLib::instance();
        HistoricImage::setScreenSizeForTests(QSize(k_width, k_height));
        return true;
    }();
    (void)done;
}

ImageContextPointer openDocument()
{
    setUpApplication();
    std::ifstream in(nvt_bench::source_path("tests/data/hdr/real-interior.exr"), std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open real-interior.exr");
    const auto hdr = HistoricImage::adopt(
        qel::io::load_internal_image(qel::dummy_task_controller, {}, in), qel::dummy_task_controller, 0);
    auto full = hdr->create_scaled(k_width, k_height);
    auto* source = new CurrentImageEx;
    source->set_image(IMAGE_SCREEN_SIZE, full->create_screen_image().release());
    source->set_image(IMAGE_NAVIGATOR, full->create_navigator_image().release());
    source->set_image(IMAGE_FULL_SIZE, full.release());
    auto doc = ImageContext::create(source, 512);
    if (!doc->getErrorMessage().isEmpty())
        throw std::runtime_error(doc->getErrorMessage().toStdString());
    doc->getTransformation()->prepareFullsize(qel::dummy_task_controller);
    return doc;
}

ImageContextPointer& document()
{
    static ImageContextPointer doc = openDocument();
    return doc;
}

qel::_config_params setting(int step)
{
    qel::_config_params params;
    params.set_float("exposure", 0.1f * static_cast<float>(step % 10));
    params.set_int("contrast", 20);
    params.set_int("shadows", 15);
    params.set_int("highlights", -10);
    params.set_int("saturation", 10);
    params.set_int("warmth", 10 + step % 2); // a colour key too: the colour grid is rebuilt
    return params;
}

void SliderChangeToLastTile(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    ImageContextPointer doc = document();
    TileManager* tiles = doc->getTileManager();
    std::unique_ptr<tbb::global_control> limit;
    if (threads == 1)
        limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, 1);
    tiles->setThreadCount(threads > 0 ? threads : QThread::idealThreadCount());
    tiles->slotSetViewMode(true); // fit to window: the screen-size job comes first
    tiles->slotSetVisibleArea(QRect(0, 0, k_width, k_height));
    int step = 0;
    for (auto _ : state) {
        doc->getTransformation()->setParameters(setting(++step));
        tiles->slotParametersChanged();
        const int version = tiles->version();
        while (!(tiles->allFinished() && tiles->screenJob().displayedVersion.load() == version))
            std::this_thread::yield();
    }
    tiles->slotStopProcessing();
    state.counters["workers"] = threads > 0 ? threads : QThread::idealThreadCount();
    state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}

void BareRenderWholeImage(benchmark::State& state)
{
    ImageContextPointer doc = document();
    auto target = HistoricImage::get_image(doc->getSourceImage()->get_image(IMAGE_SCREEN_SIZE).data())->clone();
    int step = 0;
    for (auto _ : state) {
        doc->getTransformation()->setParameters(setting(++step));
        doc->getTransformation()->apply(*target, qel::_config_params(), qel::dummy_task_controller);
        benchmark::DoNotOptimize(target->chnb().data());
    }
}

void BareDisplayConversionWholeImage(benchmark::State& state)
{
    ImageContextPointer doc = document();
    const HistoricImagePointer screen = doc->getSourceImage()->get_image(IMAGE_SCREEN_SIZE);
    for (auto _ : state)
        screen->update_rgb_region(qel::_config_params(), qel::dummy_task_controller);
}

} // namespace

BENCHMARK(BareDisplayConversionWholeImage)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(nvt_bench::min_time(1.0));
BENCHMARK(BareRenderWholeImage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(nvt_bench::min_time(1.0));
BENCHMARK(SliderChangeToLastTile)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(nvt_bench::min_time(1.0));
