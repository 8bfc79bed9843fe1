/*
 * Gives the rest of the program typed access to shared preferences, with the default for a missing
 * key given at the read. Simple values go straight through a short-lived QSettings, while save
 * options come from a temporary preference page that loads its own stored state. The
 * extended-formats flag is the exception: it lives in a process-wide atomic beside its stored
 * copy. slotShowSettings runs the dialog modally and emits the change signals once it has closed.
 */
#include "preferences/settings_manager.h"

#include "base/app_services.h"
#include "base/preset_manager.h"
#include "preferences/export_widget.h"
#include "preferences/general_widget.h"
#include "preferences/jpeg_settings.h"
#include "preferences/openexr_settings.h"
#include "preferences/preferences.h"
#include "preferences/qoz_settings.h"
#include "preferences/tiff_settings.h"

#include "compute/cl_device_selection.h"

#include <QSettings>
#include <QWidget>

#include <atomic>

namespace {

// Read on worker threads (file-type lists are built while images load), written on the GUI thread.
std::atomic<bool> g_extendedFormats { false };

constexpr char k_openCL[] = "PreferencesOpenCL";
constexpr char k_showBrightnessHistogram[] = "Settings/ShowBrightnessHistogram";
constexpr char k_imageShadow[] = "PreferencesImageShadow";
constexpr char k_rgbValues[] = "Settings/RGBValues";
// A prefix: setThreshold appends "light" or "dark" to form the full key.
constexpr char k_threshold[] = "Settings/Threshold/";
constexpr char k_easterEgg[] = "Settings/EasterEgg";
constexpr char k_presetsArea[] = "Settings/PresetsWidgetArea";
constexpr char k_presetsAutoArea[] = "Settings/PresetsWidgetAutoArea";
constexpr char k_presetsVisibility[] = "Settings/PresetsWidgetVisibility";
constexpr char k_presetsSize[] = "Settings/PresetsWidgetSize";

// The page's constructor loads the stored choice, so getOptions can be asked at once and the page
// dropped. Page is a QWidget, so this must run on the GUI thread with a QApplication alive, and
// whatever the page's constructor writes to the settings is written here too.
template <class Page> qel::_config_params optionsOf()
{
    Page page;
    return page.getOptions();
}

} // namespace

SettingsManager::SettingsManager(QObject* parent, bool applyOpenCL)
    : QObject(parent)
    , parent_(parent)
{
    if (applyOpenCL) {
        QSettings settings;
        // Only a missing key counts as "all". A key that is present but empty is passed on as an
        // empty string, which openCLOption maps to "gpu,accel".
        applyOpenCLPreference(
            settings.contains(k_openCL) ? settings.value(k_openCL).toString() : QStringLiteral("all"));
    }
}

// The comparison is exact and case-sensitive: "cpu" gives "no", while "CPU" falls through to
// "gpu,accel".
QString SettingsManager::openCLOption(const QString& preference)
{
    if (preference == QLatin1String("all"))
        return QStringLiteral("all");
    if (preference == QLatin1String("cpu"))
        return QStringLiteral("no");
    return QStringLiteral("gpu,accel");
}

void SettingsManager::applyOpenCLPreference(const QString& preference)
{
    qel::utils::cl::select_devices(openCLOption(preference).toStdString());
}

bool SettingsManager::getShowBrightnessHistogram() const
{
    return QSettings().value(k_showBrightnessHistogram, true).toBool();
}

void SettingsManager::setShowBrightnessHistogram(bool show)
{
    QSettings().setValue(k_showBrightnessHistogram, show);
}

void SettingsManager::setImageShadow(bool on)
{
    QSettings().setValue(k_imageShadow, on ? 2 : 0);
}

int SettingsManager::getRGBValues() const
{
    // A missing key yields an invalid QVariant, which converts to 0, the percent readout.
    return QSettings().value(k_rgbValues).toInt();
}

void SettingsManager::setRGBValues(int mode)
{
    QSettings().setValue(k_rgbValues, mode);
}

void SettingsManager::setThreshold(const QString& name, bool on)
{
    // The name becomes part of the key, so this check keeps other names from creating stray
    // settings.
    if (name != QLatin1String("light") && name != QLatin1String("dark"))
        return;
    QSettings().setValue(QLatin1String(k_threshold) + name, on);
}

bool SettingsManager::getEasterEgg()
{
    return QSettings().value(k_easterEgg, false).toBool();
}

// Updates the live flag as well as the stored one, so isExtendedFormats answers with the new value
// without a restart. The reverse link does not exist: getEasterEgg reads the stored value and
// leaves the live flag untouched.
void SettingsManager::setEasterEgg(bool on)
{
    setExtendedFormats(on);
    QSettings().setValue(k_easterEgg, on);
}

bool SettingsManager::isExtendedFormats()
{
    // Relaxed order is enough because the flag stands alone: no other data is published through
    // it, and a reader needs just an untorn value.
    return g_extendedFormats.load(std::memory_order_relaxed);
}

void SettingsManager::setExtendedFormats(bool on)
{
    g_extendedFormats.store(on, std::memory_order_relaxed);
}

int SettingsManager::getPresetsWidgetArea() const
{
    return QSettings().value(k_presetsArea, 8).toInt();
}

void SettingsManager::setPresetsWidgetArea(int area)
{
    QSettings().setValue(k_presetsArea, area);
}

bool SettingsManager::getPresetsWidgetAutoArea() const
{
    return QSettings().value(k_presetsAutoArea, true).toBool();
}

void SettingsManager::setPresetsWidgetAutoArea(bool automatic)
{
    QSettings().setValue(k_presetsAutoArea, automatic);
}

bool SettingsManager::getPresetsWidgetVisibility() const
{
    return QSettings().value(k_presetsVisibility, true).toBool();
}

void SettingsManager::setPresetsWidgetVisibility(bool visible)
{
    QSettings().setValue(k_presetsVisibility, visible);
}

QSize SettingsManager::getPresetsWidgetSize() const
{
    return QSettings().value(k_presetsSize, QSize(100, 100)).toSize();
}

void SettingsManager::setPresetsWidgetSize(const QSize& size)
{
    QSettings().setValue(k_presetsSize, size);
}

void SettingsManager::getResetPreset(PresetItem& preset) const
{
    // A local store is loaded for each call, so the lookup works on what the load brings in and
    // not on the application's own store object. When the load succeeds, the result replaces the
    // caller's preset even if no "Reset" was found.
    PresetManager store;
    if (store.load(false))
        preset = store.findPreset(QStringLiteral("Reset"), OperationType::GlobalPreset);
}

qel::_config_params SettingsManager::getTiffSaveOptions()
{
    return optionsOf<TiffSettings>();
}

qel::_config_params SettingsManager::getJpegSaveOptions()
{
    return optionsOf<JpegSettings>();
}

qel::_config_params SettingsManager::getExrSaveOptions()
{
    return optionsOf<OpenExrSettings>();
}

qel::_config_params SettingsManager::getQozSaveOptions()
{
    return optionsOf<QozSettings>();
}

bool SettingsManager::getShowHDRPreviewAtStartup()
{
    // Builds a whole page to ask one question, so this too belongs on the GUI thread.
    const GeneralWidget page;
    return page.isShowHDRPreviewAtStartup();
}

QString SettingsManager::getOpenWithAppPath()
{
    return ExportWidget::getOpenWithAppPath();
}

void SettingsManager::slotShowSettings()
{
    slotShowSettings(-1);
}

void SettingsManager::slotShowSettings(int index)
{
    // When the parent is null or not a widget the cast gives null and the dialog opens without a
    // parent.
    Preferences dialog(qobject_cast<QWidget*>(parent_));
    // Connected before the dialog runs, since presets are removed while it is open. The connection
    // ends with the dialog at the end of this function.
    connect(&dialog, &Preferences::signalRemovePreset, this, &SettingsManager::signalRemovePreset);
    dialog.setCurrentTab(index == -1 ? 0 : index);
    // Centring is used only when the application has both a main window and a tabs widget;
    // otherwise the dialog runs at its default place.
    if (AppServices* app = AppServices::instance(); app && app->mainWindowWidget() && app->documentTabsWidget())
        app->execCentered(&dialog);
    else
        dialog.exec();
    // The page is asked after the dialog has closed but while the object still exists. A colour
    // change is announced before the general change, so listeners to both get the profile signal
    // first.
    if (dialog.generalPage()->isColorSettingsChanged())
        emit signalChangeColorProfile();
    emit signalConfigurationChanged();
}
