#pragma once
// The application manager of the plug-in program: the standalone GUI, reshaped for an
// external-editor run started by a host application.

#include "shell/app_manager.h"

#include <QObject>
#include <QPointer>

class ControlBar;
class ReimportManager;
class UpdateCheck;

/// Builds the standalone GUI, then: a bottom control bar with Save, Cancel, Help and
/// Preferences; Save (bar, menu and shortcut) saves into the host's folder; no tab bar, no
/// recent files, no dropping of files, no question about unsaved changes on close, and a tools
/// dock that stays where it is.
class PluginAppManager : public AppManager {
    Q_OBJECT

public:
    PluginAppManager();
    ~PluginAppManager() override;

    /// The singleton when it is a PluginAppManager; null otherwise.
    static PluginAppManager* instance();

    void createObjects(bool flag) override;
    void initObjects() override;
    void connectObjects() override;

    ReimportManager* reimportManager() const;
    ControlBar* controlBar() const;
    UpdateCheck* updateCheck() const;

public slots:
    /// The reimport; true when the image was saved.
    virtual bool slotReimport(bool hideQozCopy);
    /// slotReimport(false), called virtually.
    bool slotReimport();
    /// The window may always close: nothing is asked about unsaved changes.
    void slotCanCloseApp(bool& canClose);
    /// Ends the event loop with exit code 1.
    void slotCancel();
    /// The update check as a user request (every outcome reported).
    void slotCheckForUpdates();

private:
    QPointer<ReimportManager> reimportManager_;
    QPointer<ControlBar> controlBar_;
    QPointer<UpdateCheck> updateCheck_;
};
