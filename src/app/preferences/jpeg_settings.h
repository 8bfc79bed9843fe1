#pragma once
// The JPEG save page: quality level, optimize and progressive switches, embedded ICC profile.

#include "preferences/base_file_settings.h"
#include "preferences/profile_choice.h"

#include <QList>
#include <QPair>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;

/// The "JPEG" tab of the export settings. Every change is stored under "Settings/jpeg" at
/// once; while the constructor restores the stored state nothing is written but the
/// embedding switch it has just read.
class JpegSettings : public QWidget, public BaseFileSettings {
    Q_OBJECT
    Q_INTERFACES(BaseFileSettings)
public:
    explicit JpegSettings(QWidget* parent = nullptr);

    /// "format" "jpeg", "jpeg.progressive", "jpeg.optimize" ("true"/"false"), "jpeg.profile"
    /// (the stored type's file while embedding is on, else empty) and "jpeg.quality" ("75",
    /// "90" or "98").
    qel::_config_params getOptions() override;

    QSlider* qualitySlider() const { return sliderQuality_; }
    QLabel* qualityLabel() const { return labelQuality_; }
    QCheckBox* optimizeBox() const { return checkBoxOptimize_; }
    QCheckBox* progressiveBox() const { return checkBoxProgressive_; }
    QCheckBox* embedBox() const { return checkBoxEnableICC_; }
    QComboBox* profileCombo() const { return comboProfile_; }

private slots:
    void on_buttonBrowse_clicked();
    void on_checkBoxProgressive_stateChanged(int state);
    void on_checkBoxOptimize_stateChanged(int state);
    void on_checkBoxEnableICC_stateChanged(int state);
    void on_sliderQuality_valueChanged(int position);
    void on_comboProfile_activated(int index);

private:
    QString key(const char* suffix) const;
    void readSettings();
    void saveSettings();

    ProfileChoice profiles_;
    QString userProfile_;
    QString currentProfile_;
    /// (value text, shown name) per slider position.
    QList<QPair<QString, QString>> qualityLevels_;
    QString settingsPrefix_;
    bool loaded_ = false;

    QSlider* sliderQuality_;
    QLabel* labelQuality_;
    QCheckBox* checkBoxOptimize_;
    QCheckBox* checkBoxProgressive_;
    QCheckBox* checkBoxEnableICC_;
    QComboBox* comboProfile_;
};
