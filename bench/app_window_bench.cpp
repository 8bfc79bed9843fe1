// The main window as a photographer works in it, on a private X server with a window manager and
// Mesa's software renderer (Xvfb, openbox, llvmpipe), with the program's own start-up, menus and
// wiring in this process:
// - File > Open of the project's 24-megapixel camera JPEG up to the first frame the scene draws of
//   it (target: 1 s);
// - an exposure slider change on the open photograph's screen-size image (about 2 megapixels on
//   the 1920 × 1200 screen) up to the next frame on the screen (target: 30 ms).
// Counters: "loaded_ms" (open up to the document loaded), "scene_ms" (slider change up to the new
// picture handed to the scene), "p75_ms" (the slider move to the frame on screen at the 75th
// percentile of the moves: the target holds for three moves in four, not on average) and
// "screen_mpix" (the screen-size image's megapixels).
//
// Run: build/release/bench/app_window_bench   (needs Xvfb and openbox; ./dev installs them)
// NVT_BENCH_PHOTO=<path relative to the source tree> takes another photograph.

#include "app_window_measures.h"
#include "bench_support.h"
#include "x_display.h"

#include "base/nvt_core_lib.h"
#include "documents/image_context.h"
#include "documents/image_context_manager.h"
#include "shell/app_manager.h"
#include "shell/application.h"
#include "shell/main_menu_bar.h"
#include "shell/main_window.h"
#include "standalone/standalone_entry.h"

#include <benchmark/benchmark.h>

#include <QAction>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

QString photograph()
{
    const char* chosen = std::getenv("NVT_BENCH_PHOTO");
    const std::string relative = chosen && *chosen ? chosen : "tests/data/jpeg/exiv2-bug922a.jpg";
    return QString::fromStdString(nvt_bench::source_path(relative).string());
}

// The current document closes without the save question, and the window settles.
void closeDocument(AppManager& app)
{
    ImageContextManager* documents = app.imageContextManager();
    while (documents->count() > 0) {
        if (const ImageContextPointer document = documents->getCurrentImageContext()) {
            nvt_measure::waitFor([&] { return document->isTransformationCreated(); }, 120000);
            document->setModified(false);
        }
        const int before = documents->count();
        app.menuBar()->action(MainMenuBar::Close)->trigger();
        if (!nvt_measure::waitFor([&] { return documents->count() < before; }, 10000))
            break;
    }
    nvt_measure::waitFor([] { return false; }, 300);
}

void BM_OpenToFirstFrame(benchmark::State& state)
{
    AppManager& app = *AppManager::instance();
    const QString photo = photograph();
    double loadedSum = 0;
    for (auto _ : state) {
        const nvt_measure::OpenTiming timing = nvt_measure::openThroughMenu(app, photo);
        if (timing.drawnMs < 0) {
            state.SkipWithError("the scene drew no frame of the opened photograph");
            break;
        }
        state.SetIterationTime(static_cast<double>(timing.drawnMs) / 1000.0);
        loadedSum += static_cast<double>(timing.loadedMs);
        state.PauseTiming();
        closeDocument(app);
        state.ResumeTiming();
    }
    // The mean over the iterations (a counter set inside the loop keeps only the last value).
    state.counters["loaded_ms"] = benchmark::Counter(loadedSum, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_OpenToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(nvt_bench::pick(8, 1));

void BM_SliderMoveToFrame(benchmark::State& state)
{
    AppManager& app = *AppManager::instance();
    if (nvt_measure::openThroughMenu(app, photograph()).drawnMs < 0) {
        state.SkipWithError("the photograph did not open");
        return;
    }
    const ImageContextPointer document = app.imageContextManager()->getCurrentImageContext();
    nvt_measure::waitFor([&] { return document->isTransformationCreated(); }, 120000);
    const QSize screen = nvt_measure::screenImageSize(app);
    int step = 0;
    double sceneSum = 0;
    double paintSum = 0;
    double swapSum = 0;
    std::vector<double> toFrame;
    for (auto _ : state) {
        // Up and down by a third of an EV in turn, as a drag does.
        const float exposure = (step++ % 2 == 0) ? 0.33f : 0.67f;
        const nvt_measure::SliderTiming timing = nvt_measure::exposureChange(app, exposure);
        if (timing.toFrameMs < 0) {
            state.SkipWithError("the exposure change did not reach the screen");
            break;
        }
        state.SetIterationTime(static_cast<double>(timing.toFrameMs) / 1000.0);
        toFrame.push_back(static_cast<double>(timing.toFrameMs));
        sceneSum += static_cast<double>(timing.toSceneMs);
        if (timing.toDrawnMs >= 0) {
            paintSum += static_cast<double>(timing.toDrawnMs - timing.toSceneMs);
            swapSum += static_cast<double>(timing.toFrameMs - timing.toDrawnMs);
        }
        // The full-size rendering that follows is not part of the move.
        state.PauseTiming();
        nvt_measure::waitFor([&] { return document->isTransformationCreated(); }, 120000);
        nvt_measure::waitFor([] { return false; }, 100);
        state.ResumeTiming();
    }
    state.counters["scene_ms"] = benchmark::Counter(sceneSum, benchmark::Counter::kAvgIterations);
    // After the picture reaches the scene: up to the scene's frame drawn (uploads, whatever the
    // event loop does first, the drawing), and the swap of that frame onto the view's window.
    state.counters["paint_ms"] = benchmark::Counter(paintSum, benchmark::Counter::kAvgIterations);
    state.counters["swap_ms"] = benchmark::Counter(swapSum, benchmark::Counter::kAvgIterations);
    if (!toFrame.empty()) {
        // Nearest rank: the smallest move that at least three in four moves do not exceed.
        std::sort(toFrame.begin(), toFrame.end());
        const std::size_t rank = (toFrame.size() * 3 + 3) / 4;
        state.counters["p75_ms"] = toFrame[rank - 1];
    }
    state.counters["screen_mpix"] = static_cast<double>(screen.width()) * screen.height() / 1e6;
    closeDocument(app);
}
BENCHMARK(BM_SliderMoveToFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(nvt_bench::pick(30, 1));

} // namespace

int main(int argc, char** argv)
{
    nvt_bench::XDisplay display("1920x1200x24");
    QTemporaryDir home;
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    setenv("QT_XCB_GL_INTEGRATION", "xcb_glx", 1);
    // Settings and caches of its own, as on a first start.
    for (const char* folder : { "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME" })
        setenv(folder, (home.path() + QLatin1Char('/') + QLatin1String(folder)).toLocal8Bit().constData(), 1);

    NVTCoreLib::instance();
    setStandaloneIdentity();
    int code = 0;
    {
        Application application(argc, argv);
        createAppManager();
        QCoreApplication::processEvents();
        MainWindow* window = AppManager::instance()->mainWindow();
        if (!window->showAtStartup()) {
            std::fprintf(stderr, "app_window_bench: the main window was not shown\n");
            code = 1;
        } else {
            // The whole screen, as a photographer works.
            window->showMaximized();
            nvt_measure::waitFor([] { return false; }, 1500);
            benchmark::Initialize(&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
        }
        CoreAppManager::destroyInstance();
        NVTCoreLib::destroyInstance();
    }
    return code;
}
