#pragma once
// The small delete button in the corner of a thumbnail tile.

#include <QGraphicsWidget>
#include <QPixmap>

/// A 16 × 16 button drawn over its tile's top left corner: the hover picture while the cursor is
/// on it, the normal picture while the cursor is on its tile, nothing otherwise. A release after
/// a press on it, wherever the release happens, asks for the tile's removal.
class ThumbnailGraphicsButton : public QGraphicsWidget {
    Q_OBJECT

public:
    /// A child of `parent` (the tile) at the tile's origin.
    explicit ThumbnailGraphicsButton(QGraphicsItem* parent = nullptr);

    /// Whether the cursor is on the button's tile (shows the normal picture).
    void setItemHovered(bool hovered);
    bool isItemHovered() const { return hovered_; }

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

signals:
    void signalDeleteClicked();

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    bool hovered_ = false;
    QPixmap hoverPixmap_;
    QPixmap normalPixmap_;
};
