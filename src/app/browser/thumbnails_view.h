#pragma once
// The thumbnail view of the image browsers: the records of a thumbnail controller as tiles, in
// a wrapping grid or as one band per stack, with a selection of its own, keys, per-tile delete
// buttons and drag and drop to build stacks.

#include "browser/thumbnails_controller.h"

#include <QGraphicsView>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>

class QGraphicsScene;
class ThumbnailGraphicstItem;
class ThumbnailMetaData;

/// Shows a controller's arrangement as 110 × 110 tiles. GUI thread only; the controller's
/// signals reach the slots directly. The view owns its scene and with it every tile.
class ThumbnailsView : public QGraphicsView {
    Q_OBJECT

public:
    /// Display flags, set once by the owning dialog.
    enum DisplayFlag : int {
        kDeleteButtons = 1, ///< delete buttons; Delete and Backspace remove the selection
        kStacks = 2, ///< one band per stack, drops accepted, stack-wise double click
        kUnused = 4,
        kMultiSelect = 8, ///< Ctrl and Shift selection (kStacks enables it too)
        kDoubleClickAccepts = 16, ///< read by the browser dialog
    };
    /// The MIME type of a dragged tile.
    static constexpr char k_mime_type[] = "application/hdr-revelo-2-thumbnails";
    /// The group of the ungrouped controller, the only one grid mode reads.
    static constexpr int k_grid_group = 32767;

    explicit ThumbnailsView(QWidget* parent = nullptr);
    ~ThumbnailsView() override;

    /// Uuids of the selected tiles, stacks in order and tiles in order.
    QStringList getSelectedUUIDs() const;
    /// Stores the flags; existing tiles lose their delete button when bit 1 is clear and become
    /// standalone cards when bit 2 is clear.
    void setDisplayFlags(int flags);
    int getDisplayFlags() const { return displayFlags_; }
    /// New tiles start selected and the first select-all deselects.
    void setAutoSelect(bool autoSelect);
    /// As a double click on the first tile of the first stack; nothing without tiles.
    void activateFirst();

    /// The tile lists of the last layout, one per group in key order.
    const QList<QList<ThumbnailGraphicstItem*>>& tileLists() const { return tileLists_; }
    /// The first tile carrying `uuid` (ignoring case), or null.
    ThumbnailGraphicstItem* findTile(const QString& uuid) const;
    /// The tile of list `row` at `column`: -1 the first, at or past the end the last; null for a
    /// row out of range or a column below -1.
    ThumbnailGraphicstItem* getItem(int row, int column) const;
    /// The badge picture of a record kind; null for kinds without one.
    static QPixmap typeBadgePixmap(int kind);

signals:
    void signalItemClicked(QString uuid);
    void signalItemDoubleClicked(QString uuid);
    void signalItemRemoved(QString uuid);
    void signalItemsRemoved(QStringList uuids);
    void signalAddItemToGroup(QString uuidFrom, QString uuidTo);
    void signalAddItemsToGroup(QStringList uuidsFrom, QString uuidTo);
    void signalCreateGroup(QStringList uuids);
    void signalItemDeselect();
    void signalItemSelectionChanged();

public slots:
    void slotClearView();
    void slotUpdateView(MetaDataGroup& thumbnailsList);
    /// A tile's delete button was released; the tile goes once the button's event has returned.
    void slotDeleteClicked();
    /// Writes the uuid of the first selected tile into `uuid`; unchanged when none.
    void slotGetCurrentUUID(QString& uuid);
    /// Clears every tile's selected flag, without signal or repaint.
    void slotClearSelection();
    /// Selects every tile, or on the next call deselects every tile.
    void slotSelectAll();
    void slotAddItem(MetaDataGroup& thumbnailsMap, QString pUuid);
    /// Takes the tile out of the layout; with `saveItem` it is kept (hidden) until the next clear.
    void slotRemoveItem(QString pUuid, bool saveItem);
    void slotRemoveItem(QString pUuid);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool stackMode() const { return (displayFlags_ & kStacks) != 0; }
    bool multiSelect() const { return (displayFlags_ & (kStacks | kMultiSelect)) != 0; }
    ThumbnailGraphicstItem* createItem(const ThumbnailMetaData& record);
    QList<QList<ThumbnailGraphicstItem*>> syncItems(const MetaDataGroup& map);
    void layoutGrid();
    void layoutStacks();
    void layoutCurrentMode();
    void applySceneRectRule();
    void clearAll();
    void removeDeletedTile(ThumbnailGraphicstItem* tile, const QString& uuid);
    bool containsTile(const ThumbnailGraphicstItem* tile) const;

    ThumbnailGraphicstItem* tileAt(const QPoint& viewPos, bool* onButton = nullptr) const;
    ThumbnailGraphicstItem* currentTile() const;
    bool anySelected() const;
    void setAllSelected(bool selected);
    void setItemSelected(ThumbnailGraphicstItem* tile, bool selected);
    void selectStack(ThumbnailGraphicstItem* tile, bool selected);
    void clickSelect(ThumbnailGraphicstItem* tile);
    void selectRangeByUuid(const QString& from, const QString& to);
    void selectRange(ThumbnailGraphicstItem* a, ThumbnailGraphicstItem* b);
    ThumbnailGraphicstItem* neighbour(ThumbnailGraphicstItem* tile, int key) const;
    static QString payloadUuid(const QByteArray& payload);

    QPointer<QGraphicsScene> scene_;
    QList<QList<ThumbnailGraphicstItem*>> tileLists_;
    bool pressed_ = false;
    int displayFlags_ = 0;
    bool selectNewTiles_ = false;
    bool selectAllState_ = false;
    QList<ThumbnailGraphicstItem*> keptTiles_;
    int gridColumns_ = 1;
};
