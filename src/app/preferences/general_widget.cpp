/*
 * Builds the general preferences page and writes each change to QSettings as it happens, with no
 * separate apply step. The RGB readout choice is also handed to SettingsManager. The slots are
 * connected before the stored values are loaded, so loading can run them too.
 */
#include "preferences/general_widget.h"

#include "preferences/settings_manager.h"

#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {

constexpr char k_showWelcome[] = "Settings/ShowWelcome";
constexpr char k_rgbValues[] = "Settings/RGBValues";

} // namespace

GeneralWidget::GeneralWidget(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("GeneralWidgetClass"));
    resize(624, 367);
    setMinimumSize(382, 250);

    auto* column = new QVBoxLayout(this);
    column->setObjectName(QStringLiteral("verticalLayout"));
    checkShowStartupDlg_ = new QCheckBox(tr("Show Startup Dialog"), this);
    checkShowStartupDlg_->setObjectName(QStringLiteral("checkShowStartupDlg"));
    auto* label = new QLabel(tr("Show RGB Readout Values"), this);
    label->setObjectName(QStringLiteral("label"));
    radioPercent_ = new QRadioButton(tr("As Percentage 0-100%"), this);
    radioPercent_->setObjectName(QStringLiteral("radioPercent"));
    radioValues_ = new QRadioButton(tr("As Numbers 0-255"), this);
    radioValues_->setObjectName(QStringLiteral("radioValues"));
    column->addWidget(checkShowStartupDlg_);
    column->addSpacing(12);
    column->addWidget(label);
    column->addWidget(radioPercent_);
    column->addWidget(radioValues_);
    column->addStretch(1);

    // Connecting before the load matters: checking a radio button below runs its slot, which
    // passes the stored readout to SettingsManager as soon as the page is built.
    connect(checkShowStartupDlg_, &QCheckBox::stateChanged, this, &GeneralWidget::slotStartupDlgChecked);
    connect(radioValues_, &QRadioButton::toggled, this, &GeneralWidget::slotRadioValueToggled);
    connect(radioPercent_, &QRadioButton::toggled, this, &GeneralWidget::slotRadioPercentToggled);

    QSettings settings;
    checkShowStartupDlg_->setChecked(settings.value(QLatin1String(k_showWelcome), true).toBool());
    // Any non-zero number selects the 0-255 readout; a missing key gives percent.
    const bool numbers = settings.value(QLatin1String(k_rgbValues), 0).toInt() != 0;
    radioValues_->setChecked(numbers);
    radioPercent_->setChecked(!numbers);
}

void GeneralWidget::slotStartupDlgChecked(int state)
{
    // The state is 2 for checked and 0 for unchecked, and the constructor's toBool() reads these
    // back as true and false.
    QSettings().setValue(QLatin1String(k_showWelcome), state);
}

void GeneralWidget::slotRadioPercentToggled(bool checked)
{
    // Sibling radio buttons exclude each other, so one click toggles both. The button being
    // switched off stops here, leaving the write to the one switched on.
    if (!checked)
        return;
    QSettings().setValue(QLatin1String(k_rgbValues), 0);
    SettingsManager(nullptr, false).setRGBValues(0);
}

void GeneralWidget::slotRadioValueToggled(bool checked)
{
    if (!checked)
        return;
    QSettings().setValue(QLatin1String(k_rgbValues), 1);
    SettingsManager(nullptr, false).setRGBValues(1);
}
