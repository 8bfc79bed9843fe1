#pragma once
// The TIFF save page: sample depth and embedded ICC profile.

#include "preferences/base_file_settings.h"
#include "preferences/profile_choice.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;

/// The "TIFF" tab of the export settings. Every change is stored under "Settings/tiff" at once;
/// the constructor restores the stored choice and stores its corrections (a depth the page
/// does not offer becomes 16). Only 8 and 16 bits per channel are offered.
class TiffSettings : public QWidget, public BaseFileSettings {
    Q_OBJECT
    Q_INTERFACES(BaseFileSettings)
public:
    explicit TiffSettings(QWidget* parent = nullptr);

    /// "format" "tiff", "tiff.profile" (the stored type's file while embedding is on, else
    /// empty) and "tiff.type" ("8bit", "16bit").
    qel::_config_params getOptions() override;

    /// false retires a stored depth of 32 (it becomes 16) and removes the 32-bit entry;
    /// true does nothing.
    void setFloatEnabled(bool enabled);

    QComboBox* depthCombo() const { return comboBPP_; }
    QCheckBox* embedBox() const { return checkUseICCProfile_; }
    QComboBox* profileCombo() const { return comboProfile_; }

protected slots:
    void slotBPPchanged(int index);
    void on_buttonBrowse_clicked();
    void on_checkUseICCProfile_stateChanged(int state);
    void on_comboProfile_activated(int index);

private:
    int bitsOfIndex(int index) const;
    int indexOfBits(int bits) const;
    static std::wstring typeText(int bits);
    void readSettings();
    void saveSettings();

    ProfileChoice profiles_;
    QString currentProfile_;
    QString userProfile_;
    QLabel* label_2_;
    QComboBox* comboBPP_;
    QCheckBox* checkUseICCProfile_;
    QComboBox* comboProfile_;
};
