// The application manager: the create contract, the objects it builds and deletes, centring of
// dialogs; and the main window it creates.

#include "base/argument_handler.h"
#include "base/argument_manager.h"
#include "base/custom_message_box.h"
#include "browser/thumbnails_controller.h"
#include "browser/thumbnails_view.h"
#include "documents/image_context.h"
#include "documents/image_context_manager.h"
#include "mergeflow/merge_hdr_dialog.h"
#include "shell/app_manager.h"
#include "shell/file_manager.h"
#include "shell/main_window.h"
#include "shell/tabbed_image_widget.h"

#include "preferences/settings_manager.h"
#include "presets/presets_dock_widget.h"
#include "presets/presets_widget_zentor.h"
#include "shell/main_menu_bar.h"
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

class AppManagerTest : public ::testing::Test {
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
};

// A manager of another class that records what its steps saw.
class ProbeManager : public CoreAppManager {
public:
    void createObjects(bool flag) override
    {
        sawItselfAsInstance = CoreAppManager::instance() == this;
        createFlag = flag;
        steps += "create ";
    }
    void initObjects() override { steps += "init "; }
    void connectObjects() override { steps += "connect"; }
    bool sawItselfAsInstance = false;
    bool createFlag = false;
    std::string steps;
};

TEST_F(AppManagerTest, CreateContract)
{
    EXPECT_EQ(nullptr, CoreAppManager::instance());
    EXPECT_EQ(nullptr, AppManager::instance());
    CoreAppManager::destroyInstance(); // none: nothing happens

    EXPECT_TRUE(CoreAppManager::createInstance<ProbeManager>());
    auto* probe = static_cast<ProbeManager*>(CoreAppManager::instance());
    ASSERT_NE(nullptr, probe);
    EXPECT_TRUE(probe->sawItselfAsInstance); // the singleton is set before init runs
    EXPECT_TRUE(probe->createFlag);
    EXPECT_EQ("create init connect", probe->steps);
    EXPECT_EQ(nullptr, AppManager::instance()); // a singleton of another class

    EXPECT_FALSE(CoreAppManager::createInstance<AppManager>()); // one exists: nothing is created
    EXPECT_FALSE(CoreAppManager::createInstance<ProbeManager>());
    EXPECT_EQ("create init connect", probe->steps);
    CoreAppManager::destroyInstance();
    EXPECT_EQ(nullptr, CoreAppManager::instance());
}

TEST_F(AppManagerTest, BuildsTheWindowAndItsObjects)
{
    ASSERT_TRUE(CoreAppManager::createInstance<AppManager>());
    AppManager* manager = AppManager::instance();
    ASSERT_NE(nullptr, manager);
    MainWindow* window = manager->mainWindow();
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(QString("HDR Zentor 2"), window->windowTitle());
    EXPECT_EQ(QSize(800, 600), window->minimumSize());
    EXPECT_TRUE(window->windowState() & Qt::WindowMaximized); // first run: nothing stored
    EXPECT_EQ(manager->tabbedImageWidget(), window->centralWidget());
    EXPECT_EQ(25, manager->tabbedImageWidget()->tabBarHeight());
    ASSERT_NE(nullptr, manager->toolsDock());
    EXPECT_EQ(QString("HDR Tools"), manager->toolsDock()->windowTitle());
    EXPECT_EQ(Qt::RightDockWidgetArea, window->dockWidgetArea(manager->toolsDock()));
    EXPECT_EQ(window, manager->settingsManager()->parent());
    EXPECT_NE(nullptr, manager->argumentManager());
    // The save question and the documents' error boxes centre on the whole image area, not on
    // the strip of tabs above it.
    EXPECT_EQ(manager->tabbedImageWidget(), manager->imageContextManager()->dialogParent());

    // Guarded members read null once Qt deleted their objects with the window.
    QPointer<SettingsManager> settings = manager->settingsManager();
    delete window;
    EXPECT_EQ(nullptr, manager->mainWindow());
    EXPECT_EQ(nullptr, manager->tabbedImageWidget());
    EXPECT_EQ(nullptr, manager->toolsDock());
    EXPECT_TRUE(settings.isNull());
    CoreAppManager::destroyInstance(); // and the teardown copes with what is gone
}

TEST_F(AppManagerTest, PresetsDockAtTheBottomFollowsTheMenu)
{
    ASSERT_TRUE(CoreAppManager::createInstance<AppManager>());
    AppManager* manager = AppManager::instance();
    ASSERT_NE(nullptr, manager);
    MainWindow* window = manager->mainWindow();
    PresetsDockWidget* dock = manager->presetsDock();
    ASSERT_NE(nullptr, dock);
    EXPECT_EQ(QString("Presets"), dock->windowTitle());
    EXPECT_EQ(Qt::BottomDockWidgetArea, window->dockWidgetArea(dock));
    PresetsWidgetZentor* panel = dock->presetsWidget();
    ASSERT_NE(nullptr, panel);
    EXPECT_FALSE(panel->isEnabled());

    MainMenuBar* bar = manager->menuBar();
    bar->action(MainMenuBar::PlaceOnLeft)->trigger();
    EXPECT_EQ(Qt::LeftDockWidgetArea, window->dockWidgetArea(dock));
    EXPECT_FALSE(SettingsManager(nullptr, false).getPresetsWidgetAutoArea());
    bar->action(MainMenuBar::ShowPresetPanel)->setChecked(true);
    bar->action(MainMenuBar::ShowPresetPanel)->trigger();
    EXPECT_FALSE(panel->isShownFlag());
    EXPECT_FALSE(bar->action(MainMenuBar::ShowPresetPanel)->isChecked());
    bar->action(MainMenuBar::ShowPresetPanel)->trigger();
    EXPECT_TRUE(panel->isShownFlag());
    EXPECT_TRUE(bar->action(MainMenuBar::ShowPresetPanel)->isChecked());
    bar->action(MainMenuBar::PlaceAutomatically)->trigger();
    EXPECT_TRUE(SettingsManager(nullptr, false).getPresetsWidgetAutoArea());
}

TEST_F(AppManagerTest, TeardownDeletesEveryObjectAndStoresTheLayout)
{
    ASSERT_TRUE(CoreAppManager::createInstance<AppManager>());
    AppManager* manager = AppManager::instance();
    QPointer<MainWindow> window = manager->mainWindow();
    QPointer<TabbedImageWidget> tabs = manager->tabbedImageWidget();
    QPointer<SettingsManager> settings = manager->settingsManager();
    QPointer<QDockWidget> dock = manager->toolsDock();
    window->show();
    window->showNormal();
    window->setGeometry(120, 80, 900, 700);
    QCoreApplication::processEvents();
    CoreAppManager::destroyInstance();
    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(tabs.isNull());
    EXPECT_TRUE(settings.isNull());
    EXPECT_TRUE(dock.isNull());
    EXPECT_FALSE(QSettings().value("Settings/geometry").toByteArray().isEmpty());
    EXPECT_FALSE(QSettings().value("Settings/state").toByteArray().isEmpty());

    // The next start restores the stored geometry instead of maximising.
    MainWindow again;
    EXPECT_FALSE(again.windowState() & Qt::WindowMaximized);
    EXPECT_EQ(QSize(900, 700), again.geometry().size());
}

TEST_F(AppManagerTest, ExecCenteredPlacesTheDialogOverTheImageArea)
{
    ASSERT_TRUE(CoreAppManager::createInstance<AppManager>());
    AppManager* manager = AppManager::instance();
    EXPECT_EQ(0, manager->execCentered(nullptr));

    MainWindow* window = manager->mainWindow();
    window->showNormal();
    window->resize(1000, 700);
    // The docks settle the layout over a few passes of the event loop.
    QTest::qWait(300);
    const QSize area = manager->tabbedImageWidget()->size();
    struct Case {
        QSize dialog;
        int result;
    };
    const Case cases[] = {
        { QSize(300, 201), QDialog::Accepted },
        { QSize(area.width() + 301, area.height() + 101), QDialog::Rejected }, // larger: negative offsets
    };
    for (const Case& c : cases) {
        QDialog dialog(window);
        dialog.setFixedSize(c.dialog);
        QPoint seen;
        QTimer::singleShot(0, &dialog, [&] {
            seen = dialog.pos();
            c.result == QDialog::Accepted ? dialog.accept() : dialog.reject();
        });
        EXPECT_EQ(c.result, manager->execCentered(&dialog));
        // Integer division truncating toward zero, 25 for the tab bar, mapped through the window.
        const int x = (area.width() - c.dialog.width()) / 2;
        const int y = 25 + (area.height() - c.dialog.height()) / 2;
        EXPECT_EQ(window->mapToGlobal(QPoint(x, y)), seen) << c.dialog.width();
    }
}

class Recorder : public ArgumentHandler {
public:
    bool handleArguments(bool) override
    {
        files = argumentManager_->files();
        ++calls;
        return true;
    }
    int calls = 0;
    QStringList files;
};

TEST_F(AppManagerTest, CommandLineIsHandedOnOnlyWithTheExactMarker)
{
    ASSERT_TRUE(CoreAppManager::createInstance<AppManager>());
    AppManager* manager = AppManager::instance();
    // Only the hand-off is checked here: the recorder takes the file manager's place, which would
    // try to open the made-up path.
    manager->argumentManager()->unregisterHandler(manager->fileManager());
    Recorder recorder;
    manager->argumentManager()->registerHandler(&recorder);
    MainWindow* window = manager->mainWindow();
    // A file that is there: one that is not would be passed over before any handler.
    QTemporaryDir dir;
    const QString a = dir.filePath("a.jpg");
    {
        QFile file(a);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not read here");
    }

    const QStringList ignored[] = {
        { "/usr/bin/HDRZentor", a },
        { "/usr/bin/HDRZentor", "-NVT_ZENTOR_PLUGIN", a },
        { "/usr/bin/HDRZentor", "-nvt_zentor_plugin=1", a },
    };
    for (const QStringList& args : ignored)
        window->slotFinishExport(args);
    EXPECT_EQ(0, recorder.calls);

    window->slotFinishExport({ "/usr/bin/HDRZentor", "-nvt_zentor_plugin", a });
    EXPECT_EQ(1, recorder.calls);
    EXPECT_EQ(QStringList { a }, recorder.files);

    // Not while a dialog is open.
    QObject::connect(window, &MainWindow::signalIsDialogOpen, window, [](bool& open) { open = true; });
    window->slotFinishExport({ "/usr/bin/HDRZentor", "-nvt_zentor_plugin", a });
    EXPECT_EQ(1, recorder.calls);
}

// A message box as the user saw it.
struct ToldBox {
    QString title;
    QMessageBox::Icon icon;
    QString text;
};

// The standalone program, started and handed `files` with the marker: the messages it showed.
// When the merge dialog comes up, every picture it lists is chosen and merged.
QList<ToldBox> handOffToStandaloneBoxes(const QStringList& files)
{
    QList<ToldBox> told;
    if (!CoreAppManager::createInstance<AppManager>()) {
        ADD_FAILURE() << "no application manager";
        return told;
    }
    AppManager* manager = AppManager::instance();
    manager->mainWindow()->showAtStartup();
    const CustomMessageBox::ExecHook previous = CustomMessageBox::setExecHook([&](CustomMessageBox& box) {
        told.append({ box.windowTitle(), box.icon(), box.text() });
        return int(QMessageBox::Ok);
    });
    // Looks for the dialog while the hand-off runs, and not after it.
    QTimer merger;
    merger.setInterval(20);
    QObject::connect(&merger, &QTimer::timeout, [&merger] {
        auto* dialog = qobject_cast<MergeHDRDlg*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        merger.stop();
        EXPECT_TRUE(QTest::qWaitFor([dialog] { return !dialog->controller()->isExtracting(); }, 30000));
        QTest::qWait(100);
        dialog->getThumbnailsView()->slotSelectAll();
        dialog->slotItemSelectionChanged();
        dialog->getButtonBox()->button(QDialogButtonBox::Ok)->click();
        if (dialog->isVisible())
            dialog->reject();
    });
    merger.start();
    manager->mainWindow()->slotFinishExport(
        QStringList({ "/usr/bin/HDRZentor" }) + files + QStringList({ "-nvt_zentor_plugin" }));
    CustomMessageBox::setExecHook(previous);
    return told;
}

// As handOffToStandaloneBoxes(), the texts only.
QStringList handOffToStandalone(const QStringList& files)
{
    QStringList texts;
    for (const ToldBox& box : handOffToStandaloneBoxes(files))
        texts << box.text;
    return texts;
}

// The standalone program handed a photograph among files it cannot open: the photograph opens,
// and one message names each other file with its reason.
TEST_F(AppManagerTest, AHandOffOpensWhatItCanAndNamesTheRestInOneMessage)
{
    QTemporaryDir dir;
    const QString notes = dir.filePath(QStringLiteral("notes.txt"));
    const QString empty = dir.filePath(QStringLiteral("empty.jpg"));
    for (const QString& path : { notes, empty }) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        if (path == notes)
            file.write("a shopping list\n");
    }
    const QString gone = dir.filePath(QStringLiteral("gone.jpg"));
    const QString photo = nvt_app_test::dataPath("jpeg/Reagan.jpg");
    const QStringList told = handOffToStandalone({ notes, gone, photo, empty });
    AppManager* manager = AppManager::instance();
    ASSERT_NE(nullptr, manager);
    ASSERT_EQ(1, manager->imageContextManager()->count());
    EXPECT_EQ(photo, manager->imageContextManager()->getCurrentImageContext()->getFileName());
    ASSERT_EQ(1, told.size()) << told.join("\n----\n").toStdString();
    EXPECT_EQ(QStringLiteral("Cannot open notes.txt: its name does not end like a file type this program opens.\n"
                             "Cannot open gone.jpg: there is no such file.\n"
                             "Cannot open empty.jpg: the file is empty.\n"
                             "Folder: %1")
                  .arg(QDir::toNativeSeparators(dir.path())),
        told[0]);
}

// Pictures handed over that cannot be merged together (a JPEG and a TIFF) are each opened by the
// standalone program, which edits several pictures at once; no merge dialog and no message.
TEST_F(AppManagerTest, AHandOffOfPicturesOfTwoKindsOpensEach)
{
    const QString photo = nvt_app_test::dataPath("jpeg/Reagan.jpg");
    const QString tiff = nvt_app_test::dataPath("hdr/synthetic-bracket/small_2.tif");
    const QStringList told = handOffToStandalone({ photo, tiff });
    AppManager* manager = AppManager::instance();
    ASSERT_NE(nullptr, manager);
    ASSERT_EQ(2, manager->imageContextManager()->count());
    EXPECT_GE(manager->imageContextManager()->indexOfFile(photo), 0);
    EXPECT_GE(manager->imageContextManager()->indexOfFile(tiff), 0);
    EXPECT_TRUE(told.isEmpty()) << told.join("\n----\n").toStdString();
}

// The one message about a hand-off is titled by what the hand-off did: "Merge to HDR" after a merge,
// the program's name when a picture was opened (the files named beside it are no failure of the
// work), and "Error", as an error, only when nothing was opened or merged.
TEST_F(AppManagerTest, AHandOffMessageIsTitledByTheWorkDone)
{
    QTemporaryDir dir;
    const auto [first, second, cut, empty, gone, notes, layers] = nvt_app_test::makeMixedFiles(dir.path());
    enum class Done { Nothing, Opened, Merged };
    const struct {
        const char* what;
        QStringList handed;
        Done done;
    } rows[] = {
        { "a picture among files that cannot be opened", { notes, first, empty, gone }, Done::Opened },
        // Listed in the merge dialog, the cut one fails there and the other opens.
        { "a picture and one cut short", { first, cut }, Done::Opened },
        { "two pictures, one cut short and one of no type", { first, cut, second, layers }, Done::Merged },
        { "nothing that can be opened", { notes, cut, empty, gone }, Done::Nothing },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const QList<ToldBox> told = handOffToStandaloneBoxes(row.handed);
        AppManager* manager = AppManager::instance();
        ASSERT_NE(nullptr, manager);
        const ImageContextPointer document = manager->imageContextManager()->getCurrentImageContext();
        EXPECT_EQ(row.done != Done::Nothing, bool(document));
        if (document)
            EXPECT_EQ(row.done == Done::Merged, document->isMerged());
        ASSERT_EQ(1, told.size());
        const QString title = row.done == Done::Merged ? QString("Merge to HDR")
            : row.done == Done::Opened                 ? QString("HDR Zentor 2")
                                                       : QString("Error");
        EXPECT_EQ(title, told[0].title) << told[0].text.toStdString();
        EXPECT_EQ(row.done == Done::Nothing ? QMessageBox::Critical : QMessageBox::Warning, told[0].icon);
        EXPECT_TRUE(told[0].text.contains("Cannot open ")) << told[0].text.toStdString();
        CoreAppManager::destroyInstance();
    }
}

TEST_F(AppManagerTest, ClosingFollowsTheCloseQuery)
{
    {
        MainWindow lone; // no one answers: the window may not close
        lone.show();
        EXPECT_FALSE(lone.close());
        EXPECT_TRUE(lone.isVisible());
        QObject::connect(&lone, &MainWindow::signalCanCloseApp, &lone, [](bool& can) { can = true; });
        EXPECT_TRUE(lone.close());
    }
    ASSERT_TRUE(CoreAppManager::createInstance<AppManager>());
    MainWindow* window = AppManager::instance()->mainWindow();
    window->showAtStartup();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->close()); // no documents yet: nothing holds it open
}

TEST_F(AppManagerTest, DropsOfSupportedImagesAreAcceptedAndDeliveredTogether)
{
    MainWindow window;
    QSignalSpy delivered(&window, &MainWindow::signalDropAction);
    struct Case {
        QList<QUrl> urls;
        bool accepted;
    };
    const Case cases[] = {
        { { QUrl::fromLocalFile("/p/a.jpg"), QUrl::fromLocalFile("/p/notes.txt") }, true },
        { { QUrl::fromLocalFile("/p/notes.txt"), QUrl::fromLocalFile("/p/a.jpg") }, false }, // the first decides
        { { QUrl::fromLocalFile("/p/folder") }, false },
        { { QUrl("https://example.org/a.jpg") }, false },
        { {}, false },
    };
    for (const Case& c : cases) {
        QMimeData mime;
        mime.setUrls(c.urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &enter);
        EXPECT_EQ(c.accepted, enter.isAccepted()) << (c.urls.isEmpty() ? "" : c.urls[0].toString().toStdString());
    }

    QMimeData mime;
    const QList<QUrl> urls { QUrl::fromLocalFile("/p/1.jpg"), QUrl::fromLocalFile("/p/2.tif") };
    mime.setUrls(urls);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &drop);
    EXPECT_EQ(0, delivered.count()); // delivered after the drop event has returned
    ASSERT_TRUE(delivered.wait(2000));
    EXPECT_EQ(urls, delivered.at(0).at(0).value<QList<QUrl>>());

    // Refused while another dialog is open.
    QObject::connect(&window, &MainWindow::signalIsDialogOpen, &window, [](bool& open) { open = true; });
    QMimeData busy;
    busy.setUrls({ QUrl::fromLocalFile("/p/a.jpg") });
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &busy, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    EXPECT_FALSE(enter.isAccepted());
}

} // namespace
