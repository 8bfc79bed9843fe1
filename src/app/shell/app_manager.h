#pragma once
// The standalone program's application manager.

#include "shell/core_app_manager.h"
#include "shell/slide_show_manager.h"

#include <QPointer>

class ColorSpaceDetector;
class MergeManager;
class QDialog;
class PresetManager;
class MainMenuBar;
class QDockWidget;
class PresetsDockWidget;
class SettingsManager;

/// The full GUI's manager: every manager and widget beyond the core set.
class AppManager : public CoreAppManager {
public:
    AppManager();
    ~AppManager() override;

    /// The singleton when it is an AppManager; null otherwise.
    static AppManager* instance();

    void createObjects(bool flag) override;
    void initObjects() override;
    void connectObjects() override;
    void deleteObjects() override;

    /// Centres the dialog over the image area and runs it modally; its result, 0 for null.
    int execCentered(QDialog* dialog);
    /// Takes every dock feature from the tools dock (the plug-in build's fixed layout).
    void lockToolsDock();

    SettingsManager* settingsManager() const;
    /// The application's preset store.
    PresetManager* presetManager() const;
    QDockWidget* toolsDock() const;
    /// The dock of the presets strip.
    PresetsDockWidget* presetsDock() const;
    MainMenuBar* menuBar() const;
    /// The entry to merging (the merge dialog, quick merge and the merge runs).
    MergeManager* mergeManager() const { return mergeManager_; }
    /// The slideshow entry (picker, show inside the main window).
    SlideShowManager* slideShowManager() const { return slideShowManager_; }

private:
    void deleteOwnObjects();

    QPointer<SettingsManager> settingsManager_;
    QPointer<PresetManager> presetManager_;
    QPointer<QDockWidget> toolsDock_;
    QPointer<PresetsDockWidget> presetsDock_;
    QPointer<MainMenuBar> menuBar_;
    ColorSpaceDetector* colorSpaceDetector_ = nullptr;
    MergeManager* mergeManager_ = nullptr;
    // A child of the window: guarded, since the window may go first.
    QPointer<SlideShowManager> slideShowManager_;
};
