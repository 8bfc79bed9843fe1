/*
 * Wraps a numeric line edit and sends its text on with the uuid of the image it belongs to. Until
 * setUuid() has been called, changes go out with an empty uuid.
 */
#include "mergeflow/custome_line_edit.h"

#include "editing/slider_helpers.h"

#include <QCoreApplication>
#include <QGridLayout>

CustomeLineEdit::CustomeLineEdit(QWidget* parent)
    : QWidget(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("CustomeLineEditClass"));
    resize(86, 61);
    setWindowTitle(QCoreApplication::translate("CustomeLineEditClass", "Form"));
    auto* layout = new QGridLayout(this);
    layout->setObjectName(QStringLiteral("gridLayout"));
    layout->setContentsMargins(0, 0, 0, 0);
    lineEdit_ = new editValidatorDouble(this);
    lineEdit_->setObjectName(QStringLiteral("lineEdit"));
    layout->addWidget(lineEdit_, 0, 0);
    connect(lineEdit_, &QLineEdit::textChanged, this, &CustomeLineEdit::slotEditTextChanged);
}

void CustomeLineEdit::slotEditTextChanged(const QString& /*text*/)
{
    emit signalEditTextChanged(lineEdit_->text(), uuid_);
}

void CustomeLineEdit::slotTimeOut()
{
    // Sends the current text even if nothing was typed since the last signal.
    emit signalEditTextChanged(lineEdit_->text(), uuid_);
}
