#pragma once
// The visible row of the plug-in program's bottom bar.

#include <QWidget>

class QDialogButtonBox;
class QPushButton;

/// Preferences and Help on the left, Save and Cancel on the right.
class ControlWidget : public QWidget {
    Q_OBJECT

public:
    explicit ControlWidget(QWidget* parent);
    ~ControlWidget() override;

    QPushButton* preferencesButton() const { return pushButtonPreferences_; }
    QPushButton* helpButton() const { return pushButtonHelp_; }
    QDialogButtonBox* buttonBox() const { return buttonBox_; }

private:
    void retranslateUi();

    QPushButton* pushButtonPreferences_ = nullptr;
    QPushButton* pushButtonHelp_ = nullptr;
    QDialogButtonBox* buttonBox_ = nullptr;
};
