// The slideshow inside the main window, on a real X server with Mesa's OpenGL (run through
// tools/view_gl_run.sh, since the show's view draws with OpenGL): the picker cancelled changes nothing; a show swaps
// the image area for the show, hides the docks and goes full screen; Escape, the scene's own cancel and a cancelled
// preparation all bring back the tabs, the docks and the window; the scene is deleted only after the event that ended
// it; a second show builds a fresh scene.

#include "shell/slide_show_manager.h"

#include "base/progress_dialogs.h"
#include "browser/image_reader.h"
#include "browser/slide_show_pool.h"
#include "browser/slide_show_scene.h"
#include "browser/slideshow_browser.h"
#include "shell/app_manager.h"
#include "shell/main_window.h"
#include "shell/tabbed_image_widget.h"

#include "browser/slideshow_fixtures.h"
#include "support/app_test_support.h"
#include "support/gl_libraries.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDockWidget>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QThread>
#include <QTimer>

namespace {

// The "Preparing" dialog while it is up; null when none is shown.
ProgressDialog* visibleProgressDialog()
{
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* dialog = qobject_cast<ProgressDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

slideshow_test::SlideFolder& folder()
{
    static slideshow_test::SlideFolder shared;
    EXPECT_TRUE(shared.error().isEmpty()) << shared.error().toStdString();
    return shared;
}

class SlideShowManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::startCore();
        nvt_app_test::clearSettings();
        ASSERT_TRUE(CoreAppManager::createInstance<AppManager>());
        app_ = AppManager::instance();
        window_ = app_->mainWindow();
        tabs_ = app_->tabbedImageWidget();
        manager_ = app_->slideShowManager();
        ASSERT_TRUE(manager_);
        presetsDock_ = new QDockWidget(QStringLiteral("Presets"), window_);
        presetsDock_->setObjectName(QStringLiteral("PresetsDock"));
        window_->addDockWidget(Qt::LeftDockWidgetArea, presetsDock_);
        window_->resize(900, 600);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
        tabs_->slotAddTab(QStringLiteral("/photos/open.jpg"), true);
        // A show is read fitted to a small screen, so that it is prepared quickly.
        manager_->ensureScene()->getPool()->reader()->setScreenSize(QSize(320, 240));
    }
    void TearDown() override
    {
        CoreAppManager::destroyInstance();
        nvt_app_test::clearSettings();
    }

    // The window as a photographer left it: tabs in the middle, both docks up, not full screen.
    void expectNormalWindow()
    {
        EXPECT_FALSE(manager_->isRunning());
        EXPECT_EQ(tabs_, window_->centralWidget());
        EXPECT_TRUE(tabs_->isVisible());
        EXPECT_EQ(1, tabs_->tabBar()->count()) << "the open document's tab is untouched";
        EXPECT_EQ(QStringLiteral("*open.jpg"), tabs_->tabBar()->tabText(0));
        EXPECT_TRUE(app_->toolsDock()->isVisible());
        EXPECT_TRUE(presetsDock_->isVisible());
        EXPECT_EQ(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea, app_->toolsDock()->allowedAreas());
        EXPECT_FALSE(window_->isFullScreen());
    }

    void expectSlideShowWindow()
    {
        EXPECT_TRUE(manager_->isRunning());
        ASSERT_TRUE(manager_->view());
        EXPECT_EQ(manager_->view(), window_->centralWidget());
        EXPECT_FALSE(tabs_->isVisible());
        EXPECT_EQ(nullptr, tabs_->parent()) << "kept out of the window, not destroyed";
        EXPECT_FALSE(app_->toolsDock()->isVisible());
        EXPECT_FALSE(presetsDock_->isVisible());
        EXPECT_TRUE(window_->isFullScreen());
    }

    // Runs the deferred deletions.
    void settle()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    AppManager* app_ = nullptr;
    MainWindow* window_ = nullptr;
    TabbedImageWidget* tabs_ = nullptr;
    SlideShowManager* manager_ = nullptr;
    QDockWidget* presetsDock_ = nullptr;
};

TEST_F(SlideShowManagerTest, CancelledPickerStartsNothing)
{
    bool pickerRan = false;
    manager_->runBrowser = [&](SlideshowBrowser& browser) {
        pickerRan = true;
        EXPECT_EQ(QStringLiteral("Play Slideshow"), browser.windowTitle());
        EXPECT_TRUE(browser.optionsPanel());
        return int(QDialog::Rejected);
    };
    QSignalSpy fullScreen(manager_, &SlideShowManager::signalSetFullScreen);
    manager_->slotShowSlideShowBrowser();
    EXPECT_TRUE(pickerRan);
    EXPECT_EQ(0, fullScreen.size());
    expectNormalWindow();
    // The file dialog (Alt) answering nothing starts nothing either.
    manager_->chooseFiles = [](const QString&) { return QStringList(); };
    manager_->slotShowSlideShowBrowser(true);
    EXPECT_EQ(0, fullScreen.size());
    expectNormalWindow();
}

TEST_F(SlideShowManagerTest, ShowWithStoredOptionsThenEscapeBringsTheWindowBack)
{
    QSettings().setValue(QStringLiteral("Settings/Slideshow/RandomOrder"), true);
    QSettings().setValue(QStringLiteral("Settings/Slideshow/FadeTransition"), true);
    const QStringList files = folder().pictures();
    QString startFolder;
    manager_->chooseFiles = [&](const QString& start) {
        startFolder = start;
        return files;
    };
    manager_->slotShowSlideShowBrowser(true);
    expectSlideShowWindow();
    QPointer<SlideShowScene> scene = manager_->scene();
    QPointer<SceneWidget> view = manager_->view();
    ASSERT_TRUE(scene);
    SlideShowPool* pool = scene->getPool();
    EXPECT_EQ(5000, pool->interval()) << "duration 5 s by default";
    EXPECT_TRUE(pool->isRunning());
    EXPECT_NE(files, pool->reader()->files()) << "random order shuffles the list";
    EXPECT_EQ(15, pool->slideCount());
    // The chosen folder is remembered for the picker.
    EXPECT_EQ(folder().path(), SlideshowBrowser().getLastOpenDir());

    // Escape in the show reaches the window through the scene and ends the show; the scene and
    // its view outlive the key event and go afterwards.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(scene, &escape);
    EXPECT_TRUE(scene) << "not deleted inside its own event";
    settle();
    EXPECT_FALSE(scene);
    EXPECT_FALSE(view);
    expectNormalWindow();
}

TEST_F(SlideShowManagerTest, SceneCancelEndsTheShowAndASecondShowIsFresh)
{
    manager_->startShow(folder().pictures(3), 7, false, true, false, true);
    expectSlideShowWindow();
    QPointer<SlideShowScene> first = manager_->scene();
    ASSERT_TRUE(first);
    EXPECT_EQ(7000, first->getPool()->interval());
    EXPECT_TRUE(first->getPool()->loop());
    EXPECT_FALSE(first->getPool()->isRunning()) << "manual advance: no timer";

    QSignalSpy cancelled(first.data(), &SlideShowScene::signalWasCanceled);
    first->slotCancel(); // the manager leaves inside the scene's own signal
    EXPECT_EQ(1, cancelled.size());
    EXPECT_TRUE(first);
    settle();
    EXPECT_FALSE(first);
    expectNormalWindow();

    manager_->ensureScene()->getPool()->reader()->setScreenSize(QSize(320, 240));
    manager_->startShow(folder().pictures(2), 5, false, false, false, false);
    expectSlideShowWindow();
    ASSERT_TRUE(manager_->scene());
    EXPECT_EQ(2, manager_->scene()->getPool()->slideCount());
    manager_->leaveSlideShowMode();
    settle();
    expectNormalWindow();
}

TEST_F(SlideShowManagerTest, CancelledPreparationRestoresTheWindow)
{
    QPointer<SlideShowScene> scene = manager_->ensureScene();
    scene->getPool()->reader()->beforeRead = [](const QString&) { QThread::msleep(40); };
    QSignalSpy cancelled(scene.data(), &SlideShowScene::signalWasCanceled);
    bool sawShow = false;
    // Cancel is pressed as soon as the "Preparing" dialog is up.
    QTimer poll;
    poll.setInterval(30);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        ProgressDialog* dialog = visibleProgressDialog();
        if (!dialog)
            return;
        poll.stop();
        sawShow = manager_->isRunning() && window_->centralWidget() == manager_->view();
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    });
    poll.start();
    manager_->startShow(folder().pictures(), 5, false, false, false, false);
    EXPECT_TRUE(sawShow) << "the window was in show mode while preparing";
    EXPECT_EQ(1, cancelled.size());
    settle();
    EXPECT_FALSE(scene);
    expectNormalWindow();
}

} // namespace
