#pragma once
// The small dialog that asks with which white balance a camera RAW image is opened.

#include "base/skinned_widget.h"

#include <QDialog>

class QComboBox;
class QDialogButtonBox;

/// "Default", "As shot" or "Manual" (0, 1, 2); the choice follows the user's picks only.
class SelectWbType : public QDialog, public SkinnedWidget {
    Q_OBJECT

public:
    explicit SelectWbType(QWidget* parent = nullptr);

    /// The chosen white-balance type: 0 default, 1 as shot, 2 manual.
    int wbType() const { return wbType_; }
    QComboBox* comboBox() const { return comboBox_; }
    QDialogButtonBox* buttonBox() const { return buttonBox_; }

public slots:
    void on_comboBox_activated(int index);

private:
    int wbType_ = 0;
    QComboBox* comboBox_;
    QDialogButtonBox* buttonBox_;
};
