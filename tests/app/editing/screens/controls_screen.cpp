// The HDR Tools controls and the status bar as a person sees them, for the screenshot check under
// a real X server: the operations side panel (navigator and nine rows) in the dark theme inside
// its panels, open and with a closed neighbour, one field holding an invalid number (red); the
// status bar on its own and with its monitor-profile menu open. Every picture is checked not to
// be blank.
//
//   controls_screen OUTPUT_DIR

#include "display/bitmap_image_rgb32.h"
#include "editing/operation_samples.h"
#include "editing/operations_zentor_widget.h"
#include "editing/panel_widget.h"
#include "image/internal_image.h"
#include "shell/status_bar.h"
#include "shell/theme_manager.h"
#include "startup/core.h"
#include "view/visual_navigator.h"
#include "view/zoom_manager.h"

#include "support/gl_libraries.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>

namespace {

int g_failures = 0;

// Saves the screen area and checks it has more than a handful of colours.
void shoot(const QRect& area, const QString& file)
{
    QTest::qWait(500);
    const QPixmap screen
        = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const QImage image = screen.toImage();
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            colours.insert(image.pixel(x, y));
    if (screen.isNull() || !screen.save(file) || colours.size() < 8) {
        std::fprintf(stderr, "controls: %s is missing or blank (%lld colours)\n", qPrintable(file),
            static_cast<long long>(colours.size()));
        ++g_failures;
        return;
    }
    std::printf("controls: saved %s (%dx%d)\n", qPrintable(file), area.width(), area.height());
}

} // namespace

int main(int argc, char** argv)
{
    // Settings, presets and profiles of a private home, never the user's.
    QTemporaryDir home;
    for (const char* variable : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
        qputenv(variable, QDir(home.path()).filePath(QLatin1String(variable)).toLocal8Bit());
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: controls_screen OUTPUT_DIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    qel::start_core();
    {
        ThemeManager theme;
        theme.themeChanged(ThemeManager::k_dark_gray_theme);

        QWidget dock;
        dock.setWindowTitle(QStringLiteral("HDR Tools"));
        auto* layout = new QVBoxLayout(&dock);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* panels = new PanelWidget(&dock);
        auto* histogram = new QLabel(QStringLiteral("Histogram"), panels);
        histogram->setAlignment(Qt::AlignCenter);
        auto* controls = new OperationsZentorWidget(panels);
        panels->addItem(histogram, QStringLiteral("Histogram"));
        panels->addItem(controls, QStringLiteral("Controls"));
        panels->setItemContentHeight(0, 120);
        panels->setItemContentHeight(1, 520);
        panels->setItemOpened(0, false);
        panels->setItemOpened(1, true);
        layout->addWidget(panels);
        dock.resize(300, 760);
        dock.move(40, 40);
        dock.show();

        // The navigator shows a real photograph.
        std::unique_ptr<qel::image::_internal_image> image;
        const std::unique_ptr<BitmapImageRgb32> photo
            = BitmapImageRgb32::fromFile(QStringLiteral(NVT_SOURCE_DIR "/tests/data/hdr/real-city.exr"), &image,
                BitmapImageRgb32::k_order_rgb, false);
        if (photo)
            controls->navigator()->setImage(photo.get(), photo->width(), photo->height());
        else
            ++g_failures;

        controls->warmth()->setValue(35);
        controls->brightness()->setValue(0.5);
        // The panels open with an animation; let it end.
        QTest::qWait(1500);
        shoot(dock.frameGeometry().adjusted(-8, -8, 8, 8), out + "/controls-open.png");

        // A number out of the row's range turns its field red.
        controls->contrast()->edit()->setFocus();
        controls->contrast()->edit()->selectAll();
        QTest::keyClicks(controls->contrast()->edit(), QStringLiteral("150"));
        shoot(dock.frameGeometry().adjusted(-8, -8, 8, 8), out + "/controls-red-field.png");

        panels->setItemOpened(0, true);
        panels->setItemOpened(1, false);
        QTest::qWait(1500);
        shoot(dock.frameGeometry().adjusted(-8, -8, 8, 8), out + "/controls-closed.png");
        dock.hide();

        QWidget window;
        window.setWindowTitle(QStringLiteral("Status bar"));
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->addStretch(1);
        ZoomManager zoom([] { return 0.5f; });
        auto* bar = new StatusBar(&window, &zoom);
        column->addWidget(bar);
        window.resize(1100, 60);
        window.move(40, 40);
        window.show();
        // As with a document loaded: every control on.
        for (QWidget* control : bar->findChildren<QWidget*>())
            control->setEnabled(true);
        zoom.zoomToFit(true);
        bar->slotSetLabelZoomValue(0.5f);
        bar->slotSetDisplayBrightness(1.33f);
        QTest::qWait(300);
        shoot(window.frameGeometry().adjusted(-8, -8, 8, 8), out + "/statusbar.png");

        QMenu* menu = bar->profileMenu();
        menu->popup(bar->profileButton()->mapToGlobal(QPoint(0, 0)) - QPoint(0, menu->sizeHint().height()));
        QTest::qWait(300);
        const QRect both = window.frameGeometry().united(menu->geometry()).adjusted(-8, -8, 8, 8);
        shoot(both, out + "/statusbar-profile-menu.png");
        menu->hide();
    }
    qel::stop_core();
    return g_failures == 0 ? 0 : 1;
}
