// The histogram panel as a person sees it, for the screenshot check under a real X server: a real HDR
// photograph beside the panel with its luminance histogram and the readouts of one pixel, and a real JPEG
// beside the panel and the RGB histogram of the same picture. Every picture is checked not to be blank.
//
//   histogram_screen OUTPUT_DIR TEST_DATA_DIR [--side-panel]
//
// With --side-panel it shoots the whole side panel instead (histogram, zoom buttons and controls).

#include "base/nvt_core_lib.h"
#include "display/bitmap_image_rgb32.h"
#include "display/current_image_ex.h"
#include "display/histogram_model.h"
#include "display/histogram_panel.h"
#include "display/histogram_widget.h"
#include "display/historic_image.h"
#include "display/image_converter.h"
#include "preferences/settings_manager.h"
#include "shell/side_panel.h"
#include "shell/theme_manager.h"

#include "color/colorspace.h"
#include "image/bitmap_image.h"
#include "transform/histograms/ldr_histogram.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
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

void fail(const char* what)
{
    std::fprintf(stderr, "histogram: %s\n", what);
    ++g_failures;
}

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
        std::fprintf(stderr, "histogram: %s is missing or blank (%lld colours)\n", qPrintable(file),
            static_cast<long long>(colours.size()));
        ++g_failures;
        return;
    }
    std::printf("histogram: saved %s (%dx%d)\n", qPrintable(file), area.width(), area.height());
}

QImage picture(const HistoricImage* state)
{
    const BitmapImageRgb32* bitmap = HistoricImage::get_rgb_image(state);
    const QImage::Format format
        = bitmap->getPixelOrder() == BitmapImageRgb32::k_order_rgb ? QImage::Format_RGBX8888 : QImage::Format_RGB32;
    return QImage(BitmapImageRgb32::getData(bitmap), bitmap->width(), bitmap->height(), bitmap->width() * 4, format)
        .copy();
}

// A window with the photograph on the left and the given widgets stacked on the right.
struct Screen {
    QWidget window;
    QVBoxLayout* column = nullptr;

    Screen(const QString& title, const QImage& photo)
    {
        window.setWindowTitle(title);
        auto* row = new QHBoxLayout(&window);
        auto* image = new QLabel(&window);
        image->setPixmap(QPixmap::fromImage(photo.scaled(520, 400, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        image->setAlignment(Qt::AlignCenter);
        row->addWidget(image);
        column = new QVBoxLayout;
        row->addLayout(column);
    }
};

void run(const QString& out, const QString& data)
{
    HistogramModel model(HistogramPanel::k_plot_width);

    // An HDR photograph: luminance histogram and the readouts of a pixel in its bright window.
    const std::unique_ptr<HistoricImage> interior
        = HistoricImage::from_file(QDir(data).filePath(QStringLiteral("hdr/real-interior.exr")));
    if (!HistoricImage::get_image(interior.get()))
        return fail("real-interior.exr did not load");
    model.updateSourceHistogram(interior.get());
    {
        Screen screen(QStringLiteral("Histogram"), picture(interior.get()));
        auto* panel = new HistogramPanel(&screen.window);
        screen.column->addWidget(panel);
        screen.column->addStretch(1);
        auto sources = CurrentImageExPointer::create();
        sources->set_image(IMAGE_FULL_SIZE, new HistoricImage(*interior));
        QObject::connect(
            panel, &HistogramPanel::signalGetImageTypeMode, panel, [](enumImageType& kind) { kind = IMAGE_FULL_SIZE; });
        QObject::connect(panel, &HistogramPanel::signalGetImageSets, panel,
            [sources](CurrentImageExPointer& source, CurrentImageExPointer&, bool&) { source = sources; });
        panel->setHistogram(model.histogram(), 0.f);
        panel->slotPlayClicked();
        panel->slotStopClicked();
        int width = 0, height = 0;
        interior->get_size(width, height);
        panel->slotUpdateRGB(QPoint(width / 2, height / 3));
        screen.window.move(40, 40);
        screen.window.show();
        if (panel->textImageRange() == QLatin1String("N/A") || panel->textR() == QLatin1String("N/A"))
            fail("the panel shows no range or no readouts");
        shoot(screen.window.frameGeometry().adjusted(-8, -8, 8, 8), out + QStringLiteral("/histogram-luminance.png"));
    }

    // A JPEG photograph: its luminance in the panel and its RGB histogram as the image browser shows it.
    const std::unique_ptr<HistoricImage> jpeg
        = HistoricImage::from_file(QDir(data).filePath(QStringLiteral("jpeg/exiv2-bug922a.jpg")));
    if (!HistoricImage::get_image(jpeg.get()))
        return fail("exiv2-bug922a.jpg did not load");
    model.updateSourceHistogram(jpeg.get());
    {
        const QImage photo = picture(jpeg.get());
        Screen screen(QStringLiteral("RGB histogram"), photo);
        auto* panel = new HistogramPanel(&screen.window);
        screen.column->addWidget(panel);
        auto* rgb = new RGBHistogramWidget(&screen.window);
        rgb->setFixedSize(360, 200);
        screen.column->addWidget(rgb);
        screen.column->addStretch(1);
        panel->setHistogram(model.histogram(), 0.f);

        const QImage bytes = photo.convertToFormat(QImage::Format_RGB888);
        qel::image::_bitmap_image_uint8 bitmap(std::make_unique<qel::image::_bitmap_image_meta>(
            bytes.width(), bytes.height(), qel::color::_colorspace_sRGB::create(true)));
        for (int y = 0; y < bytes.height(); ++y)
            std::copy_n(bytes.constScanLine(y), bytes.width() * 3, bitmap.data() + y * bytes.width() * 3);
        rgb->updateHistogram(qel::image::_ldr_histogram(bitmap), 0.f);
        screen.window.move(40, 40);
        screen.window.show();
        shoot(screen.window.frameGeometry().adjusted(-8, -8, 8, 8), out + QStringLiteral("/histogram-rgb.png"));
    }
}

// The whole side panel as the tools dock holds it: the histogram above the controls, the navigator showing
// the photograph.
void runSidePanel(const QString& out, const QString& data)
{
    HistogramModel model(HistogramPanel::k_plot_width);
    const std::unique_ptr<HistoricImage> interior
        = HistoricImage::from_file(QDir(data).filePath(QStringLiteral("hdr/real-interior.exr")));
    if (!HistoricImage::get_image(interior.get()))
        return fail("real-interior.exr did not load");
    {
        model.updateSourceHistogram(interior.get());
        QWidget dock;
        dock.setWindowTitle(QStringLiteral("HDR Tools"));
        auto* layout = new QVBoxLayout(&dock);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* side = new SidePanel(&dock);
        layout->addWidget(side);
        dock.resize(side->width(), 900);
        dock.move(40, 40);
        dock.show();
        side->updateHistogram(model.histogram(), 0.f);
        int width = 0, height = 0;
        interior->get_size(width, height);
        side->slotUpdateNavigator(HistoricImage::get_rgb_image(interior.get()), QSize(width, height));
        // The panels open with an animation; let it end.
        QTest::qWait(1500);
        shoot(dock.frameGeometry().adjusted(-8, -8, 8, 8), out + QStringLiteral("/side-panel.png"));
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Settings of a private home, never the user's.
    QTemporaryDir home;
    for (const char* variable : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
        qputenv(variable, QDir(home.path()).filePath(QLatin1String(variable)).toLocal8Bit());
    QApplication app(argc, argv);
    const bool sidePanel = argc == 4 && QString::fromLocal8Bit(argv[3]) == QLatin1String("--side-panel");
    if (argc != 3 && !sidePanel) {
        std::fprintf(stderr, "usage: histogram_screen OUTPUT_DIR TEST_DATA_DIR [--side-panel]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    NVTCoreLib::instance();
    {
        ThemeManager theme;
        theme.themeChanged(ThemeManager::k_dark_gray_theme);
        // OpenEXR files open with the extended formats on.
        SettingsManager::setExtendedFormats(true);
        try {
            if (sidePanel)
                runSidePanel(out, QString::fromLocal8Bit(argv[2]));
            else
                run(out, QString::fromLocal8Bit(argv[2]));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "histogram: %s\n", error.what());
            ++g_failures;
        }
    }
    NVTCoreLib::destroyInstance();
    return g_failures == 0 ? 0 : 1;
}
