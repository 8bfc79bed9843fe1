/*
 * Offers three ways to compute and passes the choice on as "all", "gpu" or "cpu". The constructor
 * restores the stored value by checking a button, which goes through the same toggled slots as a
 * click. Each slot hands its text to choose(), which stores it and then applies it.
 */
#include "preferences/performance_widget.h"

#include "preferences/settings_manager.h"

#include <QRadioButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {

constexpr char k_openCL[] = "PreferencesOpenCL";

} // namespace

PerformanceWidget::PerformanceWidget(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("PerformanceWidgetClass"));
    resize(361, 248);
    // Preferences reads this minimum height to size the dialog for the page.
    setMinimumSize(361, 220);

    auto* column = new QVBoxLayout(this);
    column->setObjectName(QStringLiteral("verticalLayout"));
    buttonCPUonly_ = new QRadioButton(tr("Pure CPU"), this);
    buttonCPUonly_->setObjectName(QStringLiteral("buttonCPUonly"));
    // Checked before the signals are connected, so this starting state is neither stored nor
    // applied.
    buttonCPUonly_->setChecked(true);
    buttonGPUonly_ = new QRadioButton(tr("OpenCL GPU"), this);
    buttonGPUonly_->setObjectName(QStringLiteral("buttonGPUonly"));
    buttonGPUCPU_ = new QRadioButton(tr("OpenCL GPU+CPU"), this);
    buttonGPUCPU_->setObjectName(QStringLiteral("buttonGPUCPU"));
    column->addWidget(buttonCPUonly_);
    column->addWidget(buttonGPUonly_);
    column->addWidget(buttonGPUCPU_);
    column->addStretch(1);

    connect(buttonGPUonly_, &QRadioButton::toggled, this, &PerformanceWidget::slotGPUonlyToggled);
    connect(buttonGPUCPU_, &QRadioButton::toggled, this, &PerformanceWidget::slotGPUCPUToggled);
    connect(buttonCPUonly_, &QRadioButton::toggled, this, &PerformanceWidget::slotCPUonlyToggled);

    QSettings settings;
    // On a first run the slot behind this check stores and applies "all".
    if (!settings.contains(QLatin1String(k_openCL))) {
        buttonGPUCPU_->setChecked(true);
        return;
    }
    const QString preference = settings.value(QLatin1String(k_openCL)).toString();
    if (preference == QLatin1String("all"))
        buttonGPUCPU_->setChecked(true);
    else if (preference == QLatin1String("cpu"))
        buttonCPUonly_->setChecked(true);
    else
        buttonGPUonly_->setChecked(true);
}

void PerformanceWidget::choose(const QString& preference)
{
    QSettings().setValue(QLatin1String(k_openCL), preference);
    SettingsManager::applyOpenCLPreference(preference);
}

void PerformanceWidget::slotGPUonlyToggled(bool checked)
{
    // A switch toggles two buttons, the old one off and the new one on; reacting only to the
    // checked one gives a single choose() call.
    if (checked)
        choose(QStringLiteral("gpu"));
}

void PerformanceWidget::slotGPUCPUToggled(bool checked)
{
    if (checked)
        choose(QStringLiteral("all"));
}

void PerformanceWidget::slotCPUonlyToggled(bool checked)
{
    if (checked)
        choose(QStringLiteral("cpu"));
}
