// From a finished 512 × 512 tile to its texture drawn: the main view uploads the tile's
// texture and repaints, on a private X server with Mesa's software renderer (llvmpipe), the
// setting of the view's tests. Beside it, the upload alone and the repaint alone (the same
// view, nothing uploaded): the window system paces frames, so the upload's share is read from
// the second.
//
// Run: build/release/bench/view_tile_bench   (needs Xvfb; ./dev installs it)

#include "bench_support.h"
#include "display/bitmap_image_rgb32.h"
#include "view/scene.h"

#include "color/colorspace.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QOpenGLFunctions_2_1>
#include <QWindow>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t g_server = -1;

// Starts Xvfb on a free display and points Qt at it; false when it cannot start.
bool startServer()
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    g_server = fork();
    if (g_server == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
            static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty())
        return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    return true;
}

struct ViewSetup {
    SceneWidget host;
    Scene* scene = nullptr;
    std::unique_ptr<BitmapImageRgb32> bitmap;

    ViewSetup()
    {
        host.setGeometry(0, 0, 1100, 1000);
        scene = new Scene(&host);
        host.setScene(scene);
        host.show();
        // The window must be on the screen before anything is painted.
        for (int i = 0; i < 500 && !(host.windowHandle() && host.windowHandle()->isExposed()); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            usleep(2000);
        }
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        bitmap = BitmapImageRgb32::create(
            1024, 1024, *qel::color::_colorspace_sRGB::create(true), BitmapImageRgb32::k_order_rgb);
        unsigned char* p = BitmapImageRgb32::getData(bitmap.get());
        for (int i = 0; i < 1024 * 1024 * 4; ++i)
            p[i] = static_cast<unsigned char>(i * 7);
        scene->slotSetImage(bitmap.get());
        drawFrame();
    }

    // Asks for a frame and waits until the view has drawn it and handed it to the window.
    void drawFrame()
    {
        bool swapped = false;
        const QMetaObject::Connection c
            = QObject::connect(scene, &VisualContext::frameSwapped, [&swapped] { swapped = true; });
        scene->update();
        for (int i = 0; i < 100000 && !swapped; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        QObject::disconnect(c);
        if (scene->makeContextCurrent() && scene->gl())
            scene->gl()->glFinish();
    }
};

void BM_TileToTextureDrawn(benchmark::State& state)
{
    ViewSetup view;
    if (!view.scene->gl() || !view.host.windowHandle()->isExposed()) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    unsigned char* p = BitmapImageRgb32::getData(view.bitmap.get());
    int round = 0;
    for (auto _ : state) {
        // The tile finished: its pixels changed.
        p[(++round % 512) * 4] ^= 1;
        view.scene->slotUpdateImageArea(view.bitmap.get(), QRect(0, 0, 512, 512));
        view.drawFrame();
    }
    state.SetItemsProcessed(state.iterations());
}

// The upload alone: the tile's texture is replaced and the GL work finished, nothing drawn.
void BM_TileUploadOnly(benchmark::State& state)
{
    ViewSetup view;
    if (!view.scene->gl() || !view.host.windowHandle()->isExposed()) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    unsigned char* p = BitmapImageRgb32::getData(view.bitmap.get());
    int round = 0;
    for (auto _ : state) {
        p[(++round % 512) * 4] ^= 1;
        view.scene->slotUpdateImageArea(view.bitmap.get(), QRect(0, 0, 512, 512));
        if (view.scene->makeContextCurrent())
            view.scene->gl()->glFinish();
    }
}

void BM_RepaintOnly(benchmark::State& state)
{
    ViewSetup view;
    if (!view.scene->gl() || !view.host.windowHandle()->isExposed()) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    for (auto _ : state)
        view.drawFrame();
}

BENCHMARK(BM_TileToTextureDrawn)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(nvt_bench::min_time(1.0));
BENCHMARK(BM_TileUploadOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(nvt_bench::min_time(1.0));
BENCHMARK(BM_RepaintOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(nvt_bench::min_time(1.0));

} // namespace

int main(int argc, char** argv)
{
    if (!startServer()) {
        std::fprintf(stderr, "view_tile_bench: Xvfb did not start\n");
        return 1;
    }
    int result = 0;
    {
        QApplication application(argc, argv);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    kill(g_server, SIGTERM);
    waitpid(g_server, nullptr, 0);
    return result;
}
