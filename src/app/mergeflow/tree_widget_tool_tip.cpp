/*
 * Shows a cell's text as a tooltip while the pointer is over a column too narrow for its contents.
 */
#include "mergeflow/tree_widget_tool_tip.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QToolTip>

QTreeWidgetToolTip::QTreeWidgetToolTip(QWidget* parent)
    : QTreeWidget(parent)
{
    // Without tracking, moves arrive only while a mouse button is held.
    setAttribute(Qt::WA_MouseTracking);
}

void QTreeWidgetToolTip::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    QTreeWidgetItem* item = itemAt(pos);
    const int column = columnAt(pos.x());
    if (item != nullptr && column >= 0 && column < columnCount()) {
        // The hint is the whole column's, so a short cell can get a tooltip too.
        if (columnWidth(column) < sizeHintForColumn(column)) {
            QToolTip::showText(event->globalPosition().toPoint(), item->text(column), this);
        } else {
            QToolTip::hideText();
            event->ignore();
        }
    } else {
        QToolTip::hideText();
        event->ignore();
    }
    QTreeView::mouseMoveEvent(event);
}
