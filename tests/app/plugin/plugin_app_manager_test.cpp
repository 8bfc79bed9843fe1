// The plug-in program's managers: the standalone GUI reshaped for a host's external-editor run,
// its re-wiring, and whole exchanges with a host's command line run offscreen (open, Save into
// the host's folder, the communicator's report).

#include "plugin/lightroom_plugin_app_manager.h"

#include "mergeflow/merge_hdr_dialog.h"
#include "mergeflow/merge_hdr_operation.h"
#include "mergeflow/merge_manager.h"
#include "plugin/control_bar.h"
#include "plugin/control_widget.h"
#include "plugin/lr_communicator.h"
#include "plugin/reimport_dialog.h"
#include "plugin/reimport_manager.h"
#include "plugin/single_image_document.h"
#include "plugin_test_support.h"
#include "preferences/preferences.h"
#include "shell/argument_manager.h"
#include "shell/main_menu_bar.h"
#include "shell/main_window.h"
#include "shell/tabbed_image_widget.h"
#include "shell/title_bar.h"
#include "support/app_test_support.h"

#include "image/internal_image.h"
#include "runtime/task_controller.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QFile>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPushButton>
#include <QSettings>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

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

    // Save waits for a document that can be saved, in the bar and in the menu.
    MainMenuBar* bar = manager->menuBar();
    EXPECT_FALSE(manager->controlBar()->saveButton()->isEnabled());
    EXPECT_FALSE(bar->action(MainMenuBar::Save)->isEnabled());
    emit manager->document()->signalEnableSaveAction(true);
    EXPECT_TRUE(manager->controlBar()->saveButton()->isEnabled());
    EXPECT_TRUE(bar->action(MainMenuBar::Save)->isEnabled());
    emit manager->document()->signalEnableSaveAction(false);
    EXPECT_FALSE(manager->controlBar()->saveButton()->isEnabled());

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

    // Dropped files go nowhere.
    EXPECT_FALSE(connected(window, &MainWindow::signalDropAction));

    // The window may always close.
    bool canClose = false;
    emit window->signalCanCloseApp(canClose);
    EXPECT_TRUE(canClose);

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
    QStringList tabs;
    whenDialog<Preferences>([&tabs](Preferences& dialog) {
        for (int i = 0; i < dialog.tabWidget()->count(); ++i)
            tabs << dialog.tabWidget()->tabText(i);
        dialog.close();
    });
    manager->controlBar()->controlWidget()->preferencesButton()->click();
    EXPECT_EQ(tabs.size(), 4);

    // A merge result becomes the run's image, named for the proposed file name.
    emit manager->mergeManager()->signalMergeComplete(nullptr, WB_DEFAULT, "ignored");
    EXPECT_FALSE(manager->document()->hasImage());
    auto merged = std::make_unique<qel::image::_internal_image>(40, 30, 0.02f);
    for (int i = 0; i < 40 * 30; ++i)
        merged->chnb().data()[i] = -3.f + 0.001f * static_cast<float>(i);
    emit manager->mergeManager()->signalMergeComplete(
        HistoricImage::adopt(std::move(merged), qel::dummy_task_controller, 0).release(), WB_DEFAULT, "bracket_HDR");
    EXPECT_TRUE(manager->document()->hasImage());
    EXPECT_EQ(manager->reimportManager()->defaultFileName(), "bracket_HDR");
    EXPECT_TRUE(manager->controlBar()->saveButton()->isEnabled());

    // Cancel closes the window, without a word to the host.
    EXPECT_TRUE(window->isVisible());
    manager->controlBar()->cancelButton()->click();
    EXPECT_FALSE(window->isVisible());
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

    // The single image is open, Save is on, and the heartbeat runs.
    ASSERT_TRUE(manager->document()->hasImage());
    EXPECT_TRUE(manager->controlBar()->saveButton()->isEnabled());
    EXPECT_EQ(manager->reimportManager()->defaultFileName(), "IMG_7");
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
    EXPECT_TRUE(QFileInfo(saved).size() > 0);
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

TEST_F(PluginManagers, FailedSaveKeepsTheWindowAndTheExchangeOpen)
{
    QTemporaryDir work;
    const QString report = work.filePath("report.txt");
    LightroomPluginAppManager* manager = createManager();
    ASSERT_NE(manager, nullptr);
    manager->mainWindow()->slotFinishExport({ "HDRZentor2LRPlugin", nvt_app_test::dataPath("jpeg/Reagan.jpg"),
        "-nvt_zentor_plugin", "-lr_communicator_file=" + report, "-base_dir=" + work.filePath("missing/folder") });
    ASSERT_TRUE(manager->document()->hasImage());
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

QString bracketFile(const char* name)
{
    return nvt_app_test::dataPath(std::string("hdr/synthetic-bracket/") + name);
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

    // Three images: the merge dialog. A merge that fails while it is open is reported to the user
    // only (the communicator is not active yet); the next one becomes the run's image.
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
    EXPECT_EQ(answers.boxes.size(), 1) << "the failed merge's error";
    EXPECT_TRUE(manager->communicator()->isActive());
    ASSERT_TRUE(manager->document()->hasImage());
    EXPECT_EQ(manager->reimportManager()->defaultFileName(), "bracket");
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

TEST_F(PluginManagers, WithoutTheMarkerNothingIsActedOn)
{
    QTemporaryDir work;
    const QString report = work.filePath("report.txt");
    LightroomPluginAppManager* manager = createManager();
    ASSERT_NE(manager, nullptr);
    manager->mainWindow()->slotFinishExport({ "HDRZentor2LRPlugin", nvt_app_test::dataPath("jpeg/Reagan.jpg"),
        "-lr_communicator_file=" + report, "-base_dir=" + work.path() });
    EXPECT_FALSE(manager->document()->hasImage());
    EXPECT_FALSE(manager->communicator()->isActive());
    emit manager->mergeManager()->signalMergeFailed();
    QTest::qWait(600);
    EXPECT_FALSE(QFileInfo::exists(report));
}

} // namespace
