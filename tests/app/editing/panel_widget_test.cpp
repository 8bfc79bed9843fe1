// The stack of collapsible panels: current-item bookkeeping, the stretched last panel, exclusive
// groups, removals, the two-step animation and the scroll range.

#include "editing/panel_widget.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <utility>

namespace {

// The widget has no parent yet, so each caller passes it straight to a stack. The height set here
// is the panel's content height: 78 gives an opened panel of 22 + 78 = 100 pixels, the 22 being
// the title.
QWidget* content(int height)
{
    auto* widget = new QWidget;
    widget->resize(180, height);
    return widget;
}

// Waits until no item of the stack animates any more.
void settle(PanelWidget& stack)
{
    // qWaitFor keeps the event loop running, without which the animation could not advance, and
    // gives each item up to 1000 ms. A timeout does not end the test: the failure names the item's
    // index and the loop goes on.
    for (int i = 0; i < stack.count(); ++i)
        EXPECT_TRUE(QTest::qWaitFor([&] { return !stack.item(i)->isAnimating(); }, 1000)) << i;
}

// Turns the recorded calls into (index, opened) pairs in order of emission, so one comparison
// checks who reported, in what order and with which state. The spied signal must carry an int
// first and a bool second.
QList<std::pair<int, bool>> states(const QSignalSpy& spy)
{
    QList<std::pair<int, bool>> out;
    for (const QList<QVariant>& call : spy)
        out.append({ call.at(0).toInt(), call.at(1).toBool() });
    return out;
}

TEST(PanelWidget, AddingItemsMovesTheCurrentOneOnlyWhenItChanges)
{
    PanelWidget stack;
    QSignalSpy current(&stack, &PanelWidget::signalChangeCurrent);
    EXPECT_EQ(0, stack.addItem(content(40), QStringLiteral("Tone")));
    // The first item arrives without a signal. The second moves the current index from 0 to 1 and
    // emits once, carrying the new index, while the old one becomes the previous.
    EXPECT_EQ(0, current.count());
    EXPECT_EQ(1, stack.addItem(content(40), QStringLiteral("Colour")));
    ASSERT_EQ(1, current.count());
    EXPECT_EQ(1, current.at(0).at(0).toInt());
    EXPECT_EQ(1, stack.current());
    EXPECT_EQ(0, stack.previous());
    EXPECT_FALSE(stack.item(1)->isOpened()) << "adding does not open";
    // An index one past the end or below zero gives null.
    EXPECT_EQ(nullptr, stack.item(2));
    EXPECT_EQ(nullptr, stack.item(-1));
}

TEST(PanelWidget, OpeningTakesTwoTicksAndLaysTheStackOutAgain)
{
    PanelWidget stack;
    stack.resize(200, 400);
    stack.show();
    stack.addItem(content(78), QStringLiteral("Tone"));
    stack.addItem(content(50), QStringLiteral("Colour"));
    // Items are added closed, so each takes only its 22 title pixels and the second starts right
    // below the first.
    EXPECT_EQ(22, stack.item(0)->height());
    EXPECT_EQ(22, stack.item(1)->y());

    // This call only starts the animation, so sizes are read after settling. The item then
    // measures 22 + 78 = 100, and its neighbour has moved down from y 22 to y 100.
    stack.setItemOpened(0, true);
    settle(stack);
    EXPECT_EQ(100, stack.item(0)->height());
    EXPECT_EQ(100, stack.item(1)->y());
    EXPECT_EQ(200, stack.item(0)->width());
    EXPECT_EQ(QRect(0, 22, 200, 78), stack.item(0)->content()->geometry());
    EXPECT_TRUE(stack.item(0)->content()->isVisibleTo(&stack));

    // A click on the title of an open panel closes it again. The content is hidden as well, not
    // just covered by the next panel.
    QTest::mouseClick(stack.item(0)->titleLabel(), Qt::LeftButton);
    settle(stack);
    EXPECT_EQ(22, stack.item(0)->height());
    EXPECT_EQ(22, stack.item(1)->y());
    EXPECT_FALSE(stack.item(0)->content()->isVisibleTo(&stack));
}

TEST(PanelWidget, StretchedLastItemFillsTheRoomBelowTheOthers)
{
    PanelWidget stack;
    stack.resize(200, 500);
    stack.show();
    stack.setStretchLast(true);
    stack.addItem(content(78), QStringLiteral("Tone"));
    // The first panel has to be open and at rest before the second is measured, because the
    // expected room is 500 - 100 - 22 = 378. The assertion below stops the test if that base is
    // wrong.
    stack.setItemOpened(0, true);
    settle(stack);
    ASSERT_EQ(100, stack.item(0)->height());
    stack.addItem(content(10), QStringLiteral("Presets"));

    // The spy is made after both items are in, so it counts only the explicit layout call below.
    // The value it carries is 100 for the open panel plus 22 for the closed one.
    QSignalSpy disposed(&stack, &PanelWidget::signalDisposItams);
    stack.slotDisposeItems();
    EXPECT_EQ(378, stack.item(1)->contentHeight());
    ASSERT_EQ(1, disposed.count());
    EXPECT_EQ(122, disposed.at(0).at(0).toInt()) << "the heights before the growth";

    // A last panel whose content had no height when it was put in still opens and settles.
    PanelWidget other;
    other.resize(200, 300);
    other.show();
    other.setStretchLast(true);
    other.addItem(content(0), QStringLiteral("Empty"));
    other.slotDisposeItems();
    // The stretched height is assigned while the panel is still closed: 300 - 22 = 278. Opening
    // then adds the title back and fills the 300 pixels.
    EXPECT_EQ(278, other.item(0)->contentHeight());
    other.setItemOpened(0, true);
    settle(other);
    EXPECT_EQ(300, other.item(0)->height());
}

TEST(PanelWidget, OpeningAGroupMemberClosesTheOthersFirst)
{
    PanelWidget stack;
    for (int i = 0; i < 3; ++i)
        stack.addItem(content(30), QStringLiteral("Item %1").arg(i));
    stack.addGroup({ 0, 1, 2 });
    // Item 0 is opened and settled before the spy exists, so only the changes caused by opening
    // item 1 are recorded.
    stack.setItemOpened(0, true);
    settle(stack);

    QSignalSpy changed(&stack, &PanelWidget::signalChangeState);
    stack.setItemOpened(1, true);
    settle(stack);
    // Item 2 was closed all along and still reports false. The closings come in index order and
    // the opening last. The extra parentheses keep the commas inside the braces from splitting the
    // macro's arguments.
    EXPECT_EQ((QList<std::pair<int, bool>> { { 0, false }, { 2, false }, { 1, true } }), states(changed));
    EXPECT_FALSE(stack.item(0)->isOpened());
    EXPECT_TRUE(stack.item(1)->isOpened());
    EXPECT_FALSE(stack.item(2)->isOpened());
}

TEST(PanelWidget, RemovalsMoveTheCurrentItemAndTheGroups)
{
    const struct {
        int current, removed, newCurrent, newPrevious;
    } cases[] = {
        { 2, 2, 1, 2 }, // the current one, in the middle
        { 3, 3, 2, 2 }, // the current one, last
        { 3, 1, 2, 2 }, // one before the current one, which was the last
        { 1, 3, 1, 0 }, // one after it: nothing moves
    };
    for (const auto& c : cases) {
        PanelWidget stack;
        for (int i = 0; i < 4; ++i)
            stack.addItem(content(20), QStringLiteral("Item %1").arg(i));
        // Adding four items leaves the last one current. These two clicks give a known history
        // instead: previous is 0 and current is the row's value, as the last row shows by
        // expecting 1 and 0 unchanged.
        stack.slotOpenCloseButtonClicked(0);
        stack.slotOpenCloseButtonClicked(c.current);
        stack.addGroup({ 0, 1, 2, 3 });
        QSignalSpy deleted(&stack, &PanelWidget::signalDeleteItem);
        // Removal is asked for by content widget, not by index, so the pointer is fetched while
        // the old numbering still holds.
        QWidget* removedContent = stack.item(c.removed)->content();
        stack.removeItem(removedContent);
        EXPECT_EQ(3, stack.count());
        EXPECT_EQ(c.newCurrent, stack.current()) << c.current << " " << c.removed;
        EXPECT_EQ(c.newPrevious, stack.previous()) << c.current << " " << c.removed;
        ASSERT_EQ(1, deleted.count());
        EXPECT_EQ(c.removed, deleted.at(0).at(0).toInt());
        // Whichever item leaves, those behind it are renumbered without a gap, and the group { 0,
        // 1, 2, 3 } loses one member and closes up to { 0, 1, 2 }.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(i, stack.item(i)->index());
        EXPECT_EQ((QList<int> { 0, 1, 2 }), stack.groups().at(0));
    }
}

TEST(PanelWidget, ContentHeightSetDuringTheAnimationAppliesAtItsEnd)
{
    PanelWidget stack;
    stack.resize(200, 400);
    stack.show();
    stack.addItem(content(40), QStringLiteral("Tone"));
    stack.setItemOpened(0, true);
    // The new height has to arrive in mid-animation for the test to mean anything. It is held back
    // until the end, when the item becomes 22 + 90 = 112 high.
    ASSERT_TRUE(stack.item(0)->isAnimating());
    stack.setItemContentHeight(0, 90);
    EXPECT_NE(112, stack.item(0)->height());
    settle(stack);
    EXPECT_EQ(112, stack.item(0)->height());
}

TEST(PanelWidget, ClosableItemLeavesThroughItsCloseButton)
{
    PanelWidget stack;
    stack.resize(200, 300);
    stack.show();
    stack.addItem(content(20), QStringLiteral("Keep"));
    stack.addItem(content(20), QStringLiteral("Drop"), true);
    PanelWidgetItem* closable = stack.item(1);
    EXPECT_TRUE(closable->closeButton()->isVisibleTo(closable));
    // The close button occupies the first 22 pixels of the title row, which leaves 200 - 22 = 178
    // for the label.
    EXPECT_EQ(QRect(22, 0, 178, 22), closable->titleLabel()->geometry());
    QSignalSpy deleted(&stack, &PanelWidget::signalDeleteItem);
    // The stack drops the item during the click, but the object itself may live until the event
    // loop runs again. The guarded pointer turns null once it is destroyed, which the wait below
    // looks for.
    QPointer<PanelWidgetItem> watched(closable);
    QTest::mouseClick(closable->closeButton(), Qt::LeftButton);
    EXPECT_EQ(1, stack.count());
    EXPECT_EQ(1, deleted.count());
    EXPECT_TRUE(QTest::qWaitFor([&] { return watched.isNull(); }, 1000));
}

TEST(PanelWidget, ContentLentToAnItemGoesBackToItsOwner)
{
    QWidget owner;
    auto* lent = new QWidget(&owner);
    lent->resize(100, 30);
    {
        auto* item = new PanelWidgetItem;
        // Passing false lends the widget: the item becomes its parent for the time being and hands
        // it back when destroyed. Qt deletes children along with their parent, so without the
        // return `lent` would dangle after the delete.
        item->setContent(lent, false);
        EXPECT_EQ(item, lent->parentWidget());
        delete item;
    }
    EXPECT_EQ(&owner, lent->parentWidget());
}

TEST(PanelScrollArea, ScrollRangeCoversTheWholeStack)
{
    PanelScrollArea area;
    area.resize(220, 150);
    auto* stack = new PanelWidget;
    area.setPanelWidget(stack);
    area.show();
    for (int i = 0; i < 3; ++i)
        stack->addItem(content(80), QStringLiteral("Item %1").arg(i));
    for (int i = 0; i < 3; ++i)
        stack->setItemOpened(i, true);
    settle(*stack);
    // Each open panel is 22 + 80 = 102 high, so the stack needs 306 pixels in an area of 150. One
    // scroll step equals the height of a title.
    EXPECT_EQ(3 * 102, stack->minimumHeight());
    EXPECT_EQ(15, area.verticalScrollBar()->maximumWidth());
    EXPECT_EQ(22, area.verticalScrollBar()->singleStep());
}

TEST(ButtonPopupMenuWidget, MenuEntrySignalsAndCanBeRenamed)
{
    QWidget parent;
    ButtonPopupMenuWidget button(&parent);
    EXPECT_EQ(QStringLiteral("Open in <...>"), button.menuAction()->text());
    button.setMenuItemText(QStringLiteral("Open in Editor"));
    EXPECT_EQ(QStringLiteral("Open in Editor"), button.menuAction()->text());
    QSignalSpy clicked(&button, &ButtonPopupMenuWidget::signalMenuItemClicked);
    // Triggering the action stands for choosing the entry, without opening the menu.
    button.menuAction()->trigger();
    EXPECT_EQ(1, clicked.count());
}

} // namespace
