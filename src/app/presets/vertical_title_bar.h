#pragma once
// The presets dock's title while it is docked at a side: its title read bottom to top in a
// narrow bar, which the dock drags and floats like its own title.

#include <QWidget>

/// A narrow title-bar widget showing its dock's title rotated by 90 degrees. Mouse presses are
/// left to the dock, which moves, docks and floats itself on them.
class VerticalTitleBar : public QWidget {
    Q_OBJECT

public:
    /// Width of the bar, as high as the horizontal title bars are.
    static constexpr int k_width = 22;

    /// A bar for `dock` (its parent).
    explicit VerticalTitleBar(QWidget* dock);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};
