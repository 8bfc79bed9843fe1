// The whole main window with a real photograph, on an X server with Mesa's OpenGL (run through
// tools/view_gl_run.sh, since the scene draws with OpenGL): a document added to the document list
// gets its tab, reaches the scene, the histogram and the navigator and enables the side panel;
// closing it brings the start screen back; the document list stops the exposure animation before
// its signal returns; and the window stays open while a changed document is not let go.

#include "shell/app_manager.h"

#include "base/custom_message_box.h"
#include "display/histogram_panel.h"
#include "documents/image_context_manager.h"
#include "shell/main_menu_bar.h"
#include "shell/main_window.h"
#include "shell/operation_panel.h"
#include "shell/side_panel.h"
#include "shell/tabbed_image_widget.h"
#include "view/hdr_animation.h"
#include "view/scene.h"
#include "view/visual_navigator.h"

#include "shell/open_photo.h"
#include "support/app_test_support.h"
#include "support/gl_libraries.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

namespace {

class AppDocumentTest : public ::testing::Test {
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
        CustomMessageBox::setExecHook({});
        CoreAppManager::destroyInstance();
        nvt_app_test::clearSettings();
    }

    ImageContextPointer open()
    {
        QString error;
        ImageContextPointer document = shell_test::openPhoto(*app, nvt_app_test::dataPath("jpeg/Reagan.jpg"), error);
        EXPECT_TRUE(document) << error.toStdString();
        return document;
    }

    AppManager* app = nullptr;
    MainWindow* window = nullptr;
};

TEST_F(AppDocumentTest, ADocumentShowsInATabOnTheSceneAndInTheSidePanel)
{
    TabbedImageWidget* tabs = app->tabbedImageWidget();
    SidePanel* side = app->sidePanel();
    EXPECT_FALSE(side->isEnabled());
    EXPECT_FALSE(tabs->imageArea()->isVisible());
    ASSERT_TRUE(CoreAppManager::hasOpenGL());
    EXPECT_EQ(app->scene(), tabs->imageArea()->scene());

    const ImageContextPointer document = open();
    ASSERT_TRUE(document);
    EXPECT_EQ(1, tabs->tabBar()->count());
    EXPECT_TRUE(tabs->tabBar()->tabText(0).endsWith(QStringLiteral("Reagan.jpg")))
        << tabs->tabBar()->tabText(0).toStdString();
    EXPECT_EQ(document, app->imageContextManager()->getCurrentImageContext());
    EXPECT_TRUE(tabs->imageArea()->isVisible());
    EXPECT_TRUE(side->isEnabled());
    EXPECT_TRUE(app->menuBar()->action(MainMenuBar::Crop)->isEnabled());
    // The scene gets the picture, fitted; the histogram its readouts, once the document is ready.
    Scene* scene = app->scene();
    QTRY_VERIFY_WITH_TIMEOUT(scene->hasImage(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(side->histogramPanel()->textImageRange() != QStringLiteral("N/A"), 30000);
    EXPECT_TRUE(scene->isVisible());
    EXPECT_GT(scene->width(), 200);
    EXPECT_FLOAT_EQ(1.f, scene->scale()); // fitted: a small photograph is not enlarged
    EXPECT_EQ(200, scene->getImageWidth()); // the photograph's size
    EXPECT_EQ(130, scene->getImageHeight());

    // Closing the tab (the menu's Close) lets the document go without a question once it is
    // unchanged, and brings back the start screen.
    document->setModified(false);
    app->menuBar()->action(MainMenuBar::Close)->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(app->imageContextManager()->count(), 0, 10000);
    EXPECT_EQ(0, tabs->tabBar()->count());
    EXPECT_FALSE(side->isEnabled());
    EXPECT_FALSE(app->menuBar()->action(MainMenuBar::Crop)->isEnabled());
    EXPECT_FALSE(scene->hasImage());
}

TEST_F(AppDocumentTest, TheDocumentListStopsTheAnimationBeforeItsSignalReturns)
{
    ASSERT_TRUE(open());
    ImageContextManager* documents = app->imageContextManager();
    HDRAnimation* animation = app->scene()->getHDRAnimation();
    QTRY_VERIFY_WITH_TIMEOUT(app->scene()->hasImage(), 30000);
    documents->slotPlayHDRAnimation();
    QTRY_VERIFY_WITH_TIMEOUT(animation->isRunning(), 10000);
    emit documents->signalStopHDRAnimation();
    EXPECT_FALSE(animation->isRunning());
}

TEST_F(AppDocumentTest, TheWindowStaysWhileAChangedDocumentIsKept)
{
    const ImageContextPointer document = open();
    ASSERT_TRUE(document);
    // An opened file is unchanged until an edit step.
    EXPECT_FALSE(document->isModified());
    document->setModified(true);
    int questions = 0;
    CustomMessageBox::setExecHook([&questions](CustomMessageBox& box) {
        ++questions;
        box.button(QMessageBox::Cancel)->click();
        return box.result();
    });
    EXPECT_FALSE(window->close());
    EXPECT_EQ(1, questions);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(1, app->imageContextManager()->count());
}

// Quitting with a changed document behind an unchanged one: Cancel keeps both tabs (the unchanged one is not
// closed before the question), and Don't Save then closes everything; the unchanged one asks nothing.
TEST_F(AppDocumentTest, CancelOnQuitLeavesEveryTabOpen)
{
    const ImageContextPointer changed = open();
    QString error;
    const ImageContextPointer untouched
        = shell_test::openPhoto(*app, nvt_app_test::dataPath("jpeg/exif_canon_s40.jpg"), error);
    ASSERT_TRUE(changed && untouched) << error.toStdString();
    changed->setModified(true);
    TabbedImageWidget* tabs = app->tabbedImageWidget();
    ASSERT_EQ(2, tabs->tabBar()->count());
    EXPECT_EQ(1, tabs->tabBar()->currentIndex());
    QStringList answers { "cancel", "dont" };
    int questions = 0;
    CustomMessageBox::setExecHook([&](CustomMessageBox& box) {
        ++questions;
        // The document asked about is the one shown.
        EXPECT_EQ(changed, app->imageContextManager()->getCurrentImageContext());
        if (answers.takeFirst() == QLatin1String("cancel"))
            box.button(QMessageBox::Cancel)->click();
        else
            box.findChild<QPushButton*>(QStringLiteral("dontSaveButton"))->click();
        return box.result();
    });
    EXPECT_FALSE(window->close());
    EXPECT_EQ(1, questions);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(2, app->imageContextManager()->count());
    EXPECT_EQ(2, tabs->tabBar()->count());
    EXPECT_EQ(tabs->tabBar()->currentIndex(), app->imageContextManager()->currentIndex());

    EXPECT_TRUE(window->close());
    EXPECT_EQ(2, questions);
    EXPECT_EQ(0, app->imageContextManager()->count());
    EXPECT_EQ(0, tabs->tabBar()->count());
}

} // namespace
