/*
 * Paints a dock's window title bottom to top in a narrow bar and leaves mouse events to the dock,
 * its parent widget, whose title both the size hint and the painting read afresh.
 */
#include "presets/vertical_title_bar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

VerticalTitleBar::VerticalTitleBar(QWidget* dock)
    : QWidget(dock)
{
    setAttribute(Qt::WA_StyledBackground, true);
}

QSize VerticalTitleBar::sizeHint() const
{
    return QSize(k_width,
        fontMetrics().horizontalAdvance(parentWidget() ? parentWidget()->windowTitle() : QString()) + 2 * k_width);
}

QSize VerticalTitleBar::minimumSizeHint() const
{
    return QSize(k_width, k_width);
}

void VerticalTitleBar::paintEvent(QPaintEvent* event)
{
    (void)event;
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    // The look of the dock titles of the style sheet, turned on its side.
    painter.fillRect(rect(), option.palette.color(QPalette::Window).lighter(115));
    painter.setPen(option.palette.color(QPalette::Mid));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    painter.setPen(option.palette.color(QPalette::WindowText));
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    // The origin moves to the bottom left corner before the turn, so x then runs up the bar and y
    // to the right. In a bar 200 high and 22 wide the text rectangle is 188 long, starting 6
    // pixels above the bottom and ending 6 below the top.
    painter.translate(0, height());
    painter.rotate(-90);
    const QRect turned(6, 0, height() - 12, width());
    painter.drawText(
        turned, Qt::AlignLeft | Qt::AlignVCenter, parentWidget() ? parentWidget()->windowTitle() : QString());
}

// The dock does the dragging, docking and floating: the bar lets every press through.
void VerticalTitleBar::mousePressEvent(QMouseEvent* event)
{
    event->ignore();
}

void VerticalTitleBar::mouseMoveEvent(QMouseEvent* event)
{
    event->ignore();
}

void VerticalTitleBar::mouseReleaseEvent(QMouseEvent* event)
{
    event->ignore();
}

void VerticalTitleBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->ignore();
}
