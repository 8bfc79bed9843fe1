/*
 * Paints the entries of the presets strip and watches the strip's viewport for pointer events. The
 * constructor installs the delegate as the viewport's event filter; eventFilter() keeps
 * overDelete_ and pressed_ up to date, and paint() reads them to choose the icons. A release in
 * the delete square of a preset entry asks for confirmation and then emits two removal signals;
 * the delegate itself removes nothing.
 */
#include "presets/preset_styled_item_delegate.h"

#include "base/app_services.h"
#include "base/custom_message_box.h"
#include "presets/preset_list_widget_item.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

PresetStyledItemDelegate::PresetStyledItemDelegate(QListWidget* list)
    : QStyledItemDelegate(list)
    , deleteHoverIcon_(QStringLiteral(":/filmstrip/res/filmstrip/deletepreset-hover.png"))
    , deleteIcon_(QStringLiteral(":/filmstrip/res/filmstrip/deletepreset-normal.png"))
    , list_(list)
{
    if (list_) {
        // Without tracking, moves arrive only while a button is down, and overDelete_ would not
        // follow the pointer. The hover attribute has the viewport repainted as the pointer enters
        // and leaves.
        list_->viewport()->setMouseTracking(true);
        list_->viewport()->setAttribute(Qt::WA_Hover, true);
        list_->viewport()->installEventFilter(this);
    }
}

// All four comparisons are strict, so the entry's top-left corner itself lies outside: the square
// covers k_delete_square - 1 pixels each way, starting one pixel in from the corner.
bool PresetStyledItemDelegate::inDeleteSquare(const QPoint& topLeft, const QPoint& point)
{
    return point.x() > topLeft.x() && point.x() < topLeft.x() + k_delete_square && point.y() > topLeft.y()
        && point.y() < topLeft.y() + k_delete_square;
}

QSize PresetStyledItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    (void)option;
    (void)index;
    if (!list_)
        return QSize(156, 145);
    return list_->iconSize();
}

void PresetStyledItemDelegate::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int type = index.data(PresetRole::Type).toInt();
    const bool marked = index.data(PresetRole::Marked).toBool();
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    painter->save();

    int x1, y1, x2, y2;
    option.rect.getCoords(&x1, &y1, &x2, &y2);
    // A QRect made from two points includes both corners. A 156 × 145 entry at (0, 0) has x2 = 155
    // and y2 = 144: the icon gets (10, 10) to (145, 114), which is 136 × 105 pixels, and the text
    // starts on the next row, 115, and is 20 rows high.
    const QRect iconRect(QPoint(x1 + 10, y1 + 10), QPoint(x2 - 10, y2 - 30));
    const QRect textRect(QPoint(x1 + 7, y2 - 29), QPoint(x2 - 10, y2 - 10));
    const bool enabled = list_ ? list_->isEnabled() : true;
    const auto drawText = [&] {
        const QString text
            = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, textRect.width());
        style->drawItemText(painter, textRect, Qt::AlignCenter, option.palette, enabled, text);
    };

    if (type == OperationType::GlobalPreset) {
        const QVariant frame = index.data(marked ? PresetRole::Hover : PresetRole::Normal);
        // The role may hold a pixmap or an icon; when no pixmap comes out of it, the icon is
        // painted instead.
        const QPixmap picture = frame.value<QPixmap>();
        if (!picture.isNull())
            painter->drawPixmap(option.rect, picture);
        else
            frame.value<QIcon>().paint(painter, option.rect, Qt::AlignCenter, QIcon::Normal, QIcon::Off);
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        icon.paint(painter, iconRect, Qt::AlignCenter, QIcon::Normal, QIcon::Off);
        drawText();
        // overDelete_ is one flag for the whole strip, which is enough because only the entry
        // under the pointer shows a delete icon.
        if (option.state & QStyle::State_MouseOver) {
            const QRect square(QPoint(x1 + 2, y1 + 2), QPoint(x1 + 17, y1 + 17));
            (overDelete_ ? deleteHoverIcon_ : deleteIcon_)
                .paint(painter, square, Qt::AlignCenter, QIcon::Normal, QIcon::Off);
        }
    } else {
        int role = PresetRole::Normal;
        // A press outranks hover, as the pointer is usually over the entry in both cases.
        if (pressed_)
            role = PresetRole::Pressed;
        else if (option.state & QStyle::State_MouseOver)
            role = PresetRole::Hover;
        index.data(role).value<QIcon>().paint(painter, iconRect, Qt::AlignCenter, QIcon::Normal, QIcon::Off);
        painter->setPen(Qt::lightGray);
        drawText();
    }
    painter->restore();
}

bool PresetStyledItemDelegate::eventFilter(QObject* object, QEvent* event)
{
    const QEvent::Type type = event->type();
    // Only the pointer's events concern the delegate. The viewport also reports focus, key and
    // tear-down events (some while the strip is being destroyed); they go straight to the strip,
    // and the viewport is never taken for an item editor.
    if (type != QEvent::Wheel && type != QEvent::MouseMove && type != QEvent::MouseButtonPress
        && type != QEvent::MouseButtonRelease)
        return false;
    if (!list_)
        return false;
    switch (type) {
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        QScrollBar* bar = list_->horizontalScrollBar();
        // Turns the vertical wheel into sideways scrolling: a usual notch towards the user is -120
        // in y and moves the bar from 300 to 420, or to its maximum if that is less.
        bar->setValue(bar->value() - wheel->angleDelta().y());
        break;
    }
    case QEvent::MouseMove: {
        const QPoint position = static_cast<QMouseEvent*>(event)->position().toPoint();
        QListWidgetItem* item = list_->itemAt(position);
        if (item) {
            const bool over = inDeleteSquare(list_->visualItemRect(item).topLeft(), position);
            // Repaints only when the pointer crosses the edge of a delete square, not on each
            // move. Between entries the flag keeps its last value.
            if (over != overDelete_) {
                overDelete_ = over;
                list_->viewport()->update();
            }
        }
        break;
    }
    case QEvent::MouseButtonPress:
        pressed_ = true;
        break;
    case QEvent::MouseButtonRelease: {
        // Cleared before the early exits, so a release beside the entries also ends the pressed
        // state.
        pressed_ = false;
        const QPoint position = static_cast<QMouseEvent*>(event)->position().toPoint();
        auto* item = dynamic_cast<PresetListWidgetItem*>(list_->itemAt(position));
        if (!item)
            break;
        // Taken as a copy, because a receiver of signalRemoveRow may delete the entry; from that
        // signal on, item must not be used, and signalRemovePreset sends this copy.
        const PresetItem preset = item->preset();
        if (preset.type() == OperationType::None)
            item->setSelected(false);
        if (inDeleteSquare(list_->visualItemRect(item).topLeft(), position)
            && preset.type() == OperationType::GlobalPreset) {
            AppServices* app = AppServices::instance();
            QWidget* parent = app ? app->documentTabsWidget() : nullptr;
            CustomMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(),
                tr("Do you want to delete %1 preset?").arg(preset.name()), QMessageBox::Yes | QMessageBox::No, parent,
                Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
            box.button(QMessageBox::Yes)->setText(tr("Yes"));
            box.button(QMessageBox::No)->setText(tr("No"));
            if (box.execCentered(true) == QMessageBox::Yes) {
                emit signalRemoveRow(list_->row(item));
                emit signalRemovePreset(preset);
                if (QListWidgetItem* current = list_->currentItem())
                    current->setSelected(false);
            }
            // Consumed on Yes and No alike, so the list does not take this release as a click on
            // the entry.
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QStyledItemDelegate::eventFilter(object, event);
}
