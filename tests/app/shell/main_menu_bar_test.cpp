// The menu bar: its menus and their order, the action table (texts, shortcuts with the
// Cyrillic second keys, check states), hidden actions, the hover refresh, Save's enabling, the
// preset-placement check states, help links and the plug-in layout; and the menu bar as the
// application manager installs it.

#include "shell/main_menu_bar.h"

#include "shell/app_manager.h"
#include "shell/main_window.h"
#include "shell/update_check.h"

#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDesktopServices>
#include <QDockWidget>
#include <QMenu>
#include <QSettings>
#include <QSignalMapper>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

namespace {

QStringList visibleTexts(const QMenu* menu)
{
    QStringList texts;
    for (QAction* action : menu->actions()) {
        if (action->isVisible())
            texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return texts;
}

// Records the addresses the desktop is asked to open.
class UrlSink : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

class MenuBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::clearSettings();
        bar_ = new MainMenuBar(&window_);
        connect_ = QObject::connect(bar_, &MainMenuBar::signalCreateRecentMenu, bar_,
            [](QMenu* menu) { menu->addMenu(QStringLiteral("Recent Files")); });
        bar_->initialize(&mapper_);
    }

    QWidget window_;
    QSignalMapper mapper_;
    MainMenuBar* bar_ = nullptr;
    QMetaObject::Connection connect_;
};

TEST_F(MenuBarTest, FileEditViewHelpInThatOrderWithTheirEntries)
{
    QStringList bar;
    for (QAction* entry : bar_->actions())
        bar.append(entry->text());
    EXPECT_EQ((QStringList { "&File", "&Edit", "&View", "&Help" }), bar);
    EXPECT_EQ(bar_->fileMenu()->menuAction(), bar_->action(MainMenuBar::FileMenuEntry));
    EXPECT_EQ(bar_->viewMenu()->menuAction(), bar_->action(MainMenuBar::ViewMenuEntry));

    EXPECT_EQ((QStringList { "&Open...", "&Save", "Save &As...", "&Close", "-", "&Merge to HDR...", "-",
                  "Play Slideshow", "-", "Recent Files", "-", "E&xit" }),
        visibleTexts(bar_->fileMenu()));
    EXPECT_EQ(
        (QStringList { "Undo", "Redo", "-", "Copy", "Paste", "-", "Preferences..." }), visibleTexts(bar_->editMenu()));
    EXPECT_EQ((QStringList { "&Show HDR Tools", "Preset Panel", "-", "Zoom In", "Zoom Out", "Zoom To Fit",
                  "Actual Pixels", "-", "Show Brightness Histogram", "Show Clipping", "-", "&FullScreen Mode" }),
        visibleTexts(bar_->viewMenu()));
    EXPECT_EQ((QStringList { "Tutorial", "Visit &Homepage", "Provide &feedback...", "Check for &updates...", "-",
                  QString("&About %1...").arg(QCoreApplication::applicationName()) }),
        visibleTexts(bar_->helpMenu()));
    EXPECT_EQ((QStringList { "Show &Preset Panel", "-", "Place on Left", "Place on Bottom", "Automatically" }),
        visibleTexts(bar_->presetPanelMenu()));
    EXPECT_EQ((QStringList { "Dark Gray Theme", "Light Gray Theme", "System Theme" }), visibleTexts(bar_->themeMenu()));
    EXPECT_TRUE(bar_->action(MainMenuBar::SystemTheme)->isChecked());

    for (int empty : { 25, 31, 32, 33, 45, 55, 62, 63 })
        EXPECT_EQ(nullptr, bar_->action(empty)) << empty;
    for (int i = 0; i < MainMenuBar::k_action_count; ++i) {
        if (QAction* action = bar_->action(i)) {
            EXPECT_EQ(Qt::ApplicationShortcut, action->shortcutContext()) << i;
        }
    }
}

TEST_F(MenuBarTest, ShortcutsOfTheTable)
{
    struct case_ {
        int index;
        const char* text;
        QList<QKeySequence> keys;
    };
    const auto ctrl = [](int key) { return QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key(key))); };
    const case_ cases[] = {
        { MainMenuBar::Close, "&Close", { QKeySequence("Ctrl+W") } },
        { MainMenuBar::SaveAs, "Save &As...", { QKeySequence("Ctrl+Shift+S") } },
        { MainMenuBar::MergeToHdr, "&Merge to HDR...", { QKeySequence("Ctrl+H") } },
        { MainMenuBar::Exit, "E&xit", { QKeySequence("Alt+F4") } },
        { MainMenuBar::Preferences, "Preferences...", { QKeySequence("Ctrl+,") } },
        { MainMenuBar::ShowHdrTools, "&Show HDR Tools", { QKeySequence(Qt::Key_Tab) } },
        { MainMenuBar::ZoomIn, "Zoom In", { ctrl(Qt::Key_Equal) } },
        { MainMenuBar::ZoomToFit, "Zoom To Fit", { QKeySequence(Qt::Key_Z), ctrl(Qt::Key_0) } },
        { MainMenuBar::ShowPresetPanel, "Show &Preset Panel", { QKeySequence(Qt::SHIFT | Qt::Key_Tab) } },
        { MainMenuBar::Tutorial, "Tutorial", { QKeySequence("F1") } },
        { MainMenuBar::CloseAll, "Close All", { QKeySequence("Alt+Ctrl+W") } },
        { MainMenuBar::PreviousTab, "Previous Tab", { QKeySequence("Ctrl+Shift+Tab") } },
        // The Cyrillic capital on the same key of the Russian layout.
        { MainMenuBar::RotateCcw, "Rotate CCW", { ctrl(Qt::Key_BracketLeft), ctrl(0x0425) } },
        { MainMenuBar::RotateCw, "Rotate CW", { ctrl(Qt::Key_BracketRight), ctrl(0x042A) } },
        { MainMenuBar::Crop, "Crop", { QKeySequence(Qt::Key_C), QKeySequence(0x0421) } },
        { MainMenuBar::Resize, "Resize", { QKeySequence(Qt::Key_R), QKeySequence(0x041A) } },
        { MainMenuBar::WhiteBalance, "White Balance", { QKeySequence(Qt::Key_I), QKeySequence(0x0428) } },
        { MainMenuBar::DynamicRangeMapping, "Dynamic Range Mapping",
            { QKeySequence(Qt::Key_M), QKeySequence(0x042C) } },
        { MainMenuBar::PreviewOnOff, "Preview On/Off", { QKeySequence(Qt::Key_P), QKeySequence(0x0417) } },
        { MainMenuBar::FreeRotate, "Free Rotate", { ctrl(Qt::Key_F) } },
        { MainMenuBar::ExternExportSettings, "Extern Export Settings", { ctrl(Qt::Key_F) } },
    };
    for (const case_& c : cases) {
        QAction* action = bar_->action(c.index);
        ASSERT_NE(nullptr, action) << c.index;
        EXPECT_EQ(QString(c.text), action->text()) << c.index;
        EXPECT_EQ(c.keys, action->shortcuts()) << c.index;
    }
    EXPECT_EQ(QKeySequence(QKeySequence::Open), bar_->action(MainMenuBar::Open)->shortcut());
    EXPECT_EQ(QAction::PreferencesRole, bar_->action(MainMenuBar::Preferences)->menuRole());

    // Hidden actions belong to the window and to no menu.
    for (int index : { MainMenuBar::ShowHdrToolsHidden, MainMenuBar::CloseAll, MainMenuBar::Crop, MainMenuBar::Delete,
             MainMenuBar::ExternExportSettings }) {
        EXPECT_TRUE(window_.actions().contains(bar_->action(index))) << index;
        EXPECT_TRUE(bar_->action(index)->associatedObjects().size() == 1) << index;
    }
    EXPECT_TRUE(bar_->action(MainMenuBar::ShowHdrTools)->isChecked());
    EXPECT_TRUE(bar_->action(MainMenuBar::FullScreen)->isCheckable());
    EXPECT_FALSE(bar_->action(MainMenuBar::FullScreen)->isChecked());
}

TEST_F(MenuBarTest, ZoomStartsDisabledAndHoverRefreshesUndoRedoAndPaste)
{
    for (int index : { MainMenuBar::ZoomIn, MainMenuBar::ZoomOut, MainMenuBar::ZoomToFit, MainMenuBar::ActualPixels })
        EXPECT_FALSE(bar_->action(index)->isEnabled()) << index;

    bool clipboard = true;
    bool undo = false;
    bool redo = true;
    QObject::connect(bar_, &MainMenuBar::signalHasClipboardImage, [&](bool& has) { has = clipboard; });
    QObject::connect(bar_, &MainMenuBar::signalHasUndoRedo, [&](bool& u, bool& r) {
        u = undo;
        r = redo;
    });
    bar_->action(MainMenuBar::Copy)->setEnabled(false);
    QMetaObject::invokeMethod(bar_, "slotHoveredMenu", Q_ARG(QAction*, nullptr));
    EXPECT_TRUE(bar_->action(MainMenuBar::Paste)->isEnabled());
    EXPECT_FALSE(bar_->action(MainMenuBar::Undo)->isEnabled());
    EXPECT_TRUE(bar_->action(MainMenuBar::Redo)->isEnabled());
    EXPECT_FALSE(bar_->action(MainMenuBar::Copy)->isEnabled()) << "Copy is not refreshed by hovering";

    clipboard = false;
    undo = true;
    QMetaObject::invokeMethod(bar_, "slotHoveredMenu", Q_ARG(QAction*, nullptr));
    EXPECT_FALSE(bar_->action(MainMenuBar::Paste)->isEnabled());
    EXPECT_TRUE(bar_->action(MainMenuBar::Undo)->isEnabled());
}

TEST_F(MenuBarTest, SaveNeedsUnsavedChangesAndSaveAsOnlyADocument)
{
    bool modified = false;
    bar_->setModifiedQuery([&] { return modified; });
    bar_->slotSetEnabledSave(true);
    EXPECT_TRUE(bar_->action(MainMenuBar::SaveAs)->isEnabled());
    EXPECT_FALSE(bar_->action(MainMenuBar::Save)->isEnabled());
    modified = true;
    bar_->slotSetEnabledSave(true);
    EXPECT_TRUE(bar_->action(MainMenuBar::Save)->isEnabled());
    bar_->slotSetEnabledSave(false);
    EXPECT_FALSE(bar_->action(MainMenuBar::Save)->isEnabled());
    EXPECT_FALSE(bar_->action(MainMenuBar::SaveAs)->isEnabled());
}

TEST_F(MenuBarTest, PresetPlacementChecksFollowTheSettingAndTheDockArea)
{
    struct case_ {
        bool automatic;
        Qt::DockWidgetArea area;
        bool left, bottom, autoChecked;
    };
    Qt::DockWidgetArea area = Qt::LeftDockWidgetArea;
    bar_->setPresetsAreaQuery([&] { return area; });
    for (const case_ c : { case_ { true, Qt::LeftDockWidgetArea, false, false, true },
             case_ { false, Qt::LeftDockWidgetArea, true, false, false },
             case_ { false, Qt::BottomDockWidgetArea, false, true, false },
             case_ { true, Qt::BottomDockWidgetArea, false, false, true } }) {
        QSettings().setValue("Settings/PresetsWidgetAutoArea", c.automatic);
        area = c.area;
        emit bar_->presetPanelMenu()->aboutToShow();
        EXPECT_EQ(c.left, bar_->action(MainMenuBar::PlaceOnLeft)->isChecked()) << c.automatic << c.area;
        EXPECT_EQ(c.bottom, bar_->action(MainMenuBar::PlaceOnBottom)->isChecked()) << c.automatic << c.area;
        EXPECT_EQ(c.autoChecked, bar_->action(MainMenuBar::PlaceAutomatically)->isChecked());
    }
}

TEST_F(MenuBarTest, HistogramEntryIsStoredAndSidePanelFocusGuardsTheToolsToggle)
{
    EXPECT_TRUE(bar_->action(MainMenuBar::ShowBrightnessHistogram)->isChecked()) << "stored default: shown";
    bar_->action(MainMenuBar::ShowBrightnessHistogram)->toggle();
    EXPECT_FALSE(QSettings().value("Settings/ShowBrightnessHistogram").toBool());

    QSignalSpy tools(bar_->action(MainMenuBar::ShowHdrTools), &QAction::triggered);
    bar_->action(MainMenuBar::ShowHdrToolsHidden)->trigger();
    EXPECT_EQ(1, tools.count()) << "the hidden entry triggers the View entry";
    bar_->slotSidePanelInFocus(true);
    EXPECT_FALSE(bar_->action(MainMenuBar::ShowHdrTools)->isEnabled());
    EXPECT_FALSE(bar_->action(MainMenuBar::ShowHdrToolsHidden)->isEnabled());
    bar_->slotSidePanelInFocus(false);
    EXPECT_TRUE(bar_->action(MainMenuBar::ShowHdrTools)->isEnabled());
}

TEST_F(MenuBarTest, HelpLinksGoToTheSitesRedirectsAndTheTutorialFile)
{
    UrlSink sink;
    QDesktopServices::setUrlHandler("https", &sink, "open");
    QDesktopServices::setUrlHandler("file", &sink, "open");
    QSettings().setValue(UpdateCheck::k_site_key, "https://photos.example.org/");
    bar_->action(MainMenuBar::VisitHomepage)->trigger();
    bar_->action(MainMenuBar::ProvideFeedback)->trigger();
    bar_->action(MainMenuBar::Tutorial)->trigger();
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(3, sink.opened.size());
    EXPECT_EQ(QUrl("https://photos.example.org/redirect.php?go=Homepage"), sink.opened.at(0));
    EXPECT_EQ(QUrl("https://photos.example.org/redirect.php?go=Feedback"), sink.opened.at(1));
    EXPECT_TRUE(sink.opened.at(2).isLocalFile());
    EXPECT_TRUE(sink.opened.at(2).toLocalFile().endsWith("HDRZentorTutorial2.pdf"));
}

TEST_F(MenuBarTest, PluginLayoutKeepsSaveSaveAsCloseAndExit)
{
    bar_->setPluginLayout();
    EXPECT_EQ((QStringList { "&Save", "Save &As...", "&Close", "E&xit" }), visibleTexts(bar_->fileMenu()));
    EXPECT_FALSE(bar_->action(MainMenuBar::HelpMenuEntry)->isVisible());
    for (int index : { MainMenuBar::Copy, MainMenuBar::Paste, MainMenuBar::FullScreen, MainMenuBar::ShowPresetPanel,
             MainMenuBar::ShowHdrTools })
        EXPECT_FALSE(bar_->action(index)->isVisible()) << index;
}

TEST_F(MenuBarTest, ThemeEntriesGoThroughTheMapper)
{
    QSignalSpy mapped(&mapper_, &QSignalMapper::mappedInt);
    mapper_.setMapping(bar_->action(MainMenuBar::LightGrayTheme), 35);
    bar_->action(MainMenuBar::LightGrayTheme)->trigger();
    ASSERT_EQ(1, mapped.count());
    EXPECT_EQ(35, mapped.at(0).at(0).toInt());
    EXPECT_TRUE(bar_->action(MainMenuBar::LightGrayTheme)->isChecked());
    EXPECT_FALSE(bar_->action(MainMenuBar::SystemTheme)->isChecked());
}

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

#include "main_menu_bar_test.moc"
