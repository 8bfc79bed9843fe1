/*
 * A small dialog that offers three white balance modes in a combo box. Each entry carries its mode
 * number as item data, and a pick by the user copies that number into wbType_.
 */
#include "browser/select_wb_type.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Looks the text up in the merge dialog's translation context, so both share one wording; without
// a translation the source text comes back.
QString mergeText(const char* text)
{
    return QCoreApplication::translate("MergeHDRDlg", text);
}

} // namespace

SelectWbType::SelectWbType(QWidget* parent)
    : QDialog(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("selectWbType"));
    setWindowModality(Qt::NonModal);
    resize(281, 150);
    setWindowTitle(QCoreApplication::translate("selectWbType", "Select White Balance Mode"));

    auto* column = new QVBoxLayout(this);
    column->setObjectName(QStringLiteral("verticalLayout"));
    auto* row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setSizeConstraint(QLayout::SetNoConstraint);
    comboBox_ = new QComboBox(this);
    comboBox_->setObjectName(QStringLiteral("comboBox"));
    comboBox_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    comboBox_->setMinimumWidth(150);
    row->addWidget(comboBox_);
    column->addLayout(row);
    buttonBox_ = new QDialogButtonBox(Qt::Horizontal, this);
    buttonBox_->setObjectName(QStringLiteral("buttonBox"));
    buttonBox_->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttonBox_->setCenterButtons(true);
    column->addWidget(buttonBox_);
    connect(buttonBox_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The user's picks only; setting the current entry from code does not change the choice.
    connect(comboBox_, &QComboBox::activated, this, &SelectWbType::on_comboBox_activated);

    if (frame() == nullptr)
        ensureFrame(this);

    // The number travels with the entry, so reordering entries would not change what a pick means.
    // Filling the list emits no activated signal and leaves wbType_ as it was.
    comboBox_->addItem(mergeText("Default"), 0);
    comboBox_->addItem(mergeText("As shot"), 1);
    comboBox_->addItem(mergeText("Manual"), 2);
    comboBox_->setCurrentIndex(0);
    // button() answers null for a button not in the set, so Cancel must stay among the standard
    // buttons above.
    buttonBox_->button(QDialogButtonBox::Cancel)->setText(mergeText("Cancel"));
    setFixedSize(280, 150);
}

// Picking "Manual" at index 2 stores its data, 2. This happens at the pick, before Ok is pressed.
void SelectWbType::on_comboBox_activated(int index)
{
    wbType_ = comboBox_->itemData(index, Qt::UserRole).toInt();
}
