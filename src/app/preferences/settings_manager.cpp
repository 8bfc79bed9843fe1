#include "preferences/settings_manager.h"

#include "compute/cl_device_selection.h"

#include <QSettings>

#include <atomic>

namespace {

// Read on worker threads (file-type lists are built while images load), written on the GUI thread.
std::atomic<bool> g_extendedFormats { false };

constexpr char k_openCL[] = "PreferencesOpenCL";
constexpr char k_showBrightnessHistogram[] = "Settings/ShowBrightnessHistogram";
constexpr char k_imageShadow[] = "PreferencesImageShadow";
constexpr char k_rgbValues[] = "Settings/RGBValues";
constexpr char k_threshold[] = "Settings/Threshold/";
constexpr char k_easterEgg[] = "Settings/EasterEgg";
constexpr char k_presetsArea[] = "Settings/PresetsWidgetArea";
constexpr char k_presetsAutoArea[] = "Settings/PresetsWidgetAutoArea";
constexpr char k_presetsVisibility[] = "Settings/PresetsWidgetVisibility";
constexpr char k_presetsSize[] = "Settings/PresetsWidgetSize";

} // namespace

SettingsManager::SettingsManager(QObject* parent, bool applyOpenCL)
    : QObject(parent)
    , parent_(parent)
{
    if (applyOpenCL) {
        QSettings settings;
        applyOpenCLPreference(
            settings.contains(k_openCL) ? settings.value(k_openCL).toString() : QStringLiteral("all"));
    }
}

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
    return QSettings().value(k_rgbValues).toInt();
}

void SettingsManager::setRGBValues(int mode)
{
    QSettings().setValue(k_rgbValues, mode);
}

void SettingsManager::setThreshold(const QString& name, bool on)
{
    if (name != QLatin1String("light") && name != QLatin1String("dark"))
        return;
    QSettings().setValue(QLatin1String(k_threshold) + name, on);
}

bool SettingsManager::getEasterEgg()
{
    return QSettings().value(k_easterEgg, false).toBool();
}

void SettingsManager::setEasterEgg(bool on)
{
    setExtendedFormats(on);
    QSettings().setValue(k_easterEgg, on);
}

bool SettingsManager::isExtendedFormats()
{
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
