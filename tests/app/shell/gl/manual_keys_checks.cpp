// The keys of the user manual against the program, on an X server as a user runs it (the key
// bindings of the desktop, the OpenGL view): every key of the manual's table of shortcuts,
// pressed in the application manager's main window with pictures open, does what the table says
// it does (and nothing else); every key named in the manual's text is in that table; and every
// key the program answers with a command is in the table too. A key added to, changed in or taken
// out of either the manual or the program fails here until the other follows.

#include "shell/app_manager.h"

#include "base/custom_message_box.h"
#include "display/historic_image.h"
#include "documents/document_fixture.h"
#include "documents/image_context.h"
#include "documents/image_context_manager.h"
#include "documents/operation_history.h"
#include "editing/operation_samples.h"
#include "editing/operations_zentor_widget.h"
#include "shell/file_manager.h"
#include "shell/main_menu_bar.h"
#include "shell/main_window.h"
#include "shell/operation_panel.h"
#include "shell/side_panel.h"
#include "shell/slide_show_manager.h"
#include "shell/tabbed_image_widget.h"
#include "shell/update_check.h"
#include "shell/user_manual.h"
#include "view/zoom_manager.h"

#include "support/app_test_support.h"

#include "image/internal_image.h"
#include "runtime/task_controller.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDialog>
#include <QDockWidget>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QShortcut>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

struct ManualRow {
    QString keys; // as written: "Z or Ctrl+0"
    QString what;
};

// The manual as the program ships it.
QString shippedManual()
{
    QFile file(userManualAddress().toLocalFile());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// The rows of the table under the "Keyboard shortcuts" heading, and the text before it.
std::vector<ManualRow> shortcutTable(const QString& manual, QString* prose)
{
    std::vector<ManualRow> rows;
    const qsizetype heading = manual.indexOf(QLatin1String("\n## Keyboard shortcuts"));
    if (prose != nullptr)
        *prose = manual.left(heading);
    if (heading < 0)
        return rows;
    bool header = true;
    for (const QString& line : manual.mid(heading).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1Char('|')))
            continue;
        const QStringList cells = line.split(QLatin1Char('|'));
        if (cells.size() < 4)
            continue;
        const QString keys = cells.at(1).trimmed();
        if (header) { // "keys | what", then the rule below it
            if (keys.startsWith(QLatin1Char('-')))
                header = false;
            continue;
        }
        rows.push_back({ keys, cells.at(2).trimmed() });
    }
    return rows;
}

// "Z or Ctrl+0" as key combinations; an empty list when a part is no key.
QList<QKeySequence> keysOf(const QString& cell)
{
    QList<QKeySequence> keys;
    for (const QString& part : cell.split(QStringLiteral(" or "))) {
        const QKeySequence key = QKeySequence::fromString(part.trimmed(), QKeySequence::PortableText);
        if (key.count() != 1 || key[0].key() == Qt::Key_unknown)
            return {};
        keys.append(key);
    }
    return keys;
}

// Key names written in the manual's text: "Ctrl+F" anywhere, and a key alone in brackets, "(J)".
QStringList keysNamedIn(const QString& prose)
{
    QStringList names;
    static const QRegularExpression combination(
        QStringLiteral(R"(\b(?:(?:Ctrl|Alt|Shift)\+)+(?:F\d{1,2}|[A-Z0-9]\b|Tab\b|Esc\b|[=,\-\[\]]))"));
    for (auto it = combination.globalMatch(prose); it.hasNext();)
        names.append(it.next().captured(0));
    static const QRegularExpression alone(QStringLiteral(R"(\(((?:F\d{1,2}|[A-Z]|Tab|Esc))\))"));
    for (auto it = alone.globalMatch(prose); it.hasNext();)
        names.append(it.next().captured(1));
    return names;
}

class ManualKeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HistoricImage::setScreenSizeForTests(QSize(48, 32));
        nvt_app_test::startCore();
        nvt_app_test::clearSettings();
        // The start-up shows no update check.
        QSettings().setValue(QString::fromLatin1(UpdateCheck::k_last_check_key), QDateTime::currentDateTime());
        ASSERT_TRUE(CoreAppManager::createInstance<AppManager>());
        app = AppManager::instance();
        bar = app->menuBar();
        documents = app->imageContextManager();
        window = app->mainWindow();
        ASSERT_TRUE(bar && documents && window && app->sidePanel());
        previousHook = CustomMessageBox::setExecHook([this](CustomMessageBox& box) {
            questions.append(box.text());
            QAbstractButton* button = discard ? box.findChild<QPushButton*>(QStringLiteral("dontSaveButton"))
                                              : box.button(QMessageBox::Cancel);
            if (button == nullptr)
                button = box.button(QMessageBox::No);
            if (button != nullptr)
                button->click();
            return box.result();
        });
        setUserManualOpener([this](const QUrl& address) { manualOpened.append(address); });
        app->fileManager()->browseForFile = [this](OpenImageBrowser&) {
            ++browsers;
            return QString();
        };
        app->fileManager()->askSaveFileName
            = [this](QWidget*, const QString&, const QString&, const QString&, QString*) {
                  ++saveDialogs;
                  return QString();
              };
        app->slideShowManager()->runBrowser = [this](SlideshowBrowser&) {
            ++slideshowBrowsers;
            return int(QDialog::Rejected);
        };
        // The dialogs without a way in of their own are closed as they come up.
        QObject::connect(&closer_, &QTimer::timeout, &closer_, [this] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                const QString title = dialog->windowTitle();
                if (title == QLatin1String("Merge to HDR") || title == QLatin1String("Preferences")) {
                    dialogs.append(title);
                    dialog->reject();
                }
            }
        });
        closer_.start(20);
        for (int i = 0; i < MainMenuBar::k_action_count; ++i) {
            if (QAction* action = bar->action(i))
                QObject::connect(action, &QAction::triggered, window, [this, i] { ++triggered[i]; });
        }
    }
    void TearDown() override
    {
        closer_.stop();
        setUserManualOpener({});
        CoreAppManager::destroyInstance();
        CustomMessageBox::setExecHook(previousHook);
        HistoricImage::setScreenSizeForTests({});
        nvt_app_test::clearSettings();
    }

    /// A pasted grey document, once rendered.
    bool pasteGrey(float ev)
    {
        documents->slotAddImageAsModified(document_fixture::greyState(ev));
        return settled();
    }

    /// Waits until the current document (if any) is rendered at its current state and can be
    /// saved: a change of the window's size (full screen, a dock shown or hidden) renders it again,
    /// and the document entries are off meanwhile.
    bool settled()
    {
        return document_fixture::waitFor(
            [&] { return documents->count() == 0 || bar->action(MainMenuBar::SaveAs)->isEnabled(); }, 60000);
    }

    /// The key pressed as a user presses it, the keyboard focus on `focus` in the active window;
    /// answers the menu actions it triggered.
    std::map<int, int> press(const QKeySequence& key, QWidget* focus)
    {
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        focus->setFocus();
        EXPECT_TRUE(settled());
        triggered.clear();
        QTest::keyClick(focus, key[0].key(), key[0].keyboardModifiers());
        QCoreApplication::processEvents();
        return triggered;
    }

    ImageContextPointer current() const { return documents->getCurrentImageContext(); }

    AppManager* app = nullptr;
    MainMenuBar* bar = nullptr;
    ImageContextManager* documents = nullptr;
    MainWindow* window = nullptr;
    CustomMessageBox::ExecHook previousHook;
    bool discard = false;
    QStringList questions;
    QStringList dialogs;
    QList<QUrl> manualOpened;
    int browsers = 0;
    int saveDialogs = 0;
    int slideshowBrowsers = 0;
    std::map<int, int> triggered;

private:
    QTimer closer_;
};

TEST_F(ManualKeysTest, EveryKeyOfTheManualDoesWhatItSaysAndEveryKeyOfTheProgramIsInIt)
{
    const QString manual = shippedManual();
    ASSERT_FALSE(manual.isEmpty()) << userManualAddress().toString().toStdString();
    QString prose;
    const std::vector<ManualRow> rows = shortcutTable(manual, &prose);
    ASSERT_GE(rows.size(), 5u) << "the manual's table of keyboard shortcuts";

    OperationPanel* panel = app->sidePanel()->operationPanel();
    OperationsZentorWidget* tools = panel->operationsWidget();
    QDockWidget* toolsDock = app->toolsDock();
    ZoomManager* zoom = app->zoomManager();
    QWidget* away = app->tabbedImageWidget(); // a focus outside the tools and the value fields

    // What each entry of the table must do: the menu action the key triggers (-1: none), what has
    // to hold before the key is pressed, and what shows that it did its work. Entries the table
    // does not have, and entries this list does not know, fail below.
    struct Expectation {
        int action;
        std::function<void()> before;
        std::function<bool()> done;
        bool withoutPicture = false;
    };
    int documentsBefore = 0;
    int indexBefore = 0;
    std::size_t undoBefore = 0, redoBefore = 0;
    bool stateBefore = false;
    ZoomData zoomBefore;
    const auto pictures = [&](int wanted) {
        discard = true;
        while (documents->count() < wanted)
            ASSERT_TRUE(pasteGrey(0.5f * documents->count()));
        documentsBefore = documents->count();
        indexBefore = documents->currentIndex();
    };
    const auto middleZoom = [&] {
        pictures(1);
        ZoomData data;
        zoom->slotGetZoomData(data);
        data.fit = false;
        data.index = zoom->getZoomStepsCount() / 2;
        zoom->slotChangeZoomData(data);
        zoom->slotGetZoomData(zoomBefore);
    };
    const auto withEdit = [&] {
        pictures(1);
        tools->brightness()->setSliderPosition(tools->brightness()->slider()->value() + 6, true);
        emit tools->signalSliderValueChanged();
        undoBefore = current()->getHistory().undoSize();
        redoBefore = current()->getHistory().redoSize();
    };
    const std::map<std::string, Expectation> expected {
        { "Open", { MainMenuBar::Open, [&] { browsers = 0; }, [&] { return browsers == 1; } } },
        { "Save", { MainMenuBar::Save, [&] { pictures(1), saveDialogs = 0; }, [&] { return saveDialogs == 1; } } },
        { "Save As", { MainMenuBar::SaveAs, [&] { pictures(1), saveDialogs = 0; }, [&] { return saveDialogs == 1; } } },
        { "Close the picture",
            { MainMenuBar::Close, [&] { pictures(2); }, [&] { return documents->count() == documentsBefore - 1; } } },
        { "Close all pictures",
            { MainMenuBar::CloseAll, [&] { pictures(2); }, [&] { return documents->count() == 0; } } },
        { "Next picture",
            { MainMenuBar::NextTab, [&] { pictures(2); },
                [&] { return documents->currentIndex() == (indexBefore + 1) % documents->count(); } } },
        { "Previous picture",
            { MainMenuBar::PreviousTab, [&] { pictures(2); },
                [&] {
                    return documents->currentIndex() == (indexBefore + documents->count() - 1) % documents->count();
                } } },
        { "Merge to HDR",
            { MainMenuBar::MergeToHdr, [&] { dialogs.clear(); },
                [&] { return dialogs == QStringList { QStringLiteral("Merge to HDR") }; } } },
        { "Play Slideshow",
            { MainMenuBar::PlaySlideshow, [&] { slideshowBrowsers = 0; }, [&] { return slideshowBrowsers == 1; } } },
        { "Undo",
            { MainMenuBar::Undo, withEdit,
                [&] {
                    return current()->getHistory().undoSize() == undoBefore - 1
                        && current()->getHistory().redoSize() == redoBefore + 1;
                } } },
        { "Redo",
            { MainMenuBar::Redo,
                [&] {
                    withEdit();
                    documents->slotUndoClicked();
                    undoBefore = current()->getHistory().undoSize();
                    redoBefore = current()->getHistory().redoSize();
                },
                [&] {
                    return current()->getHistory().undoSize() == undoBefore + 1
                        && current()->getHistory().redoSize() == redoBefore - 1;
                } } },
        { "Copy the picture",
            { MainMenuBar::Copy,
                [&] {
                    pictures(1);
                    QApplication::clipboard()->clear();
                },
                [&] { return !QApplication::clipboard()->image().isNull(); } } },
        { "Paste a picture",
            { MainMenuBar::Paste,
                [&] {
                    pictures(1);
                    QImage picture(8, 6, QImage::Format_RGB32);
                    picture.fill(Qt::gray);
                    QApplication::clipboard()->setImage(picture);
                    documentsBefore = documents->count();
                },
                [&] { return documents->count() == documentsBefore + 1; } } },
        { "Preferences",
            { MainMenuBar::Preferences, [&] { dialogs.clear(); },
                [&] { return dialogs == QStringList { QStringLiteral("Preferences") }; } } },
        { "Zoom in",
            { MainMenuBar::ZoomIn, middleZoom,
                [&] {
                    ZoomData now;
                    zoom->slotGetZoomData(now);
                    return now.index > zoomBefore.index;
                } } },
        { "Zoom out",
            { MainMenuBar::ZoomOut, middleZoom,
                [&] {
                    ZoomData now;
                    zoom->slotGetZoomData(now);
                    return now.index < zoomBefore.index;
                } } },
        { "Zoom to fit", { MainMenuBar::ZoomToFit, middleZoom, [&] { return zoom->isZoomToFit(); } } },
        { "Show clipping",
            { MainMenuBar::ShowClipping,
                [&] {
                    pictures(1);
                    stateBefore = current()->isDarkClipping();
                },
                [&] { return current()->isDarkClipping() != stateBefore; } } },
        { "Preview on or off",
            { MainMenuBar::PreviewOnOff,
                [&] {
                    pictures(1);
                    stateBefore = panel->isPreviewChecked();
                },
                [&] { return panel->isPreviewChecked() != stateBefore; } } },
        { "White balance pipette on or off",
            { -1,
                [&] {
                    pictures(1);
                    stateBefore = tools->whiteBalance()->pipetteButton()->isChecked();
                },
                [&] { return tools->whiteBalance()->pipetteButton()->isChecked() != stateBefore; } } },
        { "Full screen on or off",
            { MainMenuBar::FullScreen, [&] { stateBefore = window->isFullScreen(); },
                [&] { return window->isFullScreen() != stateBefore; } } },
        { "Leave full screen, or end the slideshow",
            { -1,
                [&] {
                    window->slotSetFullscreenMode();
                    QCoreApplication::processEvents();
                },
                [&] { return !window->isFullScreen() && !bar->action(MainMenuBar::FullScreen)->isChecked(); } } },
        { "Show or hide the HDR tools",
            { MainMenuBar::ShowHdrTools, [&] { stateBefore = toolsDock->isVisible(); },
                [&] { return toolsDock->isVisible() != stateBefore; } } },
        { "Show or hide the preset panel",
            { MainMenuBar::ShowPresetPanel,
                [&] { stateBefore = bar->action(MainMenuBar::ShowPresetPanel)->isChecked(); },
                [&] { return bar->action(MainMenuBar::ShowPresetPanel)->isChecked() != stateBefore; } } },
        { "This manual, at the tutorial",
            { MainMenuBar::Tutorial, [&] { manualOpened.clear(); },
                [&] {
                    return manualOpened.size() == 1
                        && manualOpened.first().fragment() == QLatin1String(k_tutorial_section);
                } } },
        { "Switch on the extended formats (first five seconds, no picture open)",
            { MainMenuBar::ExternExportSettings, [&] { questions.clear(); },
                [&] {
                    return questions
                        == QStringList { QStringLiteral("Would you like to enable extended export formats?") };
                },
                true } },
        { "Exit",
            { MainMenuBar::Exit,
                [&] {
                    pictures(1);
                    discard = false; // Cancel: the program stays
                    questions.clear();
                },
                [&] { return questions.size() == 1 && documents->count() == documentsBefore; } } },
    };

    // The table's keys as written and what each must do.
    std::set<int> listed; // QKeyCombination::toCombined()
    std::vector<std::pair<QKeySequence, const ManualRow*>> withPicture, withoutPicture;
    for (const ManualRow& row : rows) {
        const QList<QKeySequence> keys = keysOf(row.keys);
        EXPECT_FALSE(keys.isEmpty()) << "\"" << row.keys.toStdString() << "\" is no key";
        const auto found = expected.find(row.what.toStdString());
        EXPECT_NE(found, expected.end()) << "the manual promises \"" << row.what.toStdString()
                                         << "\"; the test knows of no such command";
        for (const QKeySequence& key : keys) {
            EXPECT_TRUE(listed.insert(key[0].toCombined()).second)
                << key.toString().toStdString() << " is listed twice";
            if (found != expected.end())
                (found->second.withoutPicture ? withoutPicture : withPicture).emplace_back(key, &row);
        }
    }

    const auto check = [&](const QKeySequence& key, const ManualRow& row) {
        SCOPED_TRACE(row.keys.toStdString() + ": " + row.what.toStdString());
        const Expectation& expectation = expected.at(row.what.toStdString());
        expectation.before();
        const std::map<int, int> hits = press(key, away);
        if (expectation.action >= 0)
            EXPECT_EQ((std::map<int, int> { { expectation.action, 1 } }), hits) << "the key runs its one command";
        else
            EXPECT_TRUE(hits.empty()) << "the key runs no menu command";
        EXPECT_TRUE(document_fixture::waitFor(expectation.done, 10000)) << "and the command did its work";
    };

    // The extended-formats question belongs to the first seconds of a run without a picture.
    window->showAtStartup();
    ASSERT_EQ(0, documents->count());
    for (const auto& [key, row] : withoutPicture)
        check(key, *row);
    for (const auto& [key, row] : withPicture)
        check(key, *row);

    // In a value field of the tools the one-letter keys are typing, and Tab moves the focus on.
    {
        SCOPED_TRACE("keys in a value field");
        pictures(1);
        QWidget* field = tools->brightness()->edit();
        const bool pipette = tools->whiteBalance()->pipetteButton()->isChecked();
        const bool fullScreen = window->isFullScreen();
        for (const Qt::Key key : { Qt::Key_Z, Qt::Key_J, Qt::Key_P, Qt::Key_W, Qt::Key_F })
            EXPECT_TRUE(press(QKeySequence(key), field).empty()) << QKeySequence(key).toString().toStdString();
        EXPECT_EQ(pipette, tools->whiteBalance()->pipetteButton()->isChecked());
        EXPECT_EQ(fullScreen, window->isFullScreen());
        EXPECT_TRUE(press(QKeySequence(Qt::Key_Tab), field).empty());
        EXPECT_NE(field, QApplication::focusWidget());
    }

    // Every key named in the manual's text is in the table.
    for (const QString& name : keysNamedIn(prose)) {
        const QKeySequence key = QKeySequence::fromString(name, QKeySequence::PortableText);
        EXPECT_TRUE(key.count() == 1 && listed.count(key[0].toCombined()) == 1)
            << "the manual names " << name.toStdString() << ", which its table of shortcuts does not list";
    }

    // Every key the program answers with a command is in the table: the menu bar's actions and
    // the window's own shortcuts. The image-operation and Delete entries have keys but no command
    // behind them; a second key that is a Cyrillic capital is the first key's letter on the same
    // physical key of a Russian layout, which the manual names by its Latin letter.
    const auto cyrillic = [](const QKeySequence& key) { return key[0].key() >= 0x0400 && key[0].key() <= 0x04FF; };
    const std::set<int> noCommand { MainMenuBar::RotateCcw, MainMenuBar::RotateCw, MainMenuBar::FreeRotate,
        MainMenuBar::Crop, MainMenuBar::Resize, MainMenuBar::BrightnessContrast, MainMenuBar::ShadowHighlight,
        MainMenuBar::Sharpness, MainMenuBar::WhiteBalance, MainMenuBar::ColorTuning, MainMenuBar::Saturation,
        MainMenuBar::NoiseElimination, MainMenuBar::DynamicRangeMapping, MainMenuBar::Delete };
    for (int i = 0; i < MainMenuBar::k_action_count; ++i) {
        QAction* action = bar->action(i);
        if (action == nullptr || noCommand.count(i) != 0)
            continue;
        for (const QKeySequence& key : action->shortcuts()) {
            if (!cyrillic(key)) {
                EXPECT_EQ(1u, listed.count(key[0].toCombined()))
                    << "\"" << action->text().toStdString() << "\" answers " << key.toString().toStdString()
                    << ", which the manual does not list";
            }
        }
    }
    for (const QShortcut* shortcut : window->findChildren<QShortcut*>()) {
        if (shortcut->isEnabled()) {
            EXPECT_EQ(1u, listed.count(shortcut->key()[0].toCombined()))
                << "the window answers " << shortcut->key().toString().toStdString()
                << ", which the manual does not list";
        }
    }
}

} // namespace
