// Saving back into the host's folder: the dialog's choices and checks, the manager's targets and
// saves, the start-up correction of a 32-bit TIFF depth and the reduced preferences.

#include "plugin/reimport_dialog.h"
#include "plugin/reimport_manager.h"

#include "base/argument_manager.h"
#include "plugin_test_support.h"
#include "preferences/export_widget.h"
#include "preferences/preferences.h"
#include "shell/core_app_manager.h"
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>

using plugin_test::BoxAnswers;
using plugin_test::whenDialog;

namespace {

// The least application manager: only the argument manager the reimport reads "-base_dir" from.
class ArgumentsOnlyManager : public CoreAppManager {
public:
    void createObjects(bool) override { argumentManager_ = new ArgumentManager(); }
};

class Reimport : public ::testing::Test {
protected:
    void SetUp() override { nvt_app_test::clearSettings(); }
    void TearDown() override
    {
        CoreAppManager::destroyInstance();
        nvt_app_test::clearSettings();
    }

    // The host's command line, as the argument manager parses it.
    static void hostArguments(const QStringList& arguments)
    {
        if (CoreAppManager::instance() == nullptr)
            CoreAppManager::createInstance<ArgumentsOnlyManager>();
        CoreAppManager::instance()->argumentManager()->parse(arguments);
    }

    static void writeFile(const QString& path)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old");
    }
};

// Records every save asked for and answers from a list (true when the list runs out).
struct SaveStub {
    QStringList paths;
    QList<bool> answers;
    ReimportManager::SaveFunction function()
    {
        return [this](const QString& path) {
            paths.append(path);
            return answers.isEmpty() ? true : answers.takeFirst();
        };
    }
};

QPushButton* saveButtonOf(ReimportDialog& dialog)
{
    return dialog.buttonBox()->button(QDialogButtonBox::Ok);
}

TEST_F(Reimport, DialogFormAndStoredChoices)
{
    {
        // Nothing stored: the copy is checked, TIFF is chosen, and both are stored at once.
        ReimportDialog dialog(nullptr, false);
        EXPECT_EQ(dialog.windowTitle(), "Reimport Settings");
        EXPECT_EQ(dialog.formatComboBox()->count(), 2);
        EXPECT_EQ(dialog.formatComboBox()->itemText(0), "TIFF");
        EXPECT_EQ(dialog.formatComboBox()->itemText(1), "JPEG");
        EXPECT_EQ(dialog.qozCopyCheckBox()->text(), "Save QOZ Copy of the Image");
        EXPECT_EQ(saveButtonOf(dialog)->text(), "Save");
        EXPECT_EQ(dialog.buttonBox()->button(QDialogButtonBox::Cancel)->text(), "Cancel");
        EXPECT_NE(dialog.frame(), nullptr);
        EXPECT_TRUE(dialog.isQozCopy());
        EXPECT_EQ(QSettings().value("Settings/qozCopy").toInt(), 2);
        EXPECT_EQ(QSettings().value("Settings/ReimportFormat").toInt(), 0);
        dialog.setFileName("IMG_1");
        EXPECT_EQ(dialog.fileNameEdit()->text(), "IMG_1");
        EXPECT_EQ(dialog.fileNameWithExtension(), "IMG_1.tif");
        EXPECT_EQ(dialog.qozFileName(), "IMG_1.qoz");

        // Choosing JPEG and unchecking the copy are stored although the dialog is cancelled.
        dialog.formatComboBox()->setCurrentIndex(1);
        dialog.qozCopyCheckBox()->setChecked(false);
        dialog.fileNameEdit()->setText("renamed");
        EXPECT_EQ(dialog.fileNameWithExtension(), "renamed.jpg");
        EXPECT_FALSE(dialog.isQozCopy());
        dialog.reject();
    }
    EXPECT_EQ(QSettings().value("Settings/ReimportFormat").toInt(), 1);
    EXPECT_EQ(QSettings().value("Settings/qozCopy").toInt(), 0);

    struct Case {
        int stored;
        const char* extension;
        int storedAfter;
    };
    // 2 has no entry of its own; a value that names no format falls back to TIFF.
    const Case cases[] = { { 0, "tif", 0 }, { 1, "jpg", 1 }, { 2, "bmp", 2 }, { 7, "tif", 0 }, { -3, "tif", 0 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        QSettings().setValue("Settings/ReimportFormat", c.stored);
        ReimportDialog dialog(nullptr, false);
        dialog.setFileName("a");
        EXPECT_EQ(dialog.fileNameWithExtension(), QString("a.") + c.extension);
        EXPECT_EQ(QSettings().value("Settings/ReimportFormat").toInt(), c.storedAfter);
        EXPECT_FALSE(dialog.isQozCopy()) << "the unchecked copy stays unchecked";
    }

    // Hidden, the check box still loads its state, but no copy goes with the image.
    QSettings().setValue("Settings/qozCopy", 2);
    ReimportDialog hidden(nullptr, true);
    EXPECT_TRUE(hidden.qozCopyCheckBox()->isHidden());
    EXPECT_TRUE(hidden.isQozCopy());
    EXPECT_FALSE(hidden.wantsQozCopy());
}

TEST_F(Reimport, SaveChecksTheNameAndAsksBeforeOverwriting)
{
    QTemporaryDir folder;
    const QString base = folder.path();

    {
        // An empty name: told so, with a lone Yes, and the dialog stays open.
        BoxAnswers answers;
        ReimportDialog dialog(nullptr, false);
        dialog.setBaseDir(base);
        saveButtonOf(dialog)->click();
        ASSERT_EQ(answers.boxes.size(), 1);
        EXPECT_EQ(answers.boxes[0].text, " Name can't be empty");
        EXPECT_EQ(answers.boxes[0].informative, "Please type correct name");
        EXPECT_EQ(answers.boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Yes));
        EXPECT_FALSE(answers.boxes[0].hasParent);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }

    struct Case {
        const char* name;
        const char* existing; // in the folder before Save, or null
        bool copy;
        QMessageBox::StandardButton answer;
        bool asked;
        bool accepted;
    };
    const Case cases[] = {
        { "fresh", nullptr, true, QMessageBox::Yes, false, true },
        { "shot", "shot.tif", true, QMessageBox::No, true, false },
        { "shot", "shot.tif", true, QMessageBox::Yes, true, true },
        // The Qoz copy would replace a file too.
        { "shot", "shot.qoz", true, QMessageBox::No, true, false },
        // ... but not when no copy is made.
        { "shot", "shot.qoz", false, QMessageBox::No, false, true },
        // Another format's file of the same name is no conflict.
        { "shot", "shot.jpg", false, QMessageBox::No, false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + (c.existing ? c.existing : "-"));
        QTemporaryDir each;
        if (c.existing)
            writeFile(each.filePath(c.existing));
        QSettings().setValue("Settings/ReimportFormat", 0);
        QSettings().setValue("Settings/qozCopy", c.copy ? 2 : 0);
        BoxAnswers answers(c.answer);
        ReimportDialog dialog(nullptr, false);
        dialog.setBaseDir(each.path());
        dialog.setFileName(c.name);
        saveButtonOf(dialog)->click();
        ASSERT_EQ(answers.boxes.size(), c.asked ? 1 : 0);
        if (c.asked) {
            EXPECT_EQ(answers.boxes[0].text, " The image with such name already exists");
            EXPECT_EQ(answers.boxes[0].informative, "Do you want to overwrite it?");
            EXPECT_EQ(answers.boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
            EXPECT_EQ(answers.boxes[0].defaultButton, QMessageBox::Yes);
        }
        EXPECT_EQ(dialog.result(), c.accepted ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(dialog.fileNameEdit()->text(), c.name) << "the name stays as typed";
        if (c.existing) {
            QFile kept(each.filePath(c.existing));
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), "old") << "the dialog itself writes nothing";
        }
    }
}

TEST_F(Reimport, DefaultNameFollowsTheLastDocument)
{
    ReimportManager manager(nullptr);
    EXPECT_EQ(manager.defaultFileName(), "");
    struct Case {
        const char* document;
        const char* name;
    };
    const Case cases[] = {
        { "/photos/IMG_1.final.CR2", "IMG_1" },
        { "/photos/bracket.tif", "bracket" },
        { "merged_HDR", "merged_HDR" }, // a merge result has no folder
        { "/photos/Schöne Aussicht.jpg", "Schöne Aussicht" },
    };
    for (const Case& c : cases) {
        manager.setDefaultFileName(QString::fromUtf8(c.document));
        EXPECT_EQ(manager.defaultFileName(), QString::fromUtf8(c.name));
    }
    EXPECT_EQ(ReimportDialog::joinPath("/x", "n.tif"), "/x/n.tif");
    EXPECT_EQ(ReimportDialog::joinPath("/x/", "n.tif"), "/x/n.tif");
}

TEST_F(Reimport, SavesIntoTheHostsFolder)
{
    QTemporaryDir folder;
    const QString base = folder.path(); // no trailing separator: one "/" is added
    hostArguments({ "/photos/IMG_1.final.CR2", "-nvt_zentor_plugin", "-base_dir=" + base });
    EXPECT_EQ(ReimportManager::baseDirectory(), base);

    ReimportManager manager(nullptr);
    manager.setDefaultFileName("/photos/IMG_1.final.CR2");
    SaveStub stub;
    manager.setSaveFunction(stub.function());

    // The proposed name is the document's; Save writes the image, then its Qoz copy.
    QString proposed;
    whenDialog<ReimportDialog>([&](ReimportDialog& dialog) {
        proposed = dialog.fileNameEdit()->text();
        EXPECT_EQ(dialog.windowModality(), Qt::WindowModal);
        saveButtonOf(dialog)->click();
    });
    EXPECT_TRUE(manager.slotReimport());
    EXPECT_EQ(proposed, "IMG_1");
    EXPECT_EQ(stub.paths, QStringList({ base + "/IMG_1.tif", base + "/IMG_1.qoz" }));
    EXPECT_EQ(manager.savedPath(), base + "/IMG_1.tif");

    // Hidden copy: the image alone, under the typed name and chosen format.
    stub.paths.clear();
    whenDialog<ReimportDialog>([&](ReimportDialog& dialog) {
        dialog.fileNameEdit()->setText("toned");
        dialog.formatComboBox()->setCurrentIndex(1);
        saveButtonOf(dialog)->click();
    });
    EXPECT_TRUE(manager.slotReimport(true));
    EXPECT_EQ(stub.paths, QStringList({ base + "/toned.jpg" }));
    EXPECT_EQ(manager.savedPath(), base + "/toned.jpg");

    // Cancelled: no save, the saved path of the last reimport stays.
    stub.paths.clear();
    whenDialog<ReimportDialog>(
        [](ReimportDialog& dialog) { dialog.buttonBox()->button(QDialogButtonBox::Cancel)->click(); });
    EXPECT_FALSE(manager.slotReimport());
    EXPECT_TRUE(stub.paths.isEmpty());
    EXPECT_EQ(manager.savedPath(), base + "/toned.jpg");

    // A folder given with its trailing separator is used as it is.
    hostArguments({ "-nvt_zentor_plugin", "-base_dir=" + base + "/" });
    whenDialog<ReimportDialog>([&](ReimportDialog& dialog) {
        dialog.formatComboBox()->setCurrentIndex(0);
        dialog.qozCopyCheckBox()->setChecked(false);
        saveButtonOf(dialog)->click();
    });
    EXPECT_TRUE(manager.slotReimport());
    EXPECT_EQ(manager.savedPath(), base + "/IMG_1.tif");
}

TEST_F(Reimport, FailedSavesAndAMissingFolder)
{
    QTemporaryDir folder;
    const QString base = folder.path();
    ReimportManager manager(nullptr);
    manager.setDefaultFileName("/photos/shot.tif");
    SaveStub stub;
    manager.setSaveFunction(stub.function());

    // No "-base_dir": refused with a message, before any dialog, and nothing is saved.
    for (const QStringList& arguments :
        { QStringList { "-nvt_zentor_plugin" }, QStringList { "-nvt_zentor_plugin", "-base_dir=" } }) {
        hostArguments(arguments);
        BoxAnswers answers(QMessageBox::Ok);
        EXPECT_FALSE(manager.slotReimport());
        ASSERT_EQ(answers.boxes.size(), 1);
        EXPECT_TRUE(answers.boxes[0].text.contains("no folder")) << answers.boxes[0].text.toStdString();
        EXPECT_TRUE(stub.paths.isEmpty());
        EXPECT_EQ(manager.savedPath(), "");
    }

    hostArguments({ "-nvt_zentor_plugin", "-base_dir=" + base });
    // The image's save fails: no copy is tried, false is answered, the tried path is kept.
    stub.answers = { false };
    whenDialog<ReimportDialog>([](ReimportDialog& dialog) { saveButtonOf(dialog)->click(); });
    EXPECT_FALSE(manager.slotReimport());
    EXPECT_EQ(stub.paths, QStringList({ base + "/shot.tif" }));
    EXPECT_EQ(manager.savedPath(), base + "/shot.tif");

    // The copy's save fails: the image is saved (true), and the user is told the copy is missing.
    stub.paths.clear();
    stub.answers = { true, false };
    BoxAnswers answers(QMessageBox::Ok);
    whenDialog<ReimportDialog>([](ReimportDialog& dialog) { saveButtonOf(dialog)->click(); });
    EXPECT_TRUE(manager.slotReimport());
    EXPECT_EQ(stub.paths, QStringList({ base + "/shot.tif", base + "/shot.qoz" }));
    ASSERT_EQ(answers.boxes.size(), 1);
    EXPECT_TRUE(answers.boxes[0].text.contains("QOZ copy")) << answers.boxes[0].text.toStdString();
    EXPECT_EQ(answers.boxes[0].informative, base + "/shot.qoz");

    // Without a file manager to save with, nothing is saved.
    ReimportManager unconnected(nullptr);
    whenDialog<ReimportDialog>([](ReimportDialog& dialog) {
        dialog.setFileName("x");
        saveButtonOf(dialog)->click();
    });
    EXPECT_FALSE(unconnected.slotReimport());
}

// The saved path goes back to the host as one line of its reply file: a line break in the name or in
// the host's folder is refused with a message naming it, and nothing is saved.
TEST_F(Reimport, ALineBreakInTheSavedPathIsRefused)
{
    QTemporaryDir folder;
    const QString base = folder.path();
    hostArguments({ "-nvt_zentor_plugin", "-base_dir=" + base });
    ReimportManager manager(nullptr);
    manager.setDefaultFileName(base + "/p\nq.jpg"); // a picture whose name holds a line feed
    QString proposed;
    SaveStub stub;
    manager.setSaveFunction(stub.function());

    const struct {
        const char* name;
        const char* mark;
    } cases[] = { { "p\nq", "a line feed (U+000A)" }, { "p\rq", "a carriage return (U+000D)" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mark);
        BoxAnswers answers(QMessageBox::Yes);
        QStringList seen;
        // Told in the dialog, which stays open for another name; then cancelled.
        whenDialog<ReimportDialog>([&](ReimportDialog& dialog) {
            proposed = dialog.fileNameWithExtension();
            dialog.setFileName(QString::fromUtf8(c.name));
            saveButtonOf(dialog)->click();
            seen.append(dialog.isVisible() ? "open" : "closed");
            dialog.buttonBox()->button(QDialogButtonBox::Cancel)->click();
        });
        EXPECT_FALSE(manager.slotReimport());
        ASSERT_EQ(answers.boxes.size(), 1);
        EXPECT_EQ(answers.boxes[0].text, QStringLiteral("The name can't hold %1").arg(c.mark));
        EXPECT_EQ(seen, QStringList { "open" });
        EXPECT_TRUE(proposed.startsWith("p\nq.")) << "the picture's own name is proposed";
        EXPECT_TRUE(stub.paths.isEmpty());
        EXPECT_EQ(manager.savedPath(), "");
    }

    // In the host's folder: no name can mend it, so no dialog comes up.
    hostArguments({ "-nvt_zentor_plugin", "-base_dir=" + base + "/a\nb" });
    BoxAnswers answers(QMessageBox::Ok);
    EXPECT_FALSE(manager.slotReimport());
    ASSERT_EQ(answers.boxes.size(), 1);
    EXPECT_TRUE(answers.boxes[0].text.contains("holds a line feed (U+000A)")) << answers.boxes[0].text.toStdString();
    EXPECT_EQ(answers.boxes[0].informative, base + "/a\nb");
    EXPECT_TRUE(stub.paths.isEmpty());
    EXPECT_EQ(manager.savedPath(), "");
}

TEST_F(Reimport, StoredThirtyTwoBitTiffBecomesSixteen)
{
    struct Case {
        QVariant stored;
        QVariant after;
    };
    const Case cases[] = { { 32, 16 }, { 16, 16 }, { 8, 8 }, { QVariant(), QVariant() } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        nvt_app_test::clearSettings();
        QSettings().setValue("Settings/tiff/embed_icc", false);
        if (c.stored.isValid())
            QSettings().setValue("Settings/tiff/bits", c.stored);
        ReimportManager::normalizeTiffBits();
        EXPECT_EQ(QSettings().value("Settings/tiff/bits"), c.after);
        EXPECT_EQ(QSettings().value("Settings/tiff/embed_icc").toBool(), false) << "only the depth is touched";
    }
}

TEST_F(Reimport, PluginPreferencesByTab)
{
    ReimportManager manager(nullptr);
    QSignalSpy changed(&manager, &ReimportManager::signalConfigurationChanged);
    struct Case {
        bool reduced; // the dialog without the Export tab
        int request;
        const char* shown; // the tab the dialog opens on
    };
    const Case cases[] = {
        { false, 0, "General" },
        { false, 1, "Export" },
        { false, 3, "Performance" },
        { false, 4, "Performance" },
        { false, 5, "Export" }, // 4 names no tab: the dialog's default one
        { true, 0, "General" },
        { true, 1, "Presets" },
        { true, 4, "Performance" },
        { true, 6, "Presets" }, // 4 names no tab: the tab after the removed Export tab
        { true, 2, "Performance" },
    };
    int runs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.request) + (c.reduced ? " reduced" : ""));
        QString shown;
        QStringList tabs;
        QStringList depths;
        whenDialog<Preferences>([&](Preferences& dialog) {
            shown = dialog.tabWidget()->tabText(dialog.tabWidget()->currentIndex());
            for (int i = 0; i < dialog.tabWidget()->count(); ++i)
                tabs << dialog.tabWidget()->tabText(i);
            if (auto* depth = dialog.findChild<QComboBox*>("comboBPP")) {
                for (int i = 0; i < depth->count(); ++i)
                    depths << depth->itemText(i);
            }
            dialog.close();
        });
        if (c.reduced)
            manager.slotShowFloatPreferences(c.request);
        else
            manager.slotShowPluginPreferences(c.request);
        ++runs;
        EXPECT_EQ(shown, c.shown);
        if (c.reduced) {
            EXPECT_EQ(tabs, QStringList({ "General", "Presets", "Performance" }));
        } else {
            EXPECT_EQ(tabs, QStringList({ "General", "Export", "Presets", "Performance" }));
            EXPECT_FALSE(depths.isEmpty());
            EXPECT_FALSE(depths.join(",").contains("32")) << depths.join(",").toStdString();
        }
        EXPECT_EQ(changed.count(), runs);
    }
    QString shown;
    const auto look = [&shown](Preferences& dialog) {
        shown = dialog.tabWidget()->tabText(dialog.tabWidget()->currentIndex());
        dialog.close();
    };
    whenDialog<Preferences>(look);
    manager.slotShowPluginPreferences();
    EXPECT_EQ(shown, "General");
    shown.clear();
    whenDialog<Preferences>(look);
    manager.slotShowFloatPreferences();
    EXPECT_EQ(shown, "General");
}

} // namespace
