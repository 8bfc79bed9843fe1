#include "presets/list_widget_styles.h"

#include <QKeyEvent>

ListWidgetStyles::ListWidgetStyles(QWidget* parent)
    : QListWidget(parent)
{
}

void ListWidgetStyles::keyPressEvent(QKeyEvent* event)
{
    // Key_Home .. Key_PageDown are eight consecutive codes: Home, End, Left, Up, Right, Down,
    // PageUp, PageDown.
    if (event->key() >= Qt::Key_Home && event->key() <= Qt::Key_PageDown) {
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}
