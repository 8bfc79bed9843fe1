/*
 * Times the running main window by listening to its own signals while the event loop turns on the
 * calling thread. Both timings connect their handlers first, then start the clock, set off the
 * action and sit in waitFor until the closing frame swap is recorded or the limit passes. A field
 * still at -1 means that its event has not come, which is also how the handlers tell which stage
 * they are in. A timeout can therefore leave a result partly filled.
 */
#include "app_window_measures.h"

#include "display/current_image_ex.h"
#include "display/historic_image.h"
#include "documents/image_context.h"
#include "documents/image_context_manager.h"
#include "documents/operations.h"
#include "shell/app_manager.h"
#include "shell/file_manager.h"
#include "shell/main_menu_bar.h"
#include "shell/operation_panel.h"
#include "shell/side_panel.h"
#include "view/scene.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace nvt_measure {

bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    // The loop sleeps until an event comes, as the program's own event loop does, so that a
    // measure does not include a poll interval; the tick keeps the time limit without events.
    QTimer tick;
    tick.start(5);
    // The limit is tested only between passes, so one long handler can overrun it; a condition
    // that already holds returns without handling any event.
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return done();
}

OpenTiming openThroughMenu(AppManager& app, const QString& photograph, int timeoutMs)
{
    OpenTiming timing;
    FileManager* files = app.fileManager();
    Scene* scene = app.scene();
    if (!files || !scene)
        return timing;
    const auto keptBrowse = files->browseForFile;
    files->browseForFile = [photograph](OpenImageBrowser&) { return photograph; };
    QElapsedTimer clock;
    // Declared after the timing and the clock, so it is destroyed before them and its connections
    // end while the captured locals still exist.
    QObject probe;
    QObject::connect(files, &FileManager::signalFileLoaded, &probe, [&] {
        if (timing.loadedMs < 0)
            timing.loadedMs = clock.elapsed();
    });
    QObject::connect(scene, &VisualContext::frameSwapped, &probe, [&] {
        // Swaps before the load signal show older content and are skipped: with swaps at 40 and
        // 900 ms and the load at 850, drawnMs becomes 900.
        if (timing.loadedMs >= 0 && timing.drawnMs < 0)
            timing.drawnMs = clock.elapsed();
    });
    clock.start();
    app.menuBar()->action(MainMenuBar::Open)->trigger();
    waitFor([&] { return timing.drawnMs >= 0; }, timeoutMs);
    files->browseForFile = keptBrowse;
    return timing;
}

SliderTiming exposureChange(AppManager& app, float exposure, int timeoutMs)
{
    SliderTiming timing;
    ImageContextManager* documents = app.imageContextManager();
    Scene* scene = app.scene();
    SidePanel* side = app.sidePanel();
    if (!documents || !scene || !side || !side->operationPanel())
        return timing;
    QElapsedTimer clock;
    // Several signals can announce the same change; the first to arrive sets the time.
    const auto sceneUpdated = [&] {
        if (timing.toSceneMs < 0)
            timing.toSceneMs = clock.elapsed();
    };
    QObject probe;
    QObject::connect(documents, qOverload<BitmapImageRgb32*>(&ImageContextManager::signalUpdateScene), &probe,
        [&](BitmapImageRgb32* bitmap) {
            // A null bitmap brings no picture, so it must not start the wait for a frame.
            if (bitmap)
                sceneUpdated();
        });
    QObject::connect(documents, qOverload<BitmapImageRgb32*, QRect>(&ImageContextManager::signalUpdateScene), &probe,
        [&](BitmapImageRgb32*, QRect) { sceneUpdated(); });
    // In fit mode the finished screen-size picture goes to the scene and, right after, to the
    // navigator.
    QObject::connect(documents, &ImageContextManager::signalUpdateNavigator, &probe,
        [&](BitmapImageRgb32*, QSize) { sceneUpdated(); });
    QObject::connect(scene, &VisualContext::frameDrawn, &probe, [&] {
        // Rewritten by each drawn frame until the first swap is recorded: scene at 30, draws at 34
        // and 38, swap at 41 leaves 38 here.
        if (timing.toSceneMs >= 0 && timing.toFrameMs < 0)
            timing.toDrawnMs = clock.elapsed();
    });
    QObject::connect(scene, &VisualContext::frameSwapped, &probe, [&] {
        if (timing.toSceneMs >= 0 && timing.toFrameMs < 0)
            timing.toFrameMs = clock.elapsed();
    });
    qel::_config_params params;
    params.set_float("exposure", exposure);
    clock.start();
    emit side->operationPanel()->signalOperationChangedSlider({ OperationLib("interactive", params) });
    waitFor([&] { return timing.toFrameMs >= 0; }, timeoutMs);
    return timing;
}

QSize screenImageSize(AppManager& app)
{
    ImageContextManager* documents = app.imageContextManager();
    const ImageContextPointer document = documents ? documents->getCurrentImageContext() : ImageContextPointer();
    if (!document || !document->getSourceImage())
        return {};
    // Without a screen-size image the result is 0 × 0, whereas the early return gives an invalid
    // QSize of -1 × -1; isEmpty() holds for both.
    const HistoricImagePointer image = document->getSourceImage()->get_image(IMAGE_SCREEN_SIZE);
    int width = 0;
    int height = 0;
    if (image)
        image->get_size(width, height);
    return { width, height };
}

} // namespace nvt_measure
