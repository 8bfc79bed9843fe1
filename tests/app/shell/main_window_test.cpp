// The main window in its frame: first-run size, full-screen mode with F and Escape, and the
// extended-formats prompt that Ctrl+F opens only in the first seconds and only once.

#include "base/custom_frame.h"
#include "base/custom_message_box.h"
#include "base/title_bar.h"
#include "shell/app_manager.h"
#include "shell/main_menu_bar.h"
#include "shell/main_window.h"
#include "shell/tabbed_image_widget.h"

#include "preferences/settings_manager.h"
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDockWidget>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QTest>

namespace {

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::startCore();
        nvt_app_test::clearSettings();
        SettingsManager::setExtendedFormats(false);
    }
    void TearDown() override
    {
        CoreAppManager::destroyInstance();
        nvt_app_test::clearSettings();
        SettingsManager::setExtendedFormats(false);
    }
};

TEST_F(MainWindowTest, OpensMaximisedInItsFrameAndRestoresToAtLeast800By600)
{
    ASSERT_TRUE(CoreAppManager::createInstance<AppManager>());
    AppManager* manager = AppManager::instance();
    MainWindow* window = manager->mainWindow();
    ASSERT_NE(nullptr, window->frame());
    window->showAtStartup();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_TRUE(window->isMaximized());
    // The dark theme of a normal run puts the skin on: our own title bar, no native caption.
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window->frame()->isInForce());
    EXPECT_EQ(QString("HDR Zentor 2"), window->frame()->titleBar()->titleLabel()->text());
    EXPECT_TRUE(window->frame()->titleBar()->getMaxButton()->isChecked());
    // The tools dock carries a title bar of its own in dock mode.
    auto* dockBar = qobject_cast<TitleBar*>(manager->toolsDock()->titleBarWidget());
    ASSERT_NE(nullptr, dockBar);
    EXPECT_EQ(QString("DockTitleBar"), dockBar->objectName());
    EXPECT_TRUE(dockBar->isDockMode());

    window->showNormal();
    QCoreApplication::processEvents();
    EXPECT_GE(window->width(), 800);
    EXPECT_GE(window->height(), 600);
}

TEST_F(MainWindowTest, FullScreenWithFAndEscape)
{
    ASSERT_TRUE(CoreAppManager::createInstance<AppManager>());
    MainWindow* window = AppManager::instance()->mainWindow();
    // While the menu's full-screen entry is usable it owns F, in and out of full screen: the window
    // adds no key of its own (two owners would make Qt run neither).
    QAction* entry = AppManager::instance()->menuBar()->action(MainMenuBar::FullScreen);
    // The window's own keys for F (its views may hold other keys).
    const auto fKeys = [window] {
        QList<QShortcut*> keys;
        for (QShortcut* key : window->findChildren<QShortcut*>(Qt::FindDirectChildrenOnly)) {
            if (key->key() == QKeySequence(Qt::Key_F))
                keys.append(key);
        }
        return keys;
    };
    window->slotSetFullscreenMode();
    QCoreApplication::processEvents();
    EXPECT_TRUE(fKeys().isEmpty());
    window->slotSetWindowMode();
    QCoreApplication::processEvents();
    // Where the entry is hidden (the plug-in build), the window's own F leaves full screen.
    entry->setVisible(false);
    window->setMenuBar(new QMenuBar());
    window->showAtStartup();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(window->isMaximized());

    struct Case {
        const char* name;
        bool viaEscape;
    };
    for (const Case c : { Case { "F", false }, Case { "Escape", true } }) {
        window->slotSetFullscreenMode();
        QCoreApplication::processEvents();
        EXPECT_TRUE(window->isFullScreen()) << c.name;
        EXPECT_FALSE(window->menuBar()->isVisible()) << c.name;
        EXPECT_FALSE(window->frame()->isVisible()) << c.name; // no frame in full screen
        EXPECT_EQ(1, fKeys().size()) << c.name;
        if (c.viaEscape) {
            QTest::keyClick(window, Qt::Key_Escape);
        } else {
            QShortcut* f = fKeys().value(0);
            ASSERT_NE(nullptr, f);
            EXPECT_EQ(QKeySequence(Qt::Key_F), f->key());
            emit f->activated();
        }
        QCoreApplication::processEvents();
        EXPECT_FALSE(window->isFullScreen()) << c.name;
        EXPECT_TRUE(window->isMaximized()) << c.name; // maximised again, as before
        EXPECT_TRUE(window->menuBar()->isVisible()) << c.name;
        EXPECT_TRUE(window->frame()->isVisible()) << c.name;
        EXPECT_TRUE(fKeys().isEmpty()) << c.name;
    }
    // Escape outside full screen does nothing.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(window->isMaximized());
}

TEST_F(MainWindowTest, ExtendedFormatsPromptOnlyEarlyAndOnce)
{
    ASSERT_TRUE(CoreAppManager::createInstance<AppManager>());
    AppManager* manager = AppManager::instance();
    MainWindow* window = manager->mainWindow();

    int asked = 0;
    QWidget* parentSeen = nullptr;
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    auto previous = CustomMessageBox::setExecHook([&](CustomMessageBox& box) {
        ++asked;
        parentSeen = box.parentWidget();
        title = box.windowTitle();
        text = box.text();
        icon = box.icon();
        box.button(QMessageBox::Yes)->click();
        return box.result();
    });

    window->slotEnableExportSettings(); // before start-up: not armed
    EXPECT_EQ(0, asked);

    window->showAtStartup();
    // Ctrl+F is the hidden command that asks.
    QAction* command = window->findChild<QAction*>(QStringLiteral("actionExternExportSettings"));
    ASSERT_NE(nullptr, command);
    EXPECT_EQ(QKeySequence(Qt::CTRL | Qt::Key_F), command->shortcut());
    command->trigger();
    EXPECT_EQ(1, asked);
    EXPECT_EQ(manager->tabbedImageWidget(), parentSeen);
    EXPECT_EQ(QString("Warning"), title);
    EXPECT_EQ(QString("Would you like to enable extended export formats?"), text);
    EXPECT_EQ(QMessageBox::Question, icon);
    EXPECT_TRUE(SettingsManager::isExtendedFormats());
    EXPECT_TRUE(QSettings().value("Settings/EasterEgg").toBool());

    command->trigger(); // a second time: nothing
    EXPECT_EQ(1, asked);
    CustomMessageBox::setExecHook(previous);
}

TEST_F(MainWindowTest, ExtendedFormatsPromptIsGoneAfterFiveSecondsAndNoChangesNothing)
{
    ASSERT_TRUE(CoreAppManager::createInstance<AppManager>());
    MainWindow* window = AppManager::instance()->mainWindow();
    int asked = 0;
    auto previous = CustomMessageBox::setExecHook([&](CustomMessageBox& box) {
        ++asked;
        box.button(QMessageBox::No)->click();
        return box.result();
    });

    window->showAtStartup();
    QMetaObject::invokeMethod(window, "slotExportSettingsTimer"); // the 5-second timer fired
    window->slotEnableExportSettings();
    EXPECT_EQ(0, asked);

    // A fresh window asked in time and answered No stores nothing.
    CoreAppManager::destroyInstance();
    ASSERT_TRUE(CoreAppManager::createInstance<AppManager>());
    window = AppManager::instance()->mainWindow();
    window->showAtStartup();
    window->slotEnableExportSettings();
    EXPECT_EQ(1, asked);
    EXPECT_FALSE(SettingsManager::isExtendedFormats());
    EXPECT_FALSE(QSettings().contains("Settings/EasterEgg"));
    CustomMessageBox::setExecHook(previous);
}

} // namespace
