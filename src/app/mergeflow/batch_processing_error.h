#pragma once
// The report shown after a batch merge in which groups failed.

#include "base/skinned_widget.h"
#include "mergeflow/merge_tasks.h"

#include <QDialog>
#include <QList>

class QPushButton;
class QTreeWidgetToolTip;

/// One list row per failed group: its output path and the error text; long texts are elided in
/// the middle and shown whole as a tooltip. The caller sets the title and runs it.
class BatchProcessingError : public QDialog, public SkinnedWidget {
    Q_OBJECT

public:
    BatchProcessingError(QWidget* parent, const QList<BatchErrorRow>& rows);

    QTreeWidgetToolTip* treeWidget() const { return treeWidget_; }
    QPushButton* okButton() const { return pushButtonOk_; }

private:
    QTreeWidgetToolTip* treeWidget_;
    QPushButton* pushButtonOk_;
};
