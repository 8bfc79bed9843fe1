// A merge started from the merge dialog of the running application ends as a document of the main
// window, on an X server with Mesa's OpenGL (run through tools/view_gl_run.sh, since the scene draws
// with OpenGL): named after the bracket, in the bracket's folder, marked merged and changed, with the
// merge's noise level on its image, shown in a tab and on the scene, with the merge's progress on
// screen until the document is in its tab; the same bracket merged again is numbered.

#include "shell/app_manager.h"

#include "base/custom_message_box.h"
#include "base/progress_dialogs.h"
#include "browser/thumbnails_controller.h"
#include "browser/thumbnails_view.h"
#include "display/current_image_ex.h"
#include "display/historic_image.h"
#include "documents/image_context.h"
#include "documents/image_context_manager.h"
#include "mergeflow/merge_hdr_dialog.h"
#include "mergeflow/merge_manager.h"
#include "shell/main_window.h"
#include "shell/side_panel.h"
#include "shell/tabbed_image_widget.h"
#include "view/scene.h"

#include "support/app_test_support.h"

#include "image/internal_image.h"
#include "runtime/meta/meta_adapter.h"
#include "support/gl_libraries.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

QStringList bracket()
{
    const QDir dir(nvt_app_test::dataPath("hdr/synthetic-bracket"));
    return { dir.filePath("small_1.jpg"), dir.filePath("small_2.jpg"), dir.filePath("small_3.jpg") };
}

// The merge dialog on screen, wherever it sits among the top-level windows: the modal window
// the application reports can be another one (a progress window of the same run).
MergeHDRDlg* shownMergeDialog()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        if (auto* dialog = qobject_cast<MergeHDRDlg*>(window))
            return dialog;
        if (auto* dialog = window->findChild<MergeHDRDlg*>(); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// The text of the progress dialog on screen; empty when none is.
QString shownProgress()
{
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* dialog = qobject_cast<ProgressDialog*>(widget); dialog && dialog->isVisible())
            return dialog->labelText();
    return QString();
}

// The visible top-level windows by class, for a report.
QString visibleWindows()
{
    QStringList names;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible())
            names.append(QString::fromLatin1(window->metaObject()->className()));
    return names.join(QStringLiteral(", "));
}

// Presses Merge in the next merge dialog once its thumbnails are read and every frame is chosen;
// `chosen` receives the frames in the dialog's order, which names the result. A dialog that
// does not show within two minutes ends the wait with a report.
QPointer<QTimer> mergeWhenTheDialogShows(QStringList& chosen)
{
    auto* timer = new QTimer();
    timer->setInterval(50);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, clock, &chosen] {
        MergeHDRDlg* dialog = shownMergeDialog();
        if (dialog == nullptr) {
            if (clock->elapsed() > 120000) {
                timer->stop();
                timer->deleteLater();
                ADD_FAILURE() << "no merge dialog showed; visible windows: " << qPrintable(visibleWindows());
            }
            return;
        }
        timer->stop();
        timer->deleteLater();
        // Every frame read and shown, not only the first: the view adds its tiles a little after
        // the reading, and a selection of fewer frames leaves Merge off, so a click on it would
        // leave the dialog waiting.
        const int frames = static_cast<int>(bracket().size());
        const bool read = QTest::qWaitFor(
            [dialog, frames] {
                qsizetype shown = 0;
                for (const auto& group : dialog->getThumbnailsView()->tileLists())
                    shown += group.size();
                return !dialog->controller()->isExtracting() && dialog->controller()->records().size() >= frames
                    && shown >= frames;
            },
            30000);
        if (!read) {
            ADD_FAILURE() << "the merge dialog's thumbnails were not read";
            dialog->reject();
            return;
        }
        dialog->getThumbnailsView()->slotSelectAll();
        dialog->slotItemSelectionChanged();
        QPushButton* merge = dialog->getButtonBox()->button(QDialogButtonBox::Ok);
        if (!QTest::qWaitFor([merge] { return merge->isEnabled(); }, 30000)) {
            ADD_FAILURE() << "Merge stayed off with every frame chosen";
            dialog->reject();
            return;
        }
        chosen = dialog->getSelectedFiles();
        QTest::mouseClick(merge, Qt::LeftButton);
        // A dialog still open long after the click ends the wait with a report.
        QTimer::singleShot(60000, dialog, [dialog] {
            if (dialog->isVisible()) {
                ADD_FAILURE() << "the merge dialog stayed open after Merge";
                dialog->reject();
            }
        });
    });
    timer->start();
    return timer;
}

class MergeDocumentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A message box (a failed merge, a full disk) is answered and recorded instead of
        // waiting for a click that never comes.
        CustomMessageBox::setExecHook([this](CustomMessageBox& box) {
            boxes.append(box.windowTitle() + QStringLiteral(": ") + box.text());
            return int(QMessageBox::Cancel);
        });
        nvt_app_test::startCore();
        nvt_app_test::clearSettings();
        ASSERT_TRUE(CoreAppManager::createInstance<AppManager>());
        app = AppManager::instance();
        window = app->mainWindow();
        window->showNormal();
        window->resize(1200, 800);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    void TearDown() override
    {
        // The merged documents are changed: close without the save question.
        CustomMessageBox::setExecHook({});
        if (app != nullptr) {
            for (int i = 0; i < app->imageContextManager()->count(); ++i)
                if (ImageContextPointer document = app->imageContextManager()->documentAt(i))
                    document->setModified(false);
        }
        CoreAppManager::destroyInstance();
        nvt_app_test::clearSettings();
    }

    // Merges the bracket through the dialog, as a user does from a drop; answers the name the
    // dialog gives the result: the first frame's base name and the number of frames.
    QString mergeFromTheDialog()
    {
        QStringList chosen;
        const QPointer<QTimer> timer = mergeWhenTheDialogShows(chosen);
        app->mergeManager()->slotMergeFiles(bracket());
        delete timer.data();
        EXPECT_EQ(3, chosen.size()) << "the merge dialog's thumbnails were not read";
        // The bracket's frames are smaller than alignment needs: the warning that names them is the one
        // message expected; any other is a fault.
        QStringList others = boxes;
        others.removeIf([](const QString& box) { return box.contains(QStringLiteral("could not be aligned")); });
        EXPECT_TRUE(others.isEmpty()) << qPrintable(others.join(QLatin1Char('\n')));
        boxes.clear();
        return chosen.isEmpty() ? QString() : QFileInfo(chosen.first()).baseName() + QStringLiteral("-0003");
    }

    AppManager* app = nullptr;
    MainWindow* window = nullptr;
    QStringList boxes;
};

TEST_F(MergeDocumentTest, AMergeFromTheDialogBecomesANamedMergedDocumentInTheWindow)
{
    ImageContextManager* documents = app->imageContextManager();
    ASSERT_EQ(0, documents->count());
    // The merge's progress stays on screen until its picture is in the window: when the document
    // list adds the document, a progress dialog is still up.
    QStringList progressWhenAdded;
    QObject::connect(documents, &ImageContextManager::signalAddImage, window,
        [&progressWhenAdded](ImageContextPointer) { progressWhenAdded << shownProgress(); });
    const QString name = mergeFromTheDialog();
    ASSERT_FALSE(name.isEmpty());
    std::printf("merged as %s\n", qPrintable(name));

    ASSERT_EQ(1, documents->count());
    ASSERT_EQ(1, progressWhenAdded.size());
    EXPECT_TRUE(progressWhenAdded.first().startsWith(QStringLiteral("Merge to HDR...")))
        << "progress on screen when the document was added: '" << progressWhenAdded.first().toStdString() << "'";
    const ImageContextPointer document = documents->getCurrentImageContext();
    ASSERT_TRUE(document);
    // Named as the dialog named the result, in the frames' folder; a merge result is unsaved and
    // remembers its white balance.
    EXPECT_EQ(name, document->getFileName());
    EXPECT_EQ(QFileInfo(bracket().first()).absolutePath(), document->getFilePath());
    EXPECT_TRUE(document->isMerged());
    EXPECT_TRUE(document->isModified());
    EXPECT_EQ(WB_AS_SHOT, document->getWBType());

    // The full-size image is the whole bracket and carries the merge's noise level: a number,
    // not the working image's "unset" -30.
    const HistoricImagePointer full = document->getSourceImage()->get_image(IMAGE_FULL_SIZE);
    ASSERT_TRUE(full);
    const qel::image::_internal_image* image = HistoricImage::get_image(full.data());
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(768, image->get_width());
    EXPECT_EQ(512, image->get_height());
    const float bnoise = qel::image::read_float_tag(image->get_meta().get("NVT::bnoise"));
    EXPECT_TRUE(std::isfinite(bnoise));
    EXPECT_NE(-30.f, bnoise);
    EXPECT_LT(std::fabs(bnoise), 1.f);

    // The window shows it: a tab marked changed, the scene with the picture, the tools enabled.
    QTabBar* tabs = app->tabbedImageWidget()->tabBar();
    ASSERT_EQ(1, tabs->count());
    EXPECT_EQ(QStringLiteral("*") + name, tabs->tabText(0));
    QTRY_VERIFY_WITH_TIMEOUT(app->scene()->hasImage(), 30000);
    EXPECT_EQ(768, app->scene()->getImageWidth());
    EXPECT_EQ(512, app->scene()->getImageHeight());
    EXPECT_TRUE(app->sidePanel()->isEnabled());

    // The same bracket again: a second document; a name already given in this run is numbered.
    const QString second = mergeFromTheDialog();
    std::printf("merged again as %s\n", qPrintable(second));
    ASSERT_EQ(2, documents->count());
    EXPECT_EQ(
        second == name ? name + QStringLiteral("-1") : second, documents->getCurrentImageContext()->getFileName());
    EXPECT_EQ(2, tabs->count());
}

} // namespace
