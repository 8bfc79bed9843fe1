/*
 * Creates the application's objects, connects them and deletes them in a fixed order.
 * createObjects(), initObjects() and connectObjects() have to run in that sequence, each starting
 * with its CoreAppManager step, because the later ones use what the earlier ones made, often
 * without a null test. The connect methods decide which component answers which signal, with
 * imageContextManager_ and zoomManager_ as the main hubs. Connections made through wire() are also
 * recorded in wires_. deleteOwnObjects() takes the objects down, the main window last.
 */
#include "shell/app_manager.h"

#include "base/nvt_core_lib.h"
#include "display/color_space_detector.h"
#include "display/histogram_panel.h"
#include "display/image_converter.h"
#include "documents/image_context.h"
#include "documents/image_context_icon_source.h"
#include "documents/image_context_manager.h"
#include "editing/operations_zentor_widget.h"
#include "editing/slider_helpers.h"

#include "base/argument_manager.h"
#include "base/preset_manager.h"
#include "base/title_bar.h"
#include "mergeflow/merge_manager.h"
#include "preferences/settings_manager.h"
#include "presets/presets_dock_widget.h"
#include "presets/presets_widget_zentor.h"
#include "shell/clipboard_manager.h"
#include "shell/drop_manager.h"
#include "shell/file_manager.h"
#include "shell/main_menu_bar.h"
#include "shell/main_window.h"
#include "shell/operation_panel.h"
#include "shell/side_panel.h"
#include "shell/slide_show_manager.h"
#include "shell/status_bar.h"
#include "shell/tabbed_image_widget.h"
#include "shell/update_check.h"
#include "shell/welcome_widget.h"
#include "view/hdr_animation.h"
#include "view/scene.h"
#include "view/scroll_image.h"
#include "view/visual_navigator.h"
#include "view/zoom_manager.h"
#include "view/zoom_widget.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDockWidget>
#include <QSignalMapper>
#include <QSlider>
#include <QTabBar>
#include <QToolButton>

#include <initializer_list>

#if __has_include("shell/theme_manager.h")
#include "shell/theme_manager.h"
// Defined only when the header is present. initObjects() and connectTheme() choose by it between
// handing the menu a theme mapper and handing it null with no theme applied at the start.
#define NVT_HAVE_THEME_MANAGER 1
#endif

namespace {

// The dark theme is applied by the first connection step of the process only.
bool g_applyStartupTheme = true;

// The last name of a slot expression: "qOverload<bool>(&ZoomManager::zoomToFit)" -> "zoomToFit".
QString slotNameOf(const char* expression)
{
    // The text up to the last scope operator is dropped first, then the name ends at the first
    // character that is no letter, digit or underscore, which here removes the closing bracket. A
    // text without a scope, such as the plain slotCloseTab passed by connectDocuments(), is read
    // from its first character and comes back whole.
    QString name = QString::fromLatin1(expression);
    const int scope = name.lastIndexOf(QLatin1String("::"));
    if (scope >= 0)
        name = name.mid(scope + 2);
    int end = 0;
    while (end < name.size() && (name.at(end).isLetterOrNumber() || name.at(end) == QLatin1Char('_')))
        ++end;
    return name.left(end);
}

} // namespace

AppManager::AppManager() = default;

AppManager::~AppManager()
{
    // Shares its work with deleteObjects(), so the objects go even when that was not called. After
    // an explicit deleteObjects() this is a second pass, so a raw pointer member deleted there has
    // to be set to null, as mergeManager_ is.
    deleteOwnObjects();
}

// Connects and records in one step. The object types are deduced from plain pointers, so the
// compiler checks that signal and slot fit, and members that wrap a pointer are passed through
// data() or a local pointer. When the slot is a lambda, the receiver is its context object and Qt
// drops the connection once that object is destroyed. The slot name serves the record only and has
// no effect on the connection.
template <class Sender, class Signal, class Receiver, class Slot>
QMetaObject::Connection AppManager::wire(const Sender* sender, Signal signal, const Receiver* receiver, Slot slot,
    const char* slotName, Qt::ConnectionType type)
{
    Wire made;
    made.sender = sender;
    made.signal = QMetaMethod::fromSignal(signal);
    made.receiver = receiver;
    made.slot = slotNameOf(slotName);
    made.type = type;
    made.connection = QObject::connect(sender, signal, receiver, slot, type);
    // The record can outlive its connection: Qt disconnects when either object dies, but the entry
    // stays until deleteOwnObjects() clears the list.
    wires_.append(made);
    return made.connection;
}

// A recorded connection to a member slot or signal, named after it.
#define NVT_WIRE(sender, signal, receiver, slot, ...) wire(sender, signal, receiver, slot, #slot, ##__VA_ARGS__)

// The overloads whose template arguments hold a comma.
const auto k_removeTab = qOverload<int, bool&>(&TabbedImageWidget::slotCloseTab);
// The preprocessor splits macro arguments at commas outside round brackets, and angle brackets do
// not protect them, so NVT_WIRE would take this expression for two arguments. As a signal the
// constant can go through the macro. k_removeTab is a slot and goes to wire() directly with its
// name written out, because the macro would record the constant's name instead.
const auto k_updateSceneArea = qOverload<BitmapImageRgb32*, QRect>(&ImageContextManager::signalUpdateScene);

AppManager* AppManager::instance()
{
    // Null when the registered manager is absent or is not an AppManager, so a caller that may run
    // without one has to test the answer.
    return dynamic_cast<AppManager*>(CoreAppManager::instance());
}

void AppManager::createObjects(bool flag)
{
    // The base step goes first: the objects below take mainWindow_ as their parent, and
    // zoomManager_ and scene_, which this method uses but does not make, are needed further down.
    // The base always gets true; the flag itself goes only to the settings manager.
    CoreAppManager::createObjects(true);
    settingsManager_ = new SettingsManager(mainWindow_, flag);

    menuBar_ = new MainMenuBar(mainWindow_);
    fileManager_ = new FileManager(mainWindow_);
    imageContextManager_ = new ImageContextManager(mainWindow_);
    sidePanel_ = new SidePanel(mainWindow_);
    mergeManager_ = new MergeManager(mainWindow_);
    // Made without a parent, like colorSpaceDetector_ below, so the window does not delete it and
    // deleteOwnObjects() has to.
    presetManager_ = new PresetManager();
    clipboardManager_ = new ClipboardManager(mainWindow_);
    slideShowManager_ = new SlideShowManager(mainWindow_);

    // Qt identifies docks by object name when it saves or restores a window's state, so the name
    // set here should stay unique and unchanged. Of the four dock areas only the left and right
    // ones are allowed.
    toolsDock_ = new QDockWidget(QObject::tr("HDR Tools"), mainWindow_, Qt::WindowFlags());
    toolsDock_->setObjectName(QStringLiteral("HDRToolsDock"));
    toolsDock_->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    mainWindow_->addDockWidget(Qt::RightDockWidgetArea, toolsDock_);
    toolsDock_->setWidget(sidePanel_);
    // Replaces the dock's native title. The dock is both its parent and the widget it serves, so
    // the bar is deleted together with the dock.
    auto* dockTitle = new TitleBar(toolsDock_, toolsDock_);
    dockTitle->setObjectName(QStringLiteral("DockTitleBar"));
    toolsDock_->setTitleBarWidget(dockTitle);

    // The presets strip, in the area it was left in (the bottom on a first run).
    presetsDock_ = new PresetsDockWidget(QObject::tr("Presets"), mainWindow_);
    presetsDock_->applySettings();

    // All four corners go to the side areas, so docks at the left and right take the full height
    // and a bottom dock fits between them. With the tools dock 300 wide at the right of a window
    // 1200 wide, a presets strip at the bottom gets at most 900.
    mainWindow_->setCorner(Qt::TopLeftCorner, Qt::LeftDockWidgetArea);
    mainWindow_->setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    mainWindow_->setCorner(Qt::TopRightCorner, Qt::RightDockWidgetArea);
    mainWindow_->setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);

    // Made after the base step because it takes zoomManager_. The window takes ownership of it,
    // and it starts hidden.
    statusBar_ = new StatusBar(mainWindow_, zoomManager_);
    mainWindow_->setStatusBar(statusBar_);
    statusBar_->hide();

    updateCheck_ = new UpdateCheck(mainWindow_);
    updateCheck_->hide();
    dropManager_ = new DropManager(mainWindow_);
    if (argumentManager_)
        argumentManager_->registerHandler(mergeManager_);

    // The last object made: the watcher of the system's monitor profile.
    colorSpaceDetector_ = new ColorSpaceDetector();

    // What the document list works with: the scene as its view, the zoom manager it asks to
    // fit new documents, the tab bar as the parent of its questions.
    documentView_ = std::make_unique<ScrollImageDocumentView>(scene_);
    // Only a bare pointer is passed; documentView_ keeps the object. Members are destroyed after
    // the destructor's body, so the view outlives the document list, which deleteOwnObjects()
    // deletes.
    imageContextManager_->setView(documentView_.get());
    imageContextManager_->setZoomManager(zoomManager_);
}

void AppManager::initObjects()
{
    // Second of the three steps: the objects exist but are not yet connected, apart from the few
    // connections whose signals are emitted during this step itself.
    CoreAppManager::initObjects();
    // Before the menus are built: the File menu asks for its recent-files entries while it is made.
    NVT_WIRE(
        menuBar_.data(), &MainMenuBar::signalCreateRecentMenu, fileManager_.data(), &FileManager::slotCreateRecentMenu);
#ifdef NVT_HAVE_THEME_MANAGER
    // The menu accepts the mapper or null. The theme entries are looked up only after this call,
    // which sets the menu up, and are then tied to the mapper that connectTheme() connects to the
    // theme manager.
    menuBar_->initialize(themeManager_ ? themeManager_->mapper() : nullptr);
    if (themeManager_)
        themeManager_->mapThemeActions(menuBar_->action(MainMenuBar::DarkGrayTheme),
            menuBar_->action(MainMenuBar::LightGrayTheme), menuBar_->action(MainMenuBar::SystemTheme));
#else
    menuBar_->initialize(nullptr);
#endif
    mainWindow_->setMenuBar(menuBar_);
    mainWindow_->setupWindow();
    tabbedImageWidget_->setupTabs();
    imageContextManager_->setDialogParent(tabbedImageWidget_);
    // The start screen lists the recent files the file manager announces now and after each open.
    if (WelcomeWidget* welcome = tabbedImageWidget_->welcomeWidget())
        NVT_WIRE(fileManager_.data(), &FileManager::signalNewRecentFilesList, welcome,
            &WelcomeWidget::slotNewRecentFilesList);
    // Has to follow the connection above: a signal emitted before its receiver is connected is
    // lost, and the start screen would miss this first list.
    fileManager_->publishRecentFiles();
}

void AppManager::connectObjects()
{
    // The order of the steps below matters. Qt calls the slots of a signal in the order they were
    // connected, so one signalFileLoaded first fits the zoom and enables the status bar, then the
    // menu entries, the side panel and finally the presets strip and its dock. Moving a step
    // changes which component sees a document first.
    CoreAppManager::connectObjects();
    // 1. The window shows the tabs and becomes the active window.
    mainWindow_->setCentralWidget(tabbedImageWidget_);
    mainWindow_->activateWindow();

    connectStatusBar();
    connectMenuActions();
    connectScene();
    connectZoom();
    connectDocuments();
    connectSidePanel();
    connectMerge();
    connectTheme();
    connectHistogram();
    connectFileObjects();
    connectPresets();
    // The argument handlers: the merge manager (registered when it is made), then the file manager.
    // They get only the files that may be pictures; what was passed over, or what they have to
    // tell, is told in one message once both have run.
    if (argumentManager_) {
        // Both callbacks below capture this manager, so argumentManager_ must not run them after
        // it is destroyed. checkParsed always answers true: it drops files from the hand-off but
        // does not reject the hand-off as a whole.
        argumentManager_->registerHandler(fileManager_);
        argumentManager_->checkParsed = [this] {
            FileManager::passOverWhatCannotBeOpened(*argumentManager_);
            return true;
        };
        argumentManager_->handled = [this] { tellHandOffReport(); };
    }
    connectSlideShow();

    // A new system monitor profile that the user follows is loaded into the display conversion,
    // and the document on screen is shown through it.
    NVT_WIRE(colorSpaceDetector_, &ColorSpaceDetector::signalColorSpaceChanged, imageContextManager_.data(),
        &ImageContextManager::slotColorSpaceChanged);
}

void AppManager::connectStatusBar()
{
    // Plain local pointers, because wire() deduces its types from them and cannot do so from a
    // wrapping member; the other connect methods do the same.
    ImageContextManager* documents = imageContextManager_;
    StatusBar* status = statusBar_;
    ZoomManager* zoom = zoomManager_;
    // The signal carries a bool that the connections below feed straight into setEnabled(), so
    // here the same value switches fitting on with true and off with false. It is connected before
    // the controls, so the zoom is settled by the time they become usable.
    NVT_WIRE(documents, &ImageContextManager::signalFileLoaded, zoom, qOverload<bool>(&ZoomManager::zoomToFit));
    // The list type is written out because the controls have different classes, and a braced list
    // of mixed pointer types has no common type to deduce.
    for (QWidget* control : std::initializer_list<QWidget*> {
             status->zoomSlider(), status->zoomInButton(), status->zoomOutButton(), status->fitButton() })
        NVT_WIRE(documents, &ImageContextManager::signalFileLoaded, control, &QWidget::setEnabled);
    NVT_WIRE(status->zoomSlider(), &QSlider::valueChanged, zoom, &ZoomManager::slotSetZoomIndex);
    NVT_WIRE(zoom, &ZoomManager::signalZoomToValue, status, &StatusBar::slotSetLabelZoomValue);
    // Connected to pressed, not clicked, so the zoom changes as soon as the mouse button goes
    // down.
    NVT_WIRE(status->zoomInButton(), &QAbstractButton::pressed, zoom, &ZoomManager::zoomIn);
    NVT_WIRE(status->zoomOutButton(), &QAbstractButton::pressed, zoom, &ZoomManager::zoomOut);
    // toggled passes the button's checked state, so this one connection both enters and leaves the
    // fitting mode.
    NVT_WIRE(status->fitButton(), &QAbstractButton::toggled, zoom, qOverload<bool>(&ZoomManager::zoomToFit));
    NVT_WIRE(zoom, &ZoomManager::signalUpdateZoomToFit, status, qOverload<>(&StatusBar::slotUpdateZoomToFit));
    NVT_WIRE(
        documents, &ImageContextManager::signalFileLoaded, status, qOverload<bool>(&StatusBar::slotUpdateZoomToFit));
    for (QWidget* control : std::initializer_list<QWidget*> { status->actualPixelsButton(), status->brightPointButton(),
             status->toningButton(), status->toningMenuButton(), status->brightnessSlider(), status->downButton(),
             status->upButton(), status->resetButton() })
        NVT_WIRE(documents, &ImageContextManager::signalFileLoaded, control, &QWidget::setEnabled);
    // The same menu entry is also connected to the zoom manager in connectMenuActions(). This
    // connection is made earlier, so the status bar reacts before the zoom manager does.
    NVT_WIRE(menuBar_->action(MainMenuBar::ZoomToFit), &QAction::triggered, status, &StatusBar::slotZoomToFit);
    NVT_WIRE(status->actualPixelsButton(), &QAbstractButton::pressed, zoom, &ZoomManager::resetZoom);
    NVT_WIRE(status, &StatusBar::signalSetCurrentPipetteTool, scene_.data(), &Scene::slotSetCurrentPipetteTool);
    NVT_WIRE(status, &StatusBar::signalDisplayBrightnessChanged, sidePanel_->operationPanel(),
        &OperationPanel::slotDisplayBrightnessChanged);
    NVT_WIRE(
        settingsManager_.data(), &SettingsManager::signalConfigurationChanged, status, &StatusBar::slotReloadSettings);
    // Queued: the preferences open once the status bar's own handling has returned.
    NVT_WIRE(status, &StatusBar::signalShowPreferences, settingsManager_.data(),
        qOverload<int>(&SettingsManager::slotShowSettings), Qt::QueuedConnection);
    // The signal carries an int and the slot takes an enumToolType, between which there is no
    // implicit conversion, hence the lambda with a cast. It may hold a plain status pointer
    // because status is also the context object, and the slot's name is given by hand since there
    // is none to take from a lambda.
    wire(
        scene_.data(), &Scene::signalChangeTool, status,
        [status](int tool) { status->slotChangeTool(static_cast<enumToolType>(tool)); }, "slotChangeTool");
    // The two overloads of the slot are told apart here: a tab change hands over the new index,
    // while the operation panel's request below has no argument.
    NVT_WIRE(tabbedImageWidget_.data(), &TabbedImageWidget::signalTabChange, status,
        qOverload<int>(&StatusBar::slotUpdateStatusBar));
    NVT_WIRE(sidePanel_->operationPanel(), &OperationPanel::signalUpdateStatusBar, status,
        qOverload<>(&StatusBar::slotUpdateStatusBar));
}

void AppManager::connectMenuActions()
{
    MainMenuBar* bar = menuBar_;
    ImageContextManager* documents = imageContextManager_;
    ZoomManager* zoom = zoomManager_;
    const auto act = [bar](int index) { return bar->action(index); };

    // triggered comes from the user or from trigger(), not from setChecked(), so the connection
    // back from the window below cannot start a loop. That one is made with QObject::connect()
    // directly and therefore does not appear in wires_.
    NVT_WIRE(act(MainMenuBar::FullScreen), &QAction::triggered, mainWindow_.data(), &MainWindow::slotSetFullScreen);
    // The window's own F and Escape leave full screen too: the entry follows the window.
    QObject::connect(
        mainWindow_, &MainWindow::signalFullScreenChanged, act(MainMenuBar::FullScreen), &QAction::setChecked);
    // Open (action 0) goes to the file manager.
    NVT_WIRE(act(MainMenuBar::Exit), &QAction::triggered, mainWindow_.data(), &MainWindow::slotFileExit);
    // Save and Save As (actions 1 and 3) go to the file manager.
    // An unchecked entry: triggered(false) asks for the dialog, not the quick merge.
    NVT_WIRE(act(MainMenuBar::MergeToHdr), &QAction::triggered, mergeManager_, &MergeManager::slotShowMergeDailog);
    NVT_WIRE(act(MainMenuBar::PlaySlideshow), &QAction::triggered, slideShowManager_.data(),
        qOverload<>(&SlideShowManager::slotShowSlideShowBrowser));
    // qOverload<>() selects the slot without parameters, so the checked state that triggered
    // carries is dropped. Where the bool matters, as for the merge entry above, the slot has to
    // take it.
    NVT_WIRE(act(MainMenuBar::Close), &QAction::triggered, tabbedImageWidget_.data(),
        qOverload<>(&TabbedImageWidget::slotCloseTab));
    // The query set below is a stored function and not a connection, so Qt cannot drop it when the
    // document list is destroyed. It therefore holds a QPointer, which reads null by then and
    // makes the answer false.
    NVT_WIRE(documents, &ImageContextManager::signalEnableSaveAction, bar, &MainMenuBar::slotSetEnabledSave);
    // Save is offered for a document with unsaved changes only.
    bar->setModifiedQuery(
        [documents = QPointer<ImageContextManager>(documents)] { return documents && documents->isCurrentModified(); });
    // The pair keeps entry and dock in step. The entry shows or hides the dock, and the dock's own
    // toggle action reports changes made elsewhere, such as its close button. setChecked() emits
    // toggled but not triggered, so the round ends there.
    NVT_WIRE(act(MainMenuBar::ShowHdrTools), &QAction::triggered, toolsDock_.data(), &QDockWidget::setVisible);
    NVT_WIRE(toolsDock_->toggleViewAction(), &QAction::toggled, act(MainMenuBar::ShowHdrTools), &QAction::setChecked);
    NVT_WIRE(act(MainMenuBar::ZoomIn), &QAction::triggered, zoom, &ZoomManager::zoomIn);
    NVT_WIRE(act(MainMenuBar::ZoomOut), &QAction::triggered, zoom, &ZoomManager::zoomOut);
    NVT_WIRE(act(MainMenuBar::ZoomToFit), &QAction::triggered, zoom, qOverload<>(&ZoomManager::zoomToFit));
    NVT_WIRE(act(MainMenuBar::ActualPixels), &QAction::triggered, zoom, &ZoomManager::resetZoom);
    // Uses toggled where its neighbours use triggered: the histogram also follows when code
    // changes the check mark, not just when the user picks the entry.
    NVT_WIRE(
        act(MainMenuBar::ShowBrightnessHistogram), &QAction::toggled, sidePanel_.data(), &SidePanel::slotShowHistogram);
    NVT_WIRE(act(MainMenuBar::ShowClipping), &QAction::triggered, documents, &ImageContextManager::slotShowClipping);
    NVT_WIRE(documents, &ImageContextManager::signalFileLoaded, act(MainMenuBar::ShowClipping), &QAction::setEnabled);
    NVT_WIRE(act(MainMenuBar::Preferences), &QAction::triggered, settingsManager_.data(),
        qOverload<>(&SettingsManager::slotShowSettings));
    // Paste and Copy (actions 10 and 9) go to the clipboard manager.
    if (PresetsWidgetZentor* presets = presetsDock_ ? presetsDock_->presetsWidget() : nullptr) {
        // Works both ways like the tools entry: the entry expands or collapses the strip through
        // slotShowHide(), and the strip's own show and hide buttons set the check mark.
        NVT_WIRE(act(MainMenuBar::ShowPresetPanel), &QAction::triggered, presets, &PresetsWidgetZentor::slotShowHide);
        NVT_WIRE(presets, &PresetsWidgetZentor::signalShowHideClicked, act(MainMenuBar::ShowPresetPanel),
            &QAction::setChecked);
    }
    // The array serves twice, for the connections to signalEnableOperations just below and as the
    // start of the needDocument list.
    static const int operations[] = { MainMenuBar::RotateCcw, MainMenuBar::RotateCw, MainMenuBar::FreeRotate,
        MainMenuBar::Crop, MainMenuBar::Resize, MainMenuBar::BrightnessContrast, MainMenuBar::ShadowHighlight,
        MainMenuBar::Sharpness, MainMenuBar::WhiteBalance, MainMenuBar::ColorTuning, MainMenuBar::Saturation,
        MainMenuBar::NoiseElimination, MainMenuBar::DynamicRangeMapping };
    // These 13 entries follow two signals, this one and signalFileLoaded in the loop further down.
    // Each sets the enabled state outright, so the one emitted last decides.
    for (int index : operations)
        NVT_WIRE(
            sidePanel_->operationPanel(), &OperationPanel::signalEnableOperations, act(index), &QAction::setEnabled);
    // What needs a document starts disabled and follows whether one is loaded.
    QList<int> needDocument(std::begin(operations), std::end(operations));
    // Adds 11 entries to the 13 operations. An entry that needs a document belongs in this list,
    // or it is neither disabled at the start nor enabled by a load.
    needDocument << MainMenuBar::Save << MainMenuBar::SaveAs << MainMenuBar::Close << MainMenuBar::Copy
                 << MainMenuBar::Undo << MainMenuBar::Redo << MainMenuBar::CloseAll << MainMenuBar::NextTab
                 << MainMenuBar::PreviousTab << MainMenuBar::Delete << MainMenuBar::PreviewOnOff;
    for (int index : needDocument) {
        act(index)->setEnabled(false);
        NVT_WIRE(documents, &ImageContextManager::signalFileLoaded, act(index), &QAction::setEnabled);
    }
    NVT_WIRE(
        act(MainMenuBar::CheckForUpdates), &QAction::triggered, updateCheck_.data(), qOverload<>(&UpdateCheck::check));
    // The entry's enabled state is left to the update check and does not depend on documents, so
    // it stays out of the needDocument list.
    NVT_WIRE(updateCheck_.data(), &UpdateCheck::isUpdateCheck, act(MainMenuBar::CheckForUpdates), &QAction::setEnabled);
    // Follow the same signal as the entries above but are not disabled here, so until the first
    // emission they keep the state the menu bar gave them.
    for (int index : { MainMenuBar::ZoomIn, MainMenuBar::ZoomOut, MainMenuBar::ZoomToFit, MainMenuBar::ActualPixels })
        NVT_WIRE(documents, &ImageContextManager::signalFileLoaded, act(index), &QAction::setEnabled);
    NVT_WIRE(bar, &QMenuBar::hovered, bar, &MainMenuBar::slotHoveredMenu);
    NVT_WIRE(act(MainMenuBar::CloseAll), &QAction::triggered, tabbedImageWidget_.data(),
        &TabbedImageWidget::slotCloseAllTabs);
    NVT_WIRE(
        act(MainMenuBar::NextTab), &QAction::triggered, tabbedImageWidget_.data(), &TabbedImageWidget::slotNextTab);
    NVT_WIRE(act(MainMenuBar::PreviousTab), &QAction::triggered, tabbedImageWidget_.data(),
        &TabbedImageWidget::slotPreviousTab);
    // toggle() takes no argument, so the entry's own checked state is not passed on. The panel's
    // check box is flipped and remains the place where the preview state is kept.
    NVT_WIRE(act(MainMenuBar::PreviewOnOff), &QAction::triggered, sidePanel_->operationPanel()->previewBox(),
        &QAbstractButton::toggle);
    NVT_WIRE(bar, &MainMenuBar::signalHasUndoRedo, documents, &ImageContextManager::slotHasUndoRedo);
    NVT_WIRE(act(MainMenuBar::Undo), &QAction::triggered, documents, &ImageContextManager::slotUndoClicked);
    NVT_WIRE(act(MainMenuBar::Redo), &QAction::triggered, documents, &ImageContextManager::slotRedoClicked);
    // Undo and Redo are in the needDocument list too, so they follow both signalFileLoaded and
    // signalEnableImageContext; again the last emission counts.
    NVT_WIRE(documents, &ImageContextManager::signalEnableImageContext, act(MainMenuBar::Undo), &QAction::setEnabled);
    NVT_WIRE(documents, &ImageContextManager::signalEnableImageContext, act(MainMenuBar::Redo), &QAction::setEnabled);
    // The hidden "Extern Export Settings" command (Ctrl+F): the extended-formats prompt, which the
    // window allows only in the first seconds of a run.
    NVT_WIRE(act(MainMenuBar::ExternExportSettings), &QAction::triggered, mainWindow_.data(),
        &MainWindow::slotEnableExportSettings);
}

void AppManager::connectScene()
{
    ImageContextManager* documents = imageContextManager_;
    Scene* scene = scene_;
    TabbedImageWidget* tabs = tabbedImageWidget_;
    HDRAnimation* animation = scene->getHDRAnimation();
    VisualNavigator* navigator = sidePanel_->operationPanel()->navigator();
    HistogramPanel* histogram = sidePanel_->histogramPanel();
    ZoomManager* zoom = zoomManager_;

    // Qt fills a plain widget with its palette's Window colour only when this is set. palette()
    // returns a copy, so the changed palette has to be put back with setPalette() to take effect.
    sceneWidget_->setAutoFillBackground(true);
    QPalette palette = sceneWidget_->palette();
    palette.setColor(QPalette::Window, ThemeManager::backgroundColor());
    sceneWidget_->setPalette(palette);

    // Pictures reach the scene along separate paths: a whole bitmap replaces the image through
    // slotSetImage, a bitmap with a rectangle refreshes only that area, and changed parameters go
    // to slotUpdateImageParams. The signal that also clears the tool ends in slotSetImage as well.
    NVT_WIRE(documents, &ImageContextManager::signalClearVisualiser, scene, &Scene::slotClearVisualizer);
    NVT_WIRE(
        documents, qOverload<BitmapImageRgb32*>(&ImageContextManager::signalUpdateScene), scene, &Scene::slotSetImage);
    NVT_WIRE(documents, k_updateSceneArea, scene, &Scene::slotUpdateImageArea);
    NVT_WIRE(documents, &ImageContextManager::signalUpdateSceneParams, scene, &Scene::slotUpdateImageParams);
    NVT_WIRE(documents, &ImageContextManager::signalClearToolAndUpdateScene, scene, &Scene::slotSetImage);
    // The scene shows in the tabs' image area.
    if (scene->parent())
        tabs->imageArea()->setScene(scene);
    // Tabs and documents are kept in step by a circle of signals. A document added to the list
    // gets a tab through signalAddImage, choosing a tab makes its document current, and removing a
    // tab removes its document. The tab index is the shared key, so both sides have to keep the
    // same order.
    NVT_WIRE(tabs, &TabbedImageWidget::signalTabChange, documents, &ImageContextManager::slotSetCurrentImage);
    NVT_WIRE(documents, &ImageContextManager::signalAddImage, tabs,
        qOverload<QSharedPointer<ImageContext>>(&TabbedImageWidget::slotAddImage));
    NVT_WIRE(tabs, &TabbedImageWidget::signalRemoveTab, documents, &ImageContextManager::slotRemoveImage);
    NVT_WIRE(tabs, &TabbedImageWidget::signalTabsCountIsEmpty, documents, &ImageContextManager::slotTabsCountIsEmpty);
    // The navigator is optional, here and in the later steps. With one, the view reports its
    // visible area to it, and dragging the area in the navigator moves the picture in the view.
    if (navigator) {
        NVT_WIRE(scene, &ScrollImage::signalChangeParams, navigator, &VisualNavigator::slotChangeParams);
        NVT_WIRE(navigator, &VisualNavigator::signalChangeAreaPosition, scene,
            qOverload<QPoint>(&ScrollImage::slotMoveImage));
    }
    // The animation does not know the documents; it asks for its limits by signal and the document
    // list answers.
    NVT_WIRE(
        animation, &HDRAnimation::signalGetAnimationLimits, documents, &ImageContextManager::slotGetAnimationLimits);
    // The end of the animation has a second receiver, the document list, connected in
    // connectDocuments(). The histogram panel comes first and is back in its stopped state when
    // the documents hear of it.
    NVT_WIRE(animation, &HDRAnimation::signalPlayHDRAnimationComplete, histogram, &HistogramPanel::slotStopClicked);
    // The two signals of the same name run in opposite directions. The scene asks for fitting, the
    // zoom manager decides and announces it, and the scene acts on that announcement, so a request
    // from the menu or status bar ends in the same place.
    NVT_WIRE(zoom, &ZoomManager::signalZoomToFit, scene, &Scene::slotZoomToFit);
    NVT_WIRE(scene, &Scene::signalZoomIn, zoom, &ZoomManager::zoomIn);
    NVT_WIRE(scene, &Scene::signalZoomToFit, zoom, qOverload<bool>(&ZoomManager::zoomToFit));
}

void AppManager::connectZoom()
{
    // The zoom manager is the one place where the scale is decided. Controls send it an index or a
    // request, it answers with signalZoomToValue for the scene and the status bar label and with
    // signalChangeZoomIndex for the zoom buttons, and a resized image or side panel makes it
    // calculate again. A new zoom control should talk to the manager, not to the scene.
    Scene* scene = scene_;
    ZoomManager* zoom = zoomManager_;
    ZoomWidget* buttons = sidePanel_->zoomWidget();
    NVT_WIRE(zoom, &ZoomManager::signalZoomToValue, scene, qOverload<float>(&ScrollImage::setScale));
    NVT_WIRE(scene, &ScrollImage::signalResizeImage, zoom, &ZoomManager::slotRecalcZoom);
    NVT_WIRE(sidePanel_.data(), &SidePanel::signalRecalcZoom, zoom, &ZoomManager::slotRecalcZoom);
    NVT_WIRE(buttons, &ZoomWidget::signalChangeZoomIndex, zoom, &ZoomManager::slotSetZoomIndex);
    NVT_WIRE(buttons, &ZoomWidget::signalZoomToFit, zoom, qOverload<bool>(&ZoomManager::zoomToFit));
    if (VisualNavigator* navigator = sidePanel_->operationPanel()->navigator())
        NVT_WIRE(zoom, &ZoomManager::signalZoomToFit, navigator, &VisualNavigator::slotZoomToFit);
    NVT_WIRE(zoom, &ZoomManager::signalChangeZoomIndex, buttons, &ZoomWidget::slotChangeZoomIndex);
}

void AppManager::connectDocuments()
{
    // Connects the document list to the rest of the window. The list sends its requests out as
    // signals, for example for a tab, a progress display or the zoom data, and takes user actions
    // in through its slots, so a request without a connection here simply gets no answer.
    ImageContextManager* documents = imageContextManager_;
    TabbedImageWidget* tabs = tabbedImageWidget_;
    StatusBar* status = statusBar_;
    SidePanel* side = sidePanel_;
    OperationPanel* operations = side->operationPanel();
    OperationsZentorWidget* adjustments = operations->operationsWidget();
    Scene* scene = scene_;
    HDRAnimation* animation = scene->getHDRAnimation();
    ZoomManager* zoom = zoomManager_;
    ZoomWidget* buttons = side->zoomWidget();

    NVT_WIRE(mainWindow_.data(), &MainWindow::signalCanCloseApp, documents, &ImageContextManager::slotCanCloseApp);
    // Two ways to close a tab end in two overloads of one slot. This one names the tab by index
    // and has a bool& through which the slot can report back to the emitter; the one below takes
    // no argument and closes the current tab.
    wire(documents, &ImageContextManager::signalRemoveTab, tabs, k_removeTab, "slotCloseTab");
    NVT_WIRE(
        documents, &ImageContextManager::signalCloseCurrentTab, tabs, qOverload<>(&TabbedImageWidget::slotCloseTab));
    NVT_WIRE(documents, &ImageContextManager::signalGetImageTypeMode, status, &StatusBar::slotGetImageTypeMode);
    NVT_WIRE(documents, &ImageContextManager::signalIsImageLoaded, tabs, &TabbedImageWidget::slotIsImageLoaded);
    NVT_WIRE(documents, &ImageContextManager::signalGetCurrentTabIndex, tabs, &TabbedImageWidget::slotGetCurrentIndex);
    // The close question's "Save": the file manager saves the document and answers whether it did.
    NVT_WIRE(documents, &ImageContextManager::signalSaveFileName, fileManager_.data(), &FileManager::slotSaveFileName);
    NVT_WIRE(documents, &ImageContextManager::signalGetHistogramWidth, side, &SidePanel::slotGetHistogramWidth);
    NVT_WIRE(documents, &ImageContextManager::signalGetImagePreview, side, &SidePanel::slotGetImageTypePreview);
    NVT_WIRE(documents, &ImageContextManager::signalSetImagePreview, side, &SidePanel::slotSetImagePreview);
    NVT_WIRE(documents, &ImageContextManager::signalEnablePreview, operations, &OperationPanel::slotSetEnablePreview);
    NVT_WIRE(documents, &ImageContextManager::signalChangeImageTypeMode, status, &StatusBar::slotSetImageTypeMode);
    NVT_WIRE(documents, &ImageContextManager::signalDisplayBrightnessChanged, status,
        qOverload<float>(&StatusBar::slotSetDisplayBrightness));
    NVT_WIRE(documents, &ImageContextManager::signalChangeZoomData, zoom, &ZoomManager::slotChangeZoomData);
    NVT_WIRE(documents, &ImageContextManager::signalGetZoomData, zoom, &ZoomManager::slotGetZoomData);
    NVT_WIRE(documents, &ImageContextManager::signalShowProgress, operations,
        qOverload<ProgressTask&>(&OperationPanel::slotShowProgress));
    NVT_WIRE(documents, &ImageContextManager::signalSetCurrTab, tabs, &TabbedImageWidget::slotSetCurrentTab);
    // Playing takes a detour through the documents: the side panel asks them, they pass the
    // request to the scene, and the animation's start and end are reported back to the histogram
    // panel and the documents. Stopping from the side panel goes to the scene directly.
    NVT_WIRE(documents, &ImageContextManager::signalPlayHDRAnimation, scene, &Scene::slotPlayHDRAnimation);
    NVT_WIRE(animation, &HDRAnimation::signalPlayHDRAnimationComplete, documents,
        &ImageContextManager::slotPlayHDRAnimationComplete);
    NVT_WIRE(side, &SidePanel::signalPlayHDRAnimation, documents, &ImageContextManager::slotPlayHDRAnimation);
    NVT_WIRE(side, &SidePanel::signalStopHDRAnimation, scene, &Scene::slotStopHDRAnimation);
    NVT_WIRE(
        animation, &HDRAnimation::signalAnimationStarted, side->histogramPanel(), &HistogramPanel::slotPlayClicked);
    // A moved slider goes to the documents here, and signalSliderValueChanged below is the way
    // back, from the documents to the panel. A change to either slot should keep the two from
    // answering each other without end.
    NVT_WIRE(operations, &OperationPanel::signalOperationChangedSlider, documents,
        &ImageContextManager::slotOperationChangedSlider);
    NVT_WIRE(documents, &ImageContextManager::signalEnableImageContext, side, &SidePanel::slotEnableImageContext);
    NVT_WIRE(operations, &OperationPanel::signalSetPreview, documents,
        qOverload<bool>(&ImageContextManager::slotSetPreview));
    NVT_WIRE(settingsManager_.data(), &SettingsManager::signalChangeColorProfile, documents,
        &ImageContextManager::slotColorspaceChanged);
    NVT_WIRE(documents, &ImageContextManager::signalSliderValueChanged, operations,
        qOverload<>(&OperationPanel::slotOperationChangedSlider));
    NVT_WIRE(zoom, &ZoomManager::signalZoomToFit, documents, &ImageContextManager::slotChangedZoomToFit);
    // One signal releases the zoom modes in the zoom manager and in the zoom buttons and then
    // informs the side panel, in that order.
    NVT_WIRE(documents, &ImageContextManager::signalTransformationCreated, zoom, &ZoomManager::slotUnblockedZoomModes);
    NVT_WIRE(
        documents, &ImageContextManager::signalTransformationCreated, buttons, &ZoomWidget::slotUnblockedZoomModes);
    NVT_WIRE(documents, &ImageContextManager::signalTransformationCreated, side, &SidePanel::slotTransformationCreated);
    NVT_WIRE(
        documents, &ImageContextManager::signalEnableSaveAction, operations, &OperationPanel::slotEnableSaveButton);
    NVT_WIRE(documents, &ImageContextManager::signalUpdateNavigator, side, &SidePanel::slotUpdateNavigator);
    NVT_WIRE(documents, &ImageContextManager::signalSetupPreset, adjustments, &OperationsZentorWidget::slotSetupPreset);
    NVT_WIRE(documents, &ImageContextManager::signalResetOperationSliders, adjustments,
        &OperationsZentorWidget::slotResetOperationSliders);
    NVT_WIRE(
        documents, &ImageContextManager::signalResetPipette, adjustments, &OperationsZentorWidget::slotResetPipette);
    // Direct: the animation has stopped when the emission returns.
    NVT_WIRE(documents, &ImageContextManager::signalStopHDRAnimation, scene, &Scene::slotStopHDRAnimation,
        Qt::DirectConnection);
    NVT_WIRE(documents, &ImageContextManager::signalFileNameChanged, tabs,
        qOverload<QSharedPointer<ImageContext>>(&TabbedImageWidget::slotFileNameChanged));
    if (PresetsWidgetZentor* presets = presetsDock_ ? presetsDock_->presetsWidget() : nullptr) {
        NVT_WIRE(documents, &ImageContextManager::signalSelectPresetItem, presets,
            &PresetsWidgetZentor::slotSelectPresetItem);
        // slotGetPresetItem and slotGetSelectedPresetItem write their answers into reference
        // parameters, so the emitter can read them right after the emission. That holds only while
        // the connections call the slots directly, which is why none of them may be made queued.
        NVT_WIRE(
            documents, &ImageContextManager::signalGetPresetItem, presets, &PresetsWidgetZentor::slotGetPresetItem);
        NVT_WIRE(documents, &ImageContextManager::signalGetSelectedPresetItem, presets,
            &PresetsWidgetZentor::slotGetSelectedPresetItem);
    }
    // The visible area can change from two sides, by scrolling or scaling the view and by dragging
    // in the navigator below, and both lead to the same slot.
    NVT_WIRE(scene, &ScrollImage::signalChangeParams, documents, &ImageContextManager::slotVisibleAreaChanged);
    if (VisualNavigator* navigator = operations->navigator())
        NVT_WIRE(navigator, &VisualNavigator::signalChangeAreaPosition, documents,
            &ImageContextManager::slotVisibleAreaChanged);
}

void AppManager::connectSidePanel()
{
    SidePanel* side = sidePanel_;
    OperationPanel* operations = side->operationPanel();
    OperationsZentorWidget* adjustments = operations->operationsWidget();
    Scene* scene = scene_;
    // Disabled until a document is loaded.
    side->setEnabled(false);
    // Disabling a widget disables its children too, so this one connection covers the operation
    // panel, the histogram and the zoom buttons inside the side panel.
    NVT_WIRE(imageContextManager_.data(), &ImageContextManager::signalFileLoaded, side, &QWidget::setEnabled);
    NVT_WIRE(operations, &OperationPanel::signalSetCurrentPipetteTool, scene, &Scene::slotSetCurrentPipetteTool);
    // A lambda for the same reason as for the status bar's tool change: the signal carries the
    // tool as an int and the slot wants an enumToolType. The pixel position passes through
    // unchanged.
    wire(
        scene, &Scene::signalPipetteClick, adjustments,
        [adjustments](
            int tool, QPoint pixel) { adjustments->slotPipetteClick(static_cast<enumToolType>(tool), pixel); },
        "slotPipetteClick");
    NVT_WIRE(adjustments, &OperationsZentorWidget::signalGetSourceImage, imageContextManager_.data(),
        &ImageContextManager::slotGetSourceImage);
    // After a cancelled task the view shows the current document as it was before.
    wire(
        operations, &OperationPanel::signalTaskCancelled, imageContextManager_.data(),
        [documents = QPointer<ImageContextManager>(imageContextManager_)] {
            // The current document is looked up when the signal arrives, not when the connection
            // is made, so a tab change in the meantime is taken into account.
            if (documents)
                documents->slotUpdateImage(documents->getCurrentImageContext());
        },
        "slotUpdateImage");
    // Save and "Open in" of the operation panel go to the file manager (made with the file handling).
    NVT_WIRE(settingsManager_.data(), &SettingsManager::signalConfigurationChanged, operations,
        &OperationPanel::slotConfigurationChanged);
}

void AppManager::connectMerge()
{
    // A finished merge enters the list through its own slot, separate from the one for opened
    // files. The window can also ask the merge manager whether its dialog is on screen.
    NVT_WIRE(mergeManager_, &MergeManager::signalMergeComplete, imageContextManager_.data(),
        &ImageContextManager::slotAddMergedImage);
    NVT_WIRE(mainWindow_.data(), &MainWindow::signalIsShownMergeDialog, mergeManager_,
        &MergeManager::slotIsShownMergeDialog);
}

void AppManager::connectTheme()
{
#ifdef NVT_HAVE_THEME_MANAGER
    if (themeManager_)
        NVT_WIRE(themeManager_->mapper(), &QSignalMapper::mappedInt, themeManager_, &ThemeManager::themeChanged);
    // Has to come after the mapper is connected, because the triggered entry reaches the theme
    // manager through the mapper. The flag is cleared first and is shared by the whole process, so
    // a second manager in the same run leaves the theme as it is.
    if (g_applyStartupTheme && themeManager_) {
        g_applyStartupTheme = false;
        // Through the menu entry, so that it shows the theme in force.
        menuBar_->action(MainMenuBar::DarkGrayTheme)->trigger();
    }
#else
    g_applyStartupTheme = false;
#endif
}

void AppManager::connectHistogram()
{
    ImageContextManager* documents = imageContextManager_;
    SidePanel* side = sidePanel_;
    HistogramPanel* histogram = side->histogramPanel();
    StatusBar* status = statusBar_;
    // The side panel gets the histogram data and the change of document from the list, while the
    // mouse position comes straight from the scene to the histogram panel for its readouts.
    NVT_WIRE(documents, &ImageContextManager::signalUpdateHistogram, side, &SidePanel::slotUpdateHistogram);
    NVT_WIRE(documents, &ImageContextManager::signalImageContextChanged, side, &SidePanel::slotImageContextChanged);
    NVT_WIRE(scene_.data(), &Scene::signalMousePos, histogram, &HistogramPanel::slotUpdateRGB);
    NVT_WIRE(side, &SidePanel::signalUpdateScene, scene_.data(), &Scene::slotSetImage);
    NVT_WIRE(settingsManager_.data(), &SettingsManager::signalConfigurationChanged, side,
        &SidePanel::slotConfigurationChanged);
    NVT_WIRE(side, &SidePanel::signalGetImageContext, documents, &ImageContextManager::slotGetImageContext);
    NVT_WIRE(side, &SidePanel::signalGetImageTypeMode, status, &StatusBar::slotGetImageTypeMode);
    NVT_WIRE(side, &SidePanel::signalFileNameChanged, tabbedImageWidget_.data(),
        qOverload<QSharedPointer<ImageContext>>(&TabbedImageWidget::slotFileNameChanged));
    NVT_WIRE(histogram, &HistogramPanel::signalGetImageTypeMode, status, &StatusBar::slotGetImageTypeMode);
    NVT_WIRE(side, &SidePanel::signalZoomToFit, zoomManager_, qOverload<bool>(&ZoomManager::zoomToFit));
    NVT_WIRE(side, &SidePanel::signalShowPreferences, settingsManager_.data(),
        qOverload<int>(&SettingsManager::slotShowSettings));
    NVT_WIRE(histogram, &HistogramPanel::signalGetImagePreview, side, &SidePanel::slotGetImageTypePreview);
    NVT_WIRE(side, &SidePanel::signalInFocus, menuBar_.data(), &MainMenuBar::slotSidePanelInFocus);
    // The threshold buttons work both ways. A click asks the documents to switch the filter, and
    // the documents set the button when the filter changes. setChecked() does not emit clicked, so
    // the answer cannot trigger a new request.
    NVT_WIRE(histogram->darkThresholdButton(), &QAbstractButton::clicked, documents,
        &ImageContextManager::slotDarkThresholdFilterOn);
    NVT_WIRE(histogram->lightThresholdButton(), &QAbstractButton::clicked, documents,
        &ImageContextManager::slotLightThresholdFilterOn);
    NVT_WIRE(documents, &ImageContextManager::signalDarkThresholdFilterOn, histogram->darkThresholdButton(),
        &QAbstractButton::setChecked);
    NVT_WIRE(documents, &ImageContextManager::signalLightThresholdFilterOn, histogram->lightThresholdButton(),
        &QAbstractButton::setChecked);
    NVT_WIRE(documents, &ImageContextManager::signalEnableHistogramPanel, histogram,
        &HistogramPanel::slotEnableHistogramPanel);
    // The readouts under the mouse read the current document's image sets: a query, answered
    // before the emission returns.
    wire(
        histogram, &HistogramPanel::signalGetImageSets, documents,
        [documents = QPointer<ImageContextManager>(documents)](
            CurrentImageExPointer& source, CurrentImageExPointer& processed, bool& preview) {
            const ImageContextPointer document
                = documents ? documents->getCurrentImageContext() : ImageContextPointer();
            // Without a document the three arguments are left untouched, so the histogram panel
            // has to give them sensible values before it asks.
            if (!document)
                return;
            source = document->getSourceImage();
            processed = document->getProcessedImage();
            preview = document->isPreview();
        },
        "slotGetImageSets", Qt::DirectConnection);
}

void AppManager::connectFileObjects()
{
    FileManager* files = fileManager_;
    ClipboardManager* clipboard = clipboardManager_;
    DropManager* drop = dropManager_;
    ImageContextManager* documents = imageContextManager_;
    StatusBar* status = statusBar_;
    OperationPanel* panel = sidePanel_->operationPanel();
    MainMenuBar* bar = menuBar_;
    // What the file and clipboard commands work with: the document list, the tab area as the
    // parent of their progress dialogs and boxes, and the scene's texture edge for new documents.
    files->setImageContextManager(documents);
    // The tab area becomes the parent of the dialogs, here and for the clipboard manager, so they
    // open over the picture area.
    files->setDialogParent(tabbedImageWidget_);
    QPointer<Scene> scene = scene_;
    // Asked anew for each use, so a tile size that changes later is picked up. The query may be
    // called after the scene is gone; the QPointer then reads null and the answer is 0.
    files->setTileEdgeQuery([scene] { return scene ? scene->getTileSize() : 0; });
    clipboard->setImageContextManager(documents);
    clipboard->setDialogParent(tabbedImageWidget_);

    // The menu's file and clipboard commands and the operation panel's save buttons.
    NVT_WIRE(bar->action(MainMenuBar::Open), &QAction::triggered, files, qOverload<>(&FileManager::slotFileOpen));
    NVT_WIRE(bar->action(MainMenuBar::Save), &QAction::triggered, files, &FileManager::slotSave);
    NVT_WIRE(bar->action(MainMenuBar::SaveAs), &QAction::triggered, files, &FileManager::slotSaveAs);
    NVT_WIRE(bar->action(MainMenuBar::Paste), &QAction::triggered, clipboard, &ClipboardManager::slotPasteImage);
    NVT_WIRE(bar->action(MainMenuBar::Copy), &QAction::triggered, clipboard, &ClipboardManager::slotCopyImage);
    // The panel's save button takes the path of the menu's Save As, not that of Save.
    NVT_WIRE(panel, &OperationPanel::signalSaveClicked, files, &FileManager::slotSaveAs);
    NVT_WIRE(panel, &OperationPanel::signalSaveAndOpenClicked, files, &FileManager::slotSaveAndOpen);

    // Clipboard and drop wiring.
    NVT_WIRE(clipboard, &ClipboardManager::signalImagePasteComplete, documents,
        &ImageContextManager::slotAddImageAsModified);
    NVT_WIRE(bar, &MainMenuBar::signalHasClipboardImage, clipboard, &ClipboardManager::slotHasClipboardImage);
    NVT_WIRE(clipboard, &ClipboardManager::signalGetCurrentImage, documents, &ImageContextManager::slotGetImage);
    NVT_WIRE(clipboard, &ClipboardManager::signalGetImageTypeMode, status, &StatusBar::slotGetImageTypeMode);
    // A drop on the window goes to the drop manager, which passes it on either as one path to be
    // opened by the file manager or as files to be merged.
    NVT_WIRE(mainWindow_.data(), &MainWindow::signalDropAction, drop, &DropManager::slotDropAction);
    NVT_WIRE(drop, &DropManager::signalFileOpen, files, qOverload<const QString&>(&FileManager::slotFileOpen));
    NVT_WIRE(drop, &DropManager::signalMergeFiles, mergeManager_, &MergeManager::slotMergeFiles);

    // File-manager wiring.
    NVT_WIRE(files, &FileManager::signalGetImageTypeMode, status, &StatusBar::slotGetImageTypeMode);
    // An opened file travels from the file manager to the document list, which adds it and
    // announces it to the tabs through signalAddImage. A pasted picture goes through
    // slotAddImageAsModified instead.
    NVT_WIRE(files, &FileManager::signalImageLoaded, documents,
        qOverload<QSharedPointer<ImageContext>>(&ImageContextManager::slotAddImage));
    NVT_WIRE(files, &FileManager::signalGetImageContext, documents, &ImageContextManager::slotGetImageContext);
    NVT_WIRE(files, &FileManager::signalFileNameChanged, tabbedImageWidget_.data(),
        qOverload<QSharedPointer<ImageContext>>(&TabbedImageWidget::slotFileNameChanged));
    NVT_WIRE(files, &FileManager::signalGetHistogramWidth, sidePanel_.data(), &SidePanel::slotGetHistogramWidth);
    NVT_WIRE(
        files, &FileManager::signalShowProgress, panel, qOverload<ProgressTask&>(&OperationPanel::slotShowProgress));
    // The start screen is optional. Its signal and the file manager's slot both have a bool and a
    // path overload, so each pair has to be spelled out or the expression would be ambiguous.
    if (WelcomeWidget* welcome = tabbedImageWidget_->welcomeWidget()) {
        NVT_WIRE(welcome, qOverload<bool>(&WelcomeWidget::signalFileOpen), files,
            qOverload<bool>(&FileManager::slotFileOpen));
        NVT_WIRE(welcome, qOverload<const QString&>(&WelcomeWidget::signalFileOpen), files,
            qOverload<const QString&>(&FileManager::slotFileOpen));
        // With Alt: the quick merge.
        NVT_WIRE(welcome, &WelcomeWidget::signalFileMerge, mergeManager_, &MergeManager::slotShowMergeDailog);
    }
    NVT_WIRE(mainWindow_.data(), &MainWindow::signalIsDialogOpen, files, &FileManager::slotIsDialogOpen);
    // The Save entry has two sources for its state, this signal and the one of the same name from
    // the document list.
    NVT_WIRE(files, &FileManager::signalEnableSaveAction, bar, &MainMenuBar::slotSetEnabledSave);
}

void AppManager::connectPresets()
{
    // Presets wiring. The strip and its dock see the current document through the icon-source
    // interface: the document list's answer, wrapped in the adapter that the pool renders use.
    PresetsDockWidget* dock = presetsDock_;
    // Without a dock or a strip there is nothing to connect and the whole step is skipped. A
    // missing operation panel drops only the connections that need it.
    PresetsWidgetZentor* presets = dock ? dock->presetsWidget() : nullptr;
    if (presets == nullptr)
        return;
    MainMenuBar* bar = menuBar_;
    ImageContextManager* documents = imageContextManager_;
    OperationPanel* operations = sidePanel_ ? sidePanel_->operationPanel() : nullptr;
    // Shared by the two connections below. The document list fills a local pointer, which is then
    // wrapped for the strip, so the presets code deals with the icon-source interface and not with
    // documents. The QPointer covers the case that the list is already gone, which leaves the
    // answer as it was.
    const auto currentDocument
        = [documents = QPointer<ImageContextManager>(documents)](PresetIconSourcePointer& answer) {
              // The dock passes the strip's question on: the first answer stands.
              if (answer || !documents)
                  return;
              ImageContextPointer document;
              documents->slotGetImageContext(document);
              answer = ImageContextIconSource::create(document);
          };
    // Questions answered before the emission returns: direct.
    wire(dock, &PresetsDockWidget::signalGetImageContext, documents, currentDocument, "slotGetImageContext",
        Qt::DirectConnection);
    wire(presets, &PresetsWidgetZentor::signalGetImageContext, documents, currentDocument, "slotGetImageContext",
        Qt::DirectConnection);
    // A signal connected to a signal: the strip's question is emitted again by the operation
    // panel, and whoever is connected there fills the preset. The preset is passed by reference,
    // so each link of this chain has to be direct.
    if (operations != nullptr)
        NVT_WIRE(presets, &PresetsWidgetZentor::signalGetPreset, operations, &OperationPanel::signalGetPreset,
            Qt::DirectConnection);
    // The strip hears of a loaded document before the dock around it does.
    NVT_WIRE(documents, &ImageContextManager::signalFileLoaded, presets, &PresetsWidgetZentor::slotFileLoaded);
    NVT_WIRE(documents, &ImageContextManager::signalFileLoaded, dock, &PresetsDockWidget::slotFileLoaded);
    NVT_WIRE(
        documents, &ImageContextManager::signalImageContextCreated, presets, &PresetsWidgetZentor::slotCreatePresets);
    NVT_WIRE(
        documents, &ImageContextManager::signalThumbnailUpdate, presets, &PresetsWidgetZentor::slotThumbnailUpdate);
    // Also passed from signal to signal, but as a value: the strip hands over a copy of the
    // preset, and the panel's own connections apply it.
    if (operations != nullptr)
        NVT_WIRE(presets, &PresetsWidgetZentor::signalApplyPreset, operations, &OperationPanel::signalApplyPreset);
    // Acts on the dock, so the strip inside it is enabled and disabled along with it.
    NVT_WIRE(documents, &ImageContextManager::signalEnableImageContext, dock, &QWidget::setEnabled);
    NVT_WIRE(
        settingsManager_.data(), &SettingsManager::signalRemovePreset, presets, &PresetsWidgetZentor::slotRemovePreset);
    // The operation panel's two preset buttons act on the strip, which holds the selection. The
    // strip in turn decides when updating is possible and sets the state of the update button.
    if (operations != nullptr) {
        NVT_WIRE(
            operations->addPresetButton(), &QAbstractButton::clicked, presets, &PresetsWidgetZentor::slotAddPreset);
        NVT_WIRE(operations->updatePresetButton(), &QAbstractButton::clicked, presets,
            &PresetsWidgetZentor::slotUpdatePreset);
        NVT_WIRE(presets, &PresetsWidgetZentor::signalEnableUpdatePresetButton, operations->updatePresetButton(),
            &QWidget::setEnabled);
    }
    // When the application's store announces a change to the filmstrip, the strip is reset through
    // slotResetStylePresets().
    NVT_WIRE(presetManager_.data(), &PresetManager::updatePresetFilmstrip, presets,
        &PresetsWidgetZentor::slotResetStylePresets);
    NVT_WIRE(bar->action(MainMenuBar::PlaceOnLeft), &QAction::triggered, dock, &PresetsDockWidget::slotDockLeft);
    NVT_WIRE(bar->action(MainMenuBar::PlaceOnBottom), &QAction::triggered, dock, &PresetsDockWidget::slotDockBottom);
    NVT_WIRE(bar->action(MainMenuBar::PlaceAutomatically), &QAction::triggered, dock, &PresetsDockWidget::slotDockAuto);
    NVT_WIRE(
        documents, &ImageContextManager::signalSelectGlobalPresetItem, presets, &PresetsWidgetZentor::slotApplyPreset);
    // The Preset Panel submenu shows where the dock is.
    bar->setPresetsAreaQuery([dock = QPointer<PresetsDockWidget>(dock), window = mainWindow_] {
        // The menu keeps this function and may call it late, so both pointers are tested; with
        // either gone the answer is that the dock has no area.
        return dock && window ? window->dockWidgetArea(dock) : Qt::NoDockWidgetArea;
    });
}

void AppManager::tellHandOffReport()
{
    // Runs as the handled callback set in connectObjects(), once both argument handlers are
    // through. An empty report means there is nothing to tell and no box appears.
    if (!argumentManager_ || !fileManager_)
        return;
    const QString report = argumentManager_->report();
    if (report.isEmpty())
        return;
    // The message is titled by what the hand-off did: a merge's notices as a merge's are, the files
    // passed over beside a picture that opened as the program's own notices are; only a hand-off
    // that left nothing to edit is an error.
    const bool edited = imageContextManager_ && imageContextManager_->getCurrentImageContext();
    // Two examples: one file passed over beside a picture that opened gives a warning under the
    // application's name, and the same report with no document open gives a critical message
    // titled Error.
    fileManager_->showMessage(edited ? QMessageBox::Warning : QMessageBox::Critical, handOffTitle(), report);
}

QString AppManager::handOffTitle() const
{
    // Looks at the same current document as the choice of icon in tellHandOffReport(), so a box
    // titled Error is also the critical one. Keep both tests alike when changing either.
    const ImageContextPointer document
        = imageContextManager_ ? imageContextManager_->getCurrentImageContext() : ImageContextPointer();
    if (!document)
        return tr("Error");
    return document->isMerged() ? tr("Merge to HDR") : QCoreApplication::applicationName();
}

void AppManager::connectSlideShow()
{
    if (WelcomeWidget* welcome = tabbedImageWidget_->welcomeWidget())
        NVT_WIRE(welcome, &WelcomeWidget::signalSlideShow, slideShowManager_.data(),
            qOverload<bool>(&SlideShowManager::slotShowSlideShowBrowser));
    // The show switches full screen through the window and not on its own, so the menu entry,
    // which follows the window, stays correct.
    NVT_WIRE(slideShowManager_.data(), &SlideShowManager::signalSetFullScreen, mainWindow_.data(),
        &MainWindow::slotSetFullScreen);
}

void AppManager::deleteOwnObjects()
{
    // Before the window: a running show puts the tabs back into it first.
    delete slideShowManager_;
    slideShowManager_ = nullptr;
    // The qualified name matters: a plain deleteObjects() would call this class's override, which
    // calls this method again without end.
    CoreAppManager::deleteObjects();
    delete fileManager_;
    delete menuBar_;
    // Takes the side panel along, which became the dock's child through setWidget(); that is why
    // sidePanel_ is not deleted separately here. Deleting a child before its parent is fine in Qt,
    // since the child removes itself from the parent's list.
    delete toolsDock_;
    // The dock stores its area while the window still knows it.
    delete presetsDock_;
    delete statusBar_;
    delete presetManager_;
    delete updateCheck_;
    delete imageContextManager_;
    delete clipboardManager_;
    delete settingsManager_;
    delete mergeManager_;
    // Set to null because this method can run twice, by deleteObjects() and by the destructor;
    // deleting a null pointer does nothing.
    mergeManager_ = nullptr;
    delete dropManager_;
    delete colorSpaceDetector_;
    colorSpaceDetector_ = nullptr;
    // The window goes last; its Qt children (the tabs and the scene among them) go with it.
    delete mainWindow_;
    // Cleared last: the entries name senders and receivers that no longer exist, and their
    // connections ended with those objects.
    wires_.clear();
}

void AppManager::deleteObjects()
{
    deleteOwnObjects();
}

FileManager* AppManager::fileManager() const
{
    // Like the other accessors, this hands out an object that the manager keeps. It exists from
    // createObjects() until deleteOwnObjects(), and callers must not delete it.
    return fileManager_;
}

ClipboardManager* AppManager::clipboardManager() const
{
    return clipboardManager_;
}

DropManager* AppManager::dropManager() const
{
    return dropManager_;
}

int AppManager::execCentered(QDialog* dialog)
{
    // A missing dialog gives 0, the same value as QDialog::Rejected, so callers see it as a
    // cancelled dialog.
    if (!dialog)
        return 0;
    // Centres the dialog on the tab area, moved down by the tab bar. With an area of 1000 by 700,
    // a dialog of 400 by 300 and a tab bar 30 high, x is 300 and y is 30 + 200 = 230 in window
    // coordinates, which are then mapped to the screen. A dialog larger than the area gives a
    // negative offset. The dialog's size is read before it is shown, so it should be set
    // beforehand.
    const QRect area = tabbedImageWidget_->rect();
    const int x = (area.width() - dialog->width()) / 2;
    const int y = tabbedImageWidget_->tabBarHeight() + (area.height() - dialog->height()) / 2;
    dialog->move(mainWindow_->mapToGlobal(QPoint(x, y)));
    return dialog->exec();
}

void AppManager::lockToolsDock()
{
    // Takes away closing, moving and floating at once, so the dock stays where it is.
    if (toolsDock_)
        toolsDock_->setFeatures(QDockWidget::NoDockWidgetFeatures);
    // The side panel lays itself out again for the fixed dock, and the view fits the picture.
    if (sidePanel_) {
        // Hiding and showing again is what forces the new layout. The histogram therefore ends up
        // shown, even if it was hidden before the call.
        sidePanel_->slotShowHistogram(false);
        sidePanel_->slotShowHistogram(true);
    }
    if (statusBar_)
        statusBar_->slotUpdateZoomToFit(true);
}

SettingsManager* AppManager::settingsManager() const
{
    return settingsManager_;
}

PresetManager* AppManager::presetManager() const
{
    // This is the store whose updatePresetFilmstrip signal refreshes the strip, so changes meant
    // to appear there should go through it.
    return presetManager_;
}

QWidget* AppManager::mainWindowWidget() const
{
    return mainWindow();
}

QWidget* AppManager::documentTabsWidget() const
{
    return tabbedImageWidget();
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

ImageContextManager* AppManager::imageContextManager() const
{
    return imageContextManager_;
}

SidePanel* AppManager::sidePanel() const
{
    // The panel lives inside toolsDock_ and is deleted with it.
    return sidePanel_;
}

StatusBar* AppManager::statusBar() const
{
    return statusBar_;
}

UpdateCheck* AppManager::updateCheck() const
{
    return updateCheck_;
}
