// The export settings widget and the general, performance and presets pages: what building them
// stores, what each control stores, and the presets page's actions on the preset store.

#include "base/preset_manager.h"
#include "compute/cl_device_selection.h"
#include "preferences/edit_validator.h"
#include "preferences/export_widget.h"
#include "preferences/general_widget.h"
#include "preferences/performance_widget.h"
#include "preferences/presets_widget.h"
#include "preferences/settings_manager.h"
#include "preferences/tiff_settings.h"
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

// Each test starts with the core running and an empty settings store, so expected defaults do not
// depend on test order.
class PreferencePages : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::startCore();
        nvt_app_test::clearSettings();
    }
    void TearDown() override
    {
        // The hooks are static, and several tests install lambdas that capture locals by
        // reference. One left behind could be called by a later test after those locals are gone.
        PresetManager::setFileChooser({});
        PresetManager::setResetQuestion({});
        SettingsManager::setExtendedFormats(false);
        // Settings are cleared last, so anything stored during the test or by the lines above goes
        // too.
        nvt_app_test::clearSettings();
    }
};

QStringList tabTitles(const QTabWidget* tabs)
{
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i)
        titles << tabs->tabText(i);
    return titles;
}

// ---- export settings --------------------------------------------------------------------

TEST_F(PreferencePages, ExportDpiField)
{
    ExportWidget page;
    editValidatorInt* dpi = page.dpiInput();
    // The field shows a default of 72 while the key stays absent, so building the page must not
    // store the DPI.
    EXPECT_EQ(dpi->text(), "72") << "what a save writes while nothing is stored";
    EXPECT_EQ(dpi->toolTip(), "Min 1\nMax 1000");
    EXPECT_FALSE(QSettings().contains("export/DPI"));

    // Typed as a user types, key by key: the last key makes the text valid (white, stored) or
    // invalid (red, the value stored before it stays).
    struct Case {
        const char* text;
        bool valid;
    };
    // The rows build on each other, since a rejected text must leave the earlier stored value in
    // place. "-5" comes last and is refused, which is why the store holds 1 after the loop.
    const Case cases[] = { { "0", false }, { "72", true }, { "1001", false }, { "", false }, { "1000", true },
        { "1", true }, { "-5", false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = c.text;
        // With the old text selected, the first key replaces it instead of adding to it.
        dpi->selectAll();
        if (text.isEmpty()) {
            QTest::keyClick(dpi, Qt::Key_Backspace);
        } else {
            QTest::keyClicks(dpi, text.chopped(1));
        }
        // Read between the prefix and the last key because a prefix can be valid and stored
        // itself. Typing "1001" stores 100 on the way, and the final "1" makes the text invalid,
        // so 100 and not the older 72 must remain.
        const QVariant before = QSettings().value("export/DPI");
        if (!text.isEmpty())
            QTest::keyClicks(dpi, text.right(1));
        EXPECT_EQ(dpi->text(), text);
        EXPECT_EQ(dpi->styleSheet(), c.valid ? "color: #ffffff;" : "color: #ff0000;");
        EXPECT_EQ(QSettings().value("export/DPI"), c.valid ? QVariant(text.toInt()) : before);
    }
    EXPECT_EQ(QSettings().value("export/DPI"), QVariant(1));
    // Letters cannot be typed.
    dpi->selectAll();
    QTest::keyClicks(dpi, "7a2");
    EXPECT_EQ(dpi->text(), "72");

    // A stored value comes up in the field.
    QSettings().setValue("export/DPI", 240);
    // The temporary page lives until the end of the full expression, long enough for its field to
    // be read.
    EXPECT_EQ(ExportWidget().dpiInput()->text(), "240");
}

TEST_F(PreferencePages, ExportTabsFollowTheExtendedFormats)
{
    {
        // This page is destroyed before the switch changes. The second half builds a new one, as
        // the tabs are checked on a page constructed with the switch already on.
        ExportWidget page;
        EXPECT_EQ(tabTitles(page.tabs()), QStringList({ "All", "QOZ", "JPEG", "TIFF" }));
        // A freshly built page is on "All", and showing it is what moves it to QOZ.
        EXPECT_EQ(page.tabs()->currentIndex(), 0);
        page.show();
        EXPECT_EQ(page.tabs()->currentWidget()->objectName(), "qozWidget");
        // Moving to TIFF first makes the return to index 1 after hide and show a real change.
        page.tabs()->setCurrentIndex(3);
        page.hide();
        page.show();
        EXPECT_EQ(page.tabs()->currentIndex(), 1); // the QOZ tab comes to the front on every show
        // The OpenEXR page lives on without a tab.
        EXPECT_NE(page.findChild<QWidget*>("OpenExrWidget"), nullptr);
    }
    SettingsManager::setExtendedFormats(true);
    ExportWidget page;
    EXPECT_EQ(tabTitles(page.tabs()), QStringList({ "All", "QOZ", "OpenEXR", "JPEG", "TIFF" }));
    page.show();
    EXPECT_EQ(page.tabs()->tabText(page.tabs()->currentIndex()), "QOZ");
}

TEST_F(PreferencePages, ExportOpenWithRowIsFilledButHidden)
{
    QTemporaryDir dir;
    const QString program = dir.filePath("viewer");
    // Opening for writing creates an empty file, which is enough because the row depends on
    // whether the path exists. The temporary QFile closes it again.
    QFile(program).open(QIODevice::WriteOnly);
    for (const bool exists : { true, false }) {
        SCOPED_TRACE(exists);
        QSettings().setValue("Settings/OpenWithAppPath", exists ? program : dir.filePath("gone"));
        ExportWidget page;
        page.show();
        QComboBox* combo = page.openWithCombo();
        if (exists) {
            ASSERT_EQ(combo->count(), 3);
            EXPECT_EQ(combo->itemText(0), "viewer");
            EXPECT_EQ(combo->itemText(2), "Browse...");
        } else {
            ASSERT_EQ(combo->count(), 1);
            EXPECT_EQ(combo->itemText(0), "Browse...");
        }
        // The page itself is shown, so isVisible() being false means the row is hidden on its own
        // and not through its parent.
        EXPECT_FALSE(combo->isVisible());
        EXPECT_FALSE(page.openWithLabel()->isVisible());
        // The stored text is answered unchanged, existing or not.
        EXPECT_EQ(ExportWidget::getOpenWithAppPath(), QSettings().value("Settings/OpenWithAppPath").toString());
        EXPECT_EQ(SettingsManager::getOpenWithAppPath(), ExportWidget::getOpenWithAppPath());
    }
}

TEST_F(PreferencePages, ExportFloatSwitchReachesTheTiffPage)
{
    ExportWidget page;
    // Stored after the page was built, so the switch has to act on the value in the store.
    // Enabling float keeps 32, and disabling it brings the depth down to 16.
    QSettings().setValue("Settings/tiff/bits", 32);
    page.setFloatEnabled(true);
    EXPECT_EQ(QSettings().value("Settings/tiff/bits"), QVariant(32));
    page.setFloatEnabled(false);
    EXPECT_EQ(QSettings().value("Settings/tiff/bits"), QVariant(16));
    // Nothing in this test sets this key, so the true value was stored by the page's own code.
    EXPECT_TRUE(QSettings().value("Settings/tiff/embed_icc").toBool());
}

// ---- general and performance ------------------------------------------------------------

TEST_F(PreferencePages, GeneralStoresItsChoices)
{
    {
        GeneralWidget page; // empty store: the start-up box is checked, the readout in percent
        EXPECT_TRUE(page.startupBox()->isChecked());
        EXPECT_TRUE(page.percentButton()->isChecked());
        // The box's check state is stored as a number: 2 is Qt::Checked and 0 is Qt::Unchecked.
        // Reading it as a bool still works, since any nonzero number converts to true.
        EXPECT_EQ(QSettings().value("Settings/ShowWelcome"), QVariant(2));
        EXPECT_EQ(QSettings().value("Settings/RGBValues"), QVariant(0));

        page.startupBox()->click();
        EXPECT_EQ(QSettings().value("Settings/ShowWelcome"), QVariant(0));
        EXPECT_FALSE(QSettings().value("Settings/ShowWelcome").toBool());
        page.startupBox()->click();
        EXPECT_TRUE(QSettings().value("Settings/ShowWelcome").toBool());

        page.valuesButton()->click();
        // A separate SettingsManager reads the choice back, which shows it went to the store and
        // not just into the page.
        EXPECT_EQ(SettingsManager(nullptr, false).getRGBValues(), 1);
        // A button that is already checked stores nothing.
        QSettings().remove("Settings/RGBValues");
        // Clicking a checked radio button does not toggle it. With the key removed beforehand, any
        // write would make it reappear.
        page.valuesButton()->click();
        EXPECT_FALSE(QSettings().contains("Settings/RGBValues"));
        EXPECT_FALSE(page.isShowHDRPreviewAtStartup());
        EXPECT_FALSE(page.isColorSettingsChanged());
    }
    // Any readout other than 0 is the numbers choice and is stored back as 1.
    QSettings().setValue("Settings/RGBValues", 7);
    QSettings().setValue("Settings/ShowWelcome", false);
    {
        GeneralWidget page;
        EXPECT_TRUE(page.valuesButton()->isChecked());
        // The start-up key was stored as a bool here and not as a check state, and the page
        // accepts that form too.
        EXPECT_FALSE(page.startupBox()->isChecked());
    }
    // Building the page replaced the 7 with 1. No button was clicked in that block.
    EXPECT_EQ(QSettings().value("Settings/RGBValues"), QVariant(1));
    QSettings().setValue("Settings/ShowHDRPreviewAtStartup", true);
    // The getter answers false even with the key set to true, so the stored value does not decide
    // its result.
    EXPECT_FALSE(SettingsManager::getShowHDRPreviewAtStartup());
}

// A null entry in the device list stands for the native CPU, so finding one means it is selected.
bool nativeCpuSelected()
{
    const auto devices = qel::utils::cl::devices();
    return std::find(devices.begin(), devices.end(), nullptr) != devices.end();
}

TEST_F(PreferencePages, PerformanceStoresAndAppliesTheDeviceChoice)
{
    struct Case {
        const char* stored; // nullptr: no key
        const char* button;
        const char* after;
    };
    // Building the page rewrites the stored text in its own form: a missing key becomes "all", and
    // "gpu,accel" is reduced to "gpu" while still checking the GPU button.
    const Case cases[] = {
        { nullptr, "buttonGPUCPU", "all" },
        { "all", "buttonGPUCPU", "all" },
        { "cpu", "buttonCPUonly", "cpu" },
        { "gpu", "buttonGPUonly", "gpu" },
        { "gpu,accel", "buttonGPUonly", "gpu" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        nvt_app_test::clearSettings();
        if (c.stored)
            QSettings().setValue("PreferencesOpenCL", c.stored);
        // Must come before the page is built. Starting without the native CPU means that finding
        // it afterwards, in the "all" cases, shows that construction applied the preference.
        SettingsManager::applyOpenCLPreference("cpu"); // a known state: no native CPU
        PerformanceWidget page;
        EXPECT_TRUE(page.findChild<QRadioButton*>(c.button)->isChecked());
        EXPECT_EQ(QSettings().value("PreferencesOpenCL").toString(), c.after);
        EXPECT_EQ(nativeCpuSelected(), QString(c.after) == "all");
    }

    // A user's choice is stored and applied at once, once.
    nvt_app_test::clearSettings();
    PerformanceWidget page;
    // With the store cleared, building the page applies "all", which gives the clicks below a
    // known start.
    EXPECT_TRUE(nativeCpuSelected());
    page.cpuButton()->click();
    EXPECT_EQ(QSettings().value("PreferencesOpenCL").toString(), "cpu");
    EXPECT_FALSE(nativeCpuSelected());
    page.gpuCpuButton()->click();
    EXPECT_EQ(QSettings().value("PreferencesOpenCL").toString(), "all");
    EXPECT_TRUE(nativeCpuSelected());
    page.gpuButton()->click();
    EXPECT_EQ(QSettings().value("PreferencesOpenCL").toString(), "gpu");
    EXPECT_FALSE(nativeCpuSelected());
    // The device selection belongs to the process and TearDown does not reset it, so the full
    // selection is put back for later tests.
    SettingsManager::applyOpenCLPreference("all");
}

// ---- presets ----------------------------------------------------------------------------

constexpr char k_presets[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<operations>
    <operation description="Portrait" kind="user" name="Global Preset" version="6.0.5407">
        <param name="source" value="user"/>
    </operation>
    <operation description="Recent look" kind="recent" name="Global Preset" version="6.0.5407"/>
    <operation description="Portrait" kind="const" name="Global Preset" version="6.0.5407">
        <param name="source" value="factory"/>
    </operation>
    <operation description="Crisp" kind="const" name="Sharpness" version="6.0.5407"/>
    <operation description="Landscape" kind="user" name="Global Preset" version="6.0.5407"/>
    <operation description="Night" kind="const" name="Global Preset" version="6.0.5407"/>
</operations>
)";

// Adds a presets file to the base fixture. Its six entries hold two named "Portrait" that differ
// in kind and in their "source" parameter, plus a recent preset and a Sharpness one that the page
// must keep in the file without listing.
class PresetsPage : public PreferencePages {
protected:
    void SetUp() override
    {
        // The base set-up runs first, because it clears the settings and would otherwise follow
        // the choice of the presets path.
        PreferencePages::SetUp();
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath("Presets.xml");
        write(path_, k_presets);
        PresetManager::setPresetsPath(path_);
    }
    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        // A fatal assertion needs a function returning void, and it leaves just this helper, not
        // the calling test. Truncating matters when a shorter document replaces a longer one.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    /// "name/kind" of every row, in row order.
    static QStringList rows(const QTableWidget* table)
    {
        QStringList texts;
        for (int row = 0; row < table->rowCount(); ++row) {
            // A cell that is empty or of another item class shows up as "?" in the comparison
            // instead of crashing the test.
            const auto* item = dynamic_cast<const PresetTableItem*>(table->item(row, 0));
            texts << (item ? item->text() + "/" + PresetItem::kindToString(item->preset().kind()) : "?");
        }
        // Sorted, so the expected lists do not depend on the order in which the table shows its
        // rows.
        texts.sort();
        return texts;
    }
    // The kind is part of the search text because the name alone would not tell the two "Portrait"
    // rows apart. Returns -1 when there is no such row.
    static int rowOf(const QTableWidget* table, const QString& text)
    {
        for (int row = 0; row < table->rowCount(); ++row) {
            const auto* item = dynamic_cast<const PresetTableItem*>(table->item(row, 0));
            if (item && item->text() + "/" + PresetItem::kindToString(item->preset().kind()) == text)
                return row;
        }
        return -1;
    }
    /// The presets of a file, "name/kind" each, sorted.
    static QStringList presetsIn(const QString& path)
    {
        // A new store reads the file from disk, so the result shows what was saved and not what
        // store_ holds in memory.
        PresetManager store;
        EXPECT_TRUE(store.loadFile(path, false));
        QStringList texts;
        for (const PresetItem& preset : store.presets())
            texts << preset.storedName() + "/" + PresetItem::kindToString(preset.kind());
        texts.sort();
        return texts;
    }

    QTemporaryDir dir_;
    QString path_;
    PresetManager store_;
};

TEST_F(PresetsPage, ShowsUserAndBuiltInGlobalPresets)
{
    PresetsWidget page(nullptr, &store_);
    EXPECT_EQ(page.table()->rowCount(), 0); // filled when shown
    page.show();
    // Four of the six stored entries qualify. "Recent look" is left out for its kind and "Crisp"
    // for its type.
    EXPECT_EQ(rows(page.table()), QStringList({ "Landscape/user", "Night/const", "Portrait/const", "Portrait/user" }));
    EXPECT_EQ(page.table()->rowHeight(0), 20);
    EXPECT_EQ(page.minimumHeight(), 471);

    // A file without presets empties the table; one that cannot be parsed leaves it.
    page.hide();
    // The file is replaced while the page is hidden, because showing the page is what reads it
    // again.
    write(path_, "<operations/>");
    page.show();
    EXPECT_EQ(page.table()->rowCount(), 0);
    page.hide();
    // The valid file is loaded once more to fill the table. Otherwise it would be empty already,
    // and four rows surviving the broken file could not be seen.
    write(path_, k_presets);
    page.show();
    page.hide();
    write(path_, "<operations><operation");
    page.show();
    EXPECT_EQ(page.table()->rowCount(), 4);

    // Only recent presets and other types: nothing to list.
    page.hide();
    write(path_,
        R"(<operations><operation description="R" kind="recent" name="Global Preset" version="1"/>)"
        R"(<operation description="C" kind="user" name="Sharpness" version="1"/></operations>)");
    page.show();
    EXPECT_EQ(page.table()->rowCount(), 0);
}

TEST_F(PresetsPage, DeletesByIdentityNotByName)
{
    PresetsWidget page(nullptr, &store_);
    page.show();
    QSignalSpy removed(&page, &PresetsWidget::signalRemovePreset);
    // The built-in "Portrait" goes; its user twin, listed first in the store, stays.
    page.table()->selectRow(rowOf(page.table(), "Portrait/const"));
    page.removeButton()->click();
    ASSERT_EQ(removed.count(), 1);
    // The signal carries the preset itself, so its kind can confirm that the built-in twin was the
    // one removed.
    EXPECT_EQ(removed[0][0].value<PresetItem>().kind(), PresetItem::KindConst);
    EXPECT_EQ(rows(page.table()), QStringList({ "Landscape/user", "Night/const", "Portrait/user" }));
    // The save keeps entries the table does not list: "Crisp" and "Recent look" are still in the
    // file.
    EXPECT_EQ(presetsIn(path_),
        QStringList({ "Crisp/const", "Landscape/user", "Night/const", "Portrait/user", "Recent look/recent" }));
    const PresetItem kept = store_.findPreset("Portrait", OperationType::GlobalPreset);
    EXPECT_EQ(kept.kind(), PresetItem::KindUser);

    // Several rows at once: one notice per row, one save; the remaining rows still name their
    // own presets, so an export afterwards writes exactly the selected ones.
    page.table()->clearSelection();
    // In this mode each selectRow call adds its row, where the usual modes would replace the
    // selection. Selecting a selected row would toggle it off, hence the clearing first.
    page.table()->setSelectionMode(QAbstractItemView::MultiSelection);
    page.table()->selectRow(rowOf(page.table(), "Portrait/user"));
    page.table()->selectRow(rowOf(page.table(), "Landscape/user"));
    page.removeButton()->click();
    // The spy still holds the notice from the first deletion, so two more rows make 3.
    EXPECT_EQ(removed.count(), 3);
    EXPECT_EQ(rows(page.table()), QStringList({ "Night/const" }));
    EXPECT_EQ(presetsIn(path_), QStringList({ "Crisp/const", "Night/const", "Recent look/recent" }));

    const QString exported = dir_.filePath("exported.xml");
    // The chooser gets the direction, fills in the path and returns whether the user accepted. It
    // replaces the file dialog, which would otherwise wait for input.
    PresetManager::setFileChooser([&](bool import, QString& path) {
        EXPECT_FALSE(import);
        path = exported;
        return true;
    });
    page.table()->selectRow(0);
    page.exportButton()->click();
    EXPECT_EQ(presetsIn(exported), QStringList({ "Night/const" }));
}

TEST_F(PresetsPage, ExportWritesTheSelectedRows)
{
    PresetsWidget page(nullptr, &store_);
    page.show();
    const QString exported = dir_.filePath("out.xml");
    PresetManager::setFileChooser([&](bool, QString& path) {
        path = exported;
        return true;
    });
    page.table()->setSelectionMode(QAbstractItemView::MultiSelection);
    page.table()->selectRow(rowOf(page.table(), "Portrait/const"));
    page.table()->selectRow(rowOf(page.table(), "Landscape/user"));
    page.exportButton()->click();
    EXPECT_EQ(presetsIn(exported), QStringList({ "Landscape/user", "Portrait/const" }));
    PresetManager check;
    ASSERT_TRUE(check.loadFile(exported, false));
    // Kept in a local so that begin() and end() belong to the same list and the iterator found
    // stays valid for the checks below.
    const QList<PresetItem> written = check.presets();
    const auto portrait = std::find_if(
        written.begin(), written.end(), [](const PresetItem& p) { return p.storedName() == "Portrait"; });
    ASSERT_NE(portrait, written.end());
    // The user's "Portrait" carries "user" here. "factory" therefore proves that the parameters
    // came from the selected built-in row and not from the first preset of that name.
    EXPECT_EQ(portrait->parameters().get("source"), L"factory");

    // Cancelled: no file.
    QFile::remove(exported);
    PresetManager::setFileChooser([](bool, QString&) { return false; });
    page.exportButton()->click();
    EXPECT_FALSE(QFile::exists(exported));
}

TEST_F(PresetsPage, ImportAppendsSavesAndAnnounces)
{
    PresetsWidget page(nullptr, &store_);
    page.show();
    QSignalSpy changed(&store_, &PresetManager::updatePresetFilmstrip);
    const QString incoming = dir_.filePath("incoming.xml");
    write(incoming,
        R"(<operations><operation description="Sunset" kind="user" name="Global Preset" version="6.0.5407"/></operations>)");
    PresetManager::setFileChooser([&](bool import, QString& path) {
        EXPECT_TRUE(import);
        path = incoming;
        return true;
    });
    page.importButton()->click();
    EXPECT_EQ(rowOf(page.table(), "Sunset/user") >= 0, true);
    // The four presets listed before are kept and the imported one joins them.
    EXPECT_EQ(page.table()->rowCount(), 5);
    EXPECT_TRUE(presetsIn(path_).contains("Sunset/user"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(PresetManager().presetsPath(), path_); // the store's own file is still in use

    // A file that does not load, and a cancelled dialog: the table stays, the store is still
    // saved and the change announced.
    write(incoming, "not xml <");
    // The chooser still returns the same path, whose content no longer parses. This import adds no
    // row but still counts as a change.
    page.importButton()->click();
    EXPECT_EQ(page.table()->rowCount(), 5);
    PresetManager::setFileChooser([](bool, QString&) { return false; });
    // The file is put back without "Sunset" while the store keeps it in memory. Finding "Sunset"
    // in the file again at the end shows that the cancelled import saved.
    write(path_, k_presets);
    page.importButton()->click();
    // One announcement per click: the successful import, the unreadable file and the cancelled
    // dialog.
    EXPECT_EQ(changed.count(), 3);
    EXPECT_TRUE(presetsIn(path_).contains("Sunset/user"));
}

TEST_F(PresetsPage, ResetRefillsFromTheFactoryPresets)
{
    // QFile does not create missing directories, so the folder is made before the factory file is
    // written.
    QDir().mkpath(PresetManager::userPresetsFolder());
    write(store_.defaultPresetsPath(),
        R"(<operations><operation description="Factory" kind="const" name="Global Preset" version="1"/></operations>)");
    PresetsWidget page(nullptr, &store_);
    page.show();
    PresetManager::setResetQuestion([] { return false; });
    page.resetButton()->click();
    // Answering no leaves the four original rows, although a factory file is ready to be loaded.
    EXPECT_EQ(page.table()->rowCount(), 4);
    PresetManager::setResetQuestion([] { return true; });
    page.resetButton()->click();
    EXPECT_EQ(rows(page.table()), QStringList({ "Factory/const" }));
    // The reset replaces the whole file, including the recent and Sharpness entries that deleting
    // rows leaves alone.
    EXPECT_EQ(presetsIn(path_), QStringList({ "Factory/const" }));
    // The store decides this path, not dir_, so it is removed by hand and does not rely on the
    // temporary directory's cleanup.
    QFile::remove(store_.defaultPresetsPath());
}

} // namespace
