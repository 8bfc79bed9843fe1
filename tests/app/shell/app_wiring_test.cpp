// The application manager's wiring: every connection between its objects, in the order the
// receivers of one signal are called, with its connection type; the queries are never queued and
// what crosses a queued connection is a registered type. And what the wiring does before and after
// a document is loaded: the entries and controls that need one, the tools dock's view entry, the
// direct stop of the exposure animation and the close query of the window.

#include "shell/app_manager.h"

#include "base/custom_message_box.h"
#include "display/color_space_detector.h"
#include "display/histogram_panel.h"
#include "documents/document_fixture.h"
#include "documents/image_context_manager.h"
#include "documents/operation_history.h"
#include "documents/tile_manager.h"
#include "editing/operation_samples.h"
#include "editing/operations_zentor_widget.h"
#include "editing/slider_helpers.h"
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
#include "shell/status_bar.h"
#include "shell/tabbed_image_widget.h"
#include "shell/theme_manager.h"
#include "shell/update_check.h"
#include "shell/welcome_widget.h"
#include "view/hdr_animation.h"
#include "view/scene.h"
#include "view/visual_navigator.h"
#include "view/zoom_manager.h"
#include "view/zoom_widget.h"

#include "support/app_test_support.h"
#include "support/oracle_tool.h"

#include "editing/panel_widget.h"
#include "image/internal_image.h"
#include "runtime/task_controller.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDockWidget>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalMapper>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Builds the whole application for each test, drives it by emitting signals, triggering menu
// actions and sending keys, and reads the effect off the widgets, the document list or the
// recorded wires. The base fixture starts from cleared settings and keeps borrowed pointers to the
// manager's objects. A derived fixture adds a small pretend screen, a hook that answers message
// boxes and a helper that pastes a grey document. Two tests judge AppManager::wires(): one against
// a hand-written table, which must change together with the wiring, the other by the parameter
// types of the signals.
class AppWiringTest : public ::testing::Test {
protected:
    // The settings are cleared before the manager is built, because what an earlier run stored,
    // such as the window's geometry, would otherwise shape the objects made here.
    void SetUp() override
    {
        nvt_app_test::startCore();
        nvt_app_test::clearSettings();
        // A fatal failure in SetUp makes GoogleTest skip the test body but still run TearDown, so
        // the tests may use the pointers below without checking them again.
        ASSERT_TRUE(CoreAppManager::createInstance<AppManager>());
        app = AppManager::instance();
        ASSERT_NE(nullptr, app);
        bar = app->menuBar();
        documents = app->imageContextManager();
        side = app->sidePanel();
        status = app->statusBar();
        ASSERT_TRUE(bar && documents && side && status && app->scene() && app->zoomManager());
    }
    void TearDown() override
    {
        // The manager goes first: its teardown writes the window's geometry and state to the
        // settings. Clearing them before that would leave the layout behind for the next test.
        CoreAppManager::destroyInstance();
        nvt_app_test::clearSettings();
    }

    // Menu entries are looked up by the plain integer values of MainMenuBar's enumerators, which
    // is why the tables below can hold them as int.
    QAction* act(int index) const { return bar->action(index); }

    // Borrowed from the manager that SetUp builds. They dangle once TearDown has destroyed it, so
    // nothing here may be deleted or kept by a test.
    AppManager* app = nullptr;
    MainMenuBar* bar = nullptr;
    ImageContextManager* documents = nullptr;
    SidePanel* side = nullptr;
    StatusBar* status = nullptr;
};

// One expected connection. `signal` is a name, or a full signature where the name is overloaded.
struct Row {
    const QObject* sender;
    std::string signal;
    const QObject* receiver;
    // Compared as a bare name, without parameters. It can also name a signal of the receiver: the
    // presets strip's signalGetPreset and signalApplyPreset are handed straight on to signals of
    // the operation panel.
    std::string slot;
    // A row that leaves this out expects an automatic connection. The table spells out only the
    // queued and the direct ones, so a wire that changes to either of these types fails its row.
    Qt::ConnectionType type = Qt::AutoConnection;
};

// The thirteen image operations of the Edit menu.
const int k_operations[] = { MainMenuBar::RotateCcw, MainMenuBar::RotateCw, MainMenuBar::FreeRotate, MainMenuBar::Crop,
    MainMenuBar::Resize, MainMenuBar::BrightnessContrast, MainMenuBar::ShadowHighlight, MainMenuBar::Sharpness,
    MainMenuBar::WhiteBalance, MainMenuBar::ColorTuning, MainMenuBar::Saturation, MainMenuBar::NoiseElimination,
    MainMenuBar::DynamicRangeMapping };

// What is disabled until a document is loaded: the operations, then the document entries.
std::vector<int> documentEntries()
{
    // The order counts as well as the contents: the wiring table appends one signalFileLoaded row
    // for each entry as it stands here, 13 operations and then 11 document entries. Moving an
    // index changes the expected order of connections. The zoom and clipping entries are absent
    // because their rows stand elsewhere in the table.
    std::vector<int> entries(std::begin(k_operations), std::end(k_operations));
    for (int index : { MainMenuBar::Save, MainMenuBar::SaveAs, MainMenuBar::Close, MainMenuBar::Copy, MainMenuBar::Undo,
             MainMenuBar::Redo, MainMenuBar::CloseAll, MainMenuBar::NextTab, MainMenuBar::PreviousTab,
             MainMenuBar::Delete, MainMenuBar::PreviewOnOff })
        entries.push_back(index);
    return entries;
}

// Used for failure messages only. It has to accept null, since the trace of a row is built before
// the row's pointers are checked. An action whose text is Copy reads as QAction "Copy"; another
// object gives its class and, if it has one, its object name.
std::string describe(const QObject* object)
{
    if (!object)
        return "null";
    std::string text = object->metaObject()->className();
    if (auto* action = qobject_cast<const QAction*>(object))
        text += " \"" + action->text().toStdString() + "\"";
    else if (!object->objectName().isEmpty())
        text += " " + object->objectName().toStdString();
    return text;
}

// Compares position by position and not as sets, because Qt calls the slots of one signal in the
// order they were connected. The same connections made in another order can leave the widgets in
// another state, and only the position would show it.
TEST_F(AppWiringTest, EveryConnectionInReceiverOrderWithItsType)
{
    // Held as plain QObject pointers, since the rows compare identity only. The operation and
    // histogram panels keep their own types because the table asks them for their buttons and
    // other child controls.
    const QObject* window = app->mainWindow();
    const QObject* scene = app->scene();
    const QObject* zoom = app->zoomManager();
    const QObject* tabs = app->tabbedImageWidget();
    const QObject* settings = app->settingsManager();
    const QObject* merge = app->mergeManager();
    const QObject* slides = app->slideShowManager();
    const QObject* dock = app->toolsDock();
    const QObject* update = app->updateCheck();
    OperationPanel* operations = side->operationPanel();
    const QObject* adjustments = operations->operationsWidget();
    const QObject* navigator = operations->navigator();
    HistogramPanel* histogram = side->histogramPanel();
    const QObject* buttons = side->zoomWidget();
    const QObject* animation = app->scene()->getHDRAnimation();
    const QObject* presets = app->presetsDock()->presetsWidget();
    const QObject* presetsDock = app->presetsDock();
    const QObject* welcome = app->tabbedImageWidget()->welcomeWidget();
    ASSERT_TRUE(navigator && presets && welcome && animation);
    // Used for a single row, the status bar's request for the preferences. The slot then runs from
    // the event loop, after the emission has returned.
    const auto q = Qt::QueuedConnection;
    // A direct connection runs the slot in the emitting thread before the emission returns,
    // whatever thread the receiver belongs to. An automatic one would queue the call if the
    // emission came from a thread other than the receiver's.
    const auto d = Qt::DirectConnection;

    const QObject* files = app->fileManager();
    const QObject* clipboard = app->clipboardManager();
    const QObject* drop = app->dropManager();
    ASSERT_TRUE(files && clipboard && drop);
    // First part of the list, up to the rows that the two loops below generate. Order matters
    // within it: the Zoom to Fit entry, for example, reaches the status bar's slotZoomToFit before
    // the zoom manager's zoomToFit, and a loaded file makes the zoom manager fit before the status
    // bar's controls are enabled.
    std::vector<Row> rows = {
        // Made while the objects are initialised: the recent-files menu and list.
        { bar, "signalCreateRecentMenu", files, "slotCreateRecentMenu" },
        { files, "signalNewRecentFilesList", welcome, "slotNewRecentFilesList" },
        // Status bar.
        { documents, "signalFileLoaded", zoom, "zoomToFit" },
        { documents, "signalFileLoaded", status->zoomSlider(), "setEnabled" },
        { documents, "signalFileLoaded", status->zoomInButton(), "setEnabled" },
        { documents, "signalFileLoaded", status->zoomOutButton(), "setEnabled" },
        { documents, "signalFileLoaded", status->fitButton(), "setEnabled" },
        { status->zoomSlider(), "valueChanged", zoom, "slotSetZoomIndex" },
        { zoom, "signalZoomToValue", status, "slotSetLabelZoomValue" },
        { status->zoomInButton(), "pressed", zoom, "zoomIn" },
        { status->zoomOutButton(), "pressed", zoom, "zoomOut" },
        { status->fitButton(), "toggled", zoom, "zoomToFit" },
        { zoom, "signalUpdateZoomToFit", status, "slotUpdateZoomToFit" },
        { documents, "signalFileLoaded", status, "slotUpdateZoomToFit" },
        { documents, "signalFileLoaded", status->actualPixelsButton(), "setEnabled" },
        { documents, "signalFileLoaded", status->brightPointButton(), "setEnabled" },
        { documents, "signalFileLoaded", status->toningButton(), "setEnabled" },
        { documents, "signalFileLoaded", status->toningMenuButton(), "setEnabled" },
        { documents, "signalFileLoaded", status->brightnessSlider(), "setEnabled" },
        { documents, "signalFileLoaded", status->downButton(), "setEnabled" },
        { documents, "signalFileLoaded", status->upButton(), "setEnabled" },
        { documents, "signalFileLoaded", status->resetButton(), "setEnabled" },
        { act(MainMenuBar::ZoomToFit), "triggered", status, "slotZoomToFit" },
        { status->actualPixelsButton(), "pressed", zoom, "resetZoom" },
        { status, "signalSetCurrentPipetteTool", scene, "slotSetCurrentPipetteTool" },
        { status, "signalDisplayBrightnessChanged", operations, "slotDisplayBrightnessChanged" },
        { settings, "signalConfigurationChanged", status, "slotReloadSettings" },
        { status, "signalShowPreferences", settings, "slotShowSettings", q },
        { scene, "signalChangeTool", status, "slotChangeTool" },
        { tabs, "signalTabChange", status, "slotUpdateStatusBar" },
        { operations, "signalUpdateStatusBar", status, "slotUpdateStatusBar" },
        // Menu actions (Open, Save, Save As, Copy and Paste come with the file handling).
        { act(MainMenuBar::FullScreen), "triggered", window, "slotSetFullScreen" },
        { act(MainMenuBar::Exit), "triggered", window, "slotFileExit" },
        { act(MainMenuBar::MergeToHdr), "triggered", merge, "slotShowMergeDailog" },
        { act(MainMenuBar::PlaySlideshow), "triggered", slides, "slotShowSlideShowBrowser" },
        { act(MainMenuBar::Close), "triggered", tabs, "slotCloseTab" },
        { documents, "signalEnableSaveAction", bar, "slotSetEnabledSave" },
        { act(MainMenuBar::ShowHdrTools), "triggered", dock, "setVisible" },
        { app->toolsDock()->toggleViewAction(), "toggled", act(MainMenuBar::ShowHdrTools), "setChecked" },
        { act(MainMenuBar::ZoomIn), "triggered", zoom, "zoomIn" },
        { act(MainMenuBar::ZoomOut), "triggered", zoom, "zoomOut" },
        { act(MainMenuBar::ZoomToFit), "triggered", zoom, "zoomToFit" },
        { act(MainMenuBar::ActualPixels), "triggered", zoom, "resetZoom" },
        { act(MainMenuBar::ShowBrightnessHistogram), "toggled", side, "slotShowHistogram" },
        { act(MainMenuBar::ShowClipping), "triggered", documents, "slotShowClipping" },
        { documents, "signalFileLoaded", act(MainMenuBar::ShowClipping), "setEnabled" },
        { act(MainMenuBar::Preferences), "triggered", settings, "slotShowSettings" },
        { act(MainMenuBar::ShowPresetPanel), "triggered", presets, "slotShowHide" },
        { presets, "signalShowHideClicked", act(MainMenuBar::ShowPresetPanel), "setChecked" },
    };
    // Each operation entry is switched by two signals, signalEnableOperations here and
    // signalFileLoaded in the next loop. Since setEnabled keeps no memory of its caller, the later
    // emission wins. The two loops add 13 and 24 rows.
    for (int index : k_operations)
        rows.push_back({ operations, "signalEnableOperations", act(index), "setEnabled" });
    for (int index : documentEntries())
        rows.push_back({ documents, "signalFileLoaded", act(index), "setEnabled" });
    // Second part, from the update check to the end. The two equal rows for the welcome widget's
    // signalFileOpen are both meant: two wires are expected, so removing one as a duplicate breaks
    // the count. The two signalUpdateScene rows carry full signatures because they lead to
    // different slots of the scene.
    const std::vector<Row> more = {
        { act(MainMenuBar::CheckForUpdates), "triggered", update, "check" },
        { update, "isUpdateCheck", act(MainMenuBar::CheckForUpdates), "setEnabled" },
        { documents, "signalFileLoaded", act(MainMenuBar::ZoomIn), "setEnabled" },
        { documents, "signalFileLoaded", act(MainMenuBar::ZoomOut), "setEnabled" },
        { documents, "signalFileLoaded", act(MainMenuBar::ZoomToFit), "setEnabled" },
        { documents, "signalFileLoaded", act(MainMenuBar::ActualPixels), "setEnabled" },
        { bar, "hovered", bar, "slotHoveredMenu" },
        { act(MainMenuBar::CloseAll), "triggered", tabs, "slotCloseAllTabs" },
        { act(MainMenuBar::NextTab), "triggered", tabs, "slotNextTab" },
        { act(MainMenuBar::PreviousTab), "triggered", tabs, "slotPreviousTab" },
        { act(MainMenuBar::PreviewOnOff), "triggered", operations->previewBox(), "toggle" },
        { bar, "signalHasUndoRedo", documents, "slotHasUndoRedo" },
        { act(MainMenuBar::Undo), "triggered", documents, "slotUndoClicked" },
        { act(MainMenuBar::Redo), "triggered", documents, "slotRedoClicked" },
        { documents, "signalEnableImageContext", act(MainMenuBar::Undo), "setEnabled" },
        { documents, "signalEnableImageContext", act(MainMenuBar::Redo), "setEnabled" },
        { act(MainMenuBar::ExternExportSettings), "triggered", window, "slotEnableExportSettings" },
        // Scene.
        { documents, "signalClearVisualiser", scene, "slotClearVisualizer" },
        { documents, "signalUpdateScene(BitmapImageRgb32*)", scene, "slotSetImage" },
        { documents, "signalUpdateScene(BitmapImageRgb32*,QRect)", scene, "slotUpdateImageArea" },
        { documents, "signalUpdateSceneParams", scene, "slotUpdateImageParams" },
        { documents, "signalClearToolAndUpdateScene", scene, "slotSetImage" },
        { tabs, "signalTabChange", documents, "slotSetCurrentImage" },
        { documents, "signalAddImage", tabs, "slotAddImage" },
        { tabs, "signalRemoveTab", documents, "slotRemoveImage" },
        { tabs, "signalTabsCountIsEmpty", documents, "slotTabsCountIsEmpty" },
        { scene, "signalChangeParams", navigator, "slotChangeParams" },
        { navigator, "signalChangeAreaPosition", scene, "slotMoveImage" },
        { animation, "signalGetAnimationLimits", documents, "slotGetAnimationLimits" },
        { animation, "signalPlayHDRAnimationComplete", histogram, "slotStopClicked" },
        { zoom, "signalZoomToFit", scene, "slotZoomToFit" },
        { scene, "signalZoomIn", zoom, "zoomIn" },
        { scene, "signalZoomToFit", zoom, "zoomToFit" },
        // Zoom.
        { zoom, "signalZoomToValue", scene, "setScale" },
        { scene, "signalResizeImage", zoom, "slotRecalcZoom" },
        { side, "signalRecalcZoom", zoom, "slotRecalcZoom" },
        { buttons, "signalChangeZoomIndex", zoom, "slotSetZoomIndex" },
        { buttons, "signalZoomToFit", zoom, "zoomToFit" },
        { zoom, "signalZoomToFit", navigator, "slotZoomToFit" },
        { zoom, "signalChangeZoomIndex", buttons, "slotChangeZoomIndex" },
        // Documents.
        { window, "signalCanCloseApp", documents, "slotCanCloseApp" },
        { documents, "signalRemoveTab", tabs, "slotCloseTab" },
        { documents, "signalCloseCurrentTab", tabs, "slotCloseTab" },
        { documents, "signalGetImageTypeMode", status, "slotGetImageTypeMode" },
        { documents, "signalIsImageLoaded", tabs, "slotIsImageLoaded" },
        { documents, "signalGetCurrentTabIndex", tabs, "slotGetCurrentIndex" },
        { documents, "signalSaveFileName", files, "slotSaveFileName" },
        { documents, "signalGetHistogramWidth", side, "slotGetHistogramWidth" },
        { documents, "signalGetImagePreview", side, "slotGetImageTypePreview" },
        { documents, "signalSetImagePreview", side, "slotSetImagePreview" },
        { documents, "signalEnablePreview", operations, "slotSetEnablePreview" },
        { documents, "signalChangeImageTypeMode", status, "slotSetImageTypeMode" },
        { documents, "signalDisplayBrightnessChanged", status, "slotSetDisplayBrightness" },
        { documents, "signalChangeZoomData", zoom, "slotChangeZoomData" },
        { documents, "signalGetZoomData", zoom, "slotGetZoomData" },
        { documents, "signalShowProgress", operations, "slotShowProgress" },
        { documents, "signalSetCurrTab", tabs, "slotSetCurrentTab" },
        { documents, "signalPlayHDRAnimation", scene, "slotPlayHDRAnimation" },
        { animation, "signalPlayHDRAnimationComplete", documents, "slotPlayHDRAnimationComplete" },
        { side, "signalPlayHDRAnimation", documents, "slotPlayHDRAnimation" },
        { side, "signalStopHDRAnimation", scene, "slotStopHDRAnimation" },
        { animation, "signalAnimationStarted", histogram, "slotPlayClicked" },
        { operations, "signalOperationChangedSlider", documents, "slotOperationChangedSlider" },
        { documents, "signalEnableImageContext", side, "slotEnableImageContext" },
        { operations, "signalSetPreview", documents, "slotSetPreview" },
        { settings, "signalChangeColorProfile", documents, "slotColorspaceChanged" },
        { documents, "signalSliderValueChanged", operations, "slotOperationChangedSlider" },
        { zoom, "signalZoomToFit", documents, "slotChangedZoomToFit" },
        { documents, "signalTransformationCreated", zoom, "slotUnblockedZoomModes" },
        { documents, "signalTransformationCreated", buttons, "slotUnblockedZoomModes" },
        { documents, "signalTransformationCreated", side, "slotTransformationCreated" },
        { documents, "signalEnableSaveAction", operations, "slotEnableSaveButton" },
        { documents, "signalUpdateNavigator", side, "slotUpdateNavigator" },
        { documents, "signalSetupPreset", adjustments, "slotSetupPreset" },
        { documents, "signalResetOperationSliders", adjustments, "slotResetOperationSliders" },
        { documents, "signalResetPipette", adjustments, "slotResetPipette" },
        { documents, "signalStopHDRAnimation", scene, "slotStopHDRAnimation", d },
        { documents, "signalFileNameChanged", tabs, "slotFileNameChanged" },
        { documents, "signalSelectPresetItem", presets, "slotSelectPresetItem" },
        { documents, "signalGetPresetItem", presets, "slotGetPresetItem" },
        { documents, "signalGetSelectedPresetItem", presets, "slotGetSelectedPresetItem" },
        { scene, "signalChangeParams", documents, "slotVisibleAreaChanged" },
        { navigator, "signalChangeAreaPosition", documents, "slotVisibleAreaChanged" },
        // Side panel (its Save and "Open in" come with the file handling).
        { documents, "signalFileLoaded", side, "setEnabled" },
        { operations, "signalSetCurrentPipetteTool", scene, "slotSetCurrentPipetteTool" },
        { scene, "signalPipetteClick", adjustments, "slotPipetteClick" },
        { adjustments, "signalGetSourceImage", documents, "slotGetSourceImage" },
        { operations, "signalTaskCancelled", documents, "slotUpdateImage" },
        { settings, "signalConfigurationChanged", operations, "slotConfigurationChanged" },
        // Merge.
        { merge, "signalMergeComplete", documents, "slotAddMergedImage" },
        { window, "signalIsShownMergeDialog", merge, "slotIsShownMergeDialog" },
        // Theme.
        { app->themeManager()->mapper(), "mappedInt", app->themeManager(), "themeChanged" },
        // Histogram.
        { documents, "signalUpdateHistogram", side, "slotUpdateHistogram" },
        { documents, "signalImageContextChanged", side, "slotImageContextChanged" },
        { scene, "signalMousePos", histogram, "slotUpdateRGB" },
        { side, "signalUpdateScene", scene, "slotSetImage" },
        { settings, "signalConfigurationChanged", side, "slotConfigurationChanged" },
        { side, "signalGetImageContext", documents, "slotGetImageContext" },
        { side, "signalGetImageTypeMode", status, "slotGetImageTypeMode" },
        { side, "signalFileNameChanged", tabs, "slotFileNameChanged" },
        { histogram, "signalGetImageTypeMode", status, "slotGetImageTypeMode" },
        { side, "signalZoomToFit", zoom, "zoomToFit" },
        { side, "signalShowPreferences", settings, "slotShowSettings" },
        { histogram, "signalGetImagePreview", side, "slotGetImageTypePreview" },
        { side, "signalInFocus", bar, "slotSidePanelInFocus" },
        { histogram->darkThresholdButton(), "clicked", documents, "slotDarkThresholdFilterOn" },
        { histogram->lightThresholdButton(), "clicked", documents, "slotLightThresholdFilterOn" },
        { documents, "signalDarkThresholdFilterOn", histogram->darkThresholdButton(), "setChecked" },
        { documents, "signalLightThresholdFilterOn", histogram->lightThresholdButton(), "setChecked" },
        { documents, "signalEnableHistogramPanel", histogram, "slotEnableHistogramPanel" },
        { histogram, "signalGetImageSets", documents, "slotGetImageSets", d },
        // File handling: the menu's file and clipboard commands, the operation panel's saves,
        // clipboard and drop, then the file manager.
        { act(MainMenuBar::Open), "triggered", files, "slotFileOpen" },
        { act(MainMenuBar::Save), "triggered", files, "slotSave" },
        { act(MainMenuBar::SaveAs), "triggered", files, "slotSaveAs" },
        { act(MainMenuBar::Paste), "triggered", clipboard, "slotPasteImage" },
        { act(MainMenuBar::Copy), "triggered", clipboard, "slotCopyImage" },
        { operations, "signalSaveClicked", files, "slotSaveAs" },
        { operations, "signalSaveAndOpenClicked", files, "slotSaveAndOpen" },
        { clipboard, "signalImagePasteComplete", documents, "slotAddImageAsModified" },
        { bar, "signalHasClipboardImage", clipboard, "slotHasClipboardImage" },
        { clipboard, "signalGetCurrentImage", documents, "slotGetImage" },
        { clipboard, "signalGetImageTypeMode", status, "slotGetImageTypeMode" },
        { window, "signalDropAction", drop, "slotDropAction" },
        { drop, "signalFileOpen", files, "slotFileOpen" },
        { drop, "signalMergeFiles", merge, "slotMergeFiles" },
        { files, "signalGetImageTypeMode", status, "slotGetImageTypeMode" },
        { files, "signalImageLoaded", documents, "slotAddImage" },
        { files, "signalGetImageContext", documents, "slotGetImageContext" },
        { files, "signalFileNameChanged", tabs, "slotFileNameChanged" },
        { files, "signalGetHistogramWidth", side, "slotGetHistogramWidth" },
        { files, "signalShowProgress", operations, "slotShowProgress" },
        { welcome, "signalFileOpen", files, "slotFileOpen" },
        { welcome, "signalFileOpen", files, "slotFileOpen" },
        { welcome, "signalFileMerge", merge, "slotShowMergeDailog" },
        { window, "signalIsDialogOpen", files, "slotIsDialogOpen" },
        { files, "signalEnableSaveAction", bar, "slotSetEnabledSave" },
        // Presets: the strip and its dock ask for the current document through the icon source.
        { presetsDock, "signalGetImageContext", documents, "slotGetImageContext", d },
        { presets, "signalGetImageContext", documents, "slotGetImageContext", d },
        { presets, "signalGetPreset", operations, "signalGetPreset", d },
        { documents, "signalFileLoaded", presets, "slotFileLoaded" },
        { documents, "signalFileLoaded", presetsDock, "slotFileLoaded" },
        { documents, "signalImageContextCreated", presets, "slotCreatePresets" },
        { documents, "signalThumbnailUpdate", presets, "slotThumbnailUpdate" },
        { presets, "signalApplyPreset", operations, "signalApplyPreset" },
        { documents, "signalEnableImageContext", presetsDock, "setEnabled" },
        { settings, "signalRemovePreset", presets, "slotRemovePreset" },
        { operations->addPresetButton(), "clicked", presets, "slotAddPreset" },
        { operations->updatePresetButton(), "clicked", presets, "slotUpdatePreset" },
        { presets, "signalEnableUpdatePresetButton", operations->updatePresetButton(), "setEnabled" },
        { app->presetManager(), "updatePresetFilmstrip", presets, "slotResetStylePresets" },
        { act(MainMenuBar::PlaceOnLeft), "triggered", presetsDock, "slotDockLeft" },
        { act(MainMenuBar::PlaceOnBottom), "triggered", presetsDock, "slotDockBottom" },
        { act(MainMenuBar::PlaceAutomatically), "triggered", presetsDock, "slotDockAuto" },
        { documents, "signalSelectGlobalPresetItem", presets, "slotApplyPreset" },
        // Slideshow.
        { welcome, "signalSlideShow", slides, "slotShowSlideShowBrowser" },
        { slides, "signalSetFullScreen", window, "slotSetFullScreen" },
        // The watcher of the system's monitor profile.
        { app->colorSpaceDetector(), "signalColorSpaceChanged", documents, "slotColorSpaceChanged" },
    };
    rows.insert(rows.end(), more.begin(), more.end());

    // The manager's own record, one entry per connection in the order it was made. It holds the
    // two ends, the signal's meta-method, the slot's name, the type and the connection handle.
    const QList<AppManager::Wire>& wires = app->wires();
    // Fatal, because the loop below uses one index for both lists. A wire added or lost stops the
    // test here; two wires swapped pass this line and show up below as two rows that do not match.
    ASSERT_EQ(rows.size(), static_cast<size_t>(wires.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const AppManager::Wire& made = wires[static_cast<int>(i)];
        // The parenthesis in the row chooses what is compared. signalFileLoaded is matched by name
        // whatever its parameters are, while signalUpdateScene(BitmapImageRgb32*,QRect) must match
        // the whole signature. Such a row has to be written in Qt's normalized form, with no space
        // after the comma.
        const std::string signal = row.signal.find('(') == std::string::npos
            ? made.signal.name().toStdString()
            : made.signal.methodSignature().toStdString();
        SCOPED_TRACE("row " + std::to_string(i) + ": " + describe(row.sender) + " " + row.signal + " -> "
            + describe(row.receiver) + " " + row.slot);
        // An accessor that gave null while the table was built is reported here with its row.
        // Without this check, a null in the row would compare equal to a null end in the record.
        ASSERT_NE(nullptr, row.sender);
        ASSERT_NE(nullptr, row.receiver);
        // From here on the checks are not fatal, so one run reports each row that differs instead
        // of only the first.
        EXPECT_EQ(row.sender, made.sender.data()) << describe(made.sender);
        EXPECT_EQ(row.signal, signal);
        EXPECT_EQ(row.receiver, made.receiver.data()) << describe(made.receiver);
        EXPECT_EQ(row.slot, made.slot.toStdString());
        EXPECT_EQ(row.type, made.type);
        EXPECT_TRUE(static_cast<bool>(made.connection)); // made, and still there
    }
}

// Judges each wire by the parameter types of its signal and needs no table, so a wire added later
// is covered without a change here unless it is queued.
TEST_F(AppWiringTest, QueriesAreAnsweredAtOnceAndQueuedTypesAreRegistered)
{
    int queued = 0;
    for (const AppManager::Wire& made : app->wires()) {
        const std::string name = made.signal.methodSignature().toStdString();
        bool query = false;
        for (int i = 0; i < made.signal.parameterCount(); ++i) {
            const QByteArray type = made.signal.parameterTypeName(i);
            // A non-const reference or a pointer to a pointer lets the receiver write an answer
            // into the caller's variable, as with the bool& of signalCanCloseApp. Const references
            // do not count as queries: Qt's normalized signatures record const QString& as plain
            // QString, which does not end in an ampersand.
            query = query || type.endsWith('&') || type.endsWith("**");
            if (made.type == Qt::QueuedConnection) {
                // A queued call keeps copies of its arguments until the event loop delivers it, so
                // Qt's meta-type system must know each type. It is checked twice, through the
                // signal's own metadata and by looking up the type's name.
                EXPECT_TRUE(made.signal.parameterMetaType(i).isValid()) << name;
                EXPECT_TRUE(QMetaType::fromName(type).isValid()) << name << " " << type.toStdString();
            }
        }
        // A query's answer is read right after the emission: a queued call would come too late.
        if (query) {
            EXPECT_NE(Qt::QueuedConnection, made.type) << name;
        }
        queued += made.type == Qt::QueuedConnection;
    }
    // This one is the status bar's signalShowPreferences. A further queued wire must raise the
    // number here as well as name its type in the table.
    EXPECT_EQ(1, queued);
}

// Emits signalFileLoaded by hand instead of opening a picture, so only the wires are at work. The
// document list stays empty throughout, and the last check on Save depends on that.
TEST_F(AppWiringTest, WhatNeedsADocumentFollowsWhetherOneIsLoaded)
{
    const std::vector<int> entries = documentEntries();
    // QWidget::isEnabled is false as long as a parent is disabled, so expecting true also shows
    // that nothing above the control holds it back.
    const std::vector<QWidget*> controls = { side, status->zoomSlider(), status->zoomInButton(),
        status->zoomOutButton(), status->fitButton(), status->actualPixelsButton(), status->brightPointButton(),
        status->toningButton(), status->toningMenuButton(), status->brightnessSlider(), status->downButton(),
        status->upButton(), status->resetButton() };
    const auto expectAll = [&](bool enabled) {
        for (int index : entries)
            EXPECT_EQ(enabled, act(index)->isEnabled()) << act(index)->text().toStdString();
        // These five stand outside documentEntries(), so the block that looks at the state before
        // a document says nothing about them. They are checked only after the signal has been
        // emitted.
        for (int index : { MainMenuBar::ZoomIn, MainMenuBar::ZoomOut, MainMenuBar::ZoomToFit, MainMenuBar::ActualPixels,
                 MainMenuBar::ShowClipping })
            EXPECT_EQ(enabled, act(index)->isEnabled()) << act(index)->text().toStdString();
        for (QWidget* control : controls)
            EXPECT_EQ(enabled, control->isEnabled()) << describe(control);
    };
    {
        SCOPED_TRACE("before a document");
        // Read before a signal is emitted by the test, so this is the state in which the manager
        // leaves its objects, not the effect of signalFileLoaded(false).
        for (int index : entries)
            EXPECT_FALSE(act(index)->isEnabled()) << act(index)->text().toStdString();
        EXPECT_FALSE(side->isEnabled());
    }
    {
        SCOPED_TRACE("loaded");
        // True is followed by false to show that the argument is carried through. A wire that
        // could only enable its receiver would pass the first half and fail the second.
        emit documents->signalFileLoaded(true);
        expectAll(true);
    }
    {
        SCOPED_TRACE("unloaded");
        emit documents->signalFileLoaded(false);
        expectAll(false);
    }
    // Save and Save As have a rule of their own as well: the save state of the document list (and
    // of the file manager) enables Save As, and Save only for a document with unsaved changes.
    emit documents->signalEnableSaveAction(true);
    // signalFileLoaded(false) had disabled this entry just before, and signalEnableSaveAction
    // turns it on again although no document exists. Whichever of the two signals comes last
    // decides.
    EXPECT_TRUE(act(MainMenuBar::SaveAs)->isEnabled());
    EXPECT_FALSE(act(MainMenuBar::Save)->isEnabled()); // no document: nothing unsaved
}

// Two wires make a loop that settles by itself. Triggering the entry shows or hides the dock, and
// the dock's own toggle action reports its new state back to the entry through setChecked. That
// call can emit toggled but not triggered, so it does not reach the dock again.
TEST_F(AppWiringTest, TheToolsDockAndItsMenuEntryFollowEachOther)
{
    MainWindow* window = app->mainWindow();
    window->show();
    // A child widget counts as visible only while its window is shown, so the dock's visibility
    // means nothing before this point.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QDockWidget* dock = app->toolsDock();
    QAction* entry = act(MainMenuBar::ShowHdrTools);
    EXPECT_TRUE(dock->isVisible());
    EXPECT_TRUE(entry->isChecked());
    // Starts the loop from the dock's side: no menu entry is triggered, and yet the entry must
    // lose its check mark.
    dock->close(); // as its title bar's close button does
    EXPECT_FALSE(dock->isVisible());
    EXPECT_FALSE(entry->isChecked());
    // trigger() first flips the checkable entry and then passes the new state on, so the dock is
    // told true here and false at the next call.
    entry->trigger();
    EXPECT_TRUE(dock->isVisible());
    EXPECT_TRUE(entry->isChecked());
    entry->trigger();
    EXPECT_FALSE(dock->isVisible());
    EXPECT_FALSE(entry->isChecked());
}

TEST_F(AppWiringTest, TheSidePanelIsTheToolsDocksContent)
{
    EXPECT_EQ(side, app->toolsDock()->widget());
    // Offscreen there is no OpenGL: the view stays out of the window, which can still be shown.
    EXPECT_FALSE(CoreAppManager::hasOpenGL());
    // The scene object exists even so and only has no parent and no place in the image area. That
    // is why other tests can emit its signals without a picture being drawn.
    EXPECT_EQ(nullptr, app->scene()->parent());
    EXPECT_EQ(nullptr, app->tabbedImageWidget()->imageArea()->scene());
    EXPECT_EQ(status, app->mainWindow()->statusBar());
    EXPECT_TRUE(status->isHidden());
    EXPECT_EQ(app->zoomManager()->parent(), app);
}

TEST_F(AppWiringTest, PreferencesFromTheStatusBarWaitForTheEventLoop)
{
    // The preferences dialog is modal: the status bar's request opens it only after the request
    // returned, the side panel's at once.
    int opened = 0;
    QObject* settings = app->settingsManager();
    // Plays the user. A modal dialog blocks the code that opened it but runs an event loop of its
    // own; the timer fires inside that loop, counts the dialog and closes it, which lets the
    // blocked code go on.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            ++opened;
            modal->close();
        }
    });
    closer.start(50);
    emit status->signalShowPreferences(0);
    // The call is still waiting as a posted event, since the test has not entered an event loop
    // after the emission.
    EXPECT_EQ(0, opened);
    // Waiting here runs the event loop: the queued slot opens the dialog, the timer closes it and
    // the count reaches 1.
    QTRY_COMPARE_WITH_TIMEOUT(opened, 1, 10000);
    emit side->signalShowPreferences(0);
    // No wait is needed this time. The side panel's wire is automatic, so the emission returned
    // only after the dialog had been opened by it and closed by the timer.
    EXPECT_EQ(2, opened);
    (void)settings;
}

// --- What the wiring does with a document --------------------------------------------------------------------------

class AppDocumentTest : public AppWiringTest {
protected:
    void SetUp() override
    {
        // The pretend screen size is in place before the application and its documents exist, and
        // it is taken back only after they are gone. No document lives through a change of it.
        HistoricImage::setScreenSizeForTests(QSize(48, 32));
        AppWiringTest::SetUp();
        // Answers message boxes in the user's place; a box left to itself would wait for a click
        // that does not come. Critical boxes are recorded as errors and answered with Ok, the rest
        // are recorded as questions and answered with Save.
        previousHook = CustomMessageBox::setExecHook([this](CustomMessageBox& box) {
            if (box.icon() == QMessageBox::Critical) {
                errors.append(box.text());
                return int(QMessageBox::Ok);
            }
            questions.append(box.text());
            // Presses the real button, so the box ends as it would for a user and its own result
            // is returned. This requires each box that is not critical to offer Save.
            box.button(QMessageBox::Save)->click();
            return box.result();
        });
    }
    void TearDown() override
    {
        // The application is destroyed while the hook is still installed, so a box raised during
        // the teardown is answered too. The hook captures this fixture and therefore has to be
        // replaced before the fixture goes away.
        AppWiringTest::TearDown();
        CustomMessageBox::setExecHook(previousHook);
        HistoricImage::setScreenSizeForTests({});
    }

    /// A pasted document of a uniform grey `ev` stops brighter than 1 (b = ev · ln 2, no colour),
    /// once its full-size tiles are rendered.
    ImageContextPointer pasteGrey(float ev)
    {
        // The same slot that the clipboard manager's finished paste is wired to, so the document
        // has no file name and closing it asks whether to save. With ev = 0 the grey has
        // brightness 1 and b = 0; with ev = 1.5, b is about 1.04.
        documents->slotAddImageAsModified(document_fixture::greyState(ev));
        const ImageContextPointer document = documents->getCurrentImageContext();
        // The null check comes first because waitRendered is given the document itself. Both
        // failures, no current document and a rendering that did not finish, come back as an empty
        // pointer, so a caller needs a single ASSERT_TRUE.
        const bool settled = document && document_fixture::waitRendered(*document);
        return settled ? document : ImageContextPointer();
    }

    // Whatever hook was installed before SetUp, kept so that TearDown can put it back.
    CustomMessageBox::ExecHook previousHook;
    // Box texts in the order shown, gathered by the hook over one test. A test that expects no
    // failure checks that errors is empty and prints the texts if it is not.
    QStringList questions;
    QStringList errors;
};

// Follows one chain: closing the tab raises the question, the hook presses Save, and a document
// without a name leads on to Save As, which gets the target path. The counters show that each
// station was passed once, and the empty list at the end that the saving did not stop the close.
TEST_F(AppDocumentTest, SaveInTheCloseQuestionSavesTheDocumentAndCloses)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("closed.tif"));
    int asked = 0;
    // Takes the place of the file dialog, so that none opens and the chosen path is known to the
    // test.
    app->fileManager()->askSaveFileName = [&](QWidget*, const QString&, const QString&, const QString&, QString*) {
        ++asked;
        return target;
    };
    ASSERT_TRUE(pasteGrey(0.f));
    app->tabbedImageWidget()->slotCloseTab();
    EXPECT_EQ(1, questions.size()) << "the close question";
    EXPECT_EQ(1, asked) << "Save As for an untitled document";
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('|')).toStdString();
    // The file is read back by ImageMagick's identify and not by the program's own loader, so the
    // format is confirmed by an independent reader.
    EXPECT_EQ("TIFF", nvt_test::run_tool("identify", "-quiet -format %m '" + target.toStdString() + "'"));
    EXPECT_EQ(0, documents->count()) << "saved, then closed";
}

TEST_F(AppDocumentTest, TheReadoutsShowThePixelUnderTheMouse)
{
    // Emits the scene's mouse signal directly, which is wired to the panel's slotUpdateRGB; no
    // mouse event or visible view is needed.
    HistogramPanel* histogram = side->histogramPanel();
    emit app->scene()->signalMousePos(QPoint(5, 5));
    EXPECT_EQ("N/A", histogram->textBrightness().toStdString()) << "no document";
    ASSERT_TRUE(pasteGrey(1.5f));
    // The source as it is (the preview shows it tone-mapped).
    side->operationPanel()->previewBox()->setChecked(false);
    emit app->scene()->signalMousePos(QPoint(5, 5));
    // A neutral grey 1.5 stops up: equal bytes, b / ln 2 = 1.50 EV, no chroma.
    EXPECT_EQ("1.50", histogram->textBrightness().toStdString());
    EXPECT_EQ("0.0", histogram->textChroma().toStdString());
    // Checked before the comparisons below, because three fields that all read N/A would be equal
    // to each other and pass them.
    EXPECT_NE("N/A", histogram->textR().toStdString());
    EXPECT_EQ(histogram->textR(), histogram->textG());
    EXPECT_EQ(histogram->textR(), histogram->textB());
}

TEST_F(AppDocumentTest, ACancelledTaskShowsTheDocumentAgain)
{
    const ImageContextPointer document = pasteGrey(0.f);
    ASSERT_TRUE(document);
    // Both spies are attached after the paste has been rendered, so that what they catch is the
    // answer to the cancel and not a leftover of the paste.
    QSignalSpy histograms(documents, &ImageContextManager::signalUpdateHistogram);
    // Fit to the window: the screen-size picture goes to the view and the navigator.
    QSignalSpy shown(documents, &ImageContextManager::signalUpdateNavigator);
    emit side->operationPanel()->signalTaskCancelled();
    // The histogram must have been sent by the time the emission returns, so it is read without
    // waiting. The picture may arrive later through the event loop and is waited for below.
    ASSERT_GE(histograms.size(), 1);
    EXPECT_EQ(document, histograms.last().at(0).value<ImageContextPointer>());
    EXPECT_TRUE(document_fixture::waitFor([&] { return shown.size() > 0; }, 10000))
        << "the view is given the document's picture again";
}

TEST_F(AppDocumentTest, AFollowedChangeOfTheSystemProfileRedrawsTheDocument)
{
    ASSERT_TRUE(pasteGrey(0.f));
    // Fit to the window: the screen-size picture goes to the view and the navigator.
    QSignalSpy shown(documents, &ImageContextManager::signalUpdateNavigator);
    // Acts as if the detector had seen a new monitor profile. The wire leads to
    // slotColorSpaceChanged; the settings manager's colour profile signal goes to
    // slotColorspaceChanged, another slot whose name differs only in one capital.
    emit app->colorSpaceDetector()->signalColorSpaceChanged();
    EXPECT_TRUE(document_fixture::waitFor([&] { return shown.size() > 0; }, 10000))
        << "the picture is converted through the new profile and shown again";
}

TEST_F(AppWiringTest, TheStartUpRunsTheWeeklyUpdateCheck)
{
    // Nothing listens at the discard port: the silent check fails quietly.
    QSettings settings;
    settings.setValue(QString::fromLatin1(UpdateCheck::k_site_key), QStringLiteral("http://127.0.0.1:9/"));
    // Eight days back is one day past the weekly interval, so a check is due when the window
    // starts up.
    const QDateTime old = QDateTime::currentDateTime().addDays(-8);
    settings.setValue(QString::fromLatin1(UpdateCheck::k_last_check_key), old);
    app->mainWindow()->showAtStartup();
    // Read without waiting for a reply from the network. The stored time therefore tells that a
    // check was started, not that it succeeded.
    const QDateTime last = QSettings().value(QString::fromLatin1(UpdateCheck::k_last_check_key)).toDateTime();
    EXPECT_GT(last, old) << "eight days since the last check: checked, and the time stored";
    EXPECT_EQ(0, last.daysTo(QDateTime::currentDateTime()));
}

TEST_F(AppWiringTest, LockingTheToolsDockFixesItAndLaysTheSidePanelOut)
{
    QDockWidget* dock = app->toolsDock();
    // Both things that locking has to restore are first put the other way, the histogram hidden
    // and the fit button off. Without this the checks below could pass on the state the
    // application starts with.
    side->slotShowHistogram(false);
    status->fitButton()->setChecked(false);
    app->lockToolsDock();
    EXPECT_EQ(QDockWidget::NoDockWidgetFeatures, dock->features());
    // Asked relative to the side panel, because the main window is not shown in this test and
    // plain isVisible would be false in either case.
    EXPECT_TRUE(side->histogramPanel()->isVisibleTo(side)) << "the side panel's items laid out again";
    EXPECT_TRUE(status->fitButton()->isChecked());
}

// The editing panel's main button reads Reset only from the press to the release of a key pressed
// while Alt alone is held and not taken by a shortcut or the focused control; any release, a focus
// change or the window's deactivation gives Save back, and a click does what the button reads.
TEST_F(AppDocumentTest, TheMainButtonReadsResetOnlyWhileAKeyPressedWithAltIsHeld)
{
    MainWindow* window = app->mainWindow();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_TRUE(pasteGrey(0.f));
    OperationPanel* panel = side->operationPanel();
    QPushButton* button = panel->applyButton();
    QWidget* preview = panel->previewBox();
    QWidget* field = panel->operationsWidget()->brightness()->edit();
    int saveDialogs = 0;
    // An empty name means that the user cancelled, so no file is written during the sequences. The
    // calls are counted to show that a Save click gets as far as asking for a name.
    app->fileManager()->askSaveFileName = [&](QWidget*, const QString&, const QString&, const QString&, QString*) {
        ++saveDialogs;
        return QString(); // the dialog cancelled
    };
    // The two spies tell which action a click caused; the button's text alone would only show what
    // it promised.
    QSignalSpy saves(panel, &OperationPanel::signalSaveClicked);
    QSignalSpy resets(panel, &OperationPanel::signalResetClicked);
    // A second top-level window, there only to take the activation away from the main window.
    QWidget other;
    other.resize(100, 100);

    // One step of a sequence: a key pressed or released with the modifiers the window system
    // reports (those held before the key), a move of the focus or of the active window, or a
    // click on the button; then what the button must read.
    enum Act { Press, Release, Focus, Deactivate, Click };
    struct Step {
        Act act;
        int key = 0;
        // For example, pressing Alt carries no modifier, as it was not yet held, while releasing
        // it carries Alt. The rows below follow this for Shift too.
        Qt::KeyboardModifiers held = Qt::NoModifier;
        QWidget* target = nullptr;
        // What the button must read after the step. A step that leaves this out expects Save, so
        // the rows that expect Reset stand out.
        const char* reads = "Save";
    };
    const Qt::KeyboardModifiers alt = Qt::AltModifier;
    const Qt::KeyboardModifiers altShift = Qt::AltModifier | Qt::ShiftModifier;
    struct Sequence {
        const char* name;
        QWidget* focus;
        std::vector<Step> steps;
    };
    // In "Alt, then X" the button turns to Reset when X is pressed with Alt held. The first click
    // resets the document, and the second, after X is released, is a save although Alt is still
    // down. In the F5 sequence the key is pressed twice: the first press is released unused, and
    // the second is followed by the click that resets.
    const std::vector<Sequence> sequences {
        { "Alt alone", preview,
            { { Press, Qt::Key_Alt }, { Click, 0, {}, nullptr, "Save" }, { Release, Qt::Key_Alt, alt } } },
        { "Alt, then X", preview,
            { { Press, Qt::Key_Alt }, { Press, Qt::Key_X, alt, nullptr, "Reset" },
                // The reset is an edit: the button is disabled while it renders, and reads Save.
                { Click, 0, {}, nullptr, "Save" }, { Release, Qt::Key_X, alt }, { Click },
                { Release, Qt::Key_Alt, alt } } },
        { "Alt, then Shift", preview,
            { { Press, Qt::Key_Alt }, { Press, Qt::Key_Shift, alt }, { Click }, { Release, Qt::Key_Shift, altShift },
                { Release, Qt::Key_Alt, alt }, { Click } } },
        { "Alt, Shift, then X: not Alt alone", preview,
            { { Press, Qt::Key_Alt }, { Press, Qt::Key_Shift, alt }, { Press, Qt::Key_X, altShift },
                { Release, Qt::Key_X, altShift }, { Release, Qt::Key_Shift, altShift },
                { Release, Qt::Key_Alt, alt } } },
        { "Alt and Shift in a value field", field,
            { { Press, Qt::Key_Alt }, { Press, Qt::Key_Shift, alt }, { Release, Qt::Key_Alt, altShift },
                { Release, Qt::Key_Shift, Qt::ShiftModifier }, { Click } } },
        { "Alt and F5 in a value field: released where the field takes it", field,
            { { Press, Qt::Key_Alt }, { Press, Qt::Key_F5, alt, nullptr, "Reset" }, { Release, Qt::Key_F5, alt },
                { Click }, { Press, Qt::Key_F5, alt, nullptr, "Reset" }, { Click }, { Release, Qt::Key_F5, alt },
                { Release, Qt::Key_Alt, alt } } },
        { "the focus moves while Reset reads", preview,
            { { Press, Qt::Key_Alt }, { Press, Qt::Key_X, alt, nullptr, "Reset" }, { Focus, 0, {}, field }, { Click },
                { Release, Qt::Key_X, alt }, { Release, Qt::Key_Alt, alt } } },
        { "the window is left while Reset reads", preview,
            { { Press, Qt::Key_Alt }, { Press, Qt::Key_X, alt, nullptr, "Reset" }, { Deactivate, 0, {}, &other } } },
    };

    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        // An earlier sequence can have moved the focus or left another window active, so each one
        // sets up both again before its first key.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        sequence.focus->setFocus();
        QCoreApplication::processEvents();
        // Fatal, because a sequence that began with Reset left over from the one before would make
        // its steps meaningless.
        ASSERT_EQ("Save", button->text().toStdString());
        int step = 0;
        for (const Step& each : sequence.steps) {
            ++step;
            // Looked up for each step, because a Focus or Deactivate step moves it. When no widget
            // has the focus, the key goes to the window itself.
            QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : window;
            switch (each.act) {
            case Press:
            case Release: {
                // One event per step (QTest would add presses and releases of the modifiers).
                const QString text = each.key == Qt::Key_X ? QStringLiteral("x") : QString();
                QKeyEvent key(each.act == Press ? QEvent::KeyPress : QEvent::KeyRelease, each.key, each.held, text);
                // Delivered before the call returns. QApplication offers a key event that the
                // focused widget does not accept to the parent widgets, as it does for a real key.
                QApplication::sendEvent(focus, &key);
                break;
            }
            case Focus:
                each.target->setFocus();
                break;
            case Deactivate:
                each.target->show();
                each.target->activateWindow();
                // Activation is confirmed by the window system later, and the main window learns
                // of its deactivation only then.
                ASSERT_TRUE(QTest::qWaitForWindowActive(each.target));
                break;
            case Click: {
                // A reset is rendered before the button is enabled again, and a click on a
                // disabled button does nothing, so the counts below would be wrong without this
                // wait.
                ASSERT_TRUE(document_fixture::waitFor([&] { return button->isEnabled(); }, 30000));
                // Read after the wait and just before the click, since what the button reads at
                // that moment decides which of the two counters has to move.
                const bool reset = button->text() == QLatin1String("Reset");
                const qsizetype savesBefore = saves.size(), resetsBefore = resets.size();
                QTest::mouseClick(button, Qt::LeftButton);
                // One counter rises by one and the other stays. With 3 saves and 1 reset before a
                // click on Save, there must be 4 and 1 after it.
                EXPECT_EQ(reset ? savesBefore : savesBefore + 1, saves.size()) << "step " << step;
                EXPECT_EQ(reset ? resetsBefore + 1 : resetsBefore, resets.size()) << "step " << step;
                break;
            }
            }
            // Lets posted events, among them those that follow from a focus change or a click,
            // take effect before the button is read.
            QCoreApplication::processEvents();
            EXPECT_EQ(each.reads, button->text().toStdString()) << "after step " << step;
            // The text and the panel's own mode are checked together, because a label that changed
            // without the mode would make a click do something else than it says.
            EXPECT_EQ(std::string(each.reads) == "Save", panel->isSaveMode()) << "after step " << step;
        }
        // Removes the second window so that the main window can become active for the next
        // sequence.
        other.hide();
    }
    // Of the nine clicks in the table seven are saves and two are resets, one in "Alt, then X" and
    // one in the F5 sequence.
    EXPECT_EQ(saves.size(), saveDialogs) << "each Save click asked for a file name";
    EXPECT_EQ(2, resets.size());
}

// A value typed into a control's field is an edit of the document: Enter takes it at once, and
// the program's Undo and Redo keys reach the document's history while the field keeps the focus
// (the field's own text undo would type the old text again as a new edit).
TEST_F(AppDocumentTest, UndoAndRedoKeysWorkRightAfterAValueIsTypedIntoAField)
{
    MainWindow* window = app->mainWindow();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const ImageContextPointer document = pasteGrey(0.f);
    ASSERT_TRUE(document);
    OperationHistory& history = document->getHistory();
    // The history's size after the paste serves as the base. The later counts are relative to it,
    // so the test does not depend on what the paste itself records.
    const std::size_t opened = history.undoSize();
    QLineEdit* field = side->operationPanel()->operationsWidget()->brightness()->edit();
    const QString before = field->text();
    // The paste's progress dialog was the active window; the offscreen platform leaves none
    // active when it closes.
    window->activateWindow();
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_EQ(field, QApplication::focusWidget());

    // Keys go to the field and not to the window, because the test is about which undo wins while
    // a line edit has the focus. The focus is checked after each key: if it had moved away, the
    // following keys would no longer prove anything.
    const auto keys = [&](QKeyCombination key) {
        QTest::keyClick(field, key.key(), key.keyboardModifiers());
        QCoreApplication::processEvents();
        EXPECT_EQ(field, QApplication::focusWidget()) << "the field keeps the focus";
    };

    // Typed, then Enter: one edit of the document at once, without waiting for the pause.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("1.5"));
    keys(QKeyCombination(Qt::Key_Return));
    // Counted right after the key, well before the pause of k_settle_ms that otherwise takes a
    // typed value.
    EXPECT_EQ(opened + 1, history.undoSize()) << "Enter takes the typed value";
    EXPECT_EQ("1.5", field->text().toStdString());
    // The rendering of each edit is finished before the next key is sent, so that the following
    // counts speak of one edit at a time.
    ASSERT_TRUE(document_fixture::waitRendered(*document));

    // Takes the platform's first key for Undo instead of a fixed Ctrl+Z, so the test presses what
    // the standard shortcut is bound to.
    keys(QKeySequence(QKeySequence::Undo)[0]);
    EXPECT_EQ(opened, history.undoSize()) << "the Undo key undid the typed edit";
    EXPECT_EQ(1u, history.redoSize());
    EXPECT_EQ(before, field->text()) << "and the field shows the value before it";
    ASSERT_TRUE(document_fixture::waitRendered(*document));

    keys(QKeySequence(QKeySequence::Redo)[0]);
    EXPECT_EQ(opened + 1, history.undoSize()) << "the Redo key redid it";
    EXPECT_EQ(0u, history.redoSize());
    // Two decimals, where typing had left 1.5: after a redo the field is filled from the
    // document's value and no longer shows the typed text.
    EXPECT_EQ("1.50", field->text().toStdString());
    ASSERT_TRUE(document_fixture::waitRendered(*document));

    // Typed and undone at once, before the pause that takes a typed value: what was typed is the
    // edit that goes.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("2"));
    // The history starts at opened + 1. The key first takes the pending 2, giving opened + 2, and
    // then undoes it, which leaves opened + 1 with one entry to redo and the field back at 1.50.
    keys(QKeySequence(QKeySequence::Undo)[0]);
    EXPECT_EQ(opened + 1, history.undoSize());
    EXPECT_EQ(1u, history.redoSize()) << "the typed 2 was taken, then undone";
    EXPECT_EQ("1.50", field->text().toStdString());
    ASSERT_TRUE(document_fixture::waitRendered(*document));
    // Waits 100 ms longer than the pause after typing. A value still pending would be taken within
    // that time and raise the count to opened + 2.
    QTest::qWait(OperationsZentorWidget::k_settle_ms + 100);
    EXPECT_EQ(opened + 1, history.undoSize()) << "no typed value is left waiting";

    // With nothing to undo, the key does nothing at all: no text undo typing the old value again.
    keys(QKeySequence(QKeySequence::Undo)[0]);
    ASSERT_TRUE(document_fixture::waitRendered(*document));
    keys(QKeySequence(QKeySequence::Undo)[0]);
    QTest::qWait(OperationsZentorWidget::k_settle_ms + 100);
    EXPECT_EQ(opened, history.undoSize());
    // The edits to 1.5 and to 2 are both still there to be redone. If the field had run its own
    // text undo, the old text would have been taken after the pause as a new edit and raised the
    // undo count.
    EXPECT_EQ(2u, history.redoSize());
    EXPECT_EQ(before, field->text());
}

} // namespace
