// The image browser as a user meets it, for the screenshot check under a real X server: a
// folder of mixed files (two JPEG brackets, TIFFs, a camera bracket of DNGs, a Qoz file, a JPEG
// named .qoz, a Qoz file named .tif and files no browser lists) is browsed once in grid mode, with
// thumbnails clicked, and once in stack mode as the merge dialog shows it, with a stack
// double-clicked; the screen around the dialog is saved for each.
//
//   browser_screen OUTPUT_DIR TEST_DATA_DIR

#include "base/nvt_core_lib.h"
#include "browser/open_image_browser.h"
#include "browser/thumbnail_cache.h"
#include "browser/thumbnail_graphics_item.h"
#include "browser/thumbnails_controller.h"
#include "browser/thumbnails_view.h"
#include "display/histogram_widget.h"
#include "preferences/file_type.h"
#include "shell/application.h"
#include "shell/theme_manager.h"
#include "standalone/standalone_entry.h"

#include "browser_fixture_folder.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

int g_failures = 0;

void shoot(const QWidget& dialog, const QString& file)
{
    QTest::qWait(600);
    const QRect area = dialog.frameGeometry().adjusted(-16, -16, 16, 16);
    const QPixmap screen
        = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (screen.isNull() || !screen.save(file)) {
        std::fprintf(stderr, "browser: cannot save %s\n", qPrintable(file));
        ++g_failures;
        return;
    }
    std::printf("browser: saved %s (%dx%d dialog)\n", qPrintable(file), dialog.width(), dialog.height());
}

/// The browser in stack mode as the merge dialog sets it up: the grouping controller, delete
/// buttons, stacks, multiple selection.
class StackBrowser : public OpenImageBrowser {
public:
    using OpenImageBrowser::OpenImageBrowser;
    void init() override
    {
        setController(new ThumbnailsControllerGroup(this));
        connectSignals();
        sourceTypeIds_ = { FileType::kRaw, FileType::kJpeg, FileType::kTiff };
        getThumbnailsView()->setDisplayFlags(ThumbnailsView::kDeleteButtons | ThumbnailsView::kStacks | 4);
        setBottomVisible(false);
    }
};

bool showAndWait(OpenImageBrowser& dialog)
{
    QSignalSpy finished(dialog.controller(), &ThumbnailsController::signalThumbnailExtractedFinished);
    dialog.show();
    if (!finished.wait(120000)) {
        std::fprintf(stderr, "browser: the thumbnails did not arrive\n");
        ++g_failures;
        return false;
    }
    QTest::qWait(300);
    int tiles = 0;
    for (const auto& list : dialog.getThumbnailsView()->tileLists())
        tiles += int(list.size());
    std::printf("browser: %d thumbnails in %d rows\n", tiles, int(dialog.getThumbnailsView()->tileLists().size()));
    return true;
}

QPoint tileCentre(OpenImageBrowser& dialog, const QString& path)
{
    ThumbnailsView* view = dialog.getThumbnailsView();
    const ThumbnailGraphicstItem* tile = view->findTile(ThumbnailCache::hashOf(path));
    if (!tile) {
        std::fprintf(stderr, "browser: no thumbnail for %s\n", qPrintable(path));
        ++g_failures;
        return {};
    }
    return view->mapFromScene(tile->sceneBoundingRect().center());
}

void run(const QString& out, const QString& data)
{
    QTemporaryDir folder;
    const browser_test::MixedFolder made
        = browser_test::makeMixedFolder(folder.path(), QDir(data).filePath(QStringLiteral("raw/nikon-d5000-bracket")));

    {
        OpenImageBrowser grid(QStringLiteral("FileOpen"));
        grid.init();
        grid.setBrowserMode(OpenImageBrowser::kOpen);
        grid.setLastOpenDir(folder.path());
        if (showAndWait(grid)) {
            QTest::mouseClick(
                grid.getThumbnailsView()->viewport(), Qt::LeftButton, {}, tileCentre(grid, made.jpegs[1]));
            shoot(grid, out + QStringLiteral("/browser-grid.png"));
            if (!grid.rgbHistogramWidget()->hasHistogram()) {
                std::fprintf(stderr, "browser: the JPEG shows no RGB histogram\n");
                ++g_failures;
            }
            QTest::mouseClick(grid.getThumbnailsView()->viewport(), Qt::LeftButton, {}, tileCentre(grid, made.qoz));
            if (!grid.luminanceHistogramWidget()->hasHistogram()) {
                std::fprintf(stderr, "browser: the Qoz file shows no luminance histogram\n");
                ++g_failures;
            }
            shoot(grid, out + QStringLiteral("/browser-grid-qoz.png"));
            // A Qoz file named ".tif" is the HDR picture it holds (its badge and histogram); a JPEG
            // named ".qoz" is a JPEG.
            QTest::mouseClick(
                grid.getThumbnailsView()->viewport(), Qt::LeftButton, {}, tileCentre(grid, made.qozNamedTif));
            if (!grid.luminanceHistogramWidget()->hasHistogram()) {
                std::fprintf(stderr, "browser: the Qoz file named .tif shows no luminance histogram\n");
                ++g_failures;
            }
            shoot(grid, out + QStringLiteral("/browser-grid-renamed.png"));
        }
        grid.reject();
    }
    {
        StackBrowser stacks(QStringLiteral("Merge"));
        stacks.init();
        stacks.setBrowserMode(OpenImageBrowser::kMerge);
        stacks.setLastOpenDir(folder.path());
        std::printf("browser: stack mode\n");
        std::fflush(stdout);
        if (showAndWait(stacks)) {
            QTest::mouseDClick(
                stacks.getThumbnailsView()->viewport(), Qt::LeftButton, {}, tileCentre(stacks, made.jpegs[3]));
            QTest::mouseRelease(
                stacks.getThumbnailsView()->viewport(), Qt::LeftButton, {}, tileCentre(stacks, made.jpegs[3]));
            shoot(stacks, out + QStringLiteral("/browser-stacks.png"));
            // A thumbnail of the open stack clicked: its histogram beside the stacks.
            QTest::mouseClick(
                stacks.getThumbnailsView()->viewport(), Qt::LeftButton, {}, tileCentre(stacks, made.jpegs[2]));
            if (!stacks.rgbHistogramWidget()->hasHistogram()) {
                std::fprintf(stderr, "browser: the stacked JPEG shows no RGB histogram\n");
                ++g_failures;
            }
            shoot(stacks, out + QStringLiteral("/browser-stacks-histogram.png"));
        }
        stacks.reject();
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: browser_screen OUTPUT_DIR TEST_DATA_DIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString data = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(out);
    NVTCoreLib::instance();
    setStandaloneIdentity();
    {
        Application application(argc, argv);
        ThemeManager theme;
        theme.themeChanged(ThemeManager::k_dark_gray_theme);
        run(out, data);
    }
    NVTCoreLib::destroyInstance();
    return g_failures ? 1 : 0;
}
