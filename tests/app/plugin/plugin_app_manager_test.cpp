// The plug-in program's managers: the standalone GUI reshaped for a host's external-editor run,
// its re-wiring, and whole exchanges with a host's command line run offscreen (open, Save into
// the host's folder, the communicator's report).

#include "plugin/lightroom_plugin_app_manager.h"

#include "base/argument_manager.h"
#include "base/title_bar.h"
#include "browser/thumbnail_graphics_item.h"
#include "browser/thumbnails_controller.h"
#include "browser/thumbnails_view.h"
#include "documents/image_context.h"
#include "documents/image_context_manager.h"
#include "documents/tile_manager.h"
#include "editing/operation_samples.h"
#include "editing/operations_zentor_widget.h"
#include "editing/slider_helpers.h"
#include "mergeflow/merge_hdr_dialog.h"
#include "mergeflow/merge_hdr_operation.h"
#include "mergeflow/merge_manager.h"
#include "plugin/control_bar.h"
#include "plugin/control_widget.h"
#include "plugin/lr_communicator.h"
#include "plugin/reimport_dialog.h"
#include "plugin/reimport_manager.h"
#include "plugin_test_support.h"
#include "preferences/preferences.h"
#include "shell/main_menu_bar.h"
#include "shell/main_window.h"
#include "shell/operation_panel.h"
#include "shell/side_panel.h"
#include "shell/status_bar.h"
#include "shell/tabbed_image_widget.h"
#include "support/app_test_support.h"
#include "support/oracle_tool.h"
#include "view/scene.h"

#include "image/internal_image.h"
#include "runtime/task_controller.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <string>

using plugin_test::BoxAnswers;
using plugin_test::whenDialog;

namespace {

class PluginManagers : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::startCore();
        nvt_app_test::clearSettings();
    }
    void TearDown() override
    {
        CoreAppManager::destroyInstance();
        nvt_app_test::clearSettings();
    }

    static LightroomPluginAppManager* createManager()
    {
        LightroomPluginAppManager::create();
        LightroomPluginAppManager* manager = LightroomPluginAppManager::instance();
        if (manager != nullptr)
            manager->mainWindow()->showAtStartup();
        return manager;
    }

    // The current document once its edits are rendered in full and Save is offered for it.
    static ImageContextPointer settledDocument(LightroomPluginAppManager* manager)
    {
        ImageContextPointer document;
        const bool settled = QTest::qWaitFor(
            [&] {
                document = manager->imageContextManager()->getCurrentImageContext();
                return document && document->isTransformationCreated() && document->getTileManager()->allFinished()
                    && manager->controlBar()->saveButton()->isEnabled();
            },
            60000);
        return settled ? document : ImageContextPointer();
    }

    static QStringList lines(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList out = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        out.removeLast();
        return out;
    }
};

QString bracketFile(const char* name)
{
    return nvt_app_test::dataPath(std::string("hdr/synthetic-bracket/") + name);
}

// Whether anything listens to the signal (found by disconnecting it, so asked last).
template <class Sender, class Signal> bool connected(Sender* sender, Signal signal)
{
    return QObject::disconnect(sender, signal, nullptr, nullptr);
}

TEST_F(PluginManagers, CreatedOnceAndReachedAsEachClassOfTheChain)
{
    EXPECT_EQ(LightroomPluginAppManager::instance(), nullptr);
    LightroomPluginAppManager* manager = createManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(PluginAppManager::instance(), manager);
    EXPECT_EQ(AppManager::instance(), manager);
    LightroomPluginAppManager::create();
    EXPECT_EQ(LightroomPluginAppManager::instance(), manager) << "a second create does nothing";

    // The plug-in's objects live with the main window.
    MainWindow* window = manager->mainWindow();
    for (QObject* object : { static_cast<QObject*>(manager->reimportManager()),
             static_cast<QObject*>(manager->controlBar()), static_cast<QObject*>(manager->communicator()) }) {
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->parent(), window);
    }
    QPointer<ControlBar> bar = manager->controlBar();
    CoreAppManager::destroyInstance();
    EXPECT_TRUE(bar.isNull());
    EXPECT_EQ(PluginAppManager::instance(), nullptr);
}

TEST_F(PluginManagers, ReshapedWindow)
{
    // A 32-bit TIFF depth stored by another program becomes 16 at start.
    QSettings().setValue("Settings/tiff/bits", 32);
    LightroomPluginAppManager* manager = createManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(QSettings().value("Settings/tiff/bits").toInt(), 16);

    MainWindow* window = manager->mainWindow();
    EXPECT_FALSE(manager->tabbedImageWidget()->tabBar()->isVisible());
    EXPECT_EQ(manager->toolsDock()->features(), QDockWidget::NoDockWidgetFeatures);
    auto* title = qobject_cast<TitleBar*>(manager->toolsDock()->titleBarWidget());
    ASSERT_NE(title, nullptr);
    EXPECT_FALSE(title->getCloseButton()->isVisible());
    EXPECT_EQ(window->toolBarArea(manager->controlBar()), Qt::BottomToolBarArea);
    EXPECT_TRUE(manager->controlBar()->isVisible());

    // Save waits for a document that can be saved, in the bar and in the menu; the bar follows
    // the document list.
    MainMenuBar* bar = manager->menuBar();
    EXPECT_FALSE(manager->controlBar()->saveButton()->isEnabled());
    EXPECT_FALSE(bar->action(MainMenuBar::Save)->isEnabled());
    emit manager->imageContextManager()->signalEnableSaveAction(true);
    EXPECT_TRUE(manager->controlBar()->saveButton()->isEnabled());
    emit manager->imageContextManager()->signalEnableSaveAction(false);
    EXPECT_FALSE(manager->controlBar()->saveButton()->isEnabled());

    // No Apply / "Open in" button: nothing goes to another program.
    EXPECT_TRUE(manager->sidePanel()->operationPanel()->applyButton()->isHidden());

    // The reduced menus: no Help menu, File holds Save, Save As, Close and Exit only.
    EXPECT_FALSE(bar->action(MainMenuBar::HelpMenuEntry)->isVisible());
    EXPECT_TRUE(bar->action(MainMenuBar::Save)->isVisible());
    EXPECT_FALSE(bar->action(MainMenuBar::Open)->isVisible());
    EXPECT_FALSE(connected(bar, &MainMenuBar::signalCreateRecentMenu));
}

TEST_F(PluginManagers, RewiredSignals)
{
    LightroomPluginAppManager* manager = createManager();
    ASSERT_NE(manager, nullptr);
    MainWindow* window = manager->mainWindow();
    ImageContextManager* documents = manager->imageContextManager();

    // Dropped files are neither opened nor merged.
    emit window->signalDropAction({ QUrl::fromLocalFile(nvt_app_test::dataPath("jpeg/Reagan.jpg")) });
    QTest::qWait(100);
    EXPECT_EQ(documents->count(), 0);

    // The menu's Save, the bar's Save and its Preferences reach the reimport; with no folder
    // named by a host, each Save is refused with a message.
    {
        BoxAnswers answers(QMessageBox::Ok);
        manager->menuBar()->action(MainMenuBar::Save)->setEnabled(true);
        manager->menuBar()->action(MainMenuBar::Save)->trigger();
        manager->controlBar()->saveButton()->setEnabled(true);
        manager->controlBar()->saveButton()->click();
        ASSERT_EQ(answers.boxes.size(), 2);
        for (const plugin_test::Box& box : answers.boxes)
            EXPECT_TRUE(box.text.contains("no folder")) << box.text.toStdString();
    }

    // The preferences of the bar and of the side panel are the plug-in's: no 32-bit TIFF; a
    // request for the fourth tab of the full dialog opens Performance. The status bar opens none.
    QSignalSpy changed(manager->reimportManager(), &ReimportManager::signalConfigurationChanged);
    struct Opened {
        QStringList tabs;
        QString shown;
        QStringList depths;
    };
    const auto look = [](Opened& seen) {
        whenDialog<Preferences>([&seen](Preferences& dialog) {
            for (int i = 0; i < dialog.tabWidget()->count(); ++i)
                seen.tabs << dialog.tabWidget()->tabText(i);
            seen.shown = dialog.tabWidget()->tabText(dialog.tabWidget()->currentIndex());
            if (auto* depth = dialog.findChild<QComboBox*>("comboBPP")) {
                for (int i = 0; i < depth->count(); ++i)
                    seen.depths << depth->itemText(i);
            }
            dialog.close();
        });
    };
    Opened fromBar;
    look(fromBar);
    manager->controlBar()->controlWidget()->preferencesButton()->click();
    EXPECT_EQ(fromBar.tabs, QStringList({ "General", "Export", "Presets", "Performance" }));
    EXPECT_EQ(fromBar.shown, "General");
    Opened fromPanel;
    look(fromPanel);
    emit manager->sidePanel()->signalShowPreferences(4);
    EXPECT_EQ(fromPanel.shown, "Performance");
    EXPECT_FALSE(fromPanel.depths.isEmpty());
    EXPECT_FALSE(fromPanel.depths.join(",").contains("32")) << fromPanel.depths.join(",").toStdString();
    EXPECT_EQ(changed.count(), 2);
    emit manager->statusBar()->signalShowPreferences(1);
    QTest::qWait(100);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the status bar opened a dialog";
    if (QWidget* left = QApplication::activeModalWidget())
        left->close();

    // A merge result goes into the document list as in the standalone program; the proposed name
    // and Save follow it.
    emit manager->mergeManager()->signalMergeComplete(nullptr, WB_DEFAULT, "ignored");
    EXPECT_EQ(documents->count(), 0);
    auto merged = std::make_unique<qel::image::_internal_image>(40, 30, 0.02f);
    for (int i = 0; i < 40 * 30; ++i)
        merged->chnb().data()[i] = -3.f + 0.001f * static_cast<float>(i);
    emit manager->mergeManager()->signalMergeComplete(
        HistoricImage::adopt(std::move(merged), qel::dummy_task_controller, 0).release(), WB_DEFAULT,
        "/photos/bracket_HDR.tif");
    ASSERT_EQ(documents->count(), 1);
    EXPECT_TRUE(documents->getCurrentImageContext()->isMerged());
    EXPECT_EQ(manager->reimportManager()->defaultFileName(), "bracket_HDR");
    ASSERT_TRUE(settledDocument(manager));

    // The window closes with the unsaved result without asking; Cancel closes it too, without a
    // word to the host.
    ASSERT_TRUE(documents->getCurrentImageContext()->isModified());
    bool canClose = false;
    BoxAnswers none(QMessageBox::Cancel);
    emit window->signalCanCloseApp(canClose);
    EXPECT_TRUE(canClose);
    EXPECT_TRUE(none.boxes.isEmpty());
    EXPECT_EQ(documents->count(), 1) << "the close query leaves the document alone";
    EXPECT_TRUE(window->isVisible());
    manager->controlBar()->cancelButton()->click();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(none.boxes.isEmpty());
}

TEST_F(PluginManagers, HostExchangeOpenSaveAndReport)
{
    QTemporaryDir work;
    const QString image = work.filePath("IMG_7.final.tif");
    ASSERT_TRUE(QFile::copy(nvt_app_test::dataPath("tiff/pillow_16bit_MM_none.tif"), image));
    const QString target = work.filePath("Zurück an den Katalog");
    ASSERT_TRUE(QDir().mkpath(target));
    const QString report = work.filePath("report.txt");

    LightroomPluginAppManager* manager = createManager();
    ASSERT_NE(manager, nullptr);
    MainWindow* window = manager->mainWindow();
    window->slotFinishExport({ "HDRZentor2LRPlugin", image, "-nvt_zentor_plugin", "-lr_communicator_file=" + report,
        "-base_dir=" + target });

    // The single image is a document of the list, shown in the image view; Save is on once it is
    // rendered, and the heartbeat runs.
    ImageContextManager* documents = manager->imageContextManager();
    ASSERT_EQ(documents->count(), 1);
    EXPECT_EQ(documents->getCurrentImageContext()->getFileName(), image);
    ASSERT_TRUE(settledDocument(manager));
    EXPECT_TRUE(manager->scene()->hasImage());
    EXPECT_TRUE(manager->sidePanel()->isEnabled());
    EXPECT_TRUE(manager->menuBar()->action(MainMenuBar::Save)->isEnabled());
    EXPECT_EQ(manager->reimportManager()->defaultFileName(), "IMG_7");
    EXPECT_FALSE(manager->tabbedImageWidget()->tabBar()->isVisible());
    EXPECT_TRUE(manager->communicator()->isActive());
    EXPECT_TRUE(QTest::qWaitFor([&] { return lines(report).size() >= 1; }, 5000));

    // Save: the dialog proposes the document's name; TIFF without a copy.
    QString proposed;
    whenDialog<ReimportDialog>([&](ReimportDialog& dialog) {
        proposed = dialog.fileNameEdit()->text();
        dialog.formatComboBox()->setCurrentIndex(0);
        dialog.qozCopyCheckBox()->setChecked(false);
        dialog.buttonBox()->button(QDialogButtonBox::Ok)->click();
    });
    manager->controlBar()->saveButton()->click();
    EXPECT_EQ(proposed, "IMG_7");
    const QString saved = target + "/IMG_7.tif";
    int status = -1;
    const std::string info = nvt_test::run_tool("tiffinfo", "'" + saved.toStdString() + "'", &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_NE(info.find("Image Width: 64 Image Length: 64"), std::string::npos) << info;
    EXPECT_FALSE(QFileInfo::exists(saved + ".tmp"));
    EXPECT_FALSE(window->isVisible()) << "a successful reimport closes the window";
    EXPECT_FALSE(manager->communicator()->isActive());
    QTest::qWait(700);
    QStringList written = lines(report);
    ASSERT_GE(written.size(), 3);
    EXPECT_EQ(written.at(written.size() - 2), saved);
    EXPECT_EQ(written.last(), "Success");
    manager->communicator()->stop(true);
    EXPECT_EQ(lines(report).size(), written.size()) << "stop twice writes once";
}

TEST_F(PluginManagers, ToneTheHostsJpegUndoAndSaveItBack)
{
    QTemporaryDir work;
    const QString report = work.filePath("report.txt");
    LightroomPluginAppManager* manager = createManager();
    ASSERT_NE(manager, nullptr);
    manager->mainWindow()->slotFinishExport({ "HDRZentor2LRPlugin", nvt_app_test::dataPath("jpeg/Reagan.jpg"),
        "-nvt_zentor_plugin", "-lr_communicator_file=" + report, "-base_dir=" + work.path() });
    ImageContextManager* documents = manager->imageContextManager();
    ASSERT_EQ(documents->count(), 1);
    ImageContextPointer document = settledDocument(manager);
    ASSERT_TRUE(document);

    // The exposure slider of the "HDR Tools" dock edits the document; undo and redo follow it.
    OperationsZentorWidget* controls = manager->sidePanel()->operationPanel()->operationsWidget();
    controls->brightness()->setValue(1.5);
    emit controls->brightness()->slider()->signalSliderDblClickReleased();
    ASSERT_TRUE(QTest::qWaitFor([&] { return document->getHistory().undoSize() == 1; }, 10000));
    ASSERT_TRUE(settledDocument(manager));
    EXPECT_TRUE(document->isModified());
    manager->menuBar()->action(MainMenuBar::Undo)->trigger();
    EXPECT_EQ(document->getHistory().undoSize(), 0u);
    EXPECT_EQ(document->getHistory().redoSize(), 1u);
    EXPECT_DOUBLE_EQ(controls->brightness()->getValue(), 0.0);
    ASSERT_TRUE(settledDocument(manager));

    // The undone image, saved the same way (the exchange stays open: only the plug-in manager's
    // Save ends it).
    whenDialog<ReimportDialog>([](ReimportDialog& dialog) {
        dialog.fileNameEdit()->setText("undone");
        dialog.formatComboBox()->setCurrentIndex(1);
        dialog.buttonBox()->button(QDialogButtonBox::Ok)->click();
    });
    ASSERT_TRUE(manager->reimportManager()->slotReimport(true));
    EXPECT_TRUE(manager->communicator()->isActive());
    EXPECT_TRUE(manager->mainWindow()->isVisible());
    manager->menuBar()->action(MainMenuBar::Redo)->trigger();
    EXPECT_EQ(document->getHistory().undoSize(), 1u);
    EXPECT_DOUBLE_EQ(controls->brightness()->getValue(), 1.5);
    ASSERT_TRUE(settledDocument(manager));

    // Save on the bar: the toned image as JPEG with its Qoz copy, reported to the host.
    whenDialog<ReimportDialog>([](ReimportDialog& dialog) {
        EXPECT_EQ(dialog.fileNameEdit()->text(), "Reagan");
        dialog.formatComboBox()->setCurrentIndex(1);
        dialog.qozCopyCheckBox()->setChecked(true);
        dialog.buttonBox()->button(QDialogButtonBox::Ok)->click();
    });
    manager->controlBar()->saveButton()->click();
    EXPECT_FALSE(manager->mainWindow()->isVisible());
    const QString toned = work.filePath("Reagan.jpg");
    EXPECT_EQ(lines(report).last(), "Success");
    EXPECT_EQ(lines(report).at(lines(report).size() - 2), toned);
    EXPECT_GT(QFileInfo(work.filePath("Reagan.qoz")).size(), 0);

    // Both files are JPEG images of the photograph's size; the undone one is the photograph, the
    // toned one is brighter.
    const auto measure = [](const QString& path) {
        return nvt_test::run_tool("identify", "-quiet -format '%m %w %h' '" + path.toStdString() + "'");
    };
    const auto mean = [](const QString& path) {
        return std::stod(
            "0" + nvt_test::run_tool("convert", "-quiet '" + path.toStdString() + "' -format '%[fx:mean]' info:"));
    };
    const QString undone = work.filePath("undone.jpg");
    const double photograph = mean(nvt_app_test::dataPath("jpeg/Reagan.jpg"));
    EXPECT_EQ(measure(undone), "JPEG 200 130");
    EXPECT_EQ(measure(toned), "JPEG 200 130");
    EXPECT_NEAR(mean(undone), photograph, 0.02);
    EXPECT_GT(mean(toned), photograph + 0.1) << mean(toned) << " " << photograph;
}

TEST_F(PluginManagers, FailedSaveKeepsTheWindowAndTheExchangeOpen)
{
    QTemporaryDir work;
    const QString report = work.filePath("report.txt");
    LightroomPluginAppManager* manager = createManager();
    ASSERT_NE(manager, nullptr);
    manager->mainWindow()->slotFinishExport({ "HDRZentor2LRPlugin", nvt_app_test::dataPath("jpeg/Reagan.jpg"),
        "-nvt_zentor_plugin", "-lr_communicator_file=" + report, "-base_dir=" + work.filePath("missing/folder") });
    ASSERT_TRUE(settledDocument(manager));
    EXPECT_EQ(manager->reimportManager()->defaultFileName(), "Reagan");

    BoxAnswers answers(QMessageBox::Ok);
    whenDialog<ReimportDialog>(
        [](ReimportDialog& dialog) { dialog.buttonBox()->button(QDialogButtonBox::Ok)->click(); });
    manager->menuBar()->action(MainMenuBar::Save)->trigger();
    ASSERT_EQ(answers.boxes.size(), 1) << "the failed save is reported, no copy is tried";
    EXPECT_TRUE(answers.boxes[0].text.startsWith("Can't write file")) << answers.boxes[0].text.toStdString();
    EXPECT_TRUE(manager->mainWindow()->isVisible());
    EXPECT_TRUE(manager->communicator()->isActive());
    for (const QString& line : lines(report))
        EXPECT_NE(line, "Success");

    // A failed merge while the exchange runs ends it with "Cancel".
    emit manager->mergeManager()->signalMergeFailed();
    EXPECT_FALSE(manager->communicator()->isActive());
    EXPECT_EQ(lines(report).last(), "Cancel");
}

// The host hands over an image that is not there. The host waits on its communicator file: it
// reads "Cancel" before the user is told anything, nothing follows it, and the run ends once the
// message is closed.
TEST_F(PluginManagers, AnInputThatIsNotThereIsAnsweredAtOnceAndEndsTheRun)
{
    QTemporaryDir work;
    const QString report = work.filePath("report.txt");
    const QString gone = work.filePath("gone.jpg");
    LightroomPluginAppManager* manager = createManager();
    ASSERT_NE(manager, nullptr);
    QString told;
    QStringList reportWhenTold;
    bool windowUpWhenTold = false;
    const CustomMessageBox::ExecHook previous = CustomMessageBox::setExecHook([&](CustomMessageBox& box) {
        told = box.text();
        reportWhenTold = lines(report);
        windowUpWhenTold = manager->mainWindow()->isVisible();
        return int(QMessageBox::Ok);
    });
    manager->mainWindow()->slotFinishExport({ "HDRZentor2LRPlugin", gone, "-nvt_zentor_plugin",
        "-lr_communicator_file=" + report, "-base_dir=" + work.path() });
    EXPECT_EQ(lines(report), QStringList({ "Cancel" })) << "the host's answer comes first";
    EXPECT_TRUE(told.isEmpty()) << "the user is told from the event loop, over the window";
    QTRY_VERIFY_WITH_TIMEOUT(!manager->mainWindow()->isVisible(), 10000);
    CustomMessageBox::setExecHook(previous);
    EXPECT_TRUE(windowUpWhenTold);
    EXPECT_EQ(reportWhenTold, QStringList({ "Cancel" }));
    EXPECT_TRUE(told.startsWith(
        "Cannot open gone.jpg: there is no such file.\nFolder: " + QDir::toNativeSeparators(work.path()) + "\n\n"))
        << told.toStdString();
    EXPECT_EQ(manager->imageContextManager()->count(), 0);
    EXPECT_FALSE(manager->communicator()->isActive());
    QTest::qWait(2 * LRCommunicator::k_heartbeat_ms + 100);
    EXPECT_EQ(lines(report), QStringList({ "Cancel" })) << "nothing follows the answer";
}

// Nobody closes the message (the host runs unattended): it closes itself after a while and the run
// ends all the same.
TEST_F(PluginManagers, TheMessageOfARefusedHandOffClosesItselfWhenNobodyIsThere)
{
    QTemporaryDir work;
    const QString report = work.filePath("report.txt");
    LightroomPluginAppManager* manager = createManager();
    ASSERT_NE(manager, nullptr);
    manager->setUnattendedMessageTime(300);
    manager->mainWindow()->slotFinishExport({ "HDRZentor2LRPlugin", work.filePath("gone.tif"), "-nvt_zentor_plugin",
        "-lr_communicator_file=" + report, "-base_dir=" + work.path() });
    EXPECT_EQ(lines(report), QStringList({ "Cancel" }));
    QTRY_VERIFY_WITH_TIMEOUT(!manager->mainWindow()->isVisible(), 10000);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

MergeHDROperation mergeRequest(const QStringList& files, const QString& name)
{
    MergeHDROperation request;
    request.setFiles(files);
    request.m_output_name = name;
    request.setWbType(eWBAsShot);
    request.updateOperation();
    return request;
}

TEST_F(PluginManagers, BracketFromTheHostIsMergedBeforeTheExchangeStarts)
{
    QTemporaryDir work;
    const QString report = work.filePath("report.txt");
    const QStringList bracket = { bracketFile("small_1.jpg"), bracketFile("small_2.jpg"), bracketFile("small_3.jpg") };
    LightroomPluginAppManager* manager = createManager();
    ASSERT_NE(manager, nullptr);

    // Three images: the merge dialog. A merge that fails while it is open is told to the user only
    // (the communicator is not active yet), once the exchange runs; the next one becomes the run's
    // image.
    BoxAnswers answers(QMessageBox::Ok);
    bool sawDialog = false;
    whenDialog<MergeHDRDlg>([&](MergeHDRDlg& dialog) {
        sawDialog = true;
        EXPECT_FALSE(manager->communicator()->isActive());
        manager->mergeManager()->slotMergeImage(mergeRequest({ bracket.first() }, "B"));
        manager->mergeManager()->slotMergeImage(mergeRequest(bracket, "bracket"));
        dialog.reject();
    });
    manager->mainWindow()->slotFinishExport(QStringList({ "HDRZentor2LRPlugin" }) + bracket
        + QStringList({ "-nvt_zentor_plugin", "-lr_communicator_file=" + report, "-base_dir=" + work.path() }));
    EXPECT_TRUE(sawDialog);
    EXPECT_TRUE(answers.boxes.isEmpty()) << "nothing is shown before the exchange runs";
    EXPECT_TRUE(manager->communicator()->isActive());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !answers.boxes.isEmpty(); }, 10000));
    ASSERT_EQ(answers.boxes.size(), 1);
    EXPECT_TRUE(answers.boxes[0].text.startsWith("Assertion '2 <= rasters.size()'"))
        << answers.boxes[0].text.toStdString();
    ASSERT_EQ(manager->imageContextManager()->count(), 1);
    EXPECT_TRUE(manager->imageContextManager()->getCurrentImageContext()->isMerged());
    EXPECT_EQ(manager->reimportManager()->defaultFileName(), "bracket");
    ASSERT_TRUE(settledDocument(manager));
    EXPECT_TRUE(QTest::qWaitFor([&] { return lines(report).size() >= 1; }, 5000));
    EXPECT_FALSE(lines(report).contains("Cancel"));

    whenDialog<ReimportDialog>([](ReimportDialog& dialog) {
        dialog.qozCopyCheckBox()->setChecked(true);
        dialog.buttonBox()->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_TRUE(manager->slotReimport());
    EXPECT_TRUE(QFileInfo(work.filePath("bracket.tif")).size() > 0);
    EXPECT_TRUE(QFileInfo(work.filePath("bracket.qoz")).size() > 0) << "the Qoz copy is always offered";
    EXPECT_EQ(lines(report).last(), "Success");
    EXPECT_EQ(lines(report).at(lines(report).size() - 2), work.filePath("bracket.tif"));
}

// "<width> × <height>" of a picture as ImageMagick reads it.
QString identifiedSize(const QString& path)
{
    const QStringList size
        = QString::fromStdString(nvt_test::run_tool("identify", "-format '%w %h' '" + path.toStdString() + "'"))
              .split(QLatin1Char(' '));
    return size.size() == 2 ? size[0] + " × " + size[1] : QString();
}

// A host hands over pictures among files that cannot be edited: of another type, cut short,
// empty or not there, and pictures of another kind or size than the others. Every picture that can
// be read is edited (two or more of one kind and size merged from the merge dialog, which lists
// them; otherwise one opened); every other file is named with its reason in one message: the
// pictures that were not merged with what differs. The host hears "Cancel" only when nothing is left
// to edit, and then before the message is shown; otherwise the exchange runs while the user reads it.
TEST_F(PluginManagers, AHandOffEditsEveryPictureItCanReadAndNamesTheOthersInOneMessage)
{
    QTemporaryDir work;
    const auto [first, second, cut, empty, gone, notes, layers] = nvt_app_test::makeMixedFiles(work.path());
    // A TIFF frame of the same scene and size, and a JPEG of another size.
    const QString tiff = work.filePath("good2.tif");
    const QString small = work.filePath("small.jpg");
    ASSERT_TRUE(QFile::copy(bracketFile("small_2.tif"), tiff));
    ASSERT_TRUE(QFile::copy(nvt_app_test::dataPath("browser/shooting.jpg"), small));
    const QMap<QString, QString> reasons = {
        { cut, "the file is truncated" },
        { empty, "the file is empty" },
        { gone, "there is no such file" },
        { notes, "its name does not end like a file type this program opens" },
        { layers, "its name does not end like a file type this program opens" },
    };
    const QString firstName = QFileInfo(first).fileName();
    const QString bracketSize = identifiedSize(first);

    enum class Edited { Nothing, Single, Merged };
    const struct {
        const char* what;
        QStringList handed;
        QStringList listed; // what the merge dialog lists (sorted); none: no dialog
        Edited edited;
        QString opened; // the single picture opened
        QMap<QString, QString> notMerged; // the pictures named as not merged, and what differs
    } rows[] = {
        { "one picture among the others", { notes, first, layers, empty, gone }, {}, Edited::Single, first, {} },
        { "two pictures and one cut short", { first, cut, notes, second, layers }, { first, second, cut },
            Edited::Merged, QString(), {} },
        { "one picture and one cut short", { first, cut }, { first, cut }, Edited::Single, first, {} },
        { "one picture cut short", { cut }, {}, Edited::Nothing, QString(), {} },
        { "nothing that can be read", { notes, cut, empty, gone }, {}, Edited::Nothing, QString(), {} },
        { "nothing read before loading", { empty, gone, layers }, {}, Edited::Nothing, QString(), {} },
        // Mixed kinds: the JPEG frames are listed; the one left when the cut one fails opens, and the
        // TIFF frame is named.
        { "a JPEG, a TIFF, a JPEG cut short and three bad files", { first, tiff, cut, empty, gone, notes },
            { first, cut }, Edited::Single, first,
            { { tiff, "it is a TIFF picture and " + firstName + " is a JPEG picture" } } },
        // No two pictures of one kind: the first that opens is edited.
        { "a TIFF, a JPEG cut short and three bad files", { tiff, cut, empty, gone, notes }, {}, Edited::Single, tiff,
            { { cut, "it is a JPEG picture and good2.tif is a TIFF picture" } } },
        // Mixed sizes: the two frames of one size are merged, the other is named with both sizes.
        { "two frames and a picture of another size", { first, small, second }, { first, second }, Edited::Merged,
            QString(), { { small, "it is " + identifiedSize(small) + " pixels and the others are " + bracketSize } } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const QString report = work.filePath(QStringLiteral("report %1.txt").arg(row.what));
        LightroomPluginAppManager* manager = createManager();
        ASSERT_NE(manager, nullptr);
        QStringList told;
        QString title;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList reportWhenTold;
        bool activeWhenTold = false;
        int documentsWhenTold = -1;
        const CustomMessageBox::ExecHook previous = CustomMessageBox::setExecHook([&](CustomMessageBox& box) {
            told << box.text();
            title = box.windowTitle();
            icon = box.icon();
            reportWhenTold = lines(report);
            activeWhenTold = manager->communicator()->isActive();
            documentsWhenTold = manager->imageContextManager()->count();
            return int(QMessageBox::Ok);
        });
        // The merge dialog, as a user meets it: once its thumbnails are in, choose all it lists and
        // press Merge.
        QStringList listed;
        bool sawDialog = false;
        if (!row.listed.isEmpty()) {
            whenDialog<MergeHDRDlg>([&](MergeHDRDlg& dialog) {
                sawDialog = true;
                const auto tiles = [&dialog] {
                    qsizetype count = 0;
                    for (const auto& group : dialog.getThumbnailsView()->tileLists())
                        count += group.size();
                    return count;
                };
                EXPECT_TRUE(QTest::qWaitFor(
                    [&] { return !dialog.controller()->isExtracting() && tiles() == row.listed.size(); }, 30000));
                QTest::qWait(100);
                for (const auto& group : dialog.getThumbnailsView()->tileLists())
                    for (const ThumbnailGraphicstItem* tile : group)
                        listed << dialog.getFilePath(tile->data(ThumbnailGraphicstItem::kUuidKey).toString());
                dialog.getThumbnailsView()->slotSelectAll();
                dialog.slotItemSelectionChanged();
                QPushButton* merge = dialog.getButtonBox()->button(QDialogButtonBox::Ok);
                EXPECT_TRUE(merge->isEnabled());
                merge->click();
                if (dialog.isVisible())
                    dialog.reject();
            });
        }
        manager->mainWindow()->slotFinishExport(QStringList({ "HDRZentor2LRPlugin" }) + row.handed
            + QStringList({ "-nvt_zentor_plugin", "-lr_communicator_file=" + report, "-base_dir=" + work.path() }));
        EXPECT_EQ(sawDialog, !row.listed.isEmpty());
        listed.sort();
        QStringList expectedListed = row.listed;
        expectedListed.sort();
        EXPECT_EQ(listed, expectedListed);
        const bool cancelled = row.edited == Edited::Nothing;
        if (cancelled) {
            EXPECT_EQ(lines(report), QStringList({ "Cancel" })) << "the host's answer comes at once";
        }
        EXPECT_TRUE(told.isEmpty()) << "the user is told from the event loop, over the window";
        EXPECT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty(); }, 10000));
        if (cancelled)
            QTRY_VERIFY_WITH_TIMEOUT(!manager->mainWindow()->isVisible(), 10000);
        else
            QTest::qWait(LRCommunicator::k_heartbeat_ms + 100);
        CustomMessageBox::setExecHook(previous);

        // What is edited.
        ImageContextManager* documents = manager->imageContextManager();
        ASSERT_EQ(documents->count(), cancelled ? 0 : 1);
        if (row.edited == Edited::Merged) {
            EXPECT_TRUE(documents->getCurrentImageContext()->isMerged());
        } else if (row.edited == Edited::Single) {
            EXPECT_EQ(documents->getCurrentImageContext()->getFileName(), row.opened);
        }

        // What is named: every other file, with its reason, in one message titled by what was done.
        ASSERT_EQ(told.size(), 1) << told.join("\n----\n").toStdString();
        // "Error" only when nothing is edited; a picture opened is told under the program's name.
        EXPECT_EQ(title,
            row.edited == Edited::Merged       ? QString("Merge to HDR")
                : row.edited == Edited::Single ? QString("HDR Zentor 2")
                                               : QString("Error"));
        EXPECT_EQ(icon, row.edited == Edited::Nothing ? QMessageBox::Critical : QMessageBox::Warning);
        EXPECT_TRUE(told[0].contains("\nFolder: " + QDir::toNativeSeparators(work.path()))) << told[0].toStdString();
        for (const QString& path : row.handed) {
            const QString name = QFileInfo(path).fileName();
            const QString line = "Cannot open " + name + ": ";
            if (reasons.contains(path) && !row.notMerged.contains(path))
                EXPECT_TRUE(told[0].contains(line + reasons[path])) << told[0].toStdString();
            else
                EXPECT_FALSE(told[0].contains(line)) << told[0].toStdString();
            if (row.notMerged.contains(path))
                EXPECT_TRUE(told[0].contains(name + " was not merged: " + row.notMerged[path] + ".\n"))
                    << told[0].toStdString();
            else
                EXPECT_FALSE(told[0].contains(name + " was not merged")) << told[0].toStdString();
        }

        // When the host hears "Cancel": before the message, and only with nothing to edit.
        if (cancelled) {
            EXPECT_EQ(reportWhenTold, QStringList({ "Cancel" }));
            EXPECT_TRUE(told[0].endsWith("Nothing was opened. The program ends when this message is closed."))
                << told[0].toStdString();
            QTest::qWait(LRCommunicator::k_heartbeat_ms + 100);
            EXPECT_EQ(lines(report), QStringList({ "Cancel" })) << "nothing follows the answer";
        } else {
            EXPECT_TRUE(told[0].endsWith(
                row.edited == Edited::Merged ? "The other pictures were merged." : "The other picture was opened."))
                << told[0].toStdString();
            EXPECT_TRUE(activeWhenTold) << "the exchange runs while the user reads";
            EXPECT_EQ(documentsWhenTold, 1);
            EXPECT_FALSE(lines(report).contains("Cancel"));
            EXPECT_FALSE(lines(report).isEmpty()) << "the heartbeat runs";
            EXPECT_TRUE(manager->mainWindow()->isVisible());
        }
        CoreAppManager::destroyInstance();
    }
}

// The host's reply file cannot be written (here a full disk): the user learns it once, while the
// editing goes on; when nothing is left to edit it joins the one message about the hand-off.
TEST_F(PluginManagers, AReplyThatCannotBeWrittenIsTold)
{
    QTemporaryDir work;
    const QString full = QStringLiteral("/dev/full");
    const QString failure = "The host application's reply file cannot be written, so it may not learn how this "
                            "editing ends: Can't write to /dev/full: No space left on device.";
    {
        LightroomPluginAppManager* manager = createManager();
        ASSERT_NE(manager, nullptr);
        BoxAnswers answers(QMessageBox::Ok);
        manager->mainWindow()->slotFinishExport({ "HDRZentor2LRPlugin", nvt_app_test::dataPath("jpeg/Reagan.jpg"),
            "-nvt_zentor_plugin", "-lr_communicator_file=" + full, "-base_dir=" + work.path() });
        EXPECT_TRUE(QTest::qWaitFor([&] { return !answers.boxes.isEmpty(); }, 5000));
        QTest::qWait(3 * LRCommunicator::k_heartbeat_ms);
        ASSERT_EQ(answers.boxes.size(), 1) << "told once";
        EXPECT_EQ(answers.boxes[0].text, failure);
        EXPECT_TRUE(manager->communicator()->isActive());
        EXPECT_EQ(manager->imageContextManager()->count(), 1);
        CoreAppManager::destroyInstance();
    }

    LightroomPluginAppManager* manager = createManager();
    ASSERT_NE(manager, nullptr);
    BoxAnswers answers(QMessageBox::Ok);
    const QString gone = work.filePath("gone.jpg");
    manager->mainWindow()->slotFinishExport({ "HDRZentor2LRPlugin", gone, "-nvt_zentor_plugin",
        "-lr_communicator_file=" + full, "-base_dir=" + work.path() });
    QTRY_VERIFY_WITH_TIMEOUT(!manager->mainWindow()->isVisible(), 10000);
    QTest::qWait(100);
    ASSERT_EQ(answers.boxes.size(), 1) << "one message";
    EXPECT_TRUE(answers.boxes[0].text.startsWith("Cannot open gone.jpg: there is no such file."))
        << answers.boxes[0].text.toStdString();
    EXPECT_TRUE(answers.boxes[0].text.contains(failure)) << answers.boxes[0].text.toStdString();
}

TEST_F(PluginManagers, WithoutTheMarkerNothingIsActedOn)
{
    QTemporaryDir work;
    const QString report = work.filePath("report.txt");
    LightroomPluginAppManager* manager = createManager();
    ASSERT_NE(manager, nullptr);
    manager->mainWindow()->slotFinishExport({ "HDRZentor2LRPlugin", nvt_app_test::dataPath("jpeg/Reagan.jpg"),
        "-lr_communicator_file=" + report, "-base_dir=" + work.path() });
    EXPECT_EQ(manager->imageContextManager()->count(), 0);
    EXPECT_FALSE(manager->communicator()->isActive());
    emit manager->mergeManager()->signalMergeFailed();
    QTest::qWait(600);
    EXPECT_FALSE(QFileInfo::exists(report));
}

} // namespace
