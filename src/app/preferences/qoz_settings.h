#pragma once
// The Qoz save page: quality as a visual error on a six-step slider.

#include "preferences/base_file_settings.h"

#include <QVector>
#include <QWidget>

class QLabel;
class QSlider;

/// The "QOZ" tab of the export settings. Slider positions 0 to 5 stand for the visual errors
/// 5, 2, 1, 0.5, 0.2 and 0.1 VE (higher is better quality). The position and its VE are stored
/// under "Settings/qoz" whenever the slider moves.
class QozSettings : public QWidget, public BaseFileSettings {
    Q_OBJECT
    Q_INTERFACES(BaseFileSettings)
public:
    explicit QozSettings(QWidget* parent = nullptr);

    /// "format" "qoz" and "qoz.precision", the VE of the slider position.
    qel::_config_params getOptions() override;

    QSlider* qualitySlider() const { return sliderQuality_; }
    QLabel* qualityLabel() const { return labelQuality_; }

private slots:
    void sliderQualityChanged(int position);

private:
    void saveSettings();

    QVector<float> visualErrorLevels_;
    QSlider* sliderQuality_;
    QLabel* labelQuality_;
};
