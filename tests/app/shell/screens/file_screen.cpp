// Opening and saving as a user meets them, for the screenshot check under a real X server: the
// main window after File > Open of a photograph, the same after a slider move, and the Save As
// dialog with its list of file types. Each screen is saved to OUTPUT_DIR. The time from the Open
// command to the first frame the scene draws of the new document is printed.
//
//   file_screen PHOTOGRAPH OUTPUT_DIR

#include "app_window_measures.h"
#include "base/nvt_core_lib.h"
#include "documents/image_context.h"
#include "documents/image_context_manager.h"
#include "shell/app_manager.h"
#include "shell/application.h"
#include "shell/file_manager.h"
#include "shell/main_menu_bar.h"
#include "shell/main_window.h"
#include "shell/operation_panel.h"
#include "shell/side_panel.h"
#include "standalone/standalone_entry.h"
#include "view/scene.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

int g_failures = 0;

void fail(const QString& what)
{
    std::fprintf(stderr, "files: FAIL: %s\n", qPrintable(what));
    ++g_failures;
}

void shoot(const QWidget& widget, const QString& file, int margin = 0)
{
    QTest::qWait(700);
    const QWidget* window = widget.window();
    const QRect area = window->frameGeometry().adjusted(-margin, -margin, margin, margin);
    const QPixmap screen
        = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (screen.isNull() || !screen.save(file)) {
        fail(QStringLiteral("cannot save ") + file);
        return;
    }
    std::printf("files: saved %s\n", qPrintable(file));
}

bool waitUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QTest::qWait(20);
    return done();
}

void run(const QString& photograph, const QString& out)
{
    AppManager* app = AppManager::instance();
    MainWindow* window = app->mainWindow();
    FileManager* files = app->fileManager();
    ImageContextManager* documents = app->imageContextManager();
    Scene* scene = app->scene();
    if (!files || !documents || !scene) {
        fail(QStringLiteral("the application has no file manager, document list or scene"));
        return;
    }

    // File > Open: the thumbnail browser is built and set up as for a user; its choice is the photograph.
    const nvt_measure::OpenTiming timing = nvt_measure::openThroughMenu(*app, photograph);
    if (documents->count() != 1) {
        fail(QStringLiteral("File > Open did not open the photograph"));
        return;
    }
    if (timing.drawnMs < 0)
        fail(QStringLiteral("the scene drew no frame of the new document"));
    std::printf("files: open to loaded document %lld ms, to first frame drawn %lld ms\n",
        static_cast<long long>(timing.loadedMs), static_cast<long long>(timing.drawnMs));
    QTest::qWait(1500);
    shoot(*window, out + QStringLiteral("/opened.png"));

    // Save As is offered once the full-size image of the latest edit is rendered.
    QAction* saveAs = app->menuBar()->action(MainMenuBar::SaveAs);
    if (!waitUntil([saveAs] { return saveAs->isEnabled(); }, 180000))
        fail(QStringLiteral("Save As was not enabled after the image was rendered"));

    // A slider move: a click on the first visible slider of the operation panel (exposure), five
    // sixths along its groove, as the mouse gives it; the value field beside it follows and the
    // edit is rendered.
    OperationPanel* panel = app->sidePanel() ? app->sidePanel()->operationPanel() : nullptr;
    QSlider* slider = nullptr;
    if (panel) {
        for (QSlider* candidate : panel->findChildren<QSlider*>()) {
            if (candidate->isVisible()) {
                slider = candidate;
                break;
            }
        }
    }
    if (!slider) {
        fail(QStringLiteral("the operation panel has no slider"));
    } else {
        const QString before = slider->parentWidget()->findChild<QLineEdit*>()->text();
        QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() * 5 / 6, slider->height() / 2));
        const QString after = slider->parentWidget()->findChild<QLineEdit*>()->text();
        std::printf("files: slider at %d of %d..%d, value field %s -> %s\n", slider->value(), slider->minimum(),
            slider->maximum(), qPrintable(before), qPrintable(after));
        if (after == before)
            fail(QStringLiteral("the value field did not follow the slider"));
        const ImageContextPointer document = documents->getCurrentImageContext();
        if (!document || !document->isModified())
            fail(QStringLiteral("the slider move made no edit"));
        QTest::qWait(1000);
        if (!waitUntil([saveAs] { return saveAs->isEnabled(); }, 180000))
            fail(QStringLiteral("the edit was not rendered"));
        shoot(*window, out + QStringLiteral("/slider-moved.png"));
    }

    // File > Save As: the dialog with its type list open; then cancelled.
    QStringList types;
    QString offered;
    QString renamed;
    QTimer::singleShot(1500, window, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            fail(QStringLiteral("the Save As dialog did not open"));
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
            return;
        }
        types = dialog->nameFilters();
        shoot(*dialog, out + QStringLiteral("/save-as.png"), 24);
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        offered = name ? name->text() : QString();
        if (auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
            combo->showPopup();
            shoot(*dialog, out + QStringLiteral("/save-as-types.png"), 24);
            combo->hidePopup();
            // JPEG chosen from the list by keys: the offered name takes its ending.
            combo->setFocus();
            for (int i = 0; i < combo->count() && !combo->currentText().startsWith(QStringLiteral("JPEG")); ++i)
                QTest::keyClick(combo, Qt::Key_Up);
            QCoreApplication::processEvents();
            renamed = name ? name->text() : QString();
            shoot(*dialog, out + QStringLiteral("/save-as-jpeg.png"), 24);
        } else {
            fail(QStringLiteral("the Save As dialog has no type list"));
        }
        dialog->reject();
    });
    saveAs->trigger();
    std::printf("files: save types: %s\n", qPrintable(types.join(QStringLiteral(" | "))));
    std::printf("files: offered name: %s; with JPEG chosen: %s\n", qPrintable(offered), qPrintable(renamed));
    if (!offered.endsWith(QStringLiteral(".tif")) || !renamed.endsWith(QStringLiteral(".jpg")))
        fail(QStringLiteral("the offered name does not carry the chosen type's ending"));
    if (types.isEmpty() || !types.join(QString()).contains(QStringLiteral("*.tif")))
        fail(QStringLiteral("the Save As dialog does not offer TIFF"));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: file_screen PHOTOGRAPH OUTPUT_DIR\n");
        return 2;
    }
    const QString photograph = QString::fromLocal8Bit(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(out);
    NVTCoreLib::instance();
    setStandaloneIdentity();
    int code = 0;
    {
        Application application(argc, argv);
        // The plain Qt dialogs, as on a desktop without a platform theme.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        CoreAppManager::createInstance<AppManager>();
        MainWindow* window = AppManager::instance()->mainWindow();
        window->showAtStartup();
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
