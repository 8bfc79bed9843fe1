#include "shell/app_manager.h"

#include "display/color_space_detector.h"
#include "display/image_converter.h"
#include "shell/nvt_core_lib.h"

#include "mergeflow/merge_manager.h"
#include "preferences/settings_manager.h"
#include "presets/preset_manager.h"
#include "shell/argument_manager.h"
#include "shell/main_window.h"
#include "shell/tabbed_image_widget.h"
#include "shell/title_bar.h"
#include "shell/welcome_widget.h"

#include <QAction>
#include <QDialog>
#include <QDockWidget>

#if __has_include("shell/theme_manager.h")
#include "shell/theme_manager.h"
#define NVT_HAVE_THEME_MANAGER 1
#endif

namespace {

// The dark theme is applied by the first connection step of the process only.
bool g_applyStartupTheme = true;

} // namespace

AppManager::AppManager() = default;

AppManager::~AppManager()
{
    deleteOwnObjects();
}

AppManager* AppManager::instance()
{
    return dynamic_cast<AppManager*>(CoreAppManager::instance());
}

void AppManager::createObjects(bool flag)
{
    CoreAppManager::createObjects(true);
    settingsManager_ = new SettingsManager(mainWindow_, flag);
    presetManager_ = new PresetManager();

    toolsDock_ = new QDockWidget(QObject::tr("HDR Tools"), mainWindow_, Qt::WindowFlags());
    toolsDock_->setObjectName(QStringLiteral("HDRToolsDock"));
    toolsDock_->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    auto* dockTitle = new TitleBar(toolsDock_, toolsDock_);
    dockTitle->setObjectName(QStringLiteral("DockTitleBar"));
    toolsDock_->setTitleBarWidget(dockTitle);
    // The side panel (326 pixels wide) becomes the dock's content; until it exists an empty
    // area of its width keeps the layout.
    auto* sidePanelArea = new QWidget(toolsDock_);
    sidePanelArea->setFixedWidth(326);
    toolsDock_->setWidget(sidePanelArea);
    mainWindow_->addDockWidget(Qt::RightDockWidgetArea, toolsDock_);

    mainWindow_->setCorner(Qt::TopLeftCorner, Qt::LeftDockWidgetArea);
    mainWindow_->setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    mainWindow_->setCorner(Qt::TopRightCorner, Qt::RightDockWidgetArea);
    mainWindow_->setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);

    mergeManager_ = new MergeManager(mainWindow_);
    if (argumentManager_)
        argumentManager_->registerHandler(mergeManager_);

    // The last object made: the watcher of the system's monitor profile.
    colorSpaceDetector_ = new ColorSpaceDetector();
}

void AppManager::initObjects()
{
    CoreAppManager::initObjects();
    mainWindow_->setupWindow();
    tabbedImageWidget_->setupTabs();
}

void AppManager::connectObjects()
{
    CoreAppManager::connectObjects();
    // 1. The window shows the tabs and becomes the active window.
    mainWindow_->setCentralWidget(tabbedImageWidget_);
    mainWindow_->activateWindow();

    // Document-manager wiring: with no document list yet there is nothing unsaved, so the
    // close query is answered "may close".
    QObject::connect(mainWindow_, &MainWindow::signalCanCloseApp, mainWindow_, [](bool& canClose) { canClose = true; });

    // The hidden "Extern Export Settings" command (Ctrl+F): the extended-formats prompt, which the
    // window allows only in the first seconds of a run.
    auto* exportSettings = new QAction(QObject::tr("Extern Export Settings"), mainWindow_);
    exportSettings->setObjectName(QStringLiteral("actionExternExportSettings"));
    exportSettings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    exportSettings->setShortcutContext(Qt::WindowShortcut);
    mainWindow_->addAction(exportSettings);
    QObject::connect(exportSettings, &QAction::triggered, mainWindow_, &MainWindow::slotEnableExportSettings);

    // A new system monitor profile that the user follows is loaded into the display conversion.
    QObject::connect(colorSpaceDetector_, &ColorSpaceDetector::signalColorSpaceChanged, mainWindow_,
        [] { NVTCoreLib::instance()->imageConverter()->setProfile(ImageConverter::getProfilePath()); });

    // Merge wiring: the start screen's merge button (with Alt: the quick merge) and the
    // window's question whether the merge dialog is open.
    if (WelcomeWidget* welcome = tabbedImageWidget_->welcomeWidget())
        QObject::connect(welcome, &WelcomeWidget::signalFileMerge, mergeManager_, &MergeManager::slotShowMergeDailog);
    QObject::connect(
        mainWindow_, &MainWindow::signalIsShownMergeDialog, mergeManager_, &MergeManager::slotIsShownMergeDialog);

    // Theme wiring: the dark theme once per process.
#ifdef NVT_HAVE_THEME_MANAGER
    if (g_applyStartupTheme && themeManager_) {
        g_applyStartupTheme = false;
        themeManager_->themeChanged(34);
    }
#else
    g_applyStartupTheme = false;
#endif
}

void AppManager::deleteOwnObjects()
{
    delete colorSpaceDetector_;
    colorSpaceDetector_ = nullptr;
    delete mergeManager_;
    mergeManager_ = nullptr;
    CoreAppManager::deleteObjects();
    delete toolsDock_;
    delete settingsManager_;
    delete presetManager_;
    // The window goes last; its Qt children (the tabs among them) go with it.
    delete mainWindow_;
}

void AppManager::deleteObjects()
{
    deleteOwnObjects();
}

int AppManager::execCentered(QDialog* dialog)
{
    if (!dialog)
        return 0;
    const QRect area = tabbedImageWidget_->rect();
    const int x = (area.width() - dialog->width()) / 2;
    const int y = tabbedImageWidget_->tabBarHeight() + (area.height() - dialog->height()) / 2;
    dialog->move(mainWindow_->mapToGlobal(QPoint(x, y)));
    return dialog->exec();
}

void AppManager::lockToolsDock()
{
    if (toolsDock_)
        toolsDock_->setFeatures(QDockWidget::NoDockWidgetFeatures);
}

SettingsManager* AppManager::settingsManager() const
{
    return settingsManager_;
}

PresetManager* AppManager::presetManager() const
{
    return presetManager_;
}

QDockWidget* AppManager::toolsDock() const
{
    return toolsDock_;
}
