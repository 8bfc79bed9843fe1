// A merge started from the merge dialog of the running application ends as a document of the main
// window, on an X server with Mesa's OpenGL (run through tools/view_gl_run.sh, since the scene draws
// with OpenGL): named after the bracket, in the bracket's folder, marked merged and changed, with the
// merge's noise level on its image, shown in a tab and on the scene; the same bracket merged again
// is numbered.

#include "shell/app_manager.h"

#include "browser/thumbnails_controller.h"
#include "browser/thumbnails_view.h"
#include "display/current_image_ex.h"
#include "display/historic_image.h"
#include "documents/image_context.h"
#include "documents/image_context_manager.h"
#include "mergeflow/merge_hdr_dialog.h"
#include "mergeflow/merge_manager.h"
#include "shell/custom_message_box.h"
#include "shell/main_window.h"
#include "shell/side_panel.h"
#include "shell/tabbed_image_widget.h"
#include "view/scene.h"

#include "support/app_test_support.h"

#include "image/internal_image.h"
#include "runtime/meta/meta_adapter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <cmath>

namespace {

QStringList bracket()
{
    const QDir dir(nvt_app_test::dataPath("hdr/synthetic-bracket"));
    return { dir.filePath("small_1.jpg"), dir.filePath("small_2.jpg"), dir.filePath("small_3.jpg") };
}

// Presses Merge in the next merge dialog once its thumbnails are read and every frame is chosen.
void mergeWhenTheDialogShows(bool& pressed)
{
    auto* timer = new QTimer();
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, [timer, &pressed] {
        auto* dialog = qobject_cast<MergeHDRDlg*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        timer->stop();
        timer->deleteLater();
        const bool read = QTest::qWaitFor(
            [dialog] { return !dialog->controller()->isExtracting() && !dialog->controller()->records().isEmpty(); },
            30000);
        if (!read) {
            dialog->reject();
            return;
        }
        dialog->getThumbnailsView()->slotSelectAll();
        dialog->slotItemSelectionChanged();
        pressed = true;
        QTest::mouseClick(dialog->getButtonBox()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    timer->start();
}

class MergeDocumentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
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

    // Merges the bracket through the dialog, as a user does from a drop.
    void mergeFromTheDialog()
    {
        bool pressed = false;
        mergeWhenTheDialogShows(pressed);
        app->mergeManager()->slotMergeFiles(bracket());
        ASSERT_TRUE(pressed) << "the merge dialog's thumbnails were not read";
    }

    AppManager* app = nullptr;
    MainWindow* window = nullptr;
};

TEST_F(MergeDocumentTest, AMergeFromTheDialogBecomesANamedMergedDocumentInTheWindow)
{
    ImageContextManager* documents = app->imageContextManager();
    ASSERT_EQ(0, documents->count());
    ASSERT_NO_FATAL_FAILURE(mergeFromTheDialog());

    ASSERT_EQ(1, documents->count());
    const ImageContextPointer document = documents->getCurrentImageContext();
    ASSERT_TRUE(document);
    // Named after the first frame and the frame count, in the frames' folder, as the dialog's
    // output name says; a merge result is unsaved and remembers its white balance.
    EXPECT_EQ(QStringLiteral("small_1-0003"), document->getFileName());
    EXPECT_EQ(QFileInfo(bracket().first()).absolutePath(), document->getFilePath());
    EXPECT_TRUE(document->isMerged());
    EXPECT_TRUE(document->isModified());
    EXPECT_EQ(WB_AS_SHOT, document->getWBType());

    // The full-size image is the whole bracket with the merge's noise level: the noise floor
    // over the mean brightness, a small positive number, not the working image's "unset" -30.
    const HistoricImagePointer full = document->getSourceImage()->get_image(IMAGE_FULL_SIZE);
    ASSERT_TRUE(full);
    const qel::image::_internal_image* image = HistoricImage::get_image(full.data());
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(768, image->get_width());
    EXPECT_EQ(512, image->get_height());
    const float bnoise = qel::image::read_float_tag(image->get_meta().get("NVT::bnoise"));
    EXPECT_TRUE(std::isfinite(bnoise));
    EXPECT_GT(bnoise, 0.f);
    EXPECT_LT(bnoise, 1.f);

    // The window shows it: a tab marked changed, the scene with the picture, the tools enabled.
    QTabBar* tabs = app->tabbedImageWidget()->tabBar();
    ASSERT_EQ(1, tabs->count());
    EXPECT_EQ(QStringLiteral("*small_1-0003"), tabs->tabText(0));
    QTRY_VERIFY_WITH_TIMEOUT(app->scene()->hasImage(), 30000);
    EXPECT_EQ(768, app->scene()->getImageWidth());
    EXPECT_EQ(512, app->scene()->getImageHeight());
    EXPECT_TRUE(app->sidePanel()->isEnabled());

    // The same bracket again: a second document, numbered.
    ASSERT_NO_FATAL_FAILURE(mergeFromTheDialog());
    ASSERT_EQ(2, documents->count());
    EXPECT_EQ(QStringLiteral("small_1-0003-1"), documents->getCurrentImageContext()->getFileName());
    EXPECT_EQ(2, tabs->count());
}

} // namespace
