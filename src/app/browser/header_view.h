#pragma once
// The sort header above the thumbnails of the image browser.

#include <QHeaderView>
#include <QStringList>

class QStandardItemModel;

/// A 400 × 20 header of three clickable columns (name, date modified, manual order); the
/// section that carries the sort indicator is painted with a blue gradient and an arrow.
class HeaderView : public QHeaderView {
    Q_OBJECT

public:
    HeaderView(Qt::Orientation orientation, QWidget* parent = nullptr);

    /// The labels drawn over the sections, in section order.
    const QStringList& labels() const { return labels_; }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    QStandardItemModel* model_;
    QStringList labels_;
};
