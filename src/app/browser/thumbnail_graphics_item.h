#pragma once
// One thumbnail tile of the thumbnail view: a 110 × 110 card (or a piece of a stack band) with
// the picture, a type badge, an optional stack count and a delete button.

#include <QGraphicsRectItem>
#include <QPixmap>
#include <QPointer>
#include <QString>

class ThumbnailGraphicsButton;

/// A tile of the thumbnail view. Selection is the view's own flag, not Qt's item selection.
/// Item data: Qt::UserRole the record's uuid, 33 the tooltip text, 34 and 35 the row and column
/// written by the view's last layout.
class ThumbnailGraphicstItem : public QGraphicsRectItem {
public:
    enum { Type = UserType + 107 };
    /// Item-data keys beside Qt::UserRole (the uuid).
    enum DataKey : int { kUuidKey = Qt::UserRole, kToolTipKey = 33, kRowKey = 34, kColumnKey = 35 };

    /// A tile of `width` × `height` showing `thumbnail`, with its delete button as a child.
    ThumbnailGraphicstItem(const QPixmap& thumbnail, qreal width, qreal height, QGraphicsItem* parent = nullptr);

    int type() const override { return Type; }

    /// The stack badge: empty for n < 1, else n in decimal.
    void setStackCount(int n);
    QString stackCountText() const { return countText_; }
    void setThumbnailSelected(bool selected) { selected_ = selected; }
    bool isThumbnailSelected() const { return selected_; }
    /// Both ends rounded and no count: a card standing alone.
    void setStandalone();
    void setRoundedLeft(bool rounded) { roundedLeft_ = rounded; }
    void setRoundedRight(bool rounded) { roundedRight_ = rounded; }
    bool isRoundedLeft() const { return roundedLeft_; }
    bool isRoundedRight() const { return roundedRight_; }
    void setTypeBadge(const QPixmap& badge) { typeBadge_ = badge; }
    const QPixmap& typeBadge() const { return typeBadge_; }
    const QPixmap& thumbnail() const { return thumbnail_; }
    /// Whether the tile's uuid equals `uuid`, ignoring case.
    bool hasUuid(const QString& uuid) const;
    /// The tile's uuid (item data Qt::UserRole).
    QString uuid() const;
    ThumbnailGraphicsButton* deleteButton() const;

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    QPixmap thumbnail_;
    bool roundedLeft_ = false;
    bool roundedRight_ = false;
    QString countText_;
    QPointer<ThumbnailGraphicsButton> deleteButton_;
    bool selected_ = false;
    QPixmap typeBadge_;
};
