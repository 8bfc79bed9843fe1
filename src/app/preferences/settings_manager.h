#pragma once
// Typed access to the preferences that several parts of the GUI share.

#include "base/preset_item.h"
#include "runtime/config_params.h"

#include <QObject>
#include <QSize>
#include <QString>

/// Reads and writes the shared preferences. Every accessor opens the settings store at the
/// moment of use, so values written elsewhere (by the preference pages or the other program)
/// are seen at the next read.
class SettingsManager : public QObject {
    Q_OBJECT
public:
    /// Keeps `parent`; with `applyOpenCL` applies the stored OpenCL preference to the core.
    SettingsManager(QObject* parent, bool applyOpenCL);

    /// The core's device option for a stored preference: "all" → "all", "cpu" → "no",
    /// anything else → "gpu,accel".
    static QString openCLOption(const QString& preference);
    /// Maps the preference and hands it to the core's device selection (its answer is not looked at).
    static void applyOpenCLPreference(const QString& preference);

    bool getShowBrightnessHistogram() const;
    void setShowBrightnessHistogram(bool show);
    /// Stores "PreferencesImageShadow" as 2 (on) or 0 (off).
    void setImageShadow(bool on);
    /// 0: percent readout, 1: 0-255 numbers.
    int getRGBValues() const;
    void setRGBValues(int mode);
    /// Stores "Settings/Threshold/<name>" for the names "light" and "dark"; ignores any other.
    void setThreshold(const QString& name, bool on);

    /// The stored extended-export-formats switch, default false.
    static bool getEasterEgg();
    /// Sets the process-wide extended-formats switch, then stores it.
    void setEasterEgg(bool on);
    /// The process-wide extended-formats switch (false at start). Safe from any thread.
    static bool isExtendedFormats();
    /// Sets the switch only.
    static void setExtendedFormats(bool on);

    /// A Qt dock area, default 8 (bottom).
    int getPresetsWidgetArea() const;
    void setPresetsWidgetArea(int area);
    bool getPresetsWidgetAutoArea() const;
    void setPresetsWidgetAutoArea(bool automatic);
    bool getPresetsWidgetVisibility() const;
    void setPresetsWidgetVisibility(bool visible);
    QSize getPresetsWidgetSize() const;
    void setPresetsWidgetSize(const QSize& size);

    /// Fills `preset` with the user's global preset named "Reset" (any case), an empty preset
    /// of type 0 when there is none; leaves it as it was when the presets file cannot be read.
    void getResetPreset(PresetItem& preset) const;

    /// The save options of one format from its page's stored choice (the page is built
    /// off-screen and destroyed again; the TIFF page stores its corrections meanwhile).
    static qel::_config_params getTiffSaveOptions();
    static qel::_config_params getJpegSaveOptions();
    static qel::_config_params getExrSaveOptions();
    static qel::_config_params getQozSaveOptions();
    /// The start-up animation is off in this program: false.
    static bool getShowHDRPreviewAtStartup();
    /// The stored "Open in" program; empty when none.
    static QString getOpenWithAppPath();

public slots:
    /// Runs the preferences dialog on the tab (-1: the first), centred over the image area,
    /// then announces the changed configuration however the dialog was closed.
    void slotShowSettings(int index);
    void slotShowSettings();

signals:
    void signalConfigurationChanged();
    void signalChangeColorProfile();
    /// Relayed from the preferences' Presets page, once per removed preset.
    void signalRemovePreset(const PresetItem& preset);

private:
    QObject* parent_;
};
