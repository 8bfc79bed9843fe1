#pragma once
// The EV editor placed into a row of the merge options list when EV values are typed by hand.

#include <QString>
#include <QWidget>

class editValidatorDouble;

/// A numeric field that reports every change of its text together with its image's uuid.
class CustomeLineEdit : public QWidget {
    Q_OBJECT

public:
    explicit CustomeLineEdit(QWidget* parent = nullptr);

    /// The uuid sent with every change.
    void setUuid(const QString& uuid) { uuid_ = uuid; }
    QString uuid() const { return uuid_; }
    /// The field itself: its owner sets the range and the text and reads the validity.
    editValidatorDouble* lineEdit() const { return lineEdit_; }

signals:
    void signalEditTextChanged(const QString& text, const QString& uuid);

public slots:
    /// Reports the field's current text at once.
    void slotEditTextChanged(const QString& text);
    void slotTimeOut();

private:
    QString uuid_;
    editValidatorDouble* lineEdit_;
};
