/*
 * Builds a modal, fixed-size dialog that lists failed batch groups in two columns, the file name
 * and the error message. The constructor does all the work: it lays out the list and the OK
 * button, sets the translated texts, calls ensureFrame() and then adds one item per row. The rows
 * are only read during construction, so the caller need not keep them.
 */
#include "mergeflow/batch_processing_error.h"

#include "mergeflow/tree_widget_tool_tip.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSpacerItem>

BatchProcessingError::BatchProcessingError(QWidget* parent, const QList<BatchErrorRow>& rows)
    // No context-help button; no customised native title either, which would keep the window
    // from wearing the application's own frame.
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("BatchProcessingError"));
    // Equal minimum and maximum sizes keep the user from resizing the dialog.
    resize(484, 313);
    setMinimumSize(484, 313);
    setMaximumSize(484, 313);
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    setSizeGripEnabled(false);
    setModal(true);

    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    treeWidget_ = new QTreeWidgetToolTip(this);
    treeWidget_->setObjectName(QStringLiteral("treeWidget"));
    treeWidget_->setDropIndicatorShown(false);
    // With no root decoration and no expanding, the tree looks and behaves like a flat table.
    treeWidget_->setRootIsDecorated(false);
    treeWidget_->setItemsExpandable(false);
    treeWidget_->setAllColumnsShowFocus(true);
    treeWidget_->setWordWrap(true);
    treeWidget_->setHeaderHidden(false);
    treeWidget_->setColumnCount(2);
    treeWidget_->header()->setDefaultSectionSize(233);
    treeWidget_->header()->setHighlightSections(true);
    treeWidget_->setTextElideMode(Qt::ElideMiddle);
    grid->addWidget(treeWidget_, 0, 0, 1, 2);
    // The stretching spacer takes the first column of the button row and pushes OK to the right
    // edge.
    grid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0);
    pushButtonOk_ = new QPushButton(this);
    pushButtonOk_->setObjectName(QStringLiteral("pushButtonOk"));
    pushButtonOk_->setMinimumSize(77, 25);
    pushButtonOk_->setDefault(true);
    grid->addWidget(pushButtonOk_, 1, 1);
    connect(pushButtonOk_, &QPushButton::clicked, this, &QDialog::accept);

    const char* context = "BatchProcessingError";
    setWindowTitle(QCoreApplication::translate(context, "Batch Processing"));
    pushButtonOk_->setText(QCoreApplication::translate(context, "OK"));
    treeWidget_->setHeaderLabels({ QCoreApplication::translate(context, "Source filename"),
        QCoreApplication::translate(context, "Error message") });

    ensureFrame(this);

    for (const BatchErrorRow& row : rows) {
        // Passing the tree as the parent appends the item and makes the tree its owner.
        auto* item = new QTreeWidgetItem(treeWidget_);
        item->setText(0, row.file_name);
        item->setText(1, row.message);
    }
}
