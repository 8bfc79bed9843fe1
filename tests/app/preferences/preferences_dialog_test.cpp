// The preferences dialog: its tabs, the height that follows the page, the Export tab's removal,
// and the settings manager running it.

#include "base/custom_frame.h"
#include "base/preset_manager.h"
#include "preferences/export_widget.h"
#include "preferences/general_widget.h"
#include "preferences/performance_widget.h"
#include "preferences/preferences.h"
#include "preferences/presets_widget.h"
#include "preferences/settings_manager.h"
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Settings are cleared both before and after each test, so neither values left by an earlier run
// nor those stored by a test here can decide what the next dialog shows.
class PreferencesDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::startCore();
        nvt_app_test::clearSettings();
    }
    void TearDown() override { nvt_app_test::clearSettings(); }
};

QStringList tabTitles(const QTabWidget* tabs)
{
    // Titles are collected in tab order, so comparing the list checks which tabs exist and their
    // positions at once.
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i)
        titles << tabs->tabText(i);
    return titles;
}

/// What the dialog adds around the current page: the tab bar, the pane's frame, the title strip.
int chromeAround(const Preferences& dialog)
{
    // Taken from the live dialog, so no height that depends on the style is written into the
    // tests. It describes the current page only and has to be asked again after a tab change.
    return dialog.height() - dialog.tabWidget()->currentWidget()->height();
}

TEST_F(PreferencesDialog, TabsAndTheirOrder)
{
    Preferences dialog;
    QTabWidget* tabs = dialog.tabWidget();
    EXPECT_EQ(tabTitles(tabs), QStringList({ "General", "Export", "Presets", "Performance" }));
    EXPECT_EQ(tabs->tabToolTip(2), "Presets Settings");
    EXPECT_FALSE(tabs->tabIcon(0).isNull());
    EXPECT_EQ(tabs->iconSize(), QSize(32, 32));
    EXPECT_EQ(tabs->currentIndex(), 1); // the form selects Export
    EXPECT_EQ(dialog.windowTitle(), "Preferences");
    EXPECT_EQ(dialog.width(), 500);
    EXPECT_NE(dialog.frame(), nullptr);
    EXPECT_EQ(tabs->widget(0), static_cast<QWidget*>(dialog.generalPage()));
    EXPECT_EQ(tabs->widget(3), static_cast<QWidget*>(dialog.performancePage()));
}

TEST_F(PreferencesDialog, HeightFollowsThePageWidthStays)
{
    Preferences dialog;
    dialog.show();
    // The walk starts on Export, which is already current, and reaches Presets from two different
    // pages. It ends on 2, which the out-of-range checks below rely on.
    for (const int index : { 1, 2, 0, 3, 2 }) {
        SCOPED_TRACE(index);
        dialog.setCurrentTab(index);
        // Pending layout and resize events are delivered here, before the heights are read.
        QApplication::processEvents();
        QWidget* page = dialog.tabWidget()->widget(index);
        EXPECT_EQ(dialog.tabWidget()->currentIndex(), index);
        EXPECT_EQ(dialog.width(), 500);
        // The page gets exactly its minimum height, never less.
        EXPECT_EQ(page->height(), page->minimumHeight());
        // Equal limits mean the height is fixed: the user cannot drag it, and the next tab change
        // has to move both.
        EXPECT_EQ(dialog.minimumHeight(), dialog.maximumHeight());
        EXPECT_EQ(dialog.height(), page->minimumHeight() + chromeAround(dialog));
    }
    // Indexes outside the tabs change nothing.
    const QSize size = dialog.size();
    // With four tabs the valid indexes are 0 to 3, so 4 is the first one past the end. The slot is
    // also called directly, since it must ignore such an index without the setter in front of it.
    for (const int index : { 4, -1 }) {
        dialog.setCurrentTab(index);
        dialog.slotTabChanged(index);
        EXPECT_EQ(dialog.tabWidget()->currentIndex(), 2);
        EXPECT_EQ(dialog.size(), size);
    }
}

TEST_F(PreferencesDialog, SelectingTheCurrentTabStillFitsIt)
{
    Preferences dialog;
    dialog.setCurrentTab(1); // Export is already current: no change signal, the fit runs anyway
    // The dialog is never shown in this test, so the fit has to work before any show event.
    EXPECT_EQ(dialog.minimumHeight(), dialog.maximumHeight());
    EXPECT_GE(dialog.height(), dialog.exportPage()->minimumHeight());
    EXPECT_LT(dialog.height(), 400);
}

TEST_F(PreferencesDialog, WithoutTheExportTab)
{
    Preferences dialog;
    // Asking for a tab that is already there must not add it a second time: the count stays at 4.
    dialog.setExportTabVisible(true);
    EXPECT_EQ(dialog.tabWidget()->count(), 4);
    dialog.setExportTabVisible(false);
    // Removing Export moves the later pages down by one: Presets goes from 2 to 1 and Performance
    // from 3 to 2. That is why index 1 selects Presets below.
    EXPECT_EQ(tabTitles(dialog.tabWidget()), QStringList({ "General", "Presets", "Performance" }));
    EXPECT_EQ(dialog.width(), 600);
    dialog.show();
    dialog.setCurrentTab(1);
    EXPECT_EQ(dialog.tabWidget()->currentWidget(), static_cast<QWidget*>(dialog.presetsPage()));
    // Checked again because fitting the height to a page must not bring back the 500 used with all
    // four tabs.
    EXPECT_EQ(dialog.width(), 600);
}

TEST_F(PreferencesDialog, RelaysRemovedPresets)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Presets.xml");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file holds a single user preset, which gives the one table row selected below.
    file.write(
        R"(<operations><operation description="Gone" kind="user" name="Global Preset" version="1"/></operations>)");
    file.close();
    // Set before the dialog is built, so the Presets page finds this file whenever it reads the
    // presets.
    PresetManager::setPresetsPath(path);

    Preferences dialog;
    QSignalSpy relayed(&dialog, &Preferences::signalRemovePreset);
    dialog.show();
    dialog.setCurrentTab(2);
    QTableWidget* table = dialog.presetsPage()->table();
    ASSERT_EQ(table->rowCount(), 1);
    table->selectRow(0);
    // The slot is called by name through the meta-object. Page and test share a thread, so it runs
    // before the call returns and the spy can be checked on the next line.
    QMetaObject::invokeMethod(dialog.presetsPage(), "on_pushButtonRemove_click");
    ASSERT_EQ(relayed.count(), 1);
    EXPECT_EQ(relayed[0][0].value<PresetItem>().storedName(), "Gone");
}

/// Closes the active modal dialog as its window's close button does, once it is up; records
/// the tab it showed.
void closeWhenShown(int* shownTab, std::function<void(Preferences&)> meanwhile = {})
{
    // This only queues the work, so it must be called before the dialog is opened:
    // slotShowSettings blocks while the dialog is up, and the timer fires from that event loop.
    // The callback is captured by value because the lambda outlives this function; the caller's
    // int must live until the dialog has closed.
    QTimer::singleShot(0, [shownTab, meanwhile] {
        auto* dialog = qobject_cast<Preferences*>(QApplication::activeModalWidget());
        // A failed assertion returns from the lambda only, leaving the caller's int at its
        // starting value.
        ASSERT_NE(dialog, nullptr);
        *shownTab = dialog->tabWidget()->currentIndex();
        // The tab has been recorded by now, so a callback that switches tabs does not alter the
        // result. A default-constructed callback tests false and is skipped.
        if (meanwhile)
            meanwhile(*dialog);
        dialog->close();
    });
}

TEST_F(PreferencesDialog, SettingsManagerRunsItAndAnnouncesTheChange)
{
    SettingsManager manager(nullptr, false);
    QSignalSpy configured(&manager, &SettingsManager::signalConfigurationChanged);
    QSignalSpy profile(&manager, &SettingsManager::signalChangeColorProfile);
    struct Case {
        int index;
        int shown;
    };
    // Indexes 2 and 3 open as asked, and -1 opens General. 9 lies past the last tab, so the form's
    // own selection, Export at 1, stays.
    const Case cases[] = { { -1, 0 }, { 2, 2 }, { 3, 3 }, { 9, 1 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // No tab index can be -2, not even the -1 Qt uses for no current tab, so a callback that
        // never ran is noticed.
        int shown = -2;
        closeWhenShown(&shown);
        manager.slotShowSettings(c.index);
        EXPECT_EQ(shown, c.shown);
    }
    int shown = -2;
    closeWhenShown(&shown);
    manager.slotShowSettings();
    EXPECT_EQ(shown, 0);
    // Four cases and the call without an argument make five: each closing announces once, even
    // though no option was touched.
    EXPECT_EQ(configured.count(), 5);
    EXPECT_EQ(profile.count(), 0);

    // A change made while it is open is kept after the window's close button.
    closeWhenShown(&shown, [](Preferences& dialog) {
        // The button is looked up by object name, so renaming it in the form makes findChild
        // return null here.
        dialog.setCurrentTab(0);
        dialog.generalPage()->findChild<QAbstractButton*>("radioValues")->click();
    });
    manager.slotShowSettings(0);
    EXPECT_EQ(QSettings().value("Settings/RGBValues"), QVariant(1));
    EXPECT_EQ(configured.count(), 6);
}

TEST_F(PreferencesDialog, SettingsManagerRelaysRemovedPresets)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Presets.xml");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        R"(<operations><operation description="Old" kind="user" name="Global Preset" version="1"/></operations>)");
    file.close();
    PresetManager::setPresetsPath(path);

    SettingsManager manager(nullptr, false);
    // Listening on the manager covers the whole way of the signal: from the page through the
    // dialog to the manager, while the dialog is modal.
    QSignalSpy relayed(&manager, &SettingsManager::signalRemovePreset);
    int shown = -2;
    closeWhenShown(&shown, [](Preferences& dialog) {
        QTableWidget* table = dialog.presetsPage()->table();
        // If this fails, only the callback returns; the dialog is still closed afterwards, so the
        // test goes on to the count below instead of hanging.
        ASSERT_EQ(table->rowCount(), 1);
        table->selectRow(0);
        dialog.presetsPage()->removeButton()->click();
    });
    manager.slotShowSettings(2);
    EXPECT_EQ(shown, 2);
    ASSERT_EQ(relayed.count(), 1);
    EXPECT_EQ(relayed[0][0].value<PresetItem>().storedName(), "Old");
}

} // namespace
