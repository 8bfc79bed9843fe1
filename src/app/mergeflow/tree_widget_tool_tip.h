#pragma once
// A tree widget that shows a cell's whole text as a tooltip when its column is too narrow.

#include <QTreeWidget>

/// A QTreeWidget with mouse tracking: resting over a cell whose column is narrower than its
/// text shows the text as a tooltip.
class QTreeWidgetToolTip : public QTreeWidget {
    Q_OBJECT

public:
    explicit QTreeWidgetToolTip(QWidget* parent = nullptr);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
};
