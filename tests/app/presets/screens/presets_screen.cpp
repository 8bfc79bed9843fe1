// The presets dock and the manual white balance as a user meets them, for the screenshot check
// under a real X server: the main window on a first start with the presets strip at the bottom
// holding the shipped presets, their icons rendered from a real photograph, then docked at the left; the add-preset
// dialog opened by a click on "Add Preset"; the white-balance dialog over a camera RAW frame, before and after a pick
// with its pipette. Each screen is saved to OUTPUT_DIR.
//
//   presets_screen PHOTOGRAPH CAMERA_RAW OUTPUT_DIR

#include "base/nvt_core_lib.h"
#include "base/preset_manager.h"
#include "documents/image_loader_task.h"
#include "presets/add_preset_dialog.h"
#include "presets/list_widget_styles.h"
#include "presets/presets_dock_widget.h"
#include "presets/presets_widget_zentor.h"
#include "shell/app_manager.h"
#include "shell/application.h"
#include "shell/main_window.h"
#include "standalone/standalone_entry.h"
#include "whitebalance/color_samples_widget.h"
#include "whitebalance/internal_image_view.h"
#include "whitebalance/white_balance_manual_dialog.h"
#include "whitebalance/white_balance_manual_panel.h"

#include "../icon_source_fixture.h"
#include "shell/open_photo.h"
#include "support/gl_libraries.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cstdio>

namespace {

int g_failures = 0;

void fail(const char* what)
{
    std::fprintf(stderr, "presets: FAIL: %s\n", what);
    ++g_failures;
}

void shoot(const QWidget& widget, const QString& file, int margin = 24)
{
    QTest::qWait(700);
    // A skinned dialog sits inside its frame, which is the window on screen.
    const QWidget* window = widget.window();
    const QRect area = window->frameGeometry().adjusted(-margin, -margin, margin, margin);
    if (window->width() < 100 || window->height() < 100) {
        std::fprintf(
            stderr, "presets: %s is not laid out (%dx%d)\n", qPrintable(file), window->width(), window->height());
        ++g_failures;
    }
    const QPixmap screen
        = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (screen.isNull() || !screen.save(file)) {
        std::fprintf(stderr, "presets: cannot save %s\n", qPrintable(file));
        ++g_failures;
        return;
    }
    std::printf("presets: saved %s\n", qPrintable(file));
}

// Every preset's icon rendered from the document: none waits in the queue or is being rendered
// (a built-in preset shows its shipped preview until then, so an icon alone proves nothing).
bool waitForIcons(PresetsWidgetZentor* panel)
{
    for (int i = 0; i < 600; ++i) {
        bool all = panel->strip()->count() > 1 && panel->iconQueue().isEmpty()
            && panel->iconPool()->activeThreadCount() == 0;
        for (int row = 0; row + 1 < panel->strip()->count(); ++row)
            all = all && !panel->strip()->item(row)->icon().isNull();
        if (all) {
            QTest::qWait(300); // the last result, queued to the panel
            if (panel->iconQueue().isEmpty() && panel->iconPool()->activeThreadCount() == 0)
                return true;
        }
        QTest::qWait(100);
    }
    return false;
}

void run(const QString& photograph, const QString& raw, const QString& out)
{
    MainWindow* window = AppManager::instance()->mainWindow();
    PresetsDockWidget* dock = AppManager::instance()->presetsDock();
    if (!dock) {
        fail("the main window has no presets dock");
        return;
    }
    PresetsWidgetZentor* panel = dock->presetsWidget();
    auto source = QSharedPointer<PhotoIconSource>::create(photograph);
    QObject::connect(dock, &PresetsDockWidget::signalGetImageContext, window,
        [source](PresetIconSourcePointer& document) { document = source; });
    QTest::qWait(500);
    panel->slotFileLoaded(true);
    panel->slotCreatePresets();
    // A first start: the strip holds the shipped built-in presets, each with its preview until
    // its rendering of the photograph arrives.
    QStringList shown;
    bool previews = true;
    for (int row = 0; row + 1 < panel->strip()->count(); ++row) {
        shown << panel->strip()->item(row)->text();
        previews = previews && !panel->strip()->item(row)->icon().isNull();
    }
    std::printf("presets: first start shows %s\n", qPrintable(shown.join(QStringLiteral(", "))));
    if (!shown.contains(QStringLiteral("Natural")) || !shown.contains(QStringLiteral("Black and White")))
        fail("the shipped presets are not in the strip on the first start");
    if (!previews)
        fail("a shipped preset has no preview icon");
    panel->slotThumbnailUpdate();
    if (!waitForIcons(panel))
        fail("the preset icons were not rendered");
    // The pointer rests on the second preset, which a click marked: its delete button shows.
    QListWidget* strip = panel->strip();
    const QRect second = strip->visualItemRect(strip->item(1));
    QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, second.center());
    QTest::mouseMove(strip->viewport(), second.center());
    shoot(*window, out + "/strip-bottom.png", 0);

    dock->slotDockLeft(true);
    QTest::qWait(600);
    if (window->dockWidgetArea(dock) != Qt::LeftDockWidgetArea)
        fail("the dock did not move to the left");
    shoot(*window, out + "/strip-left.png", 0);
    dock->slotDockBottom(true);
    QTest::qWait(400);

    // "Add Preset", clicked: the dialog comes up; it is shot and cancelled.
    QTimer::singleShot(900, window, [out] {
        auto* dialog = qobject_cast<AddPresetDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            fail("the add-preset dialog did not open");
            return;
        }
        shoot(*dialog, out + "/add-preset.png");
        dialog->reject();
    });
    const QRect add = strip->visualItemRect(strip->item(strip->count() - 1));
    QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, add.center());

    // The manual white balance of a camera RAW frame.
    ImageLoaderTask loader(raw);
    loader.setWBType(WB_MANUAL);
    loader.run();
    std::unique_ptr<qel::image::_generic_image> camera = loader.takeRawImage();
    if (!camera) {
        fail(qPrintable(QStringLiteral("the RAW frame did not load: ") + loader.getErrorMessage()));
        return;
    }
    WhiteBalanceManualDialog dialog(window);
    dialog.setImage(std::move(camera));
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog))
        fail("the white-balance dialog was not shown");
    shoot(dialog, out + "/white-balance.png");
    // Pipette on, a pick in the image.
    QTest::mouseClick(dialog.panel()->colorSamples()->pipetteButton(), Qt::LeftButton);
    InternalImageView* view = dialog.imageView();
    const int before = dialog.previewCount();
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(view->width() / 2, view->height() * 3 / 4));
    if (dialog.previewCount() <= before)
        fail("a pick did not recompute the preview");
    shoot(dialog, out + "/white-balance-picked.png");
    dialog.reject();

    // The photograph opened as a document, and a built-in preset clicked in the strip: the
    // controls take its values and the view shows the photograph with them.
    QString error;
    if (!shell_test::openPhoto(*AppManager::instance(), photograph, error)) {
        fail(qPrintable(QStringLiteral("the photograph did not open: ") + error));
        return;
    }
    QTest::qWait(1500);
    if (!waitForIcons(panel))
        fail("the preset icons of the document were not rendered");
    int row = -1;
    for (int i = 0; i < strip->count(); ++i)
        if (strip->item(i)->text() == QStringLiteral("Black and White"))
            row = i;
    if (row < 0) {
        fail("the strip of the document has no Black and White preset");
        return;
    }
    strip->scrollToItem(strip->item(row));
    QTest::qWait(300);
    QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, strip->visualItemRect(strip->item(row)).center());
    QTest::qWait(2500);
    shoot(*window, out + "/preset-applied.png", 0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: presets_screen PHOTOGRAPH CAMERA_RAW OUTPUT_DIR\n");
        return 2;
    }
    const QString photograph = QString::fromLocal8Bit(argv[1]);
    const QString raw = QString::fromLocal8Bit(argv[2]);
    const QString out = QString::fromLocal8Bit(argv[3]);
    QDir().mkpath(out);
    // The program's data (the shipped presets) as the build tree holds it.
    const QByteArray dataDirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_DIRS",
        QByteArray(NVT_BUILD_DATA_DIR) + ":"
            + (dataDirs.isEmpty() ? QByteArray("/usr/local/share:/usr/share") : dataDirs));
    NVTCoreLib::instance();
    setStandaloneIdentity();
    int code = 0;
    {
        Application application(argc, argv);
        CoreAppManager::createInstance<AppManager>();
        MainWindow* window = AppManager::instance()->mainWindow();
        window->showAtStartup();
        QTimer::singleShot(800, window, [=] {
            run(photograph, raw, out);
            QCoreApplication::exit(g_failures ? 1 : 0);
        });
        code = QApplication::exec();
        CoreAppManager::destroyInstance();
        NVTCoreLib::destroyInstance();
    }
    return code;
}
