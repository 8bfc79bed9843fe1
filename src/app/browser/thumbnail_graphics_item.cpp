/*
 * Draws a thumbnail tile and starts its drags. The tile's look is set through the setters and
 * paint() only reads it; the setters do not ask for a repaint, so their caller has to. Hover
 * events are passed on to the delete button. Press, move and release are handled without the base
 * class, so a click leaves Qt's own item selection alone.
 */
#include "browser/thumbnail_graphics_item.h"

#include "browser/thumbnail_graphics_button.h"
#include "browser/thumbnails_view.h"

#include <QApplication>
#include <QByteArray>
#include <QDataStream>
#include <QDrag>
#include <QGraphicsSceneMouseEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionGraphicsItem>

ThumbnailGraphicstItem::ThumbnailGraphicstItem(
    const QPixmap& thumbnail, qreal width, qreal height, QGraphicsItem* parent)
    : QGraphicsRectItem(0, 0, width, height, parent)
    , thumbnail_(thumbnail)
{
    // No outline: the bounding rectangle is the tile's own 110 × 110.
    setPen(Qt::NoPen);
    setFlag(QGraphicsItem::ItemIsSelectable);
    setAcceptHoverEvents(true);
    // As a child item the button is drawn over the tile, moves with it and is deleted with it.
    deleteButton_ = new ThumbnailGraphicsButton(this);
}

void ThumbnailGraphicstItem::setStackCount(int n)
{
    countText_ = n < 1 ? QString() : QString::number(n);
}

void ThumbnailGraphicstItem::setStandalone()
{
    roundedLeft_ = true;
    roundedRight_ = true;
    countText_.clear();
}

bool ThumbnailGraphicstItem::hasUuid(const QString& uuid) const
{
    // A tile without a uuid yields an empty text here, so it matches an empty argument.
    return data(kUuidKey).toString().compare(uuid, Qt::CaseInsensitive) == 0;
}

QString ThumbnailGraphicstItem::uuid() const
{
    return data(kUuidKey).toString();
}

ThumbnailGraphicsButton* ThumbnailGraphicstItem::deleteButton() const
{
    return deleteButton_;
}

void ThumbnailGraphicstItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*)
{
    const QRectF r = option->rect;
    const qreal x = r.x();
    const qreal y = r.y();
    const qreal w = r.width();
    const qreal h = r.height();

    painter->setPen(Qt::NoPen);
    painter->setBrush(selected_ ? QColor(177, 177, 177) : QColor(100, 100, 100));
    // Tiles of one stack sit 110 pixels apart, so only the outer ends of a band are rounded.
    QPainterPath path;
    // The end pieces overlap the middle rectangle; with the default odd-even rule the overlaps
    // would be left unpainted. At a width of 110 the middle covers 10 to 100 and a rounded right
    // end covers 70 to 110.
    path.setFillRule(Qt::WindingFill);
    path.addRect(x + 10, y, w - 20, h);
    if (roundedLeft_)
        path.addRoundedRect(x, y, 20, h, 10, 10);
    else
        path.addRect(x, y, 10, h);
    if (roundedRight_)
        path.addRoundedRect(x + w - 40, y, 40, h, 10, 10);
    else
        path.addRect(x + w - 10, y, 10, h);
    painter->drawPath(path);

    // Centres the picture: one of 100 × 75 on a 110 × 110 tile starts at (5, 17).
    painter->drawPixmap(int((w - thumbnail_.width()) * 0.5), int((h - thumbnail_.height()) * 0.5), thumbnail_);
    if (!typeBadge_.isNull())
        painter->drawPixmap(int(w - typeBadge_.width() - 3), int(h - typeBadge_.height() - 3), typeBadge_);

    if (!countText_.isEmpty()) {
        painter->setFont(QApplication::font());
        painter->setBrush(QColor(128, 128, 128, 128));
        const QRectF badge(x + 5, y + 10, 30, 20);
        painter->drawRoundedRect(badge, 5, 5);
        painter->setPen(QColor(210, 210, 210));
        painter->drawText(badge, Qt::AlignCenter, countText_);
    }
}

void ThumbnailGraphicstItem::hoverEnterEvent(QGraphicsSceneHoverEvent* event)
{
    if (deleteButton_)
        deleteButton_->setItemHovered(true);
    QGraphicsRectItem::hoverEnterEvent(event);
}

void ThumbnailGraphicstItem::hoverLeaveEvent(QGraphicsSceneHoverEvent* event)
{
    if (deleteButton_)
        deleteButton_->setItemHovered(false);
    QGraphicsRectItem::hoverLeaveEvent(event);
}

void ThumbnailGraphicstItem::mousePressEvent(QGraphicsSceneMouseEvent*)
{
    // Left accepted, so the tile grabs the mouse and receives the moves that start a drag.
}

void ThumbnailGraphicstItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    // Measured from where the left button went down, so a click with a slightly unsteady hand does
    // not become a drag.
    const QPoint travelled = event->screenPos() - event->buttonDownScreenPos(Qt::LeftButton);
    if (travelled.manhattanLength() < QApplication::startDragDistance())
        return;
    const QString id = uuid();
    if (id.isEmpty())
        return;
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    // A reader of this payload must take the values out in the same order and with the same types:
    // pixmap, point, uuid.
    stream << thumbnail_ << (event->pos() - pos()).toPoint() << id;
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(ThumbnailsView::k_mime_type), payload);
    auto* drag = new QDrag(event->widget());
    // The drag takes ownership of the mime data.
    drag->setMimeData(mime);
    drag->exec(Qt::MoveAction);
}

// Kept empty on purpose of the override: the base handler would change the scene's selection for a
// selectable item.
void ThumbnailGraphicstItem::mouseReleaseEvent(QGraphicsSceneMouseEvent*) { }
