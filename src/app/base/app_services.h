#pragma once
// What the lower floors of the application ask of the running application.

class PresetManager;
class QDialog;
class QObject;
class QWidget;
class SettingsManager;

/// The services of the running application that widgets and managers below the shell use:
/// its windows (as parents and anchors of their dialogs), centred modal dialogs, and the
/// presets and settings stores it shares. The shell's application manager implements it;
/// without one (a widget on its own, a test) instance() is null and each caller falls back
/// to what it does alone.
class AppServices {
public:
    /// The running application's services: the application object the shell registered when
    /// it implements them, else null (also while that object is being torn down below them).
    static AppServices* instance();
    /// Registers the shell's application object (null: none). Called by the shell only.
    static void setApplication(QObject* application);

    /// The main window, or null before it is made.
    virtual QWidget* mainWindowWidget() const = 0;
    /// The document tabs, over which most dialogs are placed; null before they are made.
    virtual QWidget* documentTabsWidget() const = 0;
    /// Runs the dialog modally, centred over the document tabs; answers its result code.
    virtual int execCentered(QDialog* dialog) = 0;
    /// The application's settings manager, or null.
    virtual SettingsManager* settingsManager() const = 0;
    /// The application's presets store, or null.
    virtual PresetManager* presetManager() const = 0;

protected:
    AppServices() = default;
    virtual ~AppServices() = default;
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;
};
