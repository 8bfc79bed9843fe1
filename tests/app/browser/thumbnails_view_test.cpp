// The thumbnail view: grid and stack layouts, its own selection by mouse and keys, deletion,
// select-all, the drop targets (handlers driven with synthesised events) and the tile picture.

#include "browser/thumbnail_graphics_button.h"
#include "browser/thumbnail_graphics_item.h"
#include "browser/thumbnail_meta_data.h"
#include "browser/thumbnails_view.h"

#include "browser_test_support.h"
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDataStream>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QMimeData>
#include <QPainter>
#include <QSignalSpy>
#include <QStyleOptionGraphicsItem>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace browser_test;

namespace {

// Drives a real ThumbnailsView with synthesised mouse, key and drag events and checks where tiles
// land, what is selected and which signals go out. A test writes small JPEGs through groups(),
// hands the resulting map to slotUpdateView or slotAddItem of a view from makeView(), then reads
// the view back through tile() and selected(). One letter stands for one tile: groups() must have
// seen it before uuid(), tile() or centre() may use it. The fixture owns the records behind the
// maps and deletes them only after the test body, and so its views, has ended.
class ThumbnailsViewTest : public ::testing::Test {
protected:
    void SetUp() override { nvt_app_test::startCore(); }
    // TearDown runs once the test body has returned, so a view held in a local is destroyed before
    // the records its tiles came from.
    void TearDown() override { qDeleteAll(records_); }

    // A record of a small JPEG called `name` (its uuid is the hash of its path).
    ThumbnailMetaData* record(const QString& name)
    {
        // The same name gives the same path, so a second call with it would overwrite the file and
        // make a second record with the same uuid.
        const QString path = dir_.filePath(name);
        QImage image(60, 40, QImage::Format_RGB32);
        image.fill(QColor(40, 90, 160));
        image.save(path, "JPEG");
        // The JPEG is saved first, so the record is built for a file that is already on disk.
        records_.push_back(new ThumbnailMetaData(path));
        return records_.back();
    }

    // Groups of records named by letters: {"abc", "de"} gives two groups, keys 0 and 1.
    MetaDataGroup groups(const std::vector<QString>& stacks, bool grid = false)
    {
        MetaDataGroup map;
        // A grid needs a single string: a second one would land under k_grid_group + 1, because
        // the key goes up once per string.
        int key = grid ? ThumbnailsView::k_grid_group : 0;
        for (const QString& stack : stacks) {
            for (QChar c : stack) {
                // A letter met before keeps its record, even in a later call. groups({ "abcd" })
                // after groups({ "abc", "d" }) therefore regroups the same four records, which the
                // tile reuse check relies on.
                ThumbnailMetaData* r = byName_.value(c);
                if (!r)
                    r = byName_[c] = record(QString(c) + ".jpg");
                // The group comes into being with its first letter; an empty string uses up its
                // key but adds no group.
                map[key].append(r);
            }
            ++key;
        }
        return map;
    }

    // The letter must have gone through groups(): value() gives null for an unknown one and is
    // dereferenced here.
    QString uuid(QChar c) const { return byName_.value(c)->getUUID(); }
    // The letters of the selected tiles, in view order.
    QString selected(const ThumbnailsView& view) const
    {
        // Letters follow the order of getSelectedUUIDs(), not that of the clicks. A selected tile
        // whose record is not in byName_ is dropped silently, so tests with such records compare
        // uuids instead.
        QString letters;
        for (const QString& id : view.getSelectedUUIDs())
            for (auto it = byName_.begin(); it != byName_.end(); ++it)
                if (it.value()->getUUID() == id)
                    letters += it.key();
        return letters;
    }
    ThumbnailGraphicstItem* tile(const ThumbnailsView& view, QChar c) const { return view.findTile(uuid(c)); }
    // The centre of a tile in viewport coordinates.
    QPoint centre(ThumbnailsView& view, QChar c) const
    {
        // Worked out afresh for each click, as a new layout or scrolling moves tiles in the
        // viewport. The tile must exist, since findTile() returns null for a removed one.
        return view.mapFromScene(tile(view, c)->sceneBoundingRect().center());
    }

    // The default width of 400 gives a grid three tiles per row: floor((400 - 110) / 120) + 1 = 3.
    std::unique_ptr<ThumbnailsView> makeView(int flags, QSize size = QSize(400, 300))
    {
        auto view = std::make_unique<ThumbnailsView>();
        view->setDisplayFlags(flags);
        view->resize(size);
        // Shown before it is filled, because Qt holds back the resize event of a hidden widget
        // until it is shown.
        view->show();
        return view;
    }

    QTemporaryDir dir_;
    // Owns every record, including those that tests push directly; deleting one elsewhere would
    // free it twice.
    std::vector<ThumbnailMetaData*> records_;
    // Index by letter without ownership; only records made by groups() are in it.
    QMap<QChar, ThumbnailMetaData*> byName_;
};

// Builds the data of a dragged tile; the caller owns the result, as a drag or drop event does not
// take it over.
QMimeData* tileMime(const QString& uuid)
{
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    // A data stream stores no field names, so picture, point and uuid must be written in the order
    // in which the view reads them. No check here depends on the picture or the point.
    stream << QPixmap(10, 10) << QPoint(3, 4) << uuid;
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(ThumbnailsView::k_mime_type), payload);
    return mime;
}

} // namespace

// The widths sit on the edges of the formula: 469 gives floor(359 / 120) + 1 = 3 and 470 gives
// floor(360 / 120) + 1 = 4. At 100 the result is floor(-10 / 120) + 1 = 0, so even the first tile
// wraps and row 0 stays empty.
TEST_F(ThumbnailsViewTest, GridRowsFollowTheViewWidth)
{
    // A row holds floor((w - 110) / 120) + 1 tiles; below 110 pixels each tile starts a new row.
    const struct {
        int width;
        std::vector<QPoint> places;
    } cases[] = {
        { 400, { { 0, 0 }, { 120, 0 }, { 240, 0 }, { 0, 120 } } },
        { 469, { { 0, 0 }, { 120, 0 }, { 240, 0 }, { 0, 120 } } },
        { 470, { { 0, 0 }, { 120, 0 }, { 240, 0 }, { 360, 0 } } },
        { 110, { { 0, 0 }, { 0, 120 }, { 0, 240 }, { 0, 360 } } },
        { 100, { { 0, 120 }, { 0, 240 }, { 0, 360 }, { 0, 480 } } },
    };
    // One map serves every view below; each view builds its own tiles for the shared records.
    auto map = groups({ "abcd" }, true);
    for (const auto& c : cases) {
        auto view = makeView(0, QSize(c.width, 300));
        view->slotUpdateView(map);
        for (int i = 0; i < 4; ++i) {
            const ThumbnailGraphicstItem* t = tile(*view, QChar('a' + i));
            EXPECT_EQ(c.places[i], t->pos().toPoint()) << c.width << " tile " << i;
            // Data slot 34 carries the row number, which is y / 120 as rows are 120 apart.
            EXPECT_EQ(c.places[i].y() / 120, t->data(34).toInt()) << c.width << " tile " << i;
            // A grid tile stands alone, so both its ends are rounded and it shows no stack count.
            EXPECT_TRUE(t->isRoundedLeft() && t->isRoundedRight() && t->stackCountText().isEmpty());
        }
    }
    // A wider view lays the grid out again.
    auto view = makeView(0, QSize(400, 300));
    view->slotUpdateView(map);
    // At 600 a row holds floor(490 / 120) + 1 = 5 tiles, so d moves up from (0, 120) to (360, 0).
    view->resize(600, 300);
    QCoreApplication::processEvents();
    EXPECT_EQ(QPoint(360, 0), tile(*view, 'd')->pos().toPoint());
}

// Tiles of a stack are 110 apart, exactly their width, so they touch and form one band; rows stay
// 120 apart as in a grid. Only the outer ends are rounded, and the leftmost tile carries the
// count.
TEST_F(ThumbnailsViewTest, StackBandsRoundTheirEndsAndCountTheirTiles)
{
    auto view = makeView(ThumbnailsView::kStacks);
    auto map = groups({ "abc", "d" });
    view->slotUpdateView(map);
    ASSERT_EQ(2, view->tileLists().size());
    const struct {
        QChar c;
        QPoint pos;
        bool left;
        bool right;
        const char* count;
    } expected[] = {
        { 'a', { 0, 0 }, true, false, "3" },
        { 'b', { 110, 0 }, false, false, "" },
        { 'c', { 220, 0 }, false, true, "" },
        { 'd', { 0, 120 }, true, true, "1" },
    };
    for (const auto& e : expected) {
        const ThumbnailGraphicstItem* t = tile(*view, e.c);
        EXPECT_EQ(e.pos, t->pos().toPoint()) << e.c.toLatin1();
        EXPECT_EQ(e.left, t->isRoundedLeft()) << e.c.toLatin1();
        EXPECT_EQ(e.right, t->isRoundedRight()) << e.c.toLatin1();
        EXPECT_EQ(e.count, t->stackCountText().toStdString()) << e.c.toLatin1();
    }

    // A rebuild reuses the tiles of known records; moving d into the first stack re-rounds both.
    ThumbnailGraphicstItem* a = tile(*view, 'a');
    auto merged = groups({ "abcd" });
    view->slotUpdateView(merged);
    // Comparing pointers proves that the tile object itself survived, not just that an equal one
    // was built.
    EXPECT_EQ(a, tile(*view, 'a'));
    // d is now the fourth tile of the band, at 3 * 110 = 330, and loses the left rounding it had
    // when alone.
    EXPECT_EQ(QPoint(330, 0), tile(*view, 'd')->pos().toPoint());
    EXPECT_TRUE(tile(*view, 'd')->isRoundedRight());
    EXPECT_FALSE(tile(*view, 'd')->isRoundedLeft());
    EXPECT_EQ("4", tile(*view, 'a')->stackCountText().toStdString());

    // An empty map deletes every tile and leaves the smallest scene.
    MetaDataGroup empty;
    view->slotUpdateView(empty);
    EXPECT_TRUE(view->tileLists().isEmpty());
    EXPECT_TRUE(view->scene()->items().isEmpty());
    EXPECT_EQ(QRectF(0, 0, 1, 1), view->scene()->sceneRect());
}

// The map already holds both records, but slotAddItem makes a tile only for the uuid it is given.
TEST_F(ThumbnailsViewTest, TilesArriveOneByOneAndCarryTheirFacts)
{
    auto view = makeView(0);
    view->setAutoSelect(true);
    auto map = groups({ "ab" }, true);
    QSignalSpy changed(view.get(), &ThumbnailsView::signalItemSelectionChanged);
    // Passing the uuid in upper case checks that the lookup ignores case.
    view->slotAddItem(map, uuid('a').toUpper());
    view->slotAddItem(map, uuid('b'));
    EXPECT_EQ("ab", selected(*view).toStdString());
    // Auto-select adds each arriving tile to the selection, with one signal per tile.
    EXPECT_EQ(2, changed.size());
    // The second tile starts at 120 and is 110 wide, which makes 230; the gap after the last tile
    // is not counted.
    EXPECT_EQ(QRectF(0, 0, 230, 110), view->scene()->sceneRect());
    // An unknown uuid adds nothing.
    view->slotAddItem(map, QStringLiteral("0123"));
    EXPECT_EQ(1, view->tileLists().size());
    EXPECT_EQ(2, view->tileLists().first().size());

    const ThumbnailGraphicstItem* t = tile(*view, 'a');
    const QStringList lines = t->toolTip().split(QStringLiteral("\r\n"));
    // Seven facts, each closed by a line break, split into eight parts, the last one empty.
    ASSERT_EQ(8, lines.size()) << t->toolTip().toStdString();
    EXPECT_EQ("File Name: a.jpg", lines[0].toStdString());
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("File Size: ")));
    EXPECT_TRUE(lines[6].startsWith(QStringLiteral("ISO: ")));
    EXPECT_TRUE(lines[7].isEmpty());
    EXPECT_EQ(t->toolTip(), t->data(33).toString());
    EXPECT_EQ(QSize(46, 22), t->typeBadge().size());
    // The button exists even without kDeleteButtons; it is only hidden.
    EXPECT_FALSE(t->deleteButton()->isVisible());

    // The first select-all of an auto-selecting view deselects.
    view->slotSelectAll();
    // Both tiles were selected on arrival, so this call counts as the second half of the toggle. A
    // view without auto-select starts with selecting, as DeleteKeyAndSelectAll shows.
    EXPECT_EQ("", selected(*view).toStdString());
}

TEST_F(ThumbnailsViewTest, AnUnreadableFileArrivesAsATileButIsNotSelectedForTheUser)
{
    auto view = makeView(0);
    view->setAutoSelect(true);
    auto map = groups({ "a" }, true);
    const QString path = dir_.filePath(QStringLiteral("x.jpg"));
    QFile broken(path);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("this is no JPEG, only its name says so\n");
    // Closing flushes the text to disk before the record is made for the file.
    broken.close();
    records_.push_back(new ThumbnailMetaData(path));
    const ThumbnailMetaData* unreadable = records_.back();
    // Guards the premise: if the record reported no error, the checks below would prove nothing.
    ASSERT_FALSE(unreadable->getReadError().isEmpty());
    // The record must be in the map before slotAddItem is called, since an unknown uuid adds
    // nothing.
    map[ThumbnailsView::k_grid_group].append(records_.back());

    view->slotAddItem(map, uuid('a'));
    view->slotAddItem(map, unreadable->getUUID());
    EXPECT_EQ(2, view->tileLists().first().size());
    // Compared by uuid because the unreadable record has no letter, and selected() would hide it
    // if it were wrongly selected.
    EXPECT_EQ(QStringList { uuid('a') }, view->getSelectedUUIDs());
}

TEST_F(ThumbnailsViewTest, ClicksWithCtrlAndShiftInAGrid)
{
    // At 600 pixels all five tiles fit in one row, so ranges here depend on the column alone.
    auto view = makeView(ThumbnailsView::kMultiSelect, QSize(600, 300));
    auto map = groups({ "abcde" }, true);
    view->slotUpdateView(map);
    QSignalSpy clicked(view.get(), &ThumbnailsView::signalItemClicked);
    QSignalSpy deselect(view.get(), &ThumbnailsView::signalItemDeselect);

    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centre(*view, 'b'));
    EXPECT_EQ("b", selected(*view).toStdString());
    ASSERT_EQ(1, clicked.size());
    EXPECT_EQ(uuid('b'), clicked[0][0].toString());
    // Ctrl toggles: this click adds d to b, the next one takes b out again.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, centre(*view, 'd'));
    EXPECT_EQ("bd", selected(*view).toStdString());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, centre(*view, 'b'));
    EXPECT_EQ("d", selected(*view).toStdString());
    // Shift: from the current tile to the clicked one, either way round.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, centre(*view, 'a'));
    EXPECT_EQ("abcd", selected(*view).toStdString());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, centre(*view, 'e'));
    EXPECT_EQ("abcde", selected(*view).toStdString());
    // A click on empty space clears the selection.
    deselect.clear();
    // The row of tiles ends 110 pixels down, so this point lies well below it.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(590, 290));
    EXPECT_EQ("", selected(*view).toStdString());
    EXPECT_GE(deselect.size(), 1);

    // Without the multi-selection bit a Ctrl click selects just that tile.
    view->setDisplayFlags(0);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centre(*view, 'a'));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, centre(*view, 'c'));
    EXPECT_EQ("c", selected(*view).toStdString());
}

TEST_F(ThumbnailsViewTest, ShiftRangesAndDoubleClicksInStacks)
{
    // Tall enough to show the third stack, which ends at 2 * 120 + 110 = 350.
    auto view = makeView(ThumbnailsView::kStacks | ThumbnailsView::kDeleteButtons | 4, QSize(500, 500));
    auto map = groups({ "abc", "de", "fgh" });
    view->slotUpdateView(map);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centre(*view, 'b'));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, centre(*view, 'g'));
    // The range runs on through whole rows: the rest of the first stack, all of the second, and
    // the third up to g.
    EXPECT_EQ("bcdefg", selected(*view).toStdString());
    // From a later row back to an earlier one: the range is ordered by row and column.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centre(*view, 'e'));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, centre(*view, 'a'));
    EXPECT_EQ("abcde", selected(*view).toStdString());

    QSignalSpy doubled(view.get(), &ThumbnailsView::signalItemDoubleClicked);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centre(*view, 'g'));
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, centre(*view, 'g'));
    // A double click selects the whole stack of the tile, while the signal names only the tile
    // that was hit.
    EXPECT_EQ("fgh", selected(*view).toStdString());
    ASSERT_EQ(1, doubled.size());
    EXPECT_EQ(uuid('g'), doubled[0][0].toString());

    view->activateFirst();
    // activateFirst() acts like a double click on the first tile but keeps the earlier selection,
    // so fgh stays beside abc.
    EXPECT_EQ("abcfgh", selected(*view).toStdString());
    EXPECT_EQ(uuid('a'), doubled.last()[0].toString());
}

TEST_F(ThumbnailsViewTest, ArrowKeysWalkStacksAndOtherKeysDoNothing)
{
    auto view = makeView(ThumbnailsView::kStacks);
    auto map = groups({ "abc", "d", "ef" });
    view->slotUpdateView(map);
    QSignalSpy clicked(view.get(), &ThumbnailsView::signalItemClicked);
    const struct {
        QChar from;
        Qt::Key key;
        // Reselecting the same tile and doing nothing leave the same selection; the count of
        // clicked signals tells them apart, 1 against 0.
        const char* selected; // "" : the key did nothing
    } cases[] = {
        { 'b', Qt::Key_Right, "c" }, { 'c', Qt::Key_Right, "c" }, // the last tile of a stack selects itself again
        { 'b', Qt::Key_Left, "a" }, { 'a', Qt::Key_Left, "a" },
        { 'c', Qt::Key_Down, "d" }, // into a shorter stack: its last tile
        { 'd', Qt::Key_Down, "e" }, { 'f', Qt::Key_Down, "" }, // below the last stack
        { 'f', Qt::Key_Up, "d" }, { 'a', Qt::Key_Up, "" }, { 'b', Qt::Key_PageUp, "" }, { 'b', Qt::Key_Home, "" },
        { 'b', Qt::Key_X, "" }, { 'b', Qt::Key_Delete, "" }, // no delete buttons: no removal either
    };
    // Stays empty throughout, as Delete must not ask for a removal without kDeleteButtons.
    QSignalSpy removed(view.get(), &ThumbnailsView::signalItemsRemoved);
    for (const auto& c : cases) {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centre(*view, c.from));
        // Removes the signal of the preparing click, so what is counted afterwards comes from the
        // key.
        clicked.clear();
        // Keys go to the view, mouse events to its viewport, which is where a scroll area receives
        // them.
        QTest::keyClick(view.get(), c.key);
        const std::string expected = *c.selected ? c.selected : std::string(1, c.from.toLatin1());
        EXPECT_EQ(expected, selected(*view).toStdString()) << c.from.toLatin1() << " key " << c.key;
        EXPECT_EQ(*c.selected ? 1 : 0, clicked.size()) << c.from.toLatin1() << " key " << c.key;
    }
    EXPECT_EQ(0, removed.size());
}

// Left and Right follow the list across row ends, c to d and back. Up and Down keep the column
// where they can: f is in column 2, but the last row has only g. At an edge the selection stays.
TEST_F(ThumbnailsViewTest, ArrowKeysInAGridMoveByPlaceOnScreen)
{
    auto view = makeView(0, QSize(400, 400)); // 3 per row: abc / def / g
    auto map = groups({ "abcdefg" }, true);
    view->slotUpdateView(map);
    const struct {
        QChar from;
        Qt::Key key;
        QChar to;
    } cases[] = {
        { 'a', Qt::Key_Right, 'b' },
        { 'c', Qt::Key_Right, 'd' },
        { 'd', Qt::Key_Left, 'c' },
        { 'b', Qt::Key_Down, 'e' },
        { 'e', Qt::Key_Up, 'b' },
        { 'b', Qt::Key_Up, 'b' },
        { 'f', Qt::Key_Down, 'g' }, // into the shorter last row
        { 'g', Qt::Key_Down, 'g' },
        { 'g', Qt::Key_Right, 'g' },
    };
    for (const auto& c : cases) {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centre(*view, c.from));
        QTest::keyClick(view.get(), c.key);
        EXPECT_EQ(std::string(1, c.to.toLatin1()), selected(*view).toStdString())
            << c.from.toLatin1() << " key " << c.key;
    }
}

TEST_F(ThumbnailsViewTest, DeleteKeyAndSelectAll)
{
    auto view = makeView(ThumbnailsView::kDeleteButtons | ThumbnailsView::kMultiSelect);
    auto map = groups({ "abc" }, true);
    view->slotUpdateView(map);
    QSignalSpy deselect(view.get(), &ThumbnailsView::signalItemDeselect);
    view->slotSelectAll();
    EXPECT_EQ("abc", selected(*view).toStdString());
    // Selecting everything must not announce a deselection; only the second call does.
    EXPECT_EQ(0, deselect.size());
    view->slotSelectAll();
    EXPECT_EQ("", selected(*view).toStdString());
    EXPECT_GE(deselect.size(), 1);

    QSignalSpy removed(view.get(), &ThumbnailsView::signalItemsRemoved);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centre(*view, 'a'));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, centre(*view, 'c'));
    // Backspace does the same as Delete. One signal carries all selected uuids, and the tiles stay
    // until slotRemoveItem is called for them.
    QTest::keyClick(view.get(), Qt::Key_Backspace);
    ASSERT_EQ(1, removed.size());
    EXPECT_EQ((QStringList { uuid('a'), uuid('c') }), removed[0][0].toStringList());

    // The controller answers per uuid; the kept tile leaves the layout, the scene rectangle and
    // the selection.
    QSignalSpy changed(view.get(), &ThumbnailsView::signalItemSelectionChanged);
    view->slotRemoveItem(uuid('a').toUpper());
    EXPECT_EQ(1, changed.size());
    EXPECT_EQ((QStringList { uuid('c') }), view->getSelectedUUIDs());
    EXPECT_EQ(nullptr, view->findTile(uuid('a')));
    // b closes the gap, from x = 120 to 0, and the scene shrinks from 350 to 230.
    EXPECT_EQ(QPoint(0, 0), tile(*view, 'b')->pos().toPoint());
    EXPECT_EQ(QRectF(0, 0, 230, 110), view->scene()->sceneRect());
    // An unknown uuid is ignored and both remaining tiles stay.
    view->slotRemoveItem(QStringLiteral("no such uuid"));
    EXPECT_EQ(2, view->tileLists().first().size());
    view->slotClearView();
    EXPECT_TRUE(view->scene()->items().isEmpty());
}

TEST_F(ThumbnailsViewTest, ADeleteButtonRemovesItsTileAfterItsOwnEvent)
{
    auto view = makeView(ThumbnailsView::kDeleteButtons);
    auto map = groups({ "abc" }, true);
    view->slotUpdateView(map);
    QSignalSpy removed(view.get(), &ThumbnailsView::signalItemRemoved);
    QSignalSpy changed(view.get(), &ThumbnailsView::signalItemSelectionChanged);
    ThumbnailGraphicstItem* b = tile(*view, 'b');
    ASSERT_TRUE(b->deleteButton()->isVisible());
    const QPoint onButton = view->mapFromScene(b->deleteButton()->sceneBoundingRect().center());

    // The press and release reach the button through the scene; the tile must outlive them.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, onButton);
    // The removal waits for the event loop. Deleting the tile at once would destroy the button
    // while the scene is still delivering its release.
    EXPECT_EQ(0, removed.size());
    EXPECT_EQ(b, tile(*view, 'b'));
    EXPECT_EQ("", selected(*view).toStdString()); // the button's click selects nothing
    QCoreApplication::processEvents();
    ASSERT_EQ(1, removed.size());
    EXPECT_EQ(uuid('b'), removed[0][0].toString());
    // Unlike the Delete key, the button makes the view drop the tile itself, without a call to
    // slotRemoveItem.
    EXPECT_EQ(nullptr, view->findTile(uuid('b')));
    EXPECT_EQ(QPoint(120, 0), tile(*view, 'c')->pos().toPoint());
    EXPECT_GE(changed.size(), 1);

    // A clear between the click and the removal leaves nothing to remove.
    const QPoint onA = view->mapFromScene(tile(*view, 'a')->deleteButton()->sceneBoundingRect().center());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, onA);
    view->slotClearView();
    QCoreApplication::processEvents();
    // The count is still that of b: the pending removal of a finds no tile and sends no signal.
    EXPECT_EQ(1, removed.size());
}

TEST_F(ThumbnailsViewTest, DropsBuildStacks)
{
    auto view = makeView(ThumbnailsView::kStacks, QSize(500, 400));
    auto map = groups({ "abc", "de" });
    view->slotUpdateView(map);
    // e is clicked before b on purpose: the drops must list b first, which shows that they use the
    // order of the tiles, not of the clicks. Ctrl adds to the selection here although only kStacks
    // is set.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centre(*view, 'e'));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, centre(*view, 'b'));
    // Right of and below both stacks, which end at x = 330 and y = 230.
    const QPoint empty(450, 350);

    std::unique_ptr<QMimeData> mime(tileMime(uuid('b')));
    QMimeData other;
    other.setText(QStringLiteral("b"));
    auto enter = [&](const QMimeData* data) {
        QDragEnterEvent event(empty, Qt::MoveAction, data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(view->viewport(), &event);
        return event.isAccepted();
    };
    auto move = [&](const QMimeData* data, QPoint at) {
        QDragMoveEvent event(at, Qt::MoveAction, data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(view->viewport(), &event);
        return event.isAccepted();
    };
    EXPECT_TRUE(enter(mime.get()));
    EXPECT_FALSE(enter(&other));
    EXPECT_TRUE(move(mime.get(), centre(*view, 'a')));
    EXPECT_FALSE(move(mime.get(), centre(*view, 'b'))); // its own tile
    EXPECT_FALSE(move(mime.get(), centre(*view, 'e'))); // a selected tile
    EXPECT_TRUE(move(mime.get(), empty));
    EXPECT_FALSE(move(&other, empty));

    QSignalSpy toGroup(view.get(), &ThumbnailsView::signalAddItemsToGroup);
    QSignalSpy created(view.get(), &ThumbnailsView::signalCreateGroup);
    ASSERT_TRUE(enter(mime.get()));
    QDropEvent onTile(centre(*view, 'a'), Qt::MoveAction, mime.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(view->viewport(), &onTile);
    ASSERT_EQ(1, toGroup.size());
    // Dragging one selected tile takes the whole selection along; the second argument names the
    // tile it was dropped on.
    EXPECT_EQ((QStringList { uuid('b'), uuid('e') }), toGroup[0][0].toStringList()); // list order
    EXPECT_EQ(uuid('a'), toGroup[0][1].toString());
    ASSERT_TRUE(enter(mime.get())); // Qt delivers a drop only to the target of an accepted enter
    QDropEvent onEmpty(empty, Qt::MoveAction, mime.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(view->viewport(), &onEmpty);
    ASSERT_EQ(1, created.size());
    // The same two uuids again: the first drop only sent a signal and left tiles and selection as
    // they were.
    EXPECT_EQ((QStringList { uuid('b'), uuid('e') }), created[0][0].toStringList());
    // The handler itself refuses other data, whatever reaches it.
    ASSERT_TRUE(enter(mime.get()));
    QDropEvent foreign(empty, Qt::MoveAction, &other, Qt::LeftButton, {});
    QCoreApplication::sendEvent(view->viewport(), &foreign);
    EXPECT_EQ(1, created.size());
    EXPECT_FALSE(foreign.isAccepted());

    // A grid view takes no drops.
    view->setDisplayFlags(ThumbnailsView::kMultiSelect);
    EXPECT_FALSE(enter(mime.get()));
}

TEST_F(ThumbnailsViewTest, TilePicture)
{
    // Painted into a transparent image: the fill, the rounded corners and the stack badge.
    auto paint = [](ThumbnailGraphicstItem& item) {
        QImage image(110, 110, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        QStyleOptionGraphicsItem option;
        option.rect = QRect(0, 0, 110, 110);
        item.paint(&painter, &option, nullptr);
        return image;
    };
    QPixmap picture(100, 50);
    picture.fill(QColor(0, 0, 255));
    // A picture of 100 by 50 in a tile of 110 by 110 leaves 5 pixels at each side and 30 above and
    // below, so (55, 25) still shows the fill.
    ThumbnailGraphicstItem item(picture, 110, 110);
    // Rounds both ends, which is why the two corner pixels stay transparent.
    item.setStandalone();
    QImage image = paint(item);
    EXPECT_EQ(0, qAlpha(image.pixel(0, 0)));
    EXPECT_EQ(0, qAlpha(image.pixel(109, 109)));
    EXPECT_EQ(QColor(100, 100, 100).rgb(), image.pixel(55, 5));
    EXPECT_EQ(QColor(0, 0, 255).rgb(), image.pixel(55, 55)); // centred at (5, 30)
    EXPECT_EQ(QColor(100, 100, 100).rgb(), image.pixel(55, 25));

    // Without rounding the fill reaches the corner, where the selected colour 177 replaces 100.
    item.setRoundedLeft(false);
    item.setRoundedRight(false);
    item.setThumbnailSelected(true);
    item.setStackCount(3);
    QPixmap badge(46, 22);
    badge.fill(QColor(255, 0, 0));
    item.setTypeBadge(badge);
    image = paint(item);
    EXPECT_EQ(QColor(177, 177, 177).rgb(), image.pixel(0, 0));
    EXPECT_EQ(QColor(255, 0, 0).rgb(), image.pixel(106, 106) | 0xFF000000u);
    // The badge is 46 by 22 and ends 3 pixels from the edges, so it starts at 110 - 3 - 46 = 61
    // and 110 - 3 - 22 = 85, and its last pixel is (106, 106).
    EXPECT_EQ(QColor(255, 0, 0).rgb(), image.pixel(61, 85));
    EXPECT_EQ(QColor(177, 177, 177).rgb(), image.pixel(60, 85)); // badge 3 pixels from the corner
    // Half-transparent grey over the selected fill inside the count badge, left of its text.
    const QColor inBadge = QColor::fromRgb(image.pixel(7, 20));
    // The tolerance of 2 allows for rounding when the translucent grey is blended.
    EXPECT_NEAR(153, inBadge.red(), 2);
    item.setStackCount(0);
    EXPECT_TRUE(item.stackCountText().isEmpty());
}

// A file nothing can be read from still gets a tile whose tooltip names it and says why.
TEST_F(ThumbnailsViewTest, UnreadableFilesSayWhyInTheirTooltip)
{
    const auto write = [this](const char* name, const QByteArray& bytes) {
        QFile file(dir_.filePath(QString::fromLatin1(name)));
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda
        // returns the path.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // The file closes as the lambda ends, so its bytes are on disk before the caller uses the
        // path.
        return file.fileName();
    };
    QImage picture(600, 400, QImage::Format_RGB32);
    picture.fill(QColor(40, 90, 160));
    QByteArray jpeg;
    {
        // The inner block closes the buffer before the bytes are used below.
        QBuffer buffer(&jpeg);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(picture.save(&buffer, "JPEG"));
    }
    const struct {
        QString path;
        const char* reason;
    } cases[] = {
        { write("header-cut.jpg", jpeg.left(300)), "Cannot be read: the file is truncated" },
        { write("empty.jpg", QByteArray()), "Cannot be read: the file is empty" },
        { write("notes.jpg", "a shopping list\n"), "Cannot be read: it is not an image" },
    };
    MetaDataGroup map;
    for (const auto& c : cases) {
        // Kept in records_ for deletion but without a letter, so the tiles are later found by
        // their tooltips.
        records_.push_back(new ThumbnailMetaData(c.path));
        map[ThumbnailsView::k_grid_group].append(records_.back());
    }
    auto view = makeView(0);
    view->slotUpdateView(map);
    ASSERT_EQ(1, view->tileLists().size());
    ASSERT_EQ(3, view->tileLists().first().size());
    for (const auto& c : cases) {
        const QString name = QFileInfo(c.path).fileName();
        const ThumbnailGraphicstItem* found = nullptr;
        for (const ThumbnailGraphicstItem* t : view->tileLists().first())
            if (t->toolTip().startsWith(QStringLiteral("File Name: %1\r\n").arg(name)))
                found = t;
        // Stops here if no tooltip begins with the name, since the next line dereferences the
        // tile.
        ASSERT_NE(found, nullptr) << name.toStdString();
        EXPECT_TRUE(found->toolTip().contains(QString::fromLatin1(c.reason))) << found->toolTip().toStdString();
    }
}
