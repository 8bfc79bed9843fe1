/*
 * Draws the delete button of a tile and turns a mouse release into signalDeleteClicked(). The tile
 * hands in its hover state through setItemHovered(), the button's own comes from Qt in the style
 * option, and paint() picks the picture from the two.
 */
#include "browser/thumbnail_graphics_button.h"

#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionGraphicsItem>

ThumbnailGraphicsButton::ThumbnailGraphicsButton(QGraphicsItem* parent)
    : QGraphicsWidget(parent)
    , hoverPixmap_(QStringLiteral(":/filmstrip/res/filmstrip/deletepreset-hover.png"))
    , normalPixmap_(QStringLiteral(":/filmstrip/res/filmstrip/deletepreset-normal.png"))
{
    setAcceptHoverEvents(true);
    setPos(0, 0);
    // A picture that failed to load has size 0 × 0, which would leave nothing to hover or click.
    const QSizeF size = hoverPixmap_.isNull() ? QSizeF(16, 16) : QSizeF(hoverPixmap_.size());
    setMinimumSize(size);
    setMaximumSize(size);
    resize(size);
}

void ThumbnailGraphicsButton::setItemHovered(bool hovered)
{
    hovered_ = hovered;
    update();
}

void ThumbnailGraphicsButton::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*)
{
    if (option->state & QStyle::State_MouseOver)
        painter->drawPixmap(0, 0, hoverPixmap_);
    else if (hovered_)
        painter->drawPixmap(0, 0, normalPixmap_);
}

void ThumbnailGraphicsButton::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    // Accepting makes the button the mouse grabber, so the release arrives here and the press does
    // not go on to the tile.
    event->accept();
}

void ThumbnailGraphicsButton::mouseReleaseEvent(QGraphicsSceneMouseEvent*)
{
    emit signalDeleteClicked();
}
