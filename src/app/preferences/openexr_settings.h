#pragma once
// The OpenEXR save page: no compression, a lossless or a lossy method.

#include "base/skinned_widget.h"
#include "preferences/base_file_settings.h"

#include <QWidget>

class QComboBox;
class QRadioButton;

/// The "OpenEXR" tab of the export settings. The mode ("/format": 0 none, 1 lossless, 2 lossy)
/// and the index in the mode's combo ("/compression", one key for both) are stored under
/// "Settings/openexr" at every change.
class OpenExrSettings : public QWidget, public BaseFileSettings, public SkinnedWidget {
    Q_OBJECT
    Q_INTERFACES(BaseFileSettings)
public:
    explicit OpenExrSettings(QWidget* parent = nullptr);

    /// "format" "exr" and "exr.compression": "no", or the current method of the chosen mode's
    /// combo (empty when that combo has no current entry).
    qel::_config_params getOptions() override;

    QRadioButton* noCompressionButton() const { return radioButtonNoCompression_; }
    QRadioButton* losslessButton() const { return radioButtonLosslessCompression_; }
    QRadioButton* lossyButton() const { return radioButtonLossyCompression_; }
    QComboBox* losslessCombo() const { return comboBoxLosslessCompression_; }
    QComboBox* lossyCombo() const { return comboBoxLossyCompression_; }

protected slots:
    void slotLossyChanged(int index);
    void slotLosslessChanged(int index);
    void on_radioButtonLosslessCompression_toggled(bool checked);
    void on_radioButtonLossyCompression_toggled(bool checked);
    void on_radioButtonNoCompression_toggled(bool checked);
    void saveSettings();
    void readSettings();

private:
    /// 0 none, 1 lossless, 2 lossy. Stays "none" until a mode button runs its slot (a stored
    /// mode outside 0..2 checks no button).
    int compressionMode_ = 0;
    QString settingsPrefix_;

    QRadioButton* radioButtonNoCompression_;
    QRadioButton* radioButtonLosslessCompression_;
    QComboBox* comboBoxLosslessCompression_;
    QRadioButton* radioButtonLossyCompression_;
    QComboBox* comboBoxLossyCompression_;
};
