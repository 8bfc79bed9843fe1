// The menu bar: its menus and their order, the action table (texts, shortcuts with the
// Cyrillic second keys, check states), hidden actions, the hover refresh, Save's enabling, the
// preset-placement check states, help links and the plug-in layout; and the menu bar as the
// application manager installs it.

#include "shell/main_menu_bar.h"

#include "documents/image_context_manager.h"
#include "shell/app_manager.h"
#include "shell/main_window.h"
#include "shell/update_check.h"
#include "shell/user_manual.h"

#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalMapper>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

#include <map>
#include <set>
#include <vector>

namespace {

// Tests the menu bar in two settings: alone in a plain widget set up by a fixture, and as the
// application manager installs it. In the fixture the tests play the part of the program around
// the bar: they answer its signals and queries from local variables, then read the state of its
// actions. The manager's test instead walks one table with a row for each slot of the action
// array, and announces documents by emitting the document list's signal. Both settings share the
// stored settings, which are cleared before a bar is built so that defaults apply. Menus are
// compared as whole lists of visible texts, with a dash for a separator.
QStringList visibleTexts(const QMenu* menu)
{
    QStringList texts;
    // Hidden separators are skipped like hidden entries, so a layout that hides entries must hide
    // the separators between them too, or a stray dash shows up in the list.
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
    // QDesktopServices finds this slot by its name through the meta-object, so it must keep the
    // name "open" and its single QUrl argument, and the class needs Q_OBJECT and the moc include
    // at the end.
    void open(const QUrl& url) { opened.append(url); }
};

class MenuBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::clearSettings();
        bar_ = new MainMenuBar(&window_);
        // Connected before initialize(), because the bar asks for the recent-files submenu while
        // it builds its menus. Connected later, the File menu would have no "Recent Files" entry
        // and the expected list would not match.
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
    // The order on the bar is not the order of the slots: View has index 59 and Edit 60, yet Edit
    // stands before View here.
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
    // The About entry carries the application's name, so its expected text is put together at run
    // time.
    EXPECT_EQ((QStringList { "Tutorial", "Visit &Homepage", "Provide &feedback...", "Check for &updates...", "-",
                  QString("&About %1...").arg(QCoreApplication::applicationName()) }),
        visibleTexts(bar_->helpMenu()));
    EXPECT_EQ((QStringList { "Show &Preset Panel", "-", "Place on Left", "Place on Bottom", "Automatically" }),
        visibleTexts(bar_->presetPanelMenu()));
    EXPECT_EQ((QStringList { "Dark Gray Theme", "Light Gray Theme", "System Theme" }), visibleTexts(bar_->themeMenu()));
    // With the settings just cleared this is the default theme, not a stored choice.
    EXPECT_TRUE(bar_->action(MainMenuBar::SystemTheme)->isChecked());

    // These are the indices without an action, the same ones the action table marks as
    // Place::Empty; the two lists have to change together.
    for (int empty : { 25, 31, 32, 33, 45, 55, 62, 63 })
        EXPECT_EQ(nullptr, bar_->action(empty)) << empty;
    for (int i = 0; i < MainMenuBar::k_action_count; ++i) {
        if (QAction* action = bar_->action(i)) {
            // An application-wide shortcut works whichever of the program's windows is active, not
            // just the one that holds the bar.
            EXPECT_EQ(Qt::ApplicationShortcut, action->shortcutContext()) << i;
        }
    }
}

// ---- The action table -----------------------------------------------------------------------

// Where an action of the table lives.
enum class Place { Empty, File, Edit, View, PresetPanel, Help, Theme, Hidden, Bar };

// One row of the expected action table. An empty slot has null for text and enabled, so check
// place before reading either.
struct Slot {
    int index;
    // Not owned: it points at a string literal or at a static buffer, and must stay valid as long
    // as the table.
    const char* text;
    // Order matters, since the list is compared whole with the action's shortcuts: the main key
    // first, then the second one.
    QList<QKeySequence> keys;
    Place place;
    /// Enabled ('e') or not ('d') before a document, with one, and after the last one closed.
    const char* enabled;
    bool checkable = false;
    // State right after start-up. It is not compared for the theme entries, of which only the
    // number checked is tested.
    bool checked = false;
};

// Takes a plain int so that letters without a Qt::Key name can be given by their Unicode value,
// which is also Qt's key code for a capital letter. For example, ctrlKey(0x0425) is Ctrl with the
// Cyrillic capital that shares the "[" key.
QKeySequence ctrlKey(int key)
{
    return QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key(key)));
}

QKeySequence plainKey(int key)
{
    return QKeySequence(key);
}

// Every slot of the array: text, shortcuts (the Cyrillic capital on the same key of the Russian
// layout as the second key of the hidden operations), place and check state. Delete is given
// once; the rest as the menus are documented.
const std::vector<Slot>& actionTable()
{
    // Built once, on the first call, so the application's name must be set by then; a later change
    // would not reach the About row.
    static const std::vector<Slot> table = [] {
        const QString about = QStringLiteral("&About %1...").arg(QCoreApplication::applicationName());
        // Static because the row keeps just a pointer to these bytes. A local array would be gone
        // when the lambda returns and leave the About text dangling.
        static const QByteArray aboutText = about.toUtf8();
        return std::vector<Slot> {
            { 0, "&Open...", { QKeySequence(QKeySequence::Open) }, Place::File, "eee" },
            { 1, "&Save", { QKeySequence(QKeySequence::Save) }, Place::File, "ded" },
            { 2, "&Close", { QKeySequence("Ctrl+W") }, Place::File, "ded" },
            { 3, "Save &As...", { QKeySequence("Ctrl+Shift+S") }, Place::File, "ded" },
            { 4, "&Merge to HDR...", { QKeySequence("Ctrl+H") }, Place::File, "eee" },
            { 5, "Play Slideshow", { QKeySequence("Ctrl+P") }, Place::File, "eee" },
            { 6, "E&xit", { QKeySequence("Alt+F4") }, Place::File, "eee" },
            { 7, "Undo", { QKeySequence(QKeySequence::Undo) }, Place::Edit, "ded" },
            { 8, "Redo", { QKeySequence(QKeySequence::Redo) }, Place::Edit, "ded" },
            { 9, "Copy", { QKeySequence(QKeySequence::Copy) }, Place::Edit, "ded" },
            { 10, "Paste", { QKeySequence(QKeySequence::Paste) }, Place::Edit, "eee" },
            { 11, "Preferences...", { QKeySequence("Ctrl+,") }, Place::Edit, "eee" },
            { 12, "Show Brightness Histogram", {}, Place::View, "eee", true, true },
            { 13, "&Show HDR Tools", { plainKey(Qt::Key_Tab) }, Place::View, "eee", true, true },
            { 14, "&Show HDR Tools", {}, Place::Hidden, "eee" },
            { 15, "Zoom In", { ctrlKey(Qt::Key_Equal) }, Place::View, "ded" },
            { 16, "Zoom Out", { ctrlKey(Qt::Key_Minus) }, Place::View, "ded" },
            { 17, "Zoom To Fit", { plainKey(Qt::Key_Z), ctrlKey(Qt::Key_0) }, Place::View, "ded" },
            { 18, "Actual Pixels", {}, Place::View, "ded" },
            { 19, "&FullScreen Mode", { plainKey(Qt::Key_F) }, Place::View, "eee", true, false },
            { 20, "Show Clipping", { plainKey(Qt::Key_J) }, Place::View, "eed" },
            { 21, "Show &Preset Panel", { QKeySequence(Qt::SHIFT | Qt::Key_Tab) }, Place::PresetPanel, "eee", true,
                true },
            { 22, "Place on Left", {}, Place::PresetPanel, "eee", true, false },
            { 23, "Place on Bottom", {}, Place::PresetPanel, "eee", true, false },
            { 24, "Automatically", {}, Place::PresetPanel, "eee", true, false },
            { 25, nullptr, {}, Place::Empty, nullptr },
            { 26, "Tutorial", { QKeySequence("F1") }, Place::Help, "eee" },
            { 27, "Visit &Homepage", {}, Place::Help, "eee" },
            { 28, "Provide &feedback...", {}, Place::Help, "eee" },
            { 29, "Check for &updates...", {}, Place::Help, "eee" },
            { 30, aboutText.constData(), {}, Place::Help, "eee" },
            { 31, nullptr, {}, Place::Empty, nullptr },
            { 32, nullptr, {}, Place::Empty, nullptr },
            { 33, nullptr, {}, Place::Empty, nullptr },
            { 34, "Dark Gray Theme", {}, Place::Theme, "eee", true, false },
            { 35, "Light Gray Theme", {}, Place::Theme, "eee", true, false },
            { 36, "System Theme", {}, Place::Theme, "eee", true, true },
            { 37, "Close All", { QKeySequence("Alt+Ctrl+W") }, Place::Hidden, "ded" },
            { 38, "Next Tab", { QKeySequence("Ctrl+Tab") }, Place::Hidden, "ded" },
            { 39, "Previous Tab", { QKeySequence("Ctrl+Shift+Tab") }, Place::Hidden, "ded" },
            { 40, "Rotate CCW", { ctrlKey(Qt::Key_BracketLeft), ctrlKey(0x0425) }, Place::Hidden, "ded" },
            { 41, "Rotate CW", { ctrlKey(Qt::Key_BracketRight), ctrlKey(0x042A) }, Place::Hidden, "ded" },
            { 42, "Free Rotate", { ctrlKey(Qt::Key_F) }, Place::Hidden, "ded" },
            { 43, "Crop", { plainKey(Qt::Key_C), plainKey(0x0421) }, Place::Hidden, "ded" },
            { 44, "Resize", { plainKey(Qt::Key_R), plainKey(0x041A) }, Place::Hidden, "ded" },
            { 45, nullptr, {}, Place::Empty, nullptr },
            { 46, "Brightness/Contrast", { plainKey(Qt::Key_B), plainKey(0x0418) }, Place::Hidden, "ded" },
            { 47, "Shadow/Highlight", { plainKey(Qt::Key_S), plainKey(0x042B) }, Place::Hidden, "ded" },
            { 48, "Sharpness", { plainKey(Qt::Key_E), plainKey(0x0423) }, Place::Hidden, "ded" },
            { 49, "White Balance", { plainKey(Qt::Key_I), plainKey(0x0428) }, Place::Hidden, "ded" },
            { 50, "Color Tuning", { plainKey(Qt::Key_T), plainKey(0x0415) }, Place::Hidden, "ded" },
            { 51, "Saturation", { plainKey(Qt::Key_U), plainKey(0x0413) }, Place::Hidden, "ded" },
            { 52, "Noise Elimination", { plainKey(Qt::Key_N), plainKey(0x0422) }, Place::Hidden, "ded" },
            { 53, "Dynamic Range Mapping", { plainKey(Qt::Key_M), plainKey(0x042C) }, Place::Hidden, "ded" },
            { 54, "Delete", { plainKey(Qt::Key_Delete) }, Place::Hidden, "ded" },
            { 55, nullptr, {}, Place::Empty, nullptr },
            { 56, "Preview On/Off", { plainKey(Qt::Key_P), plainKey(0x0417) }, Place::Hidden, "ded" },
            { 57, "Extern Export Settings", { ctrlKey(Qt::Key_F) }, Place::Hidden, "ede" },
            { 58, "&File", {}, Place::Bar, "eee" },
            { 59, "&View", {}, Place::Bar, "eee" },
            { 60, "&Edit", {}, Place::Bar, "eee" },
            { 61, "&Help", {}, Place::Bar, "eee" },
            { 62, nullptr, {}, Place::Empty, nullptr },
            { 63, nullptr, {}, Place::Empty, nullptr },
        };
    }();
    return table;
}

// Gives the menu that should hold an action of this place. Empty, Hidden and Bar have none and
// yield null, which equals no real menu, so the caller's comparison then expects the action to be
// absent from all of them.
const QMenu* menuOf(const MainMenuBar* bar, Place place)
{
    switch (place) {
    case Place::File:
        return bar->fileMenu();
    case Place::Edit:
        return bar->editMenu();
    case Place::View:
        return bar->viewMenu();
    case Place::PresetPanel:
        return bar->presetPanelMenu();
    case Place::Help:
        return bar->helpMenu();
    case Place::Theme:
        return bar->themeMenu();
    default:
        return nullptr;
    }
}

// The whole table on the menu bar the application manager installs: texts, keys, places and check
// states, enabled states before a document and after the document list announces one (and after it
// announces none again), and what the plug-in layout hides.
TEST(MenuBarInWindow, EverySlotOfTheActionTable)
{
    nvt_app_test::clearSettings();
    ASSERT_TRUE(CoreAppManager::createInstance<AppManager>());
    AppManager* manager = AppManager::instance();
    MainMenuBar* bar = manager->menuBar();
    MainWindow* window = manager->mainWindow();
    // Together with the index check in the loop this makes the table cover each slot exactly once:
    // a slot added to the bar fails here until it gets a row.
    ASSERT_EQ(static_cast<std::size_t>(MainMenuBar::k_action_count), actionTable().size());
    const QList<QMenu*> menus { bar->fileMenu(), bar->editMenu(), bar->viewMenu(), bar->presetPanelMenu(),
        bar->helpMenu(), bar->themeMenu() };
    // The position picks one letter of the enabled string: 0 before a document, 1 with one, 2
    // after the last closed. Save has "ded" and is enabled just at position 1; Extern Export
    // Settings has "ede", the reverse; Show Clipping has "eed", so it starts enabled but is
    // disabled once the last document has gone.
    const auto expectEnabled = [&](int position, const char* when) {
        for (const Slot& slot : actionTable()) {
            if (slot.place != Place::Empty) {
                EXPECT_EQ(slot.enabled[position] == 'e', bar->action(slot.index)->isEnabled())
                    << slot.index << " " << slot.text << " " << when;
            }
        }
    };

    for (std::size_t i = 0; i < actionTable().size(); ++i) {
        const Slot& slot = actionTable()[i];
        ASSERT_EQ(static_cast<int>(i), slot.index) << "the table is in index order";
        QAction* action = bar->action(slot.index);
        // Empty rows end here, since they have neither a text nor an action for the checks below.
        if (slot.place == Place::Empty) {
            EXPECT_EQ(nullptr, action) << slot.index;
            continue;
        }
        ASSERT_NE(nullptr, action) << slot.index;
        EXPECT_EQ(QString::fromUtf8(slot.text), action->text()) << slot.index;
        EXPECT_EQ(slot.keys, action->shortcuts()) << slot.index << " " << slot.text;
        EXPECT_EQ(Qt::ApplicationShortcut, action->shortcutContext()) << slot.index;
        EXPECT_EQ(slot.checkable, action->isCheckable()) << slot.index;
        // The start-up theme is checked by the manager's first start in the process.
        if (slot.place != Place::Theme) {
            EXPECT_EQ(slot.checked, action->isChecked()) << slot.index;
        }
        // Place::Hidden means absent from the menus, not invisible: these actions, too, report
        // themselves visible until the plug-in layout is set.
        EXPECT_TRUE(action->isVisible()) << slot.index;
        // In its own menu and in no other; hidden ones belong to the window alone; bar entries are
        // the menus' own entries on the bar.
        for (QMenu* menu : menus)
            EXPECT_EQ(menu == menuOf(bar, slot.place), menu->actions().contains(action))
                << slot.index << " in " << menu->title().toStdString();
        EXPECT_EQ(slot.place == Place::Bar, bar->actions().contains(action)) << slot.index;
        if (slot.place == Place::Hidden) {
            EXPECT_TRUE(window->actions().contains(action)) << slot.index;
            // With the check above, a single associated object means that the window is the sole
            // holder of the action.
            EXPECT_EQ(1, action->associatedObjects().size()) << slot.index;
        }
        // Menu entries with a key are the window's too: full screen hides the bar, the keys stay.
        if (slot.place != Place::Hidden && slot.place != Place::Bar && slot.place != Place::Theme) {
            // For example, Save has Ctrl+S and must be both in its menu and on the window, while
            // Actual Pixels has no key and must be in its menu alone.
            EXPECT_EQ(!slot.keys.isEmpty(), window->actions().contains(action)) << slot.index;
        }
    }
    // Counts the checked themes rather than naming one: 0 would mean that no theme is marked, 2 or
    // 3 that the entries do not exclude each other.
    int themes = 0;
    for (int index : { MainMenuBar::DarkGrayTheme, MainMenuBar::LightGrayTheme, MainMenuBar::SystemTheme })
        themes += bar->action(index)->isChecked() ? 1 : 0;
    EXPECT_EQ(1, themes);
    // The bar slots are the menus' own actions, so hiding such a slot takes the whole menu off the
    // bar. The plug-in layout relies on this for Help.
    EXPECT_EQ(bar->fileMenu()->menuAction(), bar->action(MainMenuBar::FileMenuEntry));
    EXPECT_EQ(bar->editMenu()->menuAction(), bar->action(MainMenuBar::EditMenuEntry));
    EXPECT_EQ(bar->viewMenu()->menuAction(), bar->action(MainMenuBar::ViewMenuEntry));
    EXPECT_EQ(bar->helpMenu()->menuAction(), bar->action(MainMenuBar::HelpMenuEntry));
    // The role tells Qt on macOS to move the entry to the application menu, whatever its text or
    // language.
    EXPECT_EQ(QAction::PreferencesRole, bar->action(MainMenuBar::Preferences)->menuRole());

    // Loaded and unloaded as the document list announces it.
    expectEnabled(0, "before a document");
    // No photograph is loaded; the signal alone must switch the actions, which tests the wiring
    // between the document list and the bar. The three states have to be checked in this order,
    // because the last one differs from the first.
    emit manager->imageContextManager()->signalFileLoaded(true);
    expectEnabled(1, "with a document");
    emit manager->imageContextManager()->signalFileLoaded(false);
    expectEnabled(2, "after the last document");

    // The plug-in layout: File keeps Save, Save As..., Close and Exit; no Help, no clipboard, full
    // screen, preset panel or HDR Tools entries; the rest as it was.
    bar->setPluginLayout();
    // Compared in both directions: a listed slot must be hidden and any other must still be
    // visible. Visibility is each action's own flag, so the Help entries stay visible in this
    // sense although their menu has left the bar.
    const std::set<int> hidden { MainMenuBar::Open, MainMenuBar::MergeToHdr, MainMenuBar::PlaySlideshow,
        MainMenuBar::Copy, MainMenuBar::Paste, MainMenuBar::ShowHdrTools, MainMenuBar::FullScreen,
        MainMenuBar::ShowPresetPanel, MainMenuBar::HelpMenuEntry };
    for (const Slot& slot : actionTable()) {
        if (slot.place != Place::Empty) {
            EXPECT_EQ(hidden.count(slot.index) == 0, bar->action(slot.index)->isVisible()) << slot.index;
        }
    }
    EXPECT_EQ((QStringList { "&Save", "Save &As...", "&Close", "E&xit" }), visibleTexts(bar->fileMenu()));
    CoreAppManager::destroyInstance();
}

// Real key presses on an active window: each key runs exactly one action, and the decided owner.
TEST_F(MenuBarTest, EachKeyRunsExactlyOneAction)
{
    auto* text = new QLineEdit(&window_);
    auto* button = new QPushButton(QStringLiteral("button"), &window_);
    auto* layout = new QVBoxLayout(&window_);
    layout->setMenuBar(bar_);
    layout->addWidget(text);
    layout->addWidget(button);
    window_.show();
    window_.activateWindow();
    // Focus and shortcuts depend on the window being active, so without this wait the presses
    // below could go nowhere.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));

    // Holds just the indices that were triggered, with their counts. Comparing it with a map of
    // one entry therefore also proves that no other action ran.
    std::map<int, int> triggered;
    for (int i = 0; i < MainMenuBar::k_action_count; ++i) {
        if (QAction* action = bar_->action(i))
            QObject::connect(action, &QAction::triggered, &window_, [&triggered, i] { ++triggered[i]; });
    }
    // Presses one key with the focus on the given widget and returns what it triggered. The counts
    // are cleared first, and events are processed before the press so that the focus has settled,
    // and after it so that delayed effects are counted. The result is a copy, untouched by the
    // next press.
    const auto press = [&](QWidget* focus, QKeyCombination key) {
        triggered.clear();
        focus->setFocus();
        QCoreApplication::processEvents();
        QTest::keyClick(focus, key.key(), key.keyboardModifiers());
        QCoreApplication::processEvents();
        return triggered;
    };
    using Hits = std::map<int, int>;
    // The operations (Free Rotate among them) start enabled here, as the bar makes them.
    bar_->action(MainMenuBar::Delete)->setEnabled(true);
    // Free Rotate and this command share Ctrl+F. Were both enabled, Qt would find the shortcut
    // ambiguous and run neither, so the bar keeps one disabled while the other is enabled. The
    // lines below switch Free Rotate off and on to show that the export command follows each time.
    EXPECT_FALSE(bar_->action(MainMenuBar::ExternExportSettings)->isEnabled());
    EXPECT_EQ((Hits { { MainMenuBar::FreeRotate, 1 } }), press(button, Qt::ControlModifier | Qt::Key_F))
        << "with a document Ctrl+F rotates";
    bar_->action(MainMenuBar::FreeRotate)->setEnabled(false);
    EXPECT_TRUE(bar_->action(MainMenuBar::ExternExportSettings)->isEnabled());
    EXPECT_EQ((Hits { { MainMenuBar::ExternExportSettings, 1 } }), press(button, Qt::ControlModifier | Qt::Key_F))
        << "without one it asks for the export formats";
    bar_->action(MainMenuBar::FreeRotate)->setEnabled(true);
    EXPECT_FALSE(bar_->action(MainMenuBar::ExternExportSettings)->isEnabled());

    EXPECT_EQ((Hits { { MainMenuBar::Delete, 1 } }), press(button, QKeyCombination(Qt::Key_Delete)));
    EXPECT_EQ((Hits { { MainMenuBar::FullScreen, 1 } }), press(button, QKeyCombination(Qt::Key_F)));

    // Tab toggles the tools, Shift+Tab the preset panel; in a text field both move the focus.
    EXPECT_EQ((Hits { { MainMenuBar::ShowHdrTools, 1 } }), press(button, QKeyCombination(Qt::Key_Tab)));
    EXPECT_EQ((Hits { { MainMenuBar::ShowPresetPanel, 1 } }), press(button, Qt::ShiftModifier | Qt::Key_Tab));
    // Nothing may be triggered here: the text field has the focus and Tab keeps its usual meaning.
    EXPECT_EQ(Hits {}, press(text, QKeyCombination(Qt::Key_Tab)));
    EXPECT_EQ(button, QApplication::focusWidget()) << "Tab moved on from the text field";
    EXPECT_EQ((Hits { { MainMenuBar::ShowHdrTools, 1 } }), press(button, QKeyCombination(Qt::Key_Tab)))
        << "and toggles the tools again once the focus left it";
    // After the detour through the text field the entry still has its key assigned.
    EXPECT_EQ(QKeySequence(Qt::Key_Tab), bar_->action(MainMenuBar::ShowHdrTools)->shortcut());

    // Full screen hides the bar: the menus' keys keep working.
    bar_->hide();
    EXPECT_EQ((Hits { { MainMenuBar::Close, 1 } }), press(button, Qt::ControlModifier | Qt::Key_W));
    EXPECT_EQ((Hits { { MainMenuBar::FullScreen, 1 } }), press(button, QKeyCombination(Qt::Key_F)));
    EXPECT_EQ((Hits { { MainMenuBar::MergeToHdr, 1 } }), press(button, Qt::ControlModifier | Qt::Key_H));
    window_.hide();
}

TEST_F(MenuBarTest, ZoomStartsDisabledAndHoverRefreshesUndoRedoAndPaste)
{
    for (int index : { MainMenuBar::ZoomIn, MainMenuBar::ZoomOut, MainMenuBar::ZoomToFit, MainMenuBar::ActualPixels })
        EXPECT_FALSE(bar_->action(index)->isEnabled()) << index;

    // These stand for the state of the program around the bar. The lambdas below capture them by
    // reference, so changing one changes the next answer.
    bool clipboard = true;
    bool undo = false;
    bool redo = true;
    // The signal carries a reference that the receiver fills in, and the bar reads it when emit
    // returns. This needs a direct connection; a queued one would answer too late.
    QObject::connect(bar_, &MainMenuBar::signalHasClipboardImage, [&](bool& has) { has = clipboard; });
    // Undo and Redo get opposite answers at first, so mixing up the two arguments would be
    // noticed.
    QObject::connect(bar_, &MainMenuBar::signalHasUndoRedo, [&](bool& u, bool& r) {
        u = undo;
        r = redo;
    });
    // Set by hand to the state a refresh would be seen to change.
    bar_->action(MainMenuBar::Copy)->setEnabled(false);
    // Called with a null action, so the refresh must not depend on which entry is hovered.
    QMetaObject::invokeMethod(bar_, "slotHoveredMenu", Q_ARG(QAction*, nullptr));
    EXPECT_TRUE(bar_->action(MainMenuBar::Paste)->isEnabled());
    EXPECT_FALSE(bar_->action(MainMenuBar::Undo)->isEnabled());
    EXPECT_TRUE(bar_->action(MainMenuBar::Redo)->isEnabled());
    EXPECT_FALSE(bar_->action(MainMenuBar::Copy)->isEnabled()) << "Copy is not refreshed by hovering";

    clipboard = false;
    undo = true;
    // The second round turns Paste and Undo the other way, so neither can pass by simply keeping
    // its earlier state.
    QMetaObject::invokeMethod(bar_, "slotHoveredMenu", Q_ARG(QAction*, nullptr));
    EXPECT_FALSE(bar_->action(MainMenuBar::Paste)->isEnabled());
    EXPECT_TRUE(bar_->action(MainMenuBar::Undo)->isEnabled());

    // A picture put on the clipboard later (by another program) makes Paste, and Ctrl+V, work
    // without a menu being hovered again; taken away, Paste goes too.
    clipboard = true;
    // The change of the clipboard is just the trigger; whether Paste is enabled comes from the
    // answer to the signal, so the flag is set first. No events are processed in between, so the
    // refresh has to happen within the change notification.
    QApplication::clipboard()->setImage(QImage(8, 8, QImage::Format_RGB32));
    EXPECT_TRUE(bar_->action(MainMenuBar::Paste)->isEnabled());
    clipboard = false;
    QApplication::clipboard()->clear();
    EXPECT_FALSE(bar_->action(MainMenuBar::Paste)->isEnabled());
}

TEST_F(MenuBarTest, SaveNeedsUnsavedChangesAndSaveAsOnlyADocument)
{
    bool modified = false;
    bar_->setModifiedQuery([&] { return modified; });
    bar_->slotSetEnabledSave(true);
    EXPECT_TRUE(bar_->action(MainMenuBar::SaveAs)->isEnabled());
    EXPECT_FALSE(bar_->action(MainMenuBar::Save)->isEnabled());
    modified = true;
    // Same argument as before; the query's answer alone makes the difference for Save.
    bar_->slotSetEnabledSave(true);
    EXPECT_TRUE(bar_->action(MainMenuBar::Save)->isEnabled());
    // The query still reports changes here, so this shows that without a document Save stays
    // disabled regardless.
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
    // The setting wins over the dock's area: with automatic placement on, only Automatically is
    // checked, be the dock left or at the bottom. With it off, the area picks the entry. The rows
    // are ordered so that each entry is seen both checked and unchecked.
    for (const case_ c : { case_ { true, Qt::LeftDockWidgetArea, false, false, true },
             case_ { false, Qt::LeftDockWidgetArea, true, false, false },
             case_ { false, Qt::BottomDockWidgetArea, false, true, false },
             case_ { true, Qt::BottomDockWidgetArea, false, false, true } }) {
        QSettings().setValue("Settings/PresetsWidgetAutoArea", c.automatic);
        area = c.area;
        // Emitted by hand instead of opening the menu, as the check states are refreshed when it
        // is about to show. The setting and the area must therefore be in place before this line.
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

    // The spy sits on the View entry while its twin without a menu is triggered, so a count of 1
    // means the trigger was passed on exactly once.
    QSignalSpy tools(bar_->action(MainMenuBar::ShowHdrTools), &QAction::triggered);
    bar_->action(MainMenuBar::ShowHdrToolsHidden)->trigger();
    EXPECT_EQ(1, tools.count()) << "the hidden entry triggers the View entry";
    // Tab is the View entry's key. While the entry is disabled its shortcut does not fire, and Tab
    // is left to move the focus within the side panel.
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
    // Also catches local files, so that the count of 2 below proves the tutorial was not handed to
    // the desktop.
    QDesktopServices::setUrlHandler("file", &sink, "open");
    // The stored site ends with a slash, and the expected addresses have just one before the
    // script's name.
    QSettings().setValue(UpdateCheck::k_site_key, "https://photos.example.org/");
    QList<QUrl> manual;
    setUserManualOpener([&](const QUrl& url) { manual.append(url); });
    bar_->action(MainMenuBar::VisitHomepage)->trigger();
    bar_->action(MainMenuBar::ProvideFeedback)->trigger();
    bar_->action(MainMenuBar::Tutorial)->trigger();
    // The opener and the URL handlers refer to locals of this test, so they are removed before the
    // first ASSERT, which could return early and leave them pointing at destroyed objects.
    setUserManualOpener({});
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(2, sink.opened.size());
    EXPECT_EQ(QUrl("https://photos.example.org/redirect.php?go=Homepage"), sink.opened.at(0));
    EXPECT_EQ(QUrl("https://photos.example.org/redirect.php?go=Feedback"), sink.opened.at(1));
    // The tutorial is a section of the manual the program ships, shown in its own window.
    ASSERT_EQ(1, manual.size());
    EXPECT_TRUE(manual.at(0).toLocalFile().endsWith("/NVT/HDR Zentor 2/user-manual.md"));
    EXPECT_TRUE(QFileInfo::exists(manual.at(0).toLocalFile()));
    // The fragment names the section at which the manual is to open.
    EXPECT_EQ(QStringLiteral("Tutorial"), manual.at(0).fragment());
}

TEST_F(MenuBarTest, PluginLayoutKeepsSaveSaveAsCloseAndExit)
{
    bar_->setPluginLayout();
    // The list has no dashes: the layout hides the separators along with the entries around them.
    EXPECT_EQ((QStringList { "&Save", "Save &As...", "&Close", "E&xit" }), visibleTexts(bar_->fileMenu()));
    EXPECT_FALSE(bar_->action(MainMenuBar::HelpMenuEntry)->isVisible());
    for (int index : { MainMenuBar::Copy, MainMenuBar::Paste, MainMenuBar::FullScreen, MainMenuBar::ShowPresetPanel,
             MainMenuBar::ShowHdrTools })
        EXPECT_FALSE(bar_->action(index)->isVisible()) << index;
}

TEST_F(MenuBarTest, ThemeEntriesGoThroughTheMapper)
{
    QSignalSpy mapped(&mapper_, &QSignalMapper::mappedInt);
    // This gives the mapper just the number to report for the action. The test does not connect
    // the action to the mapper, so the signal arrives only if initialize() has done so.
    mapper_.setMapping(bar_->action(MainMenuBar::LightGrayTheme), 35);
    bar_->action(MainMenuBar::LightGrayTheme)->trigger();
    ASSERT_EQ(1, mapped.count());
    EXPECT_EQ(35, mapped.at(0).at(0).toInt());
    EXPECT_TRUE(bar_->action(MainMenuBar::LightGrayTheme)->isChecked());
    // System Theme was checked at the start, so choosing another theme must have cleared it.
    EXPECT_FALSE(bar_->action(MainMenuBar::SystemTheme)->isChecked());
}

} // namespace

#include "main_menu_bar_test.moc"
