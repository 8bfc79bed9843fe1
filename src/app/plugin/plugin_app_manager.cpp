#include "plugin/plugin_app_manager.h"

#include "documents/image_context_manager.h"
#include "mergeflow/merge_manager.h"
#include "plugin/control_bar.h"
#include "plugin/reimport_manager.h"
#include "plugin/single_image_document.h"
#include "shell/argument_manager.h"
#include "shell/file_manager.h"
#include "shell/main_menu_bar.h"
#include "shell/main_window.h"
#include "shell/tabbed_image_widget.h"
#include "shell/title_bar.h"
#include "shell/update_check.h"

#include <QAction>
#include <QCoreApplication>
#include <QDockWidget>
#include <QPushButton>

PluginAppManager::PluginAppManager() = default;

PluginAppManager::~PluginAppManager() = default;

PluginAppManager* PluginAppManager::instance()
{
    return qobject_cast<PluginAppManager*>(CoreAppManager::instance());
}

ReimportManager* PluginAppManager::reimportManager() const
{
    return reimportManager_;
}

ControlBar* PluginAppManager::controlBar() const
{
    return controlBar_;
}

SingleImageDocument* PluginAppManager::document() const
{
    return document_;
}

UpdateCheck* PluginAppManager::updateCheck() const
{
    return updateCheck_;
}

void PluginAppManager::createObjects(bool flag)
{
    AppManager::createObjects(flag);
    MainWindow* window = mainWindow();
    // Opened files stay out of the recent list and the save folder is not remembered.
    if (FileManager* files = fileManager())
        files->setPluginMode(true);
    // The one image of the run, offered the command line after the merge manager.
    document_ = new SingleImageDocument(window, tabbedImageWidget());
    if (argumentManager())
        argumentManager()->registerHandler(document_);
    reimportManager_ = new ReimportManager(window);
    controlBar_ = new ControlBar(window);
    // The update check the standalone GUI made (hidden there too).
    updateCheck_ = AppManager::updateCheck();
    if (auto* title = qobject_cast<TitleBar*>(toolsDock()->titleBarWidget()))
        title->getCloseButton()->hide();
}

void PluginAppManager::initObjects()
{
    AppManager::initObjects();
    MainMenuBar* bar = menuBar();
    // No recent-files menu.
    QObject::disconnect(bar, &MainMenuBar::signalCreateRecentMenu, nullptr, nullptr);
    bar->setPluginLayout();
    tabbedImageWidget()->setTabBarVisible(false);
    mainWindow()->addToolBar(Qt::BottomToolBarArea, controlBar_);
    controlBar_->enableSaveButton(false);
    lockToolsDock();
    connect(document_, &SingleImageDocument::signalEnableSaveAction, controlBar_,
        qOverload<bool>(&ControlBar::enableSaveButton));
}

void PluginAppManager::connectObjects()
{
    AppManager::connectObjects();
    MainWindow* window = mainWindow();
    MainMenuBar* bar = menuBar();

    ReimportManager::normalizeTiffBits();
    // The run's one image is the stand-in document's, which takes the one-file command line; the
    // file manager would open it a second time into the document list.
    if (argumentManager() && fileManager())
        argumentManager()->unregisterHandler(fileManager());
    // A merge result becomes the run's image (and only that: the document list does not take it
    // as well, since each would own it).
    QObject::disconnect(mergeManager(), &MergeManager::signalMergeComplete, imageContextManager(), nullptr);
    connect(mergeManager(), &MergeManager::signalMergeComplete, document_, &SingleImageDocument::slotAddMergedImage);
    connect(
        document_, &SingleImageDocument::signalAddImage, reimportManager_, &ReimportManager::slotSetDefaultFileName);
    QPointer<SingleImageDocument> document = document_;
    reimportManager_->setSaveFunction([document](const QString& path) { return document && document->save(path); });
    connect(controlBar_, &ControlBar::cancel, window, &QWidget::close);
    connect(controlBar_, &ControlBar::save, this, qOverload<>(&PluginAppManager::slotReimport));
    connect(
        controlBar_, &ControlBar::settings, reimportManager_, qOverload<>(&ReimportManager::slotShowPluginPreferences));

    // Dropped files are neither opened nor merged: the drop handling is the signal's only receiver.
    QObject::disconnect(window, &MainWindow::signalDropAction, nullptr, nullptr);
    // The window closes without asking about unsaved changes.
    QObject::disconnect(window, &MainWindow::signalCanCloseApp, nullptr, nullptr);
    connect(window, &MainWindow::signalCanCloseApp, this, &PluginAppManager::slotCanCloseApp);

    // Save in the menu (and its shortcut) is the reimport too, enabled with the control bar's.
    QAction* save = bar->action(MainMenuBar::Save);
    QObject::disconnect(save, &QAction::triggered, nullptr, nullptr);
    connect(save, &QAction::triggered, this, qOverload<>(&PluginAppManager::slotReimport));
    save->setEnabled(false);
    connect(document_, &SingleImageDocument::signalEnableSaveAction, save, &QAction::setEnabled);
}

bool PluginAppManager::slotReimport(bool hideQozCopy)
{
    return reimportManager_ && reimportManager_->slotReimport(hideQozCopy);
}

bool PluginAppManager::slotReimport()
{
    return slotReimport(false);
}

void PluginAppManager::slotCanCloseApp(bool& canClose)
{
    canClose = true;
}

void PluginAppManager::slotCancel()
{
    QCoreApplication::exit(1);
}

void PluginAppManager::slotCheckForUpdates()
{
    if (updateCheck_)
        updateCheck_->check(true);
}
