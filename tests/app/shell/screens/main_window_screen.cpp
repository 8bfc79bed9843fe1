// The main window with a real photograph open, as a user meets it, for the screenshot check under
// a real X server with a window manager: the photograph handed to the document list the way the
// file opener does, shown in its tab on the scene, fitted, with the "HDR Tools" dock showing its
// histogram, controls and zoom buttons. Saved as main-window.png; then an exposure change through
// the operation panel, timed from the panel's signal to the scene's new picture and to the frame on
// the screen (printed as "main-window: slider ..."), and saved as main-window-exposure.png.
//
//   main_window_screen PHOTOGRAPH OUTPUT_DIR

#include "app_window_measures.h"
#include "base/nvt_core_lib.h"
#include "display/histogram_panel.h"
#include "documents/image_context_manager.h"
#include "shell/app_manager.h"
#include "shell/application.h"
#include "shell/main_window.h"
#include "shell/operation_panel.h"
#include "shell/side_panel.h"
#include "shell/tabbed_image_widget.h"
#include "standalone/standalone_entry.h"
#include "view/scene.h"
#include "view/zoom_widget.h"

#include "../open_photo.h"
#include "support/gl_libraries.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

int g_failures = 0;

void fail(const QString& what)
{
    std::fprintf(stderr, "main-window: FAIL: %s\n", qPrintable(what));
    ++g_failures;
}

bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QTest::qWait(20);
    return done();
}

void shoot(const QWidget& window, const QString& file)
{
    QTest::qWait(700);
    const QPixmap screen = window.screen()->grabWindow(0);
    if (screen.isNull() || !screen.save(file)) {
        fail(QStringLiteral("cannot save ") + file);
        return;
    }
    std::printf("main-window: saved %s\n", qPrintable(file));
}

void run(const QString& photograph, const QString& out)
{
    AppManager* app = AppManager::instance();
    MainWindow* window = app->mainWindow();
    SidePanel* side = app->sidePanel();
    Scene* scene = app->scene();

    QElapsedTimer opening;
    opening.start();
    QString error;
    const ImageContextPointer document = shell_test::openPhoto(*app, photograph, error);
    if (!document) {
        fail(QStringLiteral("the photograph did not open: ") + error);
        return;
    }
    const bool ready = waitFor(
        [&] {
            return scene->hasImage() && document->isTransformationCreated()
                && side->histogramPanel()->textImageRange() != QStringLiteral("N/A") && side->zoomWidget()->isVisible();
        },
        120000);
    std::printf("main-window: opened in %lld ms\n", static_cast<long long>(opening.elapsed()));
    if (!ready)
        fail("the photograph did not reach the scene, the histogram and the zoom buttons");
    if (app->tabbedImageWidget()->tabBar()->count() != 1)
        fail("no tab for the photograph");
    if (!side->isEnabled() || !side->isVisible())
        fail("the side panel is not shown enabled");
    if (!side->histogramPanel()->isVisible())
        fail("the histogram is not shown");
    if (!scene->isVisible() || scene->width() < 400)
        fail("the scene is not shown");
    shoot(*window, out + "/main-window.png");

    // The slider change, timed: from the operation panel's signal to the document list's new
    // picture for the scene, and to the next frame the scene puts on the screen.
    const nvt_measure::SliderTiming timing = nvt_measure::exposureChange(*app, 1.5f);
    if (timing.toFrameMs < 0)
        fail("the exposure change did not reach the scene");
    std::printf("main-window: slider change to scene update %lld ms, to frame on screen %lld ms\n",
        static_cast<long long>(timing.toSceneMs), static_cast<long long>(timing.toFrameMs));
    waitFor([&] { return document->isTransformationCreated(); }, 60000);
    shoot(*window, out + "/main-window-exposure.png");
    document->setModified(false);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: main_window_screen PHOTOGRAPH OUTPUT_DIR\n");
        return 2;
    }
    // Lines reach the log as they are written (the leak checker ends the process without
    // flushing).
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QString photograph = QString::fromLocal8Bit(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(out);
    NVTCoreLib::instance();
    setStandaloneIdentity();
    int code = 0;
    {
        Application application(argc, argv);
        CoreAppManager::createInstance<AppManager>();
        MainWindow* window = AppManager::instance()->mainWindow();
        window->showAtStartup();
        // The whole screen, as a photographer works.
        window->showMaximized();
        QTimer::singleShot(800, window, [=] {
            run(photograph, out);
            QCoreApplication::exit(g_failures ? 1 : 0);
        });
        code = QApplication::exec();
        CoreAppManager::destroyInstance();
        NVTCoreLib::destroyInstance();
    }
    return code;
}
