// The slideshow and the document tabs as a photographer sees them, on a real X server with
// Mesa's OpenGL (run through tools/view_gl_run.sh): a slide fitted to the full screen on black,
// the same screen in the middle of a fade, the picker with its options panel, and three document
// tabs of which one holds unsaved changes. Each screen is saved and checked: not blank, the
// slide framed in black, the fade darker than the slide.
//
//   slideshow_screen OUTPUT_DIR

#include "base/nvt_core_lib.h"
#include "browser/image_reader.h"
#include "browser/slide_show_pool.h"
#include "browser/slide_show_scene.h"
#include "browser/slideshow_browser.h"
#include "display/bitmap_image_rgb32.h"
#include "shell/application.h"
#include "shell/tabbed_image_widget.h"
#include "shell/theme_manager.h"
#include "view/scene.h"

#include "../slideshow_fixtures.h"
#include "support/gl_libraries.h"

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTabBar>
#include <QTest>

#include <cmath>
#include <cstdio>

namespace {

int g_failures = 0;

void fail(const char* what)
{
    std::fprintf(stderr, "slideshow screens: FAIL: %s\n", what);
    ++g_failures;
}

// The screen area of a widget after the window system has drawn it.
QImage shoot(const QWidget& widget, const QString& file)
{
    for (int i = 0; i < 6; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(100);
    }
    const QRect area(widget.mapToGlobal(QPoint(0, 0)), widget.size());
    const QImage image = QGuiApplication::primaryScreen()
                             ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    if (image.isNull() || !image.save(file))
        fail(qPrintable(QStringLiteral("cannot save ") + file));
    else
        std::printf("slideshow screens: saved %s (%dx%d)\n", qPrintable(file), image.width(), image.height());
    return image;
}

double grey(QRgb c)
{
    return 0.299 * qRed(c) + 0.587 * qGreen(c) + 0.114 * qBlue(c);
}

// The spread of grey values: a blank screen has none.
double spread(const QImage& image)
{
    double sum = 0;
    double squares = 0;
    int n = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4) {
            const double g = grey(image.pixel(x, y));
            sum += g;
            squares += g * g;
            ++n;
        }
    if (n == 0)
        return 0;
    const double mean = sum / n;
    return std::sqrt(std::max(0.0, squares / n - mean * mean));
}

double meanGrey(const QImage& image, const QRect& rect)
{
    double sum = 0;
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x, ++n)
            sum += grey(image.pixel(x, y));
    return n ? sum / n : 0;
}

void slideAndFade(const QString& out, const slideshow_test::SlideFolder& folder)
{
    SceneWidget host;
    host.setAutoFillBackground(true);
    host.setStyleSheet(QStringLiteral("background: black;"));
    auto* scene = new SlideShowScene(&host);
    host.setScene(scene);
    // The whole screen, as the main window in full screen gives it (no window manager here).
    host.setGeometry(QGuiApplication::primaryScreen()->geometry());
    host.show();
    if (!QTest::qWaitForWindowExposed(&host))
        fail("the show did not appear");
    SlideShowPool* pool = scene->getPool();
    pool->setFiles(folder.pictures(4));
    scene->setManualAdvance(true);
    if (!scene->startShow())
        fail("the show was not prepared");

    // 01_dune.jpg, 640 × 427, fitted to 1280 × 1024: scale 2, 1280 × 854, black bands of 85 rows.
    const QImage slide = shoot(host, out + QStringLiteral("/slide.png"));
    if (std::abs(scene->scale() - 2.f) > 1e-4f)
        fail("the slide is not fitted to the screen");
    if (meanGrey(slide, QRect(0, 0, slide.width(), 60)) > 3 || meanGrey(slide, QRect(0, 964, slide.width(), 60)) > 3)
        fail("the slide is not framed in black");
    const QRect middle(540, 412, 200, 200);
    const double bright = meanGrey(slide, middle);
    if (bright < 20 || spread(slide) < 10)
        fail("the slide looks blank");

    // Four steps of the fade to the next slide: the old one under a black veil of 0.6.
    scene->setFadeTransition(true);
    pool->next();
    scene->fadeTimer().stop();
    for (int i = 0; i < 4; ++i)
        QMetaObject::invokeMethod(scene, "slotFadeTimeout", Qt::DirectConnection);
    const QImage fade = shoot(host, out + QStringLiteral("/fade.png"));
    const double veiled = meanGrey(fade, middle);
    std::printf("slideshow screens: middle grey %.1f shown, %.1f at fade 0.6\n", bright, veiled);
    if (std::abs(veiled - 0.4 * bright) > 0.08 * bright + 2)
        fail("the fade does not darken the slide by 0.6");
    // The rest of the fade and the next slide.
    for (int i = 0; i < 10; ++i)
        QMetaObject::invokeMethod(scene, "slotFadeTimeout", Qt::DirectConnection);
    const QImage second = shoot(host, out + QStringLiteral("/slide-2.png"));
    if (spread(second) < 10)
        fail("the second slide looks blank");
}

void picker(const QString& out, const slideshow_test::SlideFolder& folder)
{
    SlideshowBrowser browser;
    browser.resize(960, 720);
    browser.show();
    if (!QTest::qWaitForWindowExposed(&browser))
        fail("the picker did not appear");
    browser.browseFolder(folder.path());
    // The pictures are selected once their thumbnails are made, which takes longer on a busy
    // machine; then the thumbnails settle on the screen.
    QTest::qWaitFor([&] { return browser.getSelectedFiles().size() == slideshow_test::k_picture_count; }, 120000);
    QTest::qWait(1000);
    const QImage image = shoot(browser, out + QStringLiteral("/options.png"));
    if (spread(image) < 10)
        fail("the picker looks blank");
    if (browser.getSelectedFiles().size() != slideshow_test::k_picture_count)
        fail("the picker does not start with every picture selected");
}

void tabs(const QString& out, const slideshow_test::SlideFolder& folder)
{
    TabbedImageWidget widget;
    widget.resize(900, 560);
    widget.setupTabs();
    auto* view = new Scene(widget.imageArea());
    widget.imageArea()->setScene(view);
    widget.slotAddTab(folder.file(QStringLiteral("06_coast.jpg")), false);
    widget.slotAddTab(folder.file(QStringLiteral("Merged HDR.tif")), true);
    widget.slotAddTab(folder.file(QStringLiteral("12_lake.jpg")), false);
    widget.slotIsImageLoaded(true);
    widget.show();
    if (!QTest::qWaitForWindowExposed(&widget))
        fail("the tabs did not appear");
    auto bitmap = BitmapImageRgb32::fromFile(
        folder.file(QStringLiteral("12_lake.jpg")), nullptr, BitmapImageRgb32::k_order_bgr, true);
    view->resize(widget.imageArea()->size());
    view->slotSetImage(bitmap.get());
    const QImage image = shoot(widget, out + QStringLiteral("/tabs.png"));
    if (spread(image) < 10)
        fail("the tabs look blank");
    if (widget.tabBar()->tabText(1) != QStringLiteral("*Merged HDR.tif"))
        fail("the modified document is not marked");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: slideshow_screen OUTPUT_DIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    NVTCoreLib::instance();
    QCoreApplication::setOrganizationName(QStringLiteral("NVT"));
    QCoreApplication::setApplicationName(QStringLiteral("HDR Zentor 2 screens"));
    {
        Application application(argc, argv);
        ThemeManager theme;
        theme.themeChanged(ThemeManager::k_dark_gray_theme);
        const slideshow_test::SlideFolder folder;
        if (!folder.error().isEmpty()) {
            std::fprintf(stderr, "slideshow screens: %s\n", qPrintable(folder.error()));
            return 1;
        }
        slideAndFade(out, folder);
        picker(out, folder);
        tabs(out, folder);
    }
    NVTCoreLib::destroyInstance();
    return g_failures ? 1 : 0;
}
