/*
 * Draws a fixed-size three-column sort header, painting the captions and the sort marker itself.
 * The private model has no rows and is there to give QHeaderView its three sections; the captions
 * live in labels_, indexed by section. A repaint goes in layers: the base class's section, then
 * gradient and arrow for the sorted section, then the caption on top.
 */
#include "browser/header_view.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QStandardItemModel>

HeaderView::HeaderView(Qt::Orientation orientation, QWidget* parent)
    : QHeaderView(orientation, parent)
    , model_(new QStandardItemModel(0, 3, this))
{
    labels_ << tr("Name") << tr("Date Modified") << tr("Manual");
    // The labels are painted by paintSection; the model's own texts stay empty.
    for (int i = 0; i < labels_.size(); ++i)
        model_->setHeaderData(i, orientation, QString(), Qt::EditRole);
    setModel(model_);
    setFixedHeight(20);
    setFixedWidth(400);
    setSortIndicatorShown(true);
    setSectionResizeMode(QHeaderView::Stretch);
    setSectionsClickable(true);
}

void HeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    // The base class may leave the pen or font changed, so its painting and the painting below are
    // each enclosed in save and restore.
    painter->save();
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    painter->save();

    if (logicalIndex == sortIndicatorSection()) {
        const QRect inner = rect.adjusted(1, 1, -1, -1);
        QLinearGradient gradient(inner.topLeft(), inner.bottomLeft());
        gradient.setColorAt(0, QColor(19, 176, 212));
        gradient.setColorAt(0.5, QColor(18, 164, 196));
        gradient.setColorAt(0.6, QColor(17, 153, 184));
        gradient.setColorAt(1, QColor(20, 181, 217));
        painter->fillRect(inner, gradient);
        // Ascending order takes the down arrow, descending the up arrow.
        const QPixmap arrow(sortIndicatorOrder() == Qt::AscendingOrder
                ? QStringLiteral(":/stylesheet/sources/themes/dark/down_arrow_disabled.png")
                : QStringLiteral(":/stylesheet/sources/themes/dark/up_arrow_disabled.png"));
        if (!arrow.isNull())
            painter->drawPixmap(
                QRect(rect.right() - 2 * arrow.width(), (rect.bottom() - rect.top() - arrow.height() + 1) / 2,
                    arrow.width() + 1, arrow.height() + 1),
                arrow);
    }

    if (logicalIndex >= 0 && logicalIndex < labels_.size()) {
        const QString& label = labels_[logicalIndex];
        const QFontMetrics metrics = painter->fontMetrics();
        painter->setPen(Qt::white);
        // Centres the label in the section: 133 pixels wide with a 33 pixel label starts 50 pixels
        // in.
        painter->drawText(rect.left() + (sectionSize(logicalIndex) - metrics.horizontalAdvance(label)) / 2,
            metrics.height() + rect.top() / 2, label);
    }
    painter->restore();
}
