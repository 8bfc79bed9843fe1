// The merge workflow as a user meets it, for screenshots under a real X server: the program starts
// as the standalone one does, the merge dialog is opened over the main window with a bracket,
// every frame chosen and shot with its EV column, Merge pressed and the result shot as a document of
// the main window; the same bracket without its
// EXIF asks for EVs by hand (shot with the editors); a quick merge of files among which some cannot be
// read (the message naming them shot over the main window); the batch report with a tooltip; last a
// bracket taken by hand, whose frames' details stay apart after alignment (the message that tells
// how far shot over the main window).
//
//   merge_screen OUTPUT_DIR BRACKET_DIR RAW_BRACKET_DIR

#include "base/custom_message_box.h"
#include "base/nvt_core_lib.h"
#include "browser/thumbnails_controller.h"
#include "browser/thumbnails_view.h"
#include "documents/image_context.h"
#include "documents/image_context_manager.h"
#include "mergeflow/batch_processing_error.h"
#include "mergeflow/merge_hdr_dialog.h"
#include "mergeflow/merge_manager.h"
#include "mergeflow/tree_widget_tool_tip.h"
#include "shell/app_manager.h"
#include "shell/application.h"
#include "shell/main_window.h"
#include "standalone/standalone_entry.h"
#include "support/gl_libraries.h"

#include "support/bracket_truth.h"
#include "support/camera_turn.h"
#include "view/scene.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

int g_failures = 0;

void shoot(const QWidget& widget, const QString& file, int extraRight = 0)
{
    QTest::qWait(700);
    const QRect area = widget.frameGeometry().adjusted(-24, -24, 24 + extraRight, 24);
    const QPixmap screen
        = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (screen.isNull() || !screen.save(file)) {
        std::fprintf(stderr, "merge: cannot save %s\n", qPrintable(file));
        ++g_failures;
        return;
    }
    std::printf("merge: saved %s\n", qPrintable(file));
}

// While it lives, every message box is answered Ok and its text printed; the first whose text starts
// with `start` is first shown and shot over the main window as `file`.
class MessageShot {
public:
    MessageShot(const QString& start, const QString& file)
        : m_taken(std::make_shared<bool>(false))
    {
        m_previous = CustomMessageBox::setExecHook([start, file, taken = m_taken](CustomMessageBox& box) {
            std::printf("merge: message \"%s\"\n", qPrintable(box.text()));
            if (!*taken && box.text().startsWith(start)) {
                *taken = true;
                box.show();
                shoot(*AppManager::instance()->mainWindow(), file);
                box.hide();
            }
            return int(QMessageBox::Ok);
        });
    }
    ~MessageShot() { CustomMessageBox::setExecHook(m_previous); }
    MessageShot(const MessageShot&) = delete;
    MessageShot& operator=(const MessageShot&) = delete;

    bool taken() const { return *m_taken; }

private:
    std::shared_ptr<bool> m_taken;
    CustomMessageBox::ExecHook m_previous;
};

// Waits for the merge dialog, reads every thumbnail, chooses them all and hands it to `act`.
void onMergeDialog(const std::function<void(MergeHDRDlg&)>& act)
{
    auto* timer = new QTimer();
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        auto* dialog = qobject_cast<MergeHDRDlg*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        timer->stop();
        timer->deleteLater();
        const bool read = QTest::qWaitFor(
            [dialog] { return !dialog->controller()->isExtracting() && !dialog->controller()->records().isEmpty(); },
            30000);
        if (!read) {
            std::fprintf(stderr, "merge: the thumbnails were not read\n");
            ++g_failures;
        }
        dialog->getThumbnailsView()->slotSelectAll();
        dialog->slotItemSelectionChanged();
        // A click that comes before the window manager has put the dialog on screen is lost, as it
        // would be for a user.
        if (!QTest::qWaitForWindowExposed(dialog, 10000)) {
            std::fprintf(stderr, "merge: the merge dialog did not come on screen\n");
            ++g_failures;
        }
        act(*dialog);
    });
    timer->start();
}

QPushButton* mergeButton(MergeHDRDlg& dialog)
{
    return dialog.getButtonBox()->button(QDialogButtonBox::Ok);
}

// Clicks Merge once it takes clicks (it does while frames are chosen).
void clickMerge(MergeHDRDlg& dialog)
{
    QPushButton* merge = mergeButton(dialog);
    if (!QTest::qWaitFor([merge] { return merge->isEnabled(); }, 10000)) {
        std::fprintf(stderr, "merge: the Merge button stayed disabled\n");
        ++g_failures;
    }
    QTest::mouseClick(merge, Qt::LeftButton);
}

// A copy of a JPEG without its EXIF segments.
void copyWithoutExif(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = in.readAll();
    QByteArray out = bytes.left(2);
    int at = 2;
    while (at + 4 <= bytes.size() && uchar(bytes[at]) == 0xFF && uchar(bytes[at + 1]) != 0xDA) {
        const int length = (uchar(bytes[at + 2]) << 8) | uchar(bytes[at + 3]);
        if (uchar(bytes[at + 1]) != 0xE1)
            out += bytes.mid(at, 2 + length);
        at += 2 + length;
    }
    out += bytes.mid(at);
    QFile file(target);
    if (file.open(QIODevice::WriteOnly))
        file.write(out);
}

void run(const QString& out, const QString& bracketDir, const QString& rawDir)
{
    MergeManager* manager = AppManager::instance()->mergeManager();

    // 0. A camera bracket: its exposure biases fill the EV column.
    const QDir raw(rawDir);
    onMergeDialog([out](MergeHDRDlg& dialog) {
        shoot(dialog, out + "/merge-dialog-raw.png");
        dialog.reject();
    });
    manager->slotMergeFiles({ raw.filePath("sample1.dng"), raw.filePath("sample2.dng"), raw.filePath("sample3.dng") });

    const QDir dir(bracketDir);
    const QStringList bracket
        = { dir.filePath("small_1.jpg"), dir.filePath("small_2.jpg"), dir.filePath("small_3.jpg") };

    // 1. The bracket stacked, every frame chosen, the EV column; Merge runs the merge. Its frames are
    // smaller than alignment needs: the warning that names them is answered and its text printed.
    const auto unanswered = CustomMessageBox::setExecHook([](CustomMessageBox& box) {
        std::printf("merge: message \"%s\"\n", qPrintable(box.text()));
        return int(QMessageBox::Ok);
    });
    onMergeDialog([out](MergeHDRDlg& dialog) {
        shoot(dialog, out + "/merge-dialog.png");
        clickMerge(dialog);
    });
    manager->slotMergeFiles(bracket);

    // 1b. The result as a document of the main window: its tab, the picture on the scene, the
    // tools beside it.
    AppManager* app = AppManager::instance();
    if (!QTest::qWaitFor(
            [app] { return app->scene()->hasImage() && app->imageContextManager()->count() == 1; }, 60000)) {
        std::fprintf(stderr, "merge: the merged document did not reach the main window\n");
        ++g_failures;
    } else {
        const ImageContextPointer document = app->imageContextManager()->getCurrentImageContext();
        std::printf("merge: document \"%s\" in %s, merged %d, modified %d\n", qPrintable(document->getFileName()),
            qPrintable(document->getFilePath()), int(document->isMerged()), int(document->isModified()));
        QTest::qWait(1500); // the histogram and the navigator follow the scene
        shoot(*app->mainWindow(), out + "/merge-main-window.png");
    }
    CustomMessageBox::setExecHook(unanswered);

    // 2. Frames without EXIF: the question answered Ok, the EV editors.
    QTemporaryDir bare;
    QStringList bareFiles;
    for (const QString& file : bracket) {
        bareFiles << bare.filePath("bare_" + QFileInfo(file).fileName());
        copyWithoutExif(file, bareFiles.last());
    }
    const auto previous = CustomMessageBox::setExecHook([](CustomMessageBox&) { return int(QMessageBox::Ok); });
    onMergeDialog([out](MergeHDRDlg& dialog) {
        clickMerge(dialog);
        shoot(dialog, out + "/merge-manual-ev.png");
        dialog.reject();
    });
    manager->slotMergeFiles(bareFiles);
    CustomMessageBox::setExecHook(previous);

    // 3. A quick merge of files among which some cannot be read: the readable pictures are merged,
    // and the one message naming each file passed over is shot over the main window.
    QTemporaryDir mixed;
    const QString first = mixed.filePath("IMG_0001.jpg");
    const QString second = mixed.filePath("IMG_0002.jpg");
    QFile::copy(bracket[0], first);
    QFile::copy(bracket[1], second);
    const auto write = [&mixed](const QString& name, const QByteArray& bytes) {
        QFile file(mixed.filePath(name));
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
        return mixed.filePath(name);
    };
    QFile third(bracket[2]);
    const QByteArray whole = third.open(QIODevice::ReadOnly) ? third.readAll() : QByteArray();
    const QStringList chosen = { first, write("notes.txt", "not a picture\n"),
        write("IMG_0003.jpg", whole.left(whole.size() / 2)), second, write("IMG_0004.jpg", QByteArray()),
        write("layers.psd", QByteArray("8BPS\0\1", 6)), mixed.filePath("IMG_0005.jpg") };
    bool told = false;
    {
        const MessageShot shot("Cannot open", out + "/quick-merge-passed-over.png");
        manager->chooseFiles = [chosen] { return chosen; };
        manager->slotShowMergeDailog(true);
        told = shot.taken();
    }
    if (!told) {
        std::fprintf(stderr, "merge: no message named the files the quick merge passed over\n");
        ++g_failures;
    }

    // 4. The batch report, the mouse resting on a message too long for its column.
    BatchProcessingError report(AppManager::instance()->mainWindow(),
        { BatchErrorRow { "/photos/2012-05-01/hdr/sunset.tiff", "Assertion '2 <= rasters.size()'" },
            BatchErrorRow { "/photos/2012-05-01/hdr/harbour(1).tiff",
                "When merging HDR all source images should be of the same dimensions." } });
    report.setWindowTitle(QObject::tr("Merge to HDR report"));
    report.show();
    QTest::qWait(500);
    QTreeWidgetToolTip* tree = report.treeWidget();
    const QPoint cell = tree->visualRect(tree->model()->index(1, 1)).center();
    QTest::mouseMove(tree->viewport(), cell);
    QMouseEvent move(
        QEvent::MouseMove, cell, tree->viewport()->mapToGlobal(cell), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tree->viewport(), &move);
    shoot(report, out + "/batch-report.png", 260);
    report.accept();

    // 5. A bracket taken by hand from a real photograph: the middle frame zoomed 0.8 % (no shift and
    // turn lines it up better than it was shot), the brightest turned 0.6 degrees about the vertical
    // axis and 0.4 about the optical one and zoomed 0.5 %. Merged with alignment on, the message
    // names both with how far apart their details stay.
    std::printf("merge: a bracket taken by hand\n");
    QTemporaryDir handHeld;
    const nvt_test::bracket_scene scene(
        QDir(bracketDir).filePath("../real-courtyard.exr").toStdString(), 2.5, 1024, 640);
    nvt_test::placement at[3] = { scene.centred(), scene.centred(), scene.centred() };
    at[1].view = nvt_test::turned_view({ 0.0, 0.0, 0.0, 0.008 }, 2.0 / 3.0 * scene.width());
    at[2].view = nvt_test::turned_view({ 0.0, 0.6, 0.4, 0.005 }, 2.0 / 3.0 * scene.width());
    QStringList frames;
    for (int n = 0; n < 3; ++n) {
        frames << handHeld.filePath(QStringLiteral("courtyard_%1.tif").arg(n));
        scene.write_frame(frames.last().toStdString(), at[n], n);
    }
    bool apart = false;
    {
        const MessageShot shot("Some details of these frames", out + "/merge-hand-held-notice.png");
        onMergeDialog([](MergeHDRDlg& dialog) { clickMerge(dialog); });
        manager->slotMergeFiles(frames);
        apart = QTest::qWaitFor([&shot] { return shot.taken(); }, 120000);
    }
    if (!apart) {
        std::fprintf(stderr, "merge: no message told how far apart the hand-held frames' details stay\n");
        ++g_failures;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: merge_screen OUTPUT_DIR BRACKET_DIR RAW_BRACKET_DIR\n");
        return 2;
    }
    // Line by line, so that the log of a run that is stopped shows how far it came.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString bracketDir = QString::fromLocal8Bit(argv[2]);
    const QString rawDir = QString::fromLocal8Bit(argv[3]);
    QDir().mkpath(out);
    NVTCoreLib::instance();
    setStandaloneIdentity();
    int code = 0;
    {
        Application application(argc, argv);
        CoreAppManager::createInstance<AppManager>();
        MainWindow* window = AppManager::instance()->mainWindow();
        window->showAtStartup();
        // Room for the merged picture beside the tools.
        window->resize(1280, 900);
        // A run that stops moving says what was on screen, before the script's limit ends it without a word.
        QTimer::singleShot(360000, [] {
            const QWidget* modal = QApplication::activeModalWidget();
            std::fprintf(stderr, "merge: still running after 360 s; on screen: %s \"%s\"\n",
                modal ? modal->metaObject()->className() : "nothing modal",
                modal ? qPrintable(modal->windowTitle()) : "");
            if (const auto* box = qobject_cast<const QMessageBox*>(modal))
                std::fprintf(stderr, "merge: the box says \"%s\"\n", qPrintable(box->text()));
            std::fflush(nullptr);
            std::_Exit(1);
        });
        QTimer::singleShot(800, window, [out, bracketDir, rawDir] {
            run(out, bracketDir, rawDir);
            QCoreApplication::exit(g_failures ? 1 : 0);
        });
        code = QApplication::exec();
        CoreAppManager::destroyInstance();
        NVTCoreLib::destroyInstance();
    }
    return code;
}
