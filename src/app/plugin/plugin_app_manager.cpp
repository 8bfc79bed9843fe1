#include "plugin/plugin_app_manager.h"

#include "base/title_bar.h"
#include "documents/image_context_manager.h"
#include "plugin/control_bar.h"
#include "plugin/reimport_manager.h"
#include "preferences/settings_manager.h"
#include "shell/drop_manager.h"
#include "shell/file_manager.h"
#include "shell/main_menu_bar.h"
#include "shell/main_window.h"
#include "shell/operation_panel.h"
#include "shell/side_panel.h"
#include "shell/status_bar.h"
#include "shell/tabbed_image_widget.h"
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
    QObject::disconnect(bar, &MainMenuBar::signalCreateRecentMenu, fileManager(), &FileManager::slotCreateRecentMenu);
    bar->setPluginLayout();
    tabbedImageWidget()->setTabBarVisible(false);
    mainWindow()->addToolBar(Qt::BottomToolBarArea, controlBar_);
    controlBar_->enableSaveButton(false);
    lockToolsDock();
    // Save is offered once the document list has a document that can be saved.
    connect(imageContextManager(), &ImageContextManager::signalEnableSaveAction, controlBar_,
        qOverload<bool>(&ControlBar::enableSaveButton));
    // Nothing goes to another program: the host takes the saved image up.
    sidePanel()->operationPanel()->hideApplyButton();
}

void PluginAppManager::connectObjects()
{
    AppManager::connectObjects();
    MainWindow* window = mainWindow();
    MainMenuBar* bar = menuBar();
    ImageContextManager* documents = imageContextManager();
    SidePanel* side = sidePanel();
    StatusBar* status = statusBar();
    SettingsManager* settings = settingsManager();

    ReimportManager::normalizeTiffBits();
    // The proposed name follows the document last added (opened or merged).
    connect(documents, &ImageContextManager::signalAddImage, reimportManager_,
        qOverload<QSharedPointer<ImageContext>>(&ReimportManager::slotSetDefaultFileName));
    connect(controlBar_, &ControlBar::cancel, window, &QWidget::close);
    connect(controlBar_, &ControlBar::save, this, qOverload<>(&PluginAppManager::slotReimport));
    connect(
        controlBar_, &ControlBar::settings, reimportManager_, qOverload<>(&ReimportManager::slotShowPluginPreferences));

    // Dropped files are neither opened nor merged.
    QObject::disconnect(window, nullptr, dropManager(), nullptr);
    // The window closes without asking about unsaved changes.
    QObject::disconnect(window, &MainWindow::signalCanCloseApp, documents, &ImageContextManager::slotCanCloseApp);
    connect(window, &MainWindow::signalCanCloseApp, this, &PluginAppManager::slotCanCloseApp);

    // The preferences of the side panel are the plug-in's, without 32-bit TIFF.
    QObject::disconnect(
        side, &SidePanel::signalShowPreferences, settings, qOverload<int>(&SettingsManager::slotShowSettings));
    connect(side, &SidePanel::signalShowPreferences, reimportManager_,
        qOverload<int>(&ReimportManager::slotShowPluginPreferences));
    connect(reimportManager_, &ReimportManager::signalConfigurationChanged, status, &StatusBar::slotReloadSettings);
    connect(reimportManager_, &ReimportManager::signalConfigurationChanged, side, &SidePanel::slotConfigurationChanged);

    // Save in the menu (and its shortcut) is the reimport too.
    QAction* save = bar->action(MainMenuBar::Save);
    QObject::disconnect(save, &QAction::triggered, fileManager(), &FileManager::slotSave);
    connect(save, &QAction::triggered, this, qOverload<>(&PluginAppManager::slotReimport));

    // The status bar opens no preferences.
    QObject::disconnect(
        status, &StatusBar::signalShowPreferences, settings, qOverload<int>(&SettingsManager::slotShowSettings));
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
