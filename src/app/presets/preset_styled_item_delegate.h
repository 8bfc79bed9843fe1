#pragma once
// Draws the entries of the presets strip (frame, icon, name, delete button), scrolls the strip
// sideways with the wheel and asks before a preset is deleted.

#include "base/preset_item.h"

#include <QIcon>
#include <QPointer>
#include <QStyledItemDelegate>

class QListWidget;

/// The delegate of the presets strip; its parent is the strip, whose viewport it filters.
class PresetStyledItemDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    /// Side of the square at an entry's top-left corner whose inside is the delete button's hit
    /// area (the border itself is outside).
    static constexpr int k_delete_square = 19;

    explicit PresetStyledItemDelegate(QListWidget* list);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    /// The strip's icon size; 156 × 145 once the strip is gone.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool eventFilter(QObject* object, QEvent* event) override;

    /// Whether `point` lies strictly inside the delete square of an entry whose rectangle starts at
    /// `topLeft`.
    static bool inDeleteSquare(const QPoint& topLeft, const QPoint& point);
    bool isOverDelete() const { return overDelete_; }

signals:
    /// The user confirmed the deletion of the preset.
    void signalRemovePreset(PresetItem preset);
    /// The user confirmed deleting the entry in this row of the strip (sent before
    /// signalRemovePreset).
    void signalRemoveRow(int row);
    /// Never emitted.
    void signalGoToStyle();

private:
    QIcon deleteHoverIcon_;
    QIcon deleteIcon_;
    QPointer<QListWidget> list_;
    bool pressed_ = false;
    bool overDelete_ = false;
};
