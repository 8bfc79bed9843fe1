#pragma once
// The presets strip: a list widget on which the navigation keys do nothing.

#include <QListWidget>

/// Home, End, the arrows and the page keys are swallowed; every other key is the list's.
class ListWidgetStyles : public QListWidget {
    Q_OBJECT

public:
    explicit ListWidgetStyles(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
