// The menu bar in the whole main window on an X server with Mesa's OpenGL (run through
// tools/view_gl_run.sh, since the window's scene draws with OpenGL): the application manager
// installs and wires it, the View entry and the HDR Tools dock follow each other, and F enters and
// leaves full screen with one press each, the entry following the window also after Escape.

#include "shell/app_manager.h"

#include "shell/main_menu_bar.h"
#include "shell/main_window.h"

#include "support/app_test_support.h"
#include "support/gl_libraries.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDockWidget>
#include <QTest>

namespace {

TEST(MenuBarInWindow, TheApplicationManagerInstallsAndWiresIt)
{
    nvt_app_test::clearSettings();
    ASSERT_TRUE(CoreAppManager::createInstance<AppManager>());
    AppManager* manager = AppManager::instance();
    MainMenuBar* bar = manager->menuBar();
    ASSERT_NE(nullptr, bar);
    EXPECT_EQ(bar, manager->mainWindow()->menuBar());
    // Without a document, Ctrl+F reaches only the export-settings command.
    EXPECT_FALSE(bar->action(MainMenuBar::FreeRotate)->isEnabled());
    EXPECT_TRUE(bar->action(MainMenuBar::ExternExportSettings)->isEnabled());
    for (int index : { MainMenuBar::Save, MainMenuBar::Close, MainMenuBar::Undo, MainMenuBar::Copy,
             MainMenuBar::NextTab, MainMenuBar::Crop, MainMenuBar::Delete, MainMenuBar::PreviewOnOff })
        EXPECT_FALSE(bar->action(index)->isEnabled()) << index;
    EXPECT_TRUE(bar->action(MainMenuBar::Open)->isEnabled());
    EXPECT_TRUE(bar->action(MainMenuBar::ShowClipping)->isEnabled());

    // The View entry hides and shows the HDR Tools dock, and follows it.
    QDockWidget* dock = manager->toolsDock();
    manager->mainWindow()->show();
    bar->action(MainMenuBar::ShowHdrTools)->trigger();
    EXPECT_FALSE(dock->isVisible());
    dock->show();
    EXPECT_TRUE(bar->action(MainMenuBar::ShowHdrTools)->isChecked());

    // F enters full screen and F leaves it again.
    MainWindow* window = manager->mainWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_F);
    QCoreApplication::processEvents();
    EXPECT_TRUE(bar->action(MainMenuBar::FullScreen)->isChecked());
    EXPECT_TRUE(window->isFullScreen());
    QTest::keyClick(window, Qt::Key_F);
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->isFullScreen());
    EXPECT_FALSE(bar->action(MainMenuBar::FullScreen)->isChecked()) << "the entry follows the window";
    QTest::keyClick(window, Qt::Key_F);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isFullScreen()) << "one press enters again";
    QTest::keyClick(window, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->isFullScreen());
    EXPECT_FALSE(bar->action(MainMenuBar::FullScreen)->isChecked());
    manager->mainWindow()->hide();
    CoreAppManager::destroyInstance();
}

} // namespace
