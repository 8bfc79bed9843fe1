#include "shell/app_manager.h"

#include "display/color_space_detector.h"
#include "display/image_converter.h"
#include "shell/nvt_core_lib.h"

#include "mergeflow/merge_manager.h"
#include "preferences/settings_manager.h"
#include "presets/preset_manager.h"
#include "presets/presets_dock_widget.h"
#include "presets/presets_widget_zentor.h"
#include "shell/argument_manager.h"
#include "shell/main_menu_bar.h"
#include "shell/main_window.h"
#include "shell/slide_show_manager.h"
#include "shell/tabbed_image_widget.h"
#include "shell/title_bar.h"
#include "shell/welcome_widget.h"

#include <QAction>
#include <QDialog>
#include <QDockWidget>
#include <QSignalMapper>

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

    // The presets strip, in the area it was left in (the bottom on a first run).
    presetsDock_ = new PresetsDockWidget(QObject::tr("Presets"), mainWindow_);
    presetsDock_->applySettings();

    menuBar_ = new MainMenuBar(mainWindow_);
    mergeManager_ = new MergeManager(mainWindow_);
    slideShowManager_ = new SlideShowManager(mainWindow_);
    if (argumentManager_)
        argumentManager_->registerHandler(mergeManager_);

    // The last object made: the watcher of the system's monitor profile.
    colorSpaceDetector_ = new ColorSpaceDetector();
}

void AppManager::initObjects()
{
    CoreAppManager::initObjects();
#ifdef NVT_HAVE_THEME_MANAGER
    menuBar_->initialize(themeManager_ ? themeManager_->mapper() : nullptr);
    if (themeManager_) {
        themeManager_->mapThemeActions(menuBar_->action(MainMenuBar::DarkGrayTheme),
            menuBar_->action(MainMenuBar::LightGrayTheme), menuBar_->action(MainMenuBar::SystemTheme));
        QObject::connect(
            themeManager_->mapper(), &QSignalMapper::mappedInt, themeManager_, &ThemeManager::themeChanged);
    }
#else
    menuBar_->initialize(nullptr);
#endif
    mainWindow_->setMenuBar(menuBar_);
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

    // Menu-bar wiring, as far as the receivers exist. What needs a document starts disabled.
    MainMenuBar* bar = menuBar_;
    for (int index :
        { MainMenuBar::Save, MainMenuBar::Close, MainMenuBar::SaveAs, MainMenuBar::Undo, MainMenuBar::Redo,
            MainMenuBar::Copy, MainMenuBar::CloseAll, MainMenuBar::NextTab, MainMenuBar::PreviousTab,
            MainMenuBar::RotateCcw, MainMenuBar::RotateCw, MainMenuBar::FreeRotate, MainMenuBar::Crop,
            MainMenuBar::Resize, MainMenuBar::BrightnessContrast, MainMenuBar::ShadowHighlight, MainMenuBar::Sharpness,
            MainMenuBar::WhiteBalance, MainMenuBar::ColorTuning, MainMenuBar::Saturation, MainMenuBar::NoiseElimination,
            MainMenuBar::DynamicRangeMapping, MainMenuBar::Delete, MainMenuBar::PreviewOnOff })
        bar->action(index)->setEnabled(false);
    QObject::connect(bar, SIGNAL(hovered(QAction*)), bar, SLOT(slotHoveredMenu(QAction*)));
    QObject::connect(bar->action(MainMenuBar::Exit), &QAction::triggered, mainWindow_, &MainWindow::slotFileExit);
    QObject::connect(
        bar->action(MainMenuBar::FullScreen), &QAction::triggered, mainWindow_, &MainWindow::slotSetFullScreen);
    // The window's own F and Escape leave full screen too: the entry follows the window.
    QObject::connect(
        mainWindow_, &MainWindow::signalFullScreenChanged, bar->action(MainMenuBar::FullScreen), &QAction::setChecked);
    QObject::connect(bar->action(MainMenuBar::Preferences), &QAction::triggered, settingsManager_,
        qOverload<>(&SettingsManager::slotShowSettings));
    QObject::connect(bar->action(MainMenuBar::ShowHdrTools), &QAction::triggered, toolsDock_, &QDockWidget::setVisible);
    QObject::connect(toolsDock_->toggleViewAction(), &QAction::toggled, bar->action(MainMenuBar::ShowHdrTools),
        &QAction::setChecked);
    // The hidden "Extern Export Settings" command (Ctrl+F): the extended-formats prompt, which the
    // window allows only in the first seconds of a run.
    QObject::connect(bar->action(MainMenuBar::ExternExportSettings), &QAction::triggered, mainWindow_,
        &MainWindow::slotEnableExportSettings);

    // Presets wiring: the menu entries of the presets strip, the store's changes of the file and
    // removals made in the preferences.
    if (PresetsWidgetZentor* presets = presetsDock_ ? presetsDock_->presetsWidget() : nullptr) {
        QObject::connect(bar->action(MainMenuBar::ShowPresetPanel), &QAction::triggered, presets,
            &PresetsWidgetZentor::slotShowHide);
        QObject::connect(presets, &PresetsWidgetZentor::signalShowHideClicked,
            bar->action(MainMenuBar::ShowPresetPanel), &QAction::setChecked);
        QObject::connect(
            bar->action(MainMenuBar::PlaceOnLeft), &QAction::triggered, presetsDock_, &PresetsDockWidget::slotDockLeft);
        QObject::connect(bar->action(MainMenuBar::PlaceOnBottom), &QAction::triggered, presetsDock_,
            &PresetsDockWidget::slotDockBottom);
        QObject::connect(bar->action(MainMenuBar::PlaceAutomatically), &QAction::triggered, presetsDock_,
            &PresetsDockWidget::slotDockAuto);
        QPointer<PresetsDockWidget> dock = presetsDock_;
        bar->setPresetsAreaQuery([dock, window = mainWindow_] {
            return dock && window ? window->dockWidgetArea(dock) : Qt::NoDockWidgetArea;
        });
        QObject::connect(presetManager_, &PresetManager::updatePresetFilmstrip, presets,
            &PresetsWidgetZentor::slotResetStylePresets);
        QObject::connect(
            settingsManager_, &SettingsManager::signalRemovePreset, presets, &PresetsWidgetZentor::slotRemovePreset);
    }

    // A new system monitor profile that the user follows is loaded into the display conversion.
    QObject::connect(colorSpaceDetector_, &ColorSpaceDetector::signalColorSpaceChanged, mainWindow_,
        [] { NVTCoreLib::instance()->imageConverter()->setProfile(ImageConverter::getProfilePath()); });

    // Merge wiring: the start screen's merge button (with Alt: the quick merge) and the
    // window's question whether the merge dialog is open.
    if (WelcomeWidget* welcome = tabbedImageWidget_->welcomeWidget())
        QObject::connect(welcome, &WelcomeWidget::signalFileMerge, mergeManager_, &MergeManager::slotShowMergeDailog);
    QObject::connect(
        mainWindow_, &MainWindow::signalIsShownMergeDialog, mergeManager_, &MergeManager::slotIsShownMergeDialog);

    // Slideshow wiring: the menu entry, the start screen's button (with Alt: the file dialog) and
    // the window's full-screen switch.
    QObject::connect(bar->action(MainMenuBar::PlaySlideshow), &QAction::triggered, slideShowManager_,
        qOverload<>(&SlideShowManager::slotShowSlideShowBrowser));
    if (WelcomeWidget* welcome = tabbedImageWidget_->welcomeWidget())
        QObject::connect(welcome, &WelcomeWidget::signalSlideShow, slideShowManager_,
            qOverload<bool>(&SlideShowManager::slotShowSlideShowBrowser));
    QObject::connect(
        slideShowManager_, &SlideShowManager::signalSetFullScreen, mainWindow_, &MainWindow::slotSetFullScreen);

    // Theme wiring: the dark theme once per process.
#ifdef NVT_HAVE_THEME_MANAGER
    if (g_applyStartupTheme && themeManager_) {
        g_applyStartupTheme = false;
        // Through the menu entry, so that it shows the theme in force.
        menuBar_->action(MainMenuBar::DarkGrayTheme)->trigger();
    }
#else
    g_applyStartupTheme = false;
#endif
}

void AppManager::deleteOwnObjects()
{
    delete colorSpaceDetector_;
    colorSpaceDetector_ = nullptr;
    // Before the window: a running show puts the tabs back into it first.
    delete slideShowManager_;
    slideShowManager_ = nullptr;
    delete mergeManager_;
    mergeManager_ = nullptr;
    CoreAppManager::deleteObjects();
    delete toolsDock_;
    // The dock stores its area while the window still knows it.
    delete presetsDock_;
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

MainMenuBar* AppManager::menuBar() const
{
    return menuBar_;
}

QDockWidget* AppManager::toolsDock() const
{
    return toolsDock_;
}

PresetsDockWidget* AppManager::presetsDock() const
{
    return presetsDock_;
}
