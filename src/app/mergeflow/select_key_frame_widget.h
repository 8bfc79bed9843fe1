#pragma once
// The merge options panel: the images chosen for a merge with their thumbnails and EV values,
// "Align source images" and the ghost-reduction choice, kept in the settings store.

#include <QString>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QLabel;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

/// The options panel on the right of the merge dialog. Its list rows are filled by the dialog;
/// each row carries, on column 0, the image's uuid (UserRole + 1), its EV (UserRole + 2), the
/// manual-EV mark (UserRole + 3) and its file path (UserRole + 4).
class SelectKeyFrameWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int kUuidRole = Qt::UserRole + 1;
    static constexpr int kEvRole = Qt::UserRole + 2;
    static constexpr int kManualEvRole = Qt::UserRole + 3;
    static constexpr int kPathRole = Qt::UserRole + 4;

    /// Builds the panel and loads the stored align and ghost choices (announcing the mode).
    explicit SelectKeyFrameWidget(QWidget* parent = nullptr);
    /// Stores the align and ghost choices.
    ~SelectKeyFrameWidget() override;

    /// Sets the check box and the radios from the store and announces the stored mode.
    void loadSettings();
    /// Stores the check box and the checked radio's mode.
    void saveSettings();
    /// The stored ghost-reduction mode ("Settings/ReduceGhost", 0 when unset).
    static int savedReduceGhost();

    QTreeWidget* getTreeWidget() const { return treeWidgetKeyFrame_; }
    QCheckBox* getAlignCheck() const { return alignCheck_; }
    QRadioButton* radioNatural() const { return radioNatural_; }
    QRadioButton* radioSharpEdges() const { return radioSharpEdges_; }
    QRadioButton* radioSmoothEdges() const { return radioSmoothEdges_; }

    /// The last row whose uuid equals `uuid` ignoring case; null when none.
    QTreeWidgetItem* findItem(const QString& uuid) const;
    /// The widget in that cell of the uuid's row; null when there is no row or widget.
    QWidget* getItemWidget(const QString& uuid, int column) const;
    /// Puts `widget` (null removes it) into that cell of the uuid's row.
    void setItemWidget(const QString& uuid, int column, QWidget* widget);
    /// Sets the row's manual-EV mark and its EV.
    void setItemEV(const QString& uuid, float ev, bool manual);
    /// The row's EV; -FLT_MAX without a row or a number.
    float getItemEV(const QString& uuid) const;
    /// The row's manual-EV mark; false without a row.
    bool isManualEV(const QString& uuid) const;
    void setItemText(const QString& uuid, int column, const QString& text);
    /// Empties column 1 of every row; the number of rows.
    int clearEVColumn();
    /// Every row's EV in list order once any row carries the manual-EV mark; else empty.
    QList<float> getEVValues() const;
    /// Every row's file path in list order.
    QStringList getFilePaths() const;

signals:
    /// The ghost-reduction mode chosen: 0 natural, 1 sharp edges, 2 smooth edges.
    void signalSetReduceGhost(int reduceGhost);

public slots:
    void slotRadioNatural(bool checked);
    void slotRadioSharpEdges(bool checked);
    void slotRadioSmoothEdges(bool checked);

private:
    void retranslateUi();

    QLabel* labelKeyFrame_;
    QTreeWidget* treeWidgetKeyFrame_;
    QLabel* labelReduceGhosting_;
    QRadioButton* radioNatural_;
    QRadioButton* radioSharpEdges_;
    QRadioButton* radioSmoothEdges_;
    QCheckBox* alignCheck_;
};
