#pragma once
// The "General" page of the preferences.

#include <QWidget>

class QCheckBox;
class QRadioButton;

/// The start-up dialog switch ("Settings/ShowWelcome", stored as a check state) and the RGB
/// readout ("Settings/RGBValues": 0 percent, 1 numbers 0-255). Building the page stores the
/// loaded values again.
class GeneralWidget : public QWidget {
    Q_OBJECT
public:
    explicit GeneralWidget(QWidget* parent = nullptr);

    /// The dynamic-range animation at start-up is off in this program: always false.
    bool isShowHDRPreviewAtStartup() const { return false; }
    /// The page changes no colour settings: always false.
    bool isColorSettingsChanged() const { return false; }

    QCheckBox* startupBox() const { return checkShowStartupDlg_; }
    QRadioButton* percentButton() const { return radioPercent_; }
    QRadioButton* valuesButton() const { return radioValues_; }

public slots:
    void slotStartupDlgChecked(int state);
    void slotRadioPercentToggled(bool checked);
    void slotRadioValueToggled(bool checked);

private:
    QCheckBox* checkShowStartupDlg_;
    QRadioButton* radioPercent_;
    QRadioButton* radioValues_;
};
