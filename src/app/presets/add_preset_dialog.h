#pragma once
// The dialog that names a new style preset and chooses which groups of the current settings it
// stores: tone mapping, styles and white balance.

#include "base/preset_item.h"
#include "base/skinned_widget.h"

#include <QDialog>
#include <QList>
#include <QStringList>

class QCheckBox;
class QDialogButtonBox;
class QLineEdit;
class QPushButton;

/// Names a preset of one operation type and picks the parameter keys it captures. A name that a
/// preset of the type already has is refused with a warning; the dialog stays open.
class AddPresetDialog : public QDialog, public SkinnedWidget {
    Q_OBJECT

public:
    AddPresetDialog(QWidget* parent, int type);

    QString name() const;
    void setName(const QString& name);
    /// The keys of the chosen members, in the table's order; "wb.e" and "wb.f" come with warmth
    /// and with tint alike.
    QStringList selectedKeys() const;

    QCheckBox* box(const char* objectName) const;
    QPushButton* okButton() const;
    QLineEdit* nameEdit() const { return lineEditPresetName_; }

signals:
    /// Asks whether a preset of the type already has the name; the receiver sets `found`.
    void signalFindPreset(const QString& name, OperationType::eOperationType type, bool& found);

public slots:
    void slotAccept();
    void slotToneMappingStateChanged(bool on);
    void slotStylesStateChanged(bool on);
    void slotWhiteBalanceStateChanged(bool on);
    void slotSetToneMappingState(bool on);
    void slotSetStylesState(bool on);
    void slotSetWhiteBalanceState(bool on);

private:
    struct Group {
        QCheckBox* master;
        QList<QCheckBox*> members;
    };

    QCheckBox* addBox(const char* objectName, const QString& text, int row, int column, int columnSpan, bool on);
    void masterClicked(Group& group, bool on);
    void memberClicked(Group& group);
    void updateOkButton();

    OperationType::eOperationType type_;
    QLineEdit* lineEditPresetName_;
    QDialogButtonBox* buttonBox_;
    Group toneMapping_;
    Group styles_;
    Group whiteBalance_;
};
