/*
 * Builds the JPEG page and keeps its controls and the application settings in step. The
 * constructor creates and connects the widgets, fills the quality levels and then calls
 * readSettings(), so restoring stored values runs the same slots as a change by the user. The
 * check box and slider slots call saveSettings(), which does nothing until loaded_ is set as the
 * constructor's last step. getOptions() turns the current controls into export options, but takes
 * the profile from the type profiles_ reports as stored, not from the combo's selection.
 */
#include "preferences/jpeg_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSettings>
#include <QSlider>
#include <QSpacerItem>

namespace {

constexpr char k_prefix[] = "Settings/jpeg";
constexpr int k_defaultQuality = 2;

} // namespace

JpegSettings::JpegSettings(QWidget* parent)
    : QWidget(parent)
    , profiles_(QLatin1String(k_prefix), ProfileChoice::k_srgb)
{
    // profiles_ is built from the constant because this member is declared after it and does not
    // exist yet when profiles_ is initialised.
    settingsPrefix_ = QLatin1String(k_prefix);
    setObjectName(QStringLiteral("JpegSettings"));
    setWindowTitle(tr("JPEG Options"));

    auto* outer = new QGridLayout(this);
    outer->setObjectName(QStringLiteral("gridLayout_2"));
    auto* qualityRow = new QHBoxLayout();
    qualityRow->setObjectName(QStringLiteral("horizontalLayout"));
    qualityRow->setSpacing(15);
    auto* label = new QLabel(tr("Quality:"), this);
    label->setObjectName(QStringLiteral("label"));
    sliderQuality_ = new QSlider(Qt::Horizontal, this);
    sliderQuality_->setObjectName(QStringLiteral("sliderQuality"));
    sliderQuality_->setMinimumWidth(150);
    labelQuality_ = new QLabel(tr("Value"), this);
    labelQuality_->setObjectName(QStringLiteral("labelQuality"));
    labelQuality_->setMinimumWidth(80);
    qualityRow->addWidget(label);
    qualityRow->addWidget(sliderQuality_);
    qualityRow->addWidget(labelQuality_);
    outer->addLayout(qualityRow, 0, 0);

    auto* switches = new QGridLayout();
    switches->setObjectName(QStringLiteral("gridLayout"));
    switches->setVerticalSpacing(15);
    checkBoxOptimize_ = new QCheckBox(tr("Optimize"), this);
    checkBoxOptimize_->setObjectName(QStringLiteral("checkBoxOptimize"));
    checkBoxProgressive_ = new QCheckBox(tr("Progressive"), this);
    checkBoxProgressive_->setObjectName(QStringLiteral("checkBoxProgressive"));
    switches->addWidget(checkBoxOptimize_, 0, 0);
    switches->addWidget(checkBoxProgressive_, 1, 0);
    outer->addLayout(switches, 1, 0);

    auto* profileRow = new QGridLayout();
    profileRow->setObjectName(QStringLiteral("gridLayout_3"));
    checkBoxEnableICC_ = new QCheckBox(tr("Embedded ICC profile"), this);
    checkBoxEnableICC_->setObjectName(QStringLiteral("checkBoxEnableICC"));
    comboProfile_ = new QComboBox(this);
    comboProfile_->setObjectName(QStringLiteral("comboProfile"));
    comboProfile_->setMinimumWidth(100);
    profileRow->addWidget(checkBoxEnableICC_, 0, 0);
    profileRow->addWidget(comboProfile_, 0, 1);
    profileRow->setColumnStretch(2, 1);
    outer->addLayout(profileRow, 2, 0);
    outer->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 0);

    // The slots are connected by hand although their names follow Qt's on_object_signal pattern.
    // Adding QMetaObject::connectSlotsByName() would connect them a second time and run each one
    // twice per change.
    connect(checkBoxProgressive_, &QCheckBox::stateChanged, this, &JpegSettings::on_checkBoxProgressive_stateChanged);
    connect(checkBoxOptimize_, &QCheckBox::stateChanged, this, &JpegSettings::on_checkBoxOptimize_stateChanged);
    connect(checkBoxEnableICC_, &QCheckBox::stateChanged, this, &JpegSettings::on_checkBoxEnableICC_stateChanged);
    connect(sliderQuality_, &QSlider::valueChanged, this, &JpegSettings::on_sliderQuality_valueChanged);
    connect(comboProfile_, &QComboBox::activated, this, &JpegSettings::on_comboProfile_activated);

    // The slider position is the index into this list: position 1 exports "90" and shows "Normal".
    // The settings restore the position alone, so reordering or inserting levels changes what an
    // already stored choice means. Only the shown name is translated.
    qualityLevels_ = {
        { QStringLiteral("75"), tr("Small size") },
        { QStringLiteral("90"), tr("Normal") },
        { QStringLiteral("98"), tr("Good quality") },
    };

    profiles_.fillCombo(comboProfile_, tr("Browse..."));
    comboProfile_->setSizeAdjustPolicy(QComboBox::AdjustToContents);

    // Holds saveSettings() back while the controls still carry a mix of defaults and restored
    // values.
    loaded_ = false;
    sliderQuality_->setRange(0, int(qualityLevels_.size()) - 1);
    // Moves the slider off its initial 0 so that valueChanged fires and the label gets a text.
    // Without this step a stored 0 would cause no signal and the label would keep its placeholder.
    // The levels must be filled by now, as the slot looks the text up there.
    sliderQuality_->setValue(k_defaultQuality);
    sliderQuality_->setPageStep(1);
    readSettings();
    loaded_ = true;
}

// The suffix brings its own slash: "/quality" gives "Settings/jpeg/quality".
QString JpegSettings::key(const char* suffix) const
{
    return settingsPrefix_ + QLatin1String(suffix);
}

qel::_config_params JpegSettings::getOptions()
{
    qel::_config_params options;
    options.set_wstring("format", L"jpeg");
    options.set_bool("jpeg.progressive", checkBoxProgressive_->isChecked());
    const QString profile
        = checkBoxEnableICC_->isChecked() ? profiles_.profileFilePath(profiles_.storedType()) : QString();
    options.set_wstring("jpeg.profile", profile.toStdWString());
    options.set_bool("jpeg.optimize", checkBoxOptimize_->isChecked());
    const int position = sliderQuality_->value();
    // Outside the list the option is left unset rather than read past the end.
    if (position >= 0 && position < qualityLevels_.size())
        options.set_wstring("jpeg.quality", qualityLevels_[position].first.toStdWString());
    return options;
}

void JpegSettings::readSettings()
{
    if (settingsPrefix_.isEmpty())
        return;
    QSettings settings;
    // The slider clamps to its range, so a stored 7 becomes 2; text that is not a number reads as
    // 0, the lowest level.
    sliderQuality_->setValue(settings.value(key("/quality"), k_defaultQuality).toInt());
    // The value is a Qt::CheckState number, 0 for unchecked and 2 for checked, not a bool; a
    // stored 1 would mean partially checked.
    checkBoxOptimize_->setCheckState(Qt::CheckState(settings.value(key("/optimize"), int(Qt::Checked)).toInt()));
    checkBoxProgressive_->setCheckState(
        Qt::CheckState(settings.value(key("/progressive"), int(Qt::Unchecked)).toInt()));
    const bool embed = settings.value(key("/embed_icc"), false).toBool();
    checkBoxEnableICC_->setChecked(embed);
    // Set directly because the box starts unchecked: when embed is false, setChecked() emits
    // nothing and the slot that disables the combo does not run.
    comboProfile_->setEnabled(embed);
    const int type = profiles_.storedType();
    currentProfile_ = profiles_.profileFilePath(type);
    if (type == ProfileChoice::k_user)
        userProfile_ = currentProfile_;
}

void JpegSettings::saveSettings()
{
    if (settingsPrefix_.isEmpty() || !loaded_)
        return;
    {
        QSettings settings;
        const int position = sliderQuality_->value();
        settings.setValue(key("/quality"), position);
        // The text is written beside the position, e.g. "98" with position 2, but readSettings()
        // does not use it.
        if (position >= 0 && position < qualityLevels_.size())
            settings.setValue(key("/qualityText"), qualityLevels_[position].first);
        settings.setValue(key("/optimize"), int(checkBoxOptimize_->checkState()));
        settings.setValue(key("/progressive"), int(checkBoxProgressive_->checkState()));
        settings.setValue(key("/embed_icc"), checkBoxEnableICC_->isChecked());
    }
    profiles_.storeProfile(comboProfile_->currentData().toInt(), currentProfile_);
}

void JpegSettings::on_checkBoxOptimize_stateChanged(int)
{
    saveSettings();
}

void JpegSettings::on_checkBoxProgressive_stateChanged(int)
{
    saveSettings();
}

void JpegSettings::on_checkBoxEnableICC_stateChanged(int state)
{
    // Written here as well because saveSettings() returns early during construction; afterwards
    // the same key is simply written twice.
    QSettings().setValue(key("/embed_icc"), state == Qt::Checked);
    comboProfile_->setEnabled(state == Qt::Checked);
    saveSettings();
}

void JpegSettings::on_sliderQuality_valueChanged(int position)
{
    if (position >= 0 && position < qualityLevels_.size())
        labelQuality_->setText(qualityLevels_[position].second);
    saveSettings();
}

void JpegSettings::on_comboProfile_activated(int index)
{
    // A false result is the cue to let the user browse for a file instead.
    if (!profiles_.pickEntry(comboProfile_, index, currentProfile_, userProfile_))
        on_buttonBrowse_clicked();
}

void JpegSettings::on_buttonBrowse_clicked()
{
    // Saves only on a true result, so a false one leaves the stored settings as they were.
    if (profiles_.browseUserProfile(this, comboProfile_, tr("Browse..."), currentProfile_, userProfile_))
        saveSettings();
}
