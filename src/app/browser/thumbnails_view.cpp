/*
 * Shows thumbnail records as tiles in a graphics scene and turns mouse, key and drop input into
 * signals that carry uuids. Records arrive in groups; syncItems() matches them to tiles by uuid,
 * tileLists_ then holds one non-empty list per group, and a layout pass places the tiles and
 * stores row and column in their item data for later keyboard moves and range selection. The
 * selected state lives in the tiles, so selection queries walk tileLists_. Grid mode lays out the
 * first list, stack mode one row per list. The layout has to run before applySceneRectRule(),
 * which measures the scrolled area from tile positions.
 */
#include "browser/thumbnails_view.h"

#include "browser/thumbnail_graphics_button.h"
#include "browser/thumbnail_graphics_item.h"
#include "browser/thumbnail_meta_data.h"

#include <QDataStream>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMimeData>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QToolTip>

#include <algorithm>

namespace {

// Side of a square tile. It is also the horizontal step in stack mode, which is what makes the
// tiles of one band touch.
constexpr int k_tile_size = 110;
// Grid tiles keep 10 pixels apart; stack bands touch sideways and keep 10 pixels between rows.
constexpr int k_grid_step = 120;
constexpr int k_row_step = 120;

} // namespace

ThumbnailsView::ThumbnailsView(QWidget* parent)
    : QGraphicsView(parent)
{
    scene_ = new QGraphicsScene(this);
    // Each layout moves the tiles in bulk; without an index the scene has no search tree to keep
    // up to date for those moves.
    scene_->setItemIndexMethod(QGraphicsScene::NoIndex);
    setScene(scene_);
    setFrameShape(QFrame::NoFrame);
    // By default a scene smaller than the viewport is centred. The layouts count from the top left
    // corner, so the view is pinned there.
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    setAcceptDrops(true);
}

ThumbnailsView::~ThumbnailsView()
{
    // The scene deletes every tile (and its button) with itself; the lists only name them.
    tileLists_.clear();
    keptTiles_.clear();
}

// ---- queries ---------------------------------------------------------------------------------------

QStringList ThumbnailsView::getSelectedUUIDs() const
{
    QStringList uuids;
    for (const auto& list : tileLists_)
        for (const ThumbnailGraphicstItem* tile : list)
            if (tile->isThumbnailSelected())
                uuids += tile->uuid();
    return uuids;
}

ThumbnailGraphicstItem* ThumbnailsView::findTile(const QString& uuid) const
{
    for (const auto& list : tileLists_)
        for (ThumbnailGraphicstItem* tile : list)
            if (tile->hasUuid(uuid))
                return tile;
    return nullptr;
}

// The clamping of the column serves neighbour(): Left from column 0 asks for -1 and gets the first
// tile again, and Up or Down into a shorter row lands on its last tile. first() and last() need a
// non-empty list, which holds because empty lists are not kept in tileLists_.
ThumbnailGraphicstItem* ThumbnailsView::getItem(int row, int column) const
{
    if (row < 0 || row >= tileLists_.size() || column < -1)
        return nullptr;
    const auto& list = tileLists_[row];
    if (column == -1)
        return list.first();
    if (column >= list.size())
        return list.last();
    return list[column];
}

QPixmap ThumbnailsView::typeBadgePixmap(int kind)
{
    switch (kind) {
    case ThumbnailMetaData::kRaw:
        return QPixmap(QStringLiteral(":/thumbnail/res/thumbnail/raw.png"));
    case ThumbnailMetaData::kHdr:
        return QPixmap(QStringLiteral(":/thumbnail/res/thumbnail/qoz.png"));
    case ThumbnailMetaData::kJpeg:
        return QPixmap(QStringLiteral(":/thumbnail/res/thumbnail/jpg.png"));
    case ThumbnailMetaData::kTiff:
        return QPixmap(QStringLiteral(":/thumbnail/res/thumbnail/tif.png"));
    default:
        return QPixmap();
    }
}

// ---- flags -----------------------------------------------------------------------------------------

void ThumbnailsView::setDisplayFlags(int flags)
{
    // The loop only takes features away from existing tiles. createItem() connects a delete button
    // only if the bit is set at that moment, so the flags belong in place before the first tiles
    // are made.
    displayFlags_ = flags;
    for (const auto& list : tileLists_)
        for (ThumbnailGraphicstItem* tile : list) {
            if (!(flags & kDeleteButtons) && tile->deleteButton())
                tile->deleteButton()->hide();
            if (!(flags & kStacks))
                tile->setStandalone();
        }
}

void ThumbnailsView::setAutoSelect(bool autoSelect)
{
    // Read by slotAddItem(). The first press on a tile switches it off, so files that arrive
    // afterwards no longer join the selection.
    selectNewTiles_ = autoSelect;
    selectAllState_ = autoSelect;
}

// ---- tiles -----------------------------------------------------------------------------------------

ThumbnailGraphicstItem* ThumbnailsView::createItem(const ThumbnailMetaData& record)
{
    QString tip;
    if (!record.getReadError().isEmpty()) {
        // Nothing could be read but the reason: the tile says which file it is and what is wrong.
        const QFileInfo info(record.getFilePath());
        tip += tr("File Name: %1").arg(info.fileName()) + QStringLiteral("\r\n");
        // The size is read from disk, so the line is left out when the path does not name a file.
        if (info.isFile())
            tip += tr("File Size: %1").arg(ThumbnailMetaData::fileSizeText(info.filePath())) + QStringLiteral("\r\n");
        tip += tr("Cannot be read: %1").arg(record.getReadError()) + QStringLiteral("\r\n");
    } else {
        tip += tr("File Name: %1").arg(record.getFileName()) + QStringLiteral("\r\n");
        tip += tr("Date: %1").arg(record.getCaptureStart().toString(Qt::TextDate)) + QStringLiteral("\r\n");
        tip += tr("File Size: %1").arg(record.getFileSizeText()) + QStringLiteral("\r\n");
        tip += tr("Aperture: %1").arg(record.getApertureText()) + QStringLiteral("\r\n");
        tip += tr("Shutter Speed: %1").arg(record.getShutterText()) + QStringLiteral("\r\n");
        tip += tr("Exposure Bias: %1").arg(record.getEVText()) + QStringLiteral("\r\n");
        tip += tr("ISO: %1").arg(record.getIsoText()) + QStringLiteral("\r\n");
    }

    const QPixmap pixmap = record.hasThumbnail()
        ? record.getPixmap()
        : QPixmap(QStringLiteral(":/thumbnail/res/thumbnail/default-thumbnail.png"));
    // The new tile belongs to no scene yet; the caller has to add it to scene_, which then owns
    // it.
    auto* tile = new ThumbnailGraphicstItem(pixmap, k_tile_size, k_tile_size);
    tile->setData(ThumbnailGraphicstItem::kToolTipKey, tip);
    tile->setData(ThumbnailGraphicstItem::kUuidKey, record.getUUID());
    tile->setToolTip(tip);
    tile->setTypeBadge(typeBadgePixmap(record.getKind()));
    // The button exists on the tile either way. Without the flag it is hidden and stays
    // unconnected.
    if (displayFlags_ & kDeleteButtons)
        connect(tile->deleteButton(), &ThumbnailGraphicsButton::signalDeleteClicked, this,
            &ThumbnailsView::slotDeleteClicked);
    else
        tile->deleteButton()->hide();
    if (!(displayFlags_ & kStacks))
        tile->setStandalone();
    return tile;
}

// Builds one list per non-empty group, in map order, from existing tiles where the uuid matches
// and from createItem() where none does. A reused tile keeps the picture, tooltip and badge it was
// made with. tileLists_ is emptied on the way, so the caller has to store the result.
QList<QList<ThumbnailGraphicstItem*>> ThumbnailsView::syncItems(const MetaDataGroup& map)
{
    QList<ThumbnailGraphicstItem*> pool;
    for (const auto& list : tileLists_)
        pool += list;
    tileLists_.clear();

    QList<QList<ThumbnailGraphicstItem*>> result;
    for (auto it = map.begin(); it != map.end(); ++it) {
        QList<ThumbnailGraphicstItem*> list;
        for (const ThumbnailMetaData* record : it.value()) {
            ThumbnailGraphicstItem* found = nullptr;
            // A match leaves the pool, so records in the same order as the tiles are found at the
            // front. Tiles passed over are hidden for the moment, and a later record that matches
            // one shows it again. With tiles A, B, C and records A, C, tile B is hidden in passing
            // and remains in the pool.
            for (auto p = pool.begin(); p != pool.end(); ++p) {
                if ((*p)->hasUuid(record->getUUID())) {
                    found = *p;
                    pool.erase(p);
                    break;
                }
                (*p)->hide();
            }
            if (!found) {
                found = createItem(*record);
                scene_->addItem(found);
            }
            found->show();
            list += found;
        }
        // Empty groups are dropped here, because the layouts and getItem() call first() and last()
        // on the lists without asking.
        if (!list.isEmpty())
            result += list;
    }
    // Tiles no record asked for stay in the scene, out of sight, until the next clear.
    for (ThumbnailGraphicstItem* tile : pool)
        tile->hide();
    return result;
}

void ThumbnailsView::layoutGrid()
{
    // mapToScene() includes the scroll offset. The difference of the two corners cancels it and
    // leaves the view's width in scene units.
    const QPointF origin = mapToScene(QPoint(0, 0));
    const QPointF corner = mapToScene(QPoint(width(), height()));
    const int available = int(corner.x() - origin.x());
    // A row of c tiles needs 110 + (c - 1) * 120 pixels. With 600 available this gives 490 / 120 +
    // 1 = 5 columns, the fifth ending at 590. Below 110 the result is still 1, so neighbour() has
    // a real step for Up and Down.
    gridColumns_ = available < k_tile_size ? 1 : (available - k_tile_size) / k_grid_step + 1;
    if (!tileLists_.isEmpty()) {
        int column = 0;
        int row = 0;
        int y = 0;
        for (ThumbnailGraphicstItem* tile : tileLists_.first()) {
            int x = column * k_grid_step;
            // Wraps when the tile's right edge would pass the width: with 600 available the sixth
            // tile would span 600 to 710, so it opens the next row, 120 pixels lower.
            if (available < x + k_tile_size) {
                column = 0;
                x = 0;
                ++row;
                y += k_grid_step;
            }
            tile->setData(ThumbnailGraphicstItem::kRowKey, row);
            tile->setData(ThumbnailGraphicstItem::kColumnKey, column);
            tile->setPos(x, y);
            ++column;
        }
    }
    viewport()->update();
}

void ThumbnailsView::layoutStacks()
{
    for (int a = 0; a < tileLists_.size(); ++a) {
        const auto& list = tileLists_[a];
        for (int c = 0; c < list.size(); ++c) {
            ThumbnailGraphicstItem* tile = list[c];
            tile->setData(ThumbnailGraphicstItem::kRowKey, a);
            tile->setData(ThumbnailGraphicstItem::kColumnKey, c);
            // The third tile of the second list lands at x = 2 * 110 = 220 and y = 1 * 120 = 120.
            tile->setPos(c * k_tile_size, a * k_row_step);
            // Reset on every tile first, since an earlier layout may have had other tiles at the
            // ends of the band.
            tile->setRoundedLeft(false);
            tile->setRoundedRight(false);
            tile->setStackCount(0);
        }
        // The first tile carries the count for the whole stack. In a stack of one, first() and
        // last() are the same tile and it gets both roundings.
        if (stackMode()) {
            list.first()->setRoundedLeft(true);
            list.first()->setStackCount(int(list.size()));
            list.last()->setRoundedRight(true);
        }
    }
    viewport()->update();
}

void ThumbnailsView::layoutCurrentMode()
{
    if (stackMode())
        layoutStacks();
    else
        layoutGrid();
}

void ThumbnailsView::applySceneRectRule()
{
    // Tiles put out of sight keep their old places; they must not stretch the scrolled area.
    QRectF bounds;
    // items() also returns the children of tiles; the parent check leaves only the top-level items
    // to be measured.
    for (QGraphicsItem* item : scene_->items())
        if (!item->parentItem() && item->isVisible())
            bounds |= item->sceneBoundingRect();
    // Given a null rectangle, QGraphicsScene goes back to a rectangle that grows with its items
    // and does not shrink. A 1 by 1 area avoids that when no tile is visible.
    if (bounds.width() == 0 && bounds.height() == 0)
        bounds = QRectF(0, 0, 1, 1);
    scene_->setSceneRect(bounds);
}

void ThumbnailsView::clearAll()
{
    setUpdatesEnabled(false);
    // Deleting an item also takes it out of its scene, so the clear() further down does not meet
    // these tiles again.
    for (const auto& list : tileLists_)
        qDeleteAll(list);
    tileLists_.clear();
    qDeleteAll(keptTiles_);
    keptTiles_.clear();
    // Deletes what neither list names, such as the hidden tiles syncItems() had no record for.
    scene_->clear();
    setUpdatesEnabled(true);
}

// Compares addresses and does not look into the tile, so it can be asked about a pointer whose
// tile may already be deleted. removeDeletedTile() depends on that.
bool ThumbnailsView::containsTile(const ThumbnailGraphicstItem* tile) const
{
    for (const auto& list : tileLists_)
        if (list.contains(tile))
            return true;
    return keptTiles_.contains(tile);
}

// ---- slots -----------------------------------------------------------------------------------------

void ThumbnailsView::slotClearView()
{
    clearAll();
    applySceneRectRule();
}

void ThumbnailsView::slotUpdateView(MetaDataGroup& thumbnailsList)
{
    if (thumbnailsList.isEmpty()) {
        clearAll();
        applySceneRectRule();
        return;
    }
    // Painting is held off so that no half-placed arrangement is drawn.
    setUpdatesEnabled(false);
    const auto lists = syncItems(thumbnailsList);
    // If every group was empty, syncItems() has already emptied tileLists_ and hidden the old
    // tiles, so there is nothing to place.
    if (!lists.isEmpty()) {
        tileLists_ = lists;
        layoutCurrentMode();
    }
    setUpdatesEnabled(true);
    viewport()->update();
    applySceneRectRule();
    emit signalItemSelectionChanged();
}

void ThumbnailsView::slotDeleteClicked()
{
    // Button and tile are traced back from the signal's sender. For a sender of another type the
    // cast gives null and the call does nothing.
    auto* button = qobject_cast<ThumbnailGraphicsButton*>(sender());
    auto* tile = button ? qgraphicsitem_cast<ThumbnailGraphicstItem*>(button->parentItem()) : nullptr;
    if (!tile)
        return;
    // The signal comes from inside the button's own release handler: deleting the tile (and
    // with it the button) now would pull the object out from under that handler.
    const QString uuid = tile->uuid();
    // The uuid travels with the pointer so that removeDeletedTile() can tell this tile from a
    // later one that was allocated at the same address.
    QMetaObject::invokeMethod(
        this, [this, tile, uuid] { removeDeletedTile(tile, uuid); }, Qt::QueuedConnection);
}

void ThumbnailsView::removeDeletedTile(ThumbnailGraphicstItem* tile, const QString& uuid)
{
    // A clear in between has deleted the tile already.
    if (!containsTile(tile) || tile->uuid() != uuid)
        return;
    setUpdatesEnabled(false);
    for (int i = 0; i < tileLists_.size(); ++i) {
        // An emptied list has to go before the layout runs, because layoutStacks() calls first()
        // on each list.
        if (tileLists_[i].removeOne(tile)) {
            if (tileLists_[i].isEmpty())
                tileLists_.removeAt(i);
            layoutCurrentMode();
            break;
        }
    }
    keptTiles_.removeOne(tile);
    // removeItem() gives ownership back from the scene, so the tile is deleted by hand. The
    // signals come afterwards and use the copied uuid; a listener that queries the view no longer
    // finds the tile.
    scene_->removeItem(tile);
    delete tile;
    emit signalItemRemoved(uuid);
    emit signalItemDeselect();
    emit signalItemSelectionChanged();
    applySceneRectRule();
    setUpdatesEnabled(true);
}

void ThumbnailsView::slotGetCurrentUUID(QString& uuid)
{
    if (const ThumbnailGraphicstItem* tile = currentTile())
        uuid = tile->uuid();
}

void ThumbnailsView::slotClearSelection()
{
    for (const auto& list : tileLists_)
        for (ThumbnailGraphicstItem* tile : list)
            tile->setThumbnailSelected(false);
}

void ThumbnailsView::slotSelectAll()
{
    // Flips a remembered state without looking at the tiles, so clicks and slotClearSelection() do
    // not influence which way the next call goes.
    selectAllState_ = !selectAllState_;
    setAllSelected(selectAllState_);
}

void ThumbnailsView::slotAddItem(MetaDataGroup& thumbnailsMap, QString pUuid)
{
    const ThumbnailMetaData* record = nullptr;
    // Leaves the first record with this uuid in record and returns true, which also ends the
    // search over the groups below.
    auto matches = [&](const QList<ThumbnailMetaData*>& group) {
        for (const ThumbnailMetaData* r : group)
            if (r->getUUID().compare(pUuid, Qt::CaseInsensitive) == 0) {
                record = r;
                return true;
            }
        return false;
    };
    if (stackMode()) {
        // The work happens in the condition: matches() runs on one group after another until it
        // finds the record.
        for (auto it = thumbnailsMap.begin(); it != thumbnailsMap.end() && !matches(it.value()); ++it) { }
    } else {
        auto it = thumbnailsMap.find(k_grid_group);
        if (it != thumbnailsMap.end())
            matches(it.value());
    }
    if (record) {
        ThumbnailGraphicstItem* tile = createItem(*record);
        scene_->addItem(tile);
        // The tile joins as a temporary list of its own, so that syncItems() finds it in the pool
        // instead of making another, and puts it in the place the map gives it.
        tileLists_.append(QList<ThumbnailGraphicstItem*> { tile });
        const auto lists = syncItems(thumbnailsMap);
        if (!lists.isEmpty()) {
            tileLists_ = lists;
            layoutCurrentMode();
        }
        // A file that cannot be read shows as a tile of its own but is not chosen for the user.
        if (!stackMode() && selectNewTiles_ && record->getReadError().isEmpty()) {
            // Looked up again by uuid, because syncItems() decides which tile stands for the
            // record.
            if (ThumbnailGraphicstItem* added = findTile(pUuid)) {
                added->setThumbnailSelected(true);
                added->update();
            }
            emit signalItemSelectionChanged();
        }
    }
    applySceneRectRule();
}

void ThumbnailsView::slotRemoveItem(QString pUuid, bool saveItem)
{
    for (int i = 0; i < tileLists_.size(); ++i) {
        for (int c = 0; c < tileLists_[i].size(); ++c) {
            ThumbnailGraphicstItem* tile = tileLists_[i][c];
            if (!tile->hasUuid(pUuid))
                continue;
            // The loop indices no longer hold after this removal, so the method has to leave after
            // the first match, as the return below does.
            tileLists_[i].removeAt(c);
            if (tileLists_[i].isEmpty())
                tileLists_.removeAt(i);
            layoutCurrentMode();
            tile->hide();
            // The tile stays in the scene, hidden, in both cases. Being in keptTiles_ keeps it
            // known to containsTile(), so a delete click already queued for it is still carried
            // out.
            if (saveItem)
                keptTiles_ += tile;
            applySceneRectRule();
            // A removed tile leaves the selection: whoever enables actions by it looks again.
            if (tile->isThumbnailSelected())
                emit signalItemSelectionChanged();
            return;
        }
    }
}

void ThumbnailsView::slotRemoveItem(QString pUuid)
{
    slotRemoveItem(pUuid, true);
}

// ---- selection -------------------------------------------------------------------------------------

ThumbnailGraphicstItem* ThumbnailsView::currentTile() const
{
    for (const auto& list : tileLists_)
        for (ThumbnailGraphicstItem* tile : list)
            if (tile->isThumbnailSelected())
                return tile;
    return nullptr;
}

bool ThumbnailsView::anySelected() const
{
    return currentTile() != nullptr;
}

void ThumbnailsView::setAllSelected(bool selected)
{
    for (const auto& list : tileLists_)
        for (ThumbnailGraphicstItem* tile : list) {
            // signalItemDeselect follows every cleared tile after which nothing is selected, so
            // one call can emit it repeatedly: with three tiles and only the first selected, it
            // comes three times. Selecting emits nothing.
            tile->setThumbnailSelected(selected);
            if (!selected && !anySelected())
                emit signalItemDeselect();
        }
    viewport()->update();
}

void ThumbnailsView::setItemSelected(ThumbnailGraphicstItem* tile, bool selected)
{
    tile->setThumbnailSelected(selected);
    if (!selected && !anySelected())
        emit signalItemDeselect();
    viewport()->update();
}

// Leaves signalItemSelectionChanged to the callers, which send it once for the whole stack.
void ThumbnailsView::selectStack(ThumbnailGraphicstItem* tile, bool selected)
{
    for (const auto& list : tileLists_)
        if (list.contains(tile)) {
            for (ThumbnailGraphicstItem* member : list)
                setItemSelected(member, selected);
            return;
        }
}

// Adds the tile to the selection; a caller that wants it to be the only one clears the others
// first, as mousePressEvent() does. Null stands for a click on empty space.
void ThumbnailsView::clickSelect(ThumbnailGraphicstItem* tile)
{
    if (!tile) {
        emit signalItemDeselect();
        return;
    }
    tile->setThumbnailSelected(true);
    viewport()->update();
    emit signalItemClicked(tile->uuid());
    emit signalItemSelectionChanged();
    ensureVisible(tile, 0, 0);
}

// Joins all lists into one sequence and selects from one position to the other, both included, in
// either direction: positions 6 and 2 select 2 to 6. An unknown uuid selects nothing. The caller
// emits the change signal.
void ThumbnailsView::selectRangeByUuid(const QString& from, const QString& to)
{
    QList<ThumbnailGraphicstItem*> all;
    for (const auto& list : tileLists_)
        all += list;
    auto indexOf = [&](const QString& uuid) {
        for (int i = 0; i < all.size(); ++i)
            if (all[i]->uuid() == uuid)
                return i;
        return -1;
    };
    int first = indexOf(from);
    int last = indexOf(to);
    if (first < 0 || last < 0)
        return;
    if (last < first)
        std::swap(first, last);
    for (int i = first; i <= last; ++i)
        all[i]->setThumbnailSelected(true);
    viewport()->update();
}

void ThumbnailsView::selectRange(ThumbnailGraphicstItem* a, ThumbnailGraphicstItem* b)
{
    // Pairs compare by row first and then by column, which is the reading order of the stacks.
    auto place = [](const ThumbnailGraphicstItem* tile) {
        return std::make_pair(tile->data(ThumbnailGraphicstItem::kRowKey).toInt(),
            tile->data(ThumbnailGraphicstItem::kColumnKey).toInt());
    };
    auto start = place(a);
    auto end = place(b);
    if (end < start)
        std::swap(start, end);
    for (int row = start.first; row <= end.first && row < tileLists_.size(); ++row) {
        const auto& list = tileLists_[row];
        // Ends at (2, 1) and (0, 3) are swapped first, so row 0 is selected from column 3 on, row
        // 1 entirely and row 2 up to column 1.
        const int from = row == start.first ? start.second : 0;
        const int to = row == end.first ? end.second : int(list.size()) - 1;
        for (int c = std::max(from, 0); c <= to && c < list.size(); ++c)
            list[c]->setThumbnailSelected(true);
    }
    viewport()->update();
    emit signalItemSelectionChanged();
}

// ---- mouse -----------------------------------------------------------------------------------------

ThumbnailGraphicstItem* ThumbnailsView::tileAt(const QPoint& viewPos, bool* onButton) const
{
    QGraphicsItem* item = itemAt(viewPos);
    if (onButton)
        *onButton = false;
    if (auto* tile = qgraphicsitem_cast<ThumbnailGraphicstItem*>(item))
        return tile;
    // Every child item of a tile counts as its button here. The tile is still returned, so the
    // drag handlers, which pass no flag, treat the child as part of the tile.
    if (item && qgraphicsitem_cast<ThumbnailGraphicstItem*>(item->parentItem())) {
        // The delete button: its press and release are its own business.
        if (onButton)
            *onButton = true;
        return qgraphicsitem_cast<ThumbnailGraphicstItem*>(item->parentItem());
    }
    return nullptr;
}

void ThumbnailsView::mousePressEvent(QMouseEvent* event)
{
    QGraphicsView::mousePressEvent(event);
    bool onButton = false;
    ThumbnailGraphicstItem* tile = tileAt(event->position().toPoint(), &onButton);
    // pressed_ is not set, so mouseReleaseEvent() ignores the release that belongs to this press.
    if (onButton)
        return;
    pressed_ = true;
    if (!tile) {
        setAllSelected(false);
        return;
    }
    selectNewTiles_ = false;
    const Qt::KeyboardModifiers mods = event->modifiers();
    // With Ctrl or Shift the selection has to survive until the release, which toggles or extends
    // it; clearing it now would lose the tile a range starts from. Without multi-select the
    // modifiers are ignored and this is a plain click.
    if ((mods & (Qt::ControlModifier | Qt::ShiftModifier)) && multiSelect())
        return;
    setAllSelected(false);
    clickSelect(tile);
}

void ThumbnailsView::mouseReleaseEvent(QMouseEvent* event)
{
    QGraphicsView::mouseReleaseEvent(event);
    // Qt sends a double click in place of the second press, and mouseDoubleClickEvent() does not
    // set pressed_. The release after it therefore ends here and leaves a freshly selected stack
    // alone.
    if (!pressed_)
        return;
    pressed_ = false;
    if (!multiSelect())
        return;
    bool onButton = false;
    ThumbnailGraphicstItem* tile = tileAt(event->position().toPoint(), &onButton);
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (mods & Qt::ControlModifier) {
        if (tile && tile->isThumbnailSelected())
            setItemSelected(tile, false);
        else
            clickSelect(tile);
        emit signalItemSelectionChanged();
    } else if (mods & Qt::ShiftModifier) {
        // The range starts at the first selected tile in list order, not at the one clicked last:
        // with tiles 2 and 5 selected, Shift on 8 selects 2 to 8. It has to be fetched before the
        // selection is cleared below.
        ThumbnailGraphicstItem* current = currentTile();
        if (!tile)
            return;
        if (!current) {
            // Nothing to range from: the click starts the selection.
            clickSelect(tile);
            return;
        }
        setAllSelected(false);
        if (stackMode()) {
            selectRange(current, tile);
        } else {
            selectRangeByUuid(current->uuid(), tile->uuid());
            emit signalItemSelectionChanged();
        }
    } else if (!tile) {
        emit signalItemSelectionChanged();
        emit signalItemDeselect();
    }
}

void ThumbnailsView::mouseDoubleClickEvent(QMouseEvent* event)
{
    QGraphicsView::mouseDoubleClickEvent(event);
    bool onButton = false;
    ThumbnailGraphicstItem* tile = tileAt(event->position().toPoint(), &onButton);
    if (!tile || onButton)
        return;
    // The whole stack is selected before signalItemDoubleClicked goes out, so a listener that
    // calls getSelectedUUIDs() receives every member.
    if (stackMode()) {
        selectStack(tile, true);
        emit signalItemSelectionChanged();
    }
    emit signalItemDoubleClicked(tile->uuid());
}

void ThumbnailsView::activateFirst()
{
    if (tileLists_.isEmpty())
        return;
    ThumbnailGraphicstItem* tile = tileLists_.first().first();
    if (stackMode()) {
        selectStack(tile, true);
        emit signalItemSelectionChanged();
    }
    emit signalItemDoubleClicked(tile->uuid());
}

void ThumbnailsView::mouseMoveEvent(QMouseEvent* event)
{
    QGraphicsView::mouseMoveEvent(event);
    if (QGraphicsItem* item = itemAt(event->position().toPoint()))
        item->update();
    else
        QToolTip::hideText();
}

// ---- keys ------------------------------------------------------------------------------------------

ThumbnailGraphicstItem* ThumbnailsView::neighbour(ThumbnailGraphicstItem* tile, int key) const
{
    const int row = tile->data(ThumbnailGraphicstItem::kRowKey).toInt();
    const int column = tile->data(ThumbnailGraphicstItem::kColumnKey).toInt();
    if (stackMode()) {
        // getItem() clamps the column but not the row: Up from the first row and Down from the
        // last give null, and the selection stays where it is.
        switch (key) {
        case Qt::Key_Left:
            return getItem(row, column - 1);
        case Qt::Key_Right:
            return getItem(row, column + 1);
        case Qt::Key_Up:
            return getItem(row - 1, column);
        default:
            return getItem(row + 1, column);
        }
    }
    // Grid mode keeps a single list; rows and columns are places on screen, so a step up or
    // down moves by one row's worth of tiles.
    if (tileLists_.isEmpty())
        return nullptr;
    const auto& list = tileLists_.first();
    // Left and Right step through the list, so they cross row ends: with 5 columns, Right from
    // index 4 goes to index 5, the start of the next row.
    const int index = int(list.indexOf(tile));
    switch (key) {
    case Qt::Key_Left:
        return getItem(0, index - 1);
    case Qt::Key_Right:
        return getItem(0, index + 1);
    case Qt::Key_Up:
        return index - gridColumns_ >= 0 ? list[index - gridColumns_] : nullptr;
    default:
        // With 5 columns and 7 tiles, Down from index 3 would reach 8, past the end, so it goes to
        // index 6 in the row below. From index 5, already in the last row, it gives null.
        if (index + gridColumns_ < list.size())
            return list[index + gridColumns_];
        // Into a shorter last row: its last tile.
        return list.last()->data(ThumbnailGraphicstItem::kRowKey).toInt() > row ? list.last() : nullptr;
    }
}

void ThumbnailsView::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // The view only announces the uuids and leaves its tiles in place; they go when a removal or
    // update slot is called. Without the delete flag the key has no effect.
    if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
        if (displayFlags_ & kDeleteButtons) {
            emit signalItemsRemoved(getSelectedUUIDs());
            QGraphicsView::keyPressEvent(event);
        }
        return;
    }
    if (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down) {
        ThumbnailGraphicstItem* current = currentTile();
        // With nothing selected there is no tile to step from, and the arrows keep the base
        // class's scrolling.
        if (!current) {
            QGraphicsView::keyPressEvent(event);
            return;
        }
        if (ThumbnailGraphicstItem* next = neighbour(current, key)) {
            setAllSelected(false);
            clickSelect(next);
        }
        return;
    }
    if (key == Qt::Key_Escape) {
        // Left to the dialog, which closes on it.
        event->ignore();
        return;
    }
    // Accepting the event keeps the remaining keys from travelling on to the parent widget.
    event->accept();
}

void ThumbnailsView::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    // Only the grid depends on the width; stack bands have fixed positions.
    if (!stackMode())
        layoutGrid();
}

// ---- drag and drop ---------------------------------------------------------------------------------

QString ThumbnailsView::payloadUuid(const QByteArray& payload)
{
    // The source of the drag has to write the fields in this same order. Pixmap and offset are
    // read only to reach the uuid behind them, and a payload that ends early gives an empty
    // string.
    QDataStream stream(payload);
    QPixmap pixmap;
    QPoint offset;
    QString uuid;
    stream >> pixmap >> offset >> uuid;
    return stream.status() == QDataStream::Ok ? uuid : QString();
}

void ThumbnailsView::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasFormat(QString::fromLatin1(k_mime_type)) && stackMode()) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ThumbnailsView::dragMoveEvent(QDragMoveEvent* event)
{
    const QString mime = QString::fromLatin1(k_mime_type);
    if (!event->mimeData()->hasFormat(mime)) {
        event->ignore();
        return;
    }
    ThumbnailGraphicstItem* tile = tileAt(event->position().toPoint());
    // Empty space takes the drag, since a drop there asks for a new group.
    if (!tile) {
        event->accept();
        return;
    }
    // Neither the dragged tile nor a selected one is a target: dropEvent() sends the whole
    // selection, and the target would then be among the tiles to move.
    if (payloadUuid(event->mimeData()->data(mime)) != tile->uuid() && !tile->isThumbnailSelected()) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ThumbnailsView::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasFormat(QString::fromLatin1(k_mime_type))) {
        event->ignore();
        return;
    }
    if (ThumbnailGraphicstItem* tile = tileAt(event->position().toPoint())) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
        // The uuids come from the current selection, not from the payload. The view does not
        // regroup its own tiles here; it only asks for it by signal.
        emit signalAddItemsToGroup(getSelectedUUIDs(), tile->uuid());
    } else {
        event->accept();
        emit signalCreateGroup(getSelectedUUIDs());
    }
}
