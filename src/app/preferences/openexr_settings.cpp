/*
 * Builds the OpenEXR page, where three radio buttons choose the compression mode and two combos
 * hold the methods. Each button's slot sets which combo is usable, records the mode in
 * compressionMode_ and saves. Signals are connected before readSettings(), which restores the mode
 * by toggling a button and so relies on those slots to set up the rest. Nothing suppresses saving
 * during the restore, so the order of steps there matters. getOptions() works from
 * compressionMode_, whereas saveSettings() asks the buttons themselves.
 */
#include "preferences/openexr_settings.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QRadioButton>
#include <QSettings>

OpenExrSettings::OpenExrSettings(QWidget* parent)
    : QWidget(parent)
{
    settingsPrefix_ = QStringLiteral("Settings/openexr");
    setObjectName(QStringLiteral("OpenExrSettings"));
    setWindowTitle(tr("OpenEXR Options"));
    setMinimumSize(224, 230);

    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    auto* form = new QFormLayout();
    form->setObjectName(QStringLiteral("formLayout"));
    form->setVerticalSpacing(15);
    radioButtonNoCompression_ = new QRadioButton(tr("No compression"), this);
    radioButtonNoCompression_->setObjectName(QStringLiteral("radioButtonNoCompression"));
    radioButtonLosslessCompression_ = new QRadioButton(tr("Lossless compression"), this);
    radioButtonLosslessCompression_->setObjectName(QStringLiteral("radioButtonLosslessCompression"));
    comboBoxLosslessCompression_ = new QComboBox(this);
    comboBoxLosslessCompression_->setObjectName(QStringLiteral("comboBoxLosslessCompression"));
    comboBoxLosslessCompression_->setMinimumWidth(200);
    radioButtonLossyCompression_ = new QRadioButton(tr("Lossy compression"), this);
    radioButtonLossyCompression_->setObjectName(QStringLiteral("radioButtonLossyCompression"));
    comboBoxLossyCompression_ = new QComboBox(this);
    comboBoxLossyCompression_->setObjectName(QStringLiteral("comboBoxLossyCompression"));
    comboBoxLossyCompression_->setMinimumWidth(200);
    form->addRow(radioButtonNoCompression_);
    form->addRow(radioButtonLosslessCompression_);
    form->addRow(comboBoxLosslessCompression_);
    form->addRow(radioButtonLossyCompression_);
    form->addRow(comboBoxLossyCompression_);
    grid->addLayout(form, 0, 0, Qt::AlignTop | Qt::AlignLeft);

    connect(radioButtonLosslessCompression_, &QRadioButton::toggled, this,
        &OpenExrSettings::on_radioButtonLosslessCompression_toggled);
    connect(radioButtonLossyCompression_, &QRadioButton::toggled, this,
        &OpenExrSettings::on_radioButtonLossyCompression_toggled);
    connect(
        radioButtonNoCompression_, &QRadioButton::toggled, this, &OpenExrSettings::on_radioButtonNoCompression_toggled);

    // The index in these lists is what gets stored, and the entry's text is what gets exported:
    // lossless index 1 means "zip". Reordering the entries would change the meaning of stored
    // choices, and translating them would change the exported method.
    comboBoxLosslessCompression_->addItems({ QStringLiteral("rle"), QStringLiteral("zip"), QStringLiteral("zips") });
    comboBoxLossyCompression_->addItems(
        { QStringLiteral("b44"), QStringLiteral("b44a"), QStringLiteral("piz"), QStringLiteral("pxr24") });
    comboBoxLossyCompression_->adjustSize();
    comboBoxLosslessCompression_->adjustSize();
    // activated comes from the user's choice only, so setCurrentIndex() in readSettings() does not
    // trigger a save.
    connect(comboBoxLossyCompression_, &QComboBox::activated, this, &OpenExrSettings::slotLossyChanged);
    connect(comboBoxLosslessCompression_, &QComboBox::activated, this, &OpenExrSettings::slotLosslessChanged);
    readSettings();
}

qel::_config_params OpenExrSettings::getOptions()
{
    qel::_config_params options;
    options.set_wstring("format", L"exr");
    std::wstring method;
    if (compressionMode_ == 0)
        method = L"no";
    else if (compressionMode_ == 1)
        method = comboBoxLosslessCompression_->currentText().toStdWString();
    else if (compressionMode_ == 2)
        method = comboBoxLossyCompression_->currentText().toStdWString();
    // With mode 1 and "zip" selected this is "zip".
    options.set_wstring("exr.compression", method);
    return options;
}

void OpenExrSettings::readSettings()
{
    if (settingsPrefix_.isEmpty())
        return;
    QSettings settings;
    const int format = settings.value(settingsPrefix_ + QStringLiteral("/format"), 0).toInt();
    const int compression = int(settings.value(settingsPrefix_ + QStringLiteral("/compression"), 0).toUInt());
    if (format == 0) {
        // toggle() checks the button here because all three start unchecked. The resulting signal
        // disables both combos and saves.
        radioButtonNoCompression_->toggle();
    } else if (format == 1) {
        // The index must be set before the toggle, since the button's slot saves at once. With
        // mode 1 and index 2 stored, "zips" is selected first and 2 is written back; the other way
        // round, the combo's initial index would overwrite the stored one.
        comboBoxLosslessCompression_->setCurrentIndex(compression);
        radioButtonLosslessCompression_->toggle();
    } else if (format == 2) {
        comboBoxLossyCompression_->setCurrentIndex(compression);
        radioButtonLossyCompression_->toggle();
    }
}

void OpenExrSettings::saveSettings()
{
    if (settingsPrefix_.isEmpty())
        return;
    QSettings settings;
    if (radioButtonLosslessCompression_->isChecked()) {
        settings.setValue(settingsPrefix_ + QStringLiteral("/format"), 1);
        settings.setValue(
            settingsPrefix_ + QStringLiteral("/compression"), comboBoxLosslessCompression_->currentIndex());
    } else if (radioButtonLossyCompression_->isChecked()) {
        settings.setValue(settingsPrefix_ + QStringLiteral("/format"), 2);
        settings.setValue(settingsPrefix_ + QStringLiteral("/compression"), comboBoxLossyCompression_->currentIndex());
    } else {
        // The "/compression" value is left untouched; readSettings() ignores it in this mode.
        settings.setValue(settingsPrefix_ + QStringLiteral("/format"), 0);
    }
}

// Runs both when this button is checked and when it is unchecked. Qt unchecks the previous button
// before it emits toggled for the new one, so on a switch to another mode the 0 set here is
// replaced at once by the new button's slot.
void OpenExrSettings::on_radioButtonNoCompression_toggled(bool)
{
    comboBoxLosslessCompression_->setEnabled(false);
    comboBoxLossyCompression_->setEnabled(false);
    compressionMode_ = 0;
    saveSettings();
}

void OpenExrSettings::on_radioButtonLosslessCompression_toggled(bool checked)
{
    comboBoxLosslessCompression_->setEnabled(checked);
    comboBoxLossyCompression_->setEnabled(false);
    compressionMode_ = 1;
    // On a switch away from this mode the newly chosen button already counts as checked, so this
    // save writes the new mode and not the one being left.
    saveSettings();
}

void OpenExrSettings::on_radioButtonLossyCompression_toggled(bool checked)
{
    // With checked false both combos end up disabled, until the slot of the newly chosen button
    // enables its own.
    comboBoxLosslessCompression_->setEnabled(false);
    comboBoxLossyCompression_->setEnabled(checked);
    compressionMode_ = 2;
    saveSettings();
}

void OpenExrSettings::slotLossyChanged(int)
{
    saveSettings();
}

void OpenExrSettings::slotLosslessChanged(int)
{
    saveSettings();
}
