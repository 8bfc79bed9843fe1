/*
 * Stacks collapsible panels, each a title bar above a content widget, and animates their opening
 * and closing. A press on an IconLabel makes its PanelWidgetItem start a timer whose steps resize
 * the item; each change of height is signalled to PanelWidget, which moves the items below and
 * reports the total height to PanelScrollArea. Items are known by their position in the list, and
 * current_, previous_ and the groups hold such positions too, so they have to be kept in step when
 * items go. Since a layout resizes widgets and a resize asks for a layout, flags break that
 * circle.
 */
#include "editing/panel_widget.h"

#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>

namespace {

// The pictures of one title-bar style; the third is shown for a short while after each change
// between open and closed.
struct _image_set {
    const char* open;
    const char* closed;
    const char* moving;
};

// Indexed by the style number. setTitleState() clamps to 0..3, so the table must not get shorter
// than four entries, and a fifth needs a wider clamp.
constexpr _image_set k_image_sets[] = {
    { ":/icons/sources/themes/titlebar/titlebar_open.png", ":/icons/sources/themes/titlebar/titlebar_close.png",
        ":/icons/sources/themes/titlebar/titlebar_moves.png" },
    { ":/icons/sources/themes/operationTitlebar/operationTitlebar_open.png",
        ":/icons/sources/themes/operationTitlebar/operationTitlebar_close.png",
        ":/icons/sources/themes/operationTitlebar/operationTitlebar_moves.png" },
    { ":/icons/sources/themes/operationTitlebar/selectTitlebar_open.png",
        ":/icons/sources/themes/operationTitlebar/selectTitlebar_close.png",
        ":/icons/sources/themes/operationTitlebar/selectTitlebar_moves.png" },
    { ":/icons/sources/themes/operationTitlebar/disableTitlebar_open.png",
        ":/icons/sources/themes/operationTitlebar/disableTitlebar_close.png",
        ":/icons/sources/themes/operationTitlebar/disableTitlebar_moves.png" },
};

constexpr int k_title = PanelWidgetItem::k_title_height;

} // namespace

// --- IconLabel -----------------------------------------------------------------------------------------------

IconLabel::IconLabel(int style, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
    , style_(style)
{
    if (style == 0)
        setMouseTracking(true);
    setTitleState(style);
}

IconLabel::~IconLabel() = default;

void IconLabel::setTitle(const QString& title)
{
    title_ = title;
    update();
}

// A style out of range takes the nearest set: -1 gives the first and 7 the last. Only the pictures
// change; style_, which decides on the text shadow, keeps the value given at construction. While a
// flash is running the picture is left alone, and timerEvent() then picks from the new set.
void IconLabel::setTitleState(int style)
{
    const _image_set& set = k_image_sets[std::clamp(style, 0, 3)];
    openImage_ = QString::fromLatin1(set.open);
    closedImage_ = QString::fromLatin1(set.closed);
    movingImage_ = QString::fromLatin1(set.moving);
    // A title bar always wears the picture of its state, also before its first change.
    if (flashTimer_ == 0)
        showImage(opened_ ? openImage_ : closedImage_);
}

void IconLabel::setOpened(bool opened)
{
    showImage(movingImage_);
    opened_ = opened;
    // A second change during a flash replaces the timer, so the moving picture stays for the full
    // k_flash_ms after the latest change and the old timer cannot end it early.
    if (flashTimer_ != 0)
        killTimer(flashTimer_);
    flashTimer_ = startTimer(k_flash_ms);
}

// A path that cannot be loaded gives a null pixmap, which paintEvent() skips; the title text is
// still drawn.
void IconLabel::showImage(const QString& path)
{
    currentImage_ = path;
    pixmap_ = std::make_unique<QPixmap>(path);
    update();
}

void IconLabel::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != flashTimer_) {
        QWidget::timerEvent(event);
        return;
    }
    // Qt timers repeat until killed. The id is set back to 0 because 0 means "no flash running" to
    // setOpened() and setTitleState().
    killTimer(flashTimer_);
    flashTimer_ = 0;
    showImage(opened_ ? openImage_ : closedImage_);
    repaint();
}

void IconLabel::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    if (event->button() == Qt::LeftButton)
        emit signalClicked();
}

void IconLabel::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    if (pixmap_ && !pixmap_->isNull())
        painter.drawPixmap(rect(), *pixmap_);
    const QString text = QLatin1Char(' ') + title_;
    const QRect area = rect().adjusted(7, 0, 0, 0);
    // Style 0 gets a shadow: the text is drawn in black one pixel to the right and below, then in
    // white on top. The order matters, as the black copy would otherwise cover the white one.
    if (style_ == 0) {
        painter.setPen(Qt::black);
        painter.drawText(area.translated(1, 1), Qt::AlignLeft | Qt::AlignVCenter, text);
    }
    painter.setPen(Qt::white);
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, text);
}

void IconLabel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
}

void IconLabel::slotPresetBtnPressed()
{
    emit signalPresetBtnPressed();
}

// --- PanelWidgetItem -----------------------------------------------------------------------------------------

PanelWidgetItem::PanelWidgetItem(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
    , animationTimer_(new QTimer(this))
    , closeButton_(new QPushButton(this))
    , titleLabel_(new IconLabel(0, this))
{
    // The interval is as short as a millisecond timer allows; how far each tick moves is decided
    // by the step in closeOpenStep().
    animationTimer_->setInterval(1);
    connect(animationTimer_, &QTimer::timeout, this, &PanelWidgetItem::closeOpenStep);
    closeButton_->setObjectName(QStringLiteral("panelItemCloseButton"));
    closeButton_->setFixedSize(k_title, k_title);
    closeButton_->setIcon(QIcon(QStringLiteral(":/icons/sources/themes/close_item_button.png")));
    closeButton_->hide();
    connect(closeButton_, &QPushButton::pressed, this, &PanelWidgetItem::slotPressedCloseButton);
    connect(titleLabel_, &IconLabel::signalClicked, this, &PanelWidgetItem::slotPressedOpenCloseButton);
    connect(titleLabel_, &IconLabel::signalPresetBtnPressed, this, &PanelWidgetItem::slotPressedPresetButton);
    layoutTitle();
}

PanelWidgetItem::~PanelWidgetItem()
{
    delete titleLabel_;
    // Content taken out of the item meanwhile (into another item, say) is no longer the item's to keep.
    if (content_ && content_->parentWidget() == this) {
        // This has to happen before the QWidget destructor, which deletes all remaining children:
        // borrowed content must have left the item by then.
        if (ownsContent_) {
            delete content_.data();
        } else if (formerParent_) {
            content_->hide();
            content_->setParent(formerParent_);
            content_->move(0, k_title);
        } else {
            // Nobody to hand it back to: it leaves with the item rather than as a stray window.
            content_->hide();
        }
    }
    delete animationTimer_;
}

// The new content starts closed, and the height it has on arrival becomes its open height.
void PanelWidgetItem::setContent(QWidget* content, bool owns)
{
    content_ = content;
    ownsContent_ = owns;
    opened_ = false;
    if (content != nullptr) {
        // Height and parent are read before the reparenting and the resize to 0 below, after which
        // both would be lost.
        contentHeight_ = content->height();
        formerParent_ = content->parentWidget();
        content->setParent(this);
        content->move(0, k_title);
        content->resize(content->width(), 0);
        content->hide();
    } else {
        contentHeight_ = 0;
    }
    // The step is set only here and stays when setContentHeight() changes the height later, so a
    // panel that has grown since opens in several steps.
    step_ = contentHeight_;
    applySize();
}

void PanelWidgetItem::setTitle(const QString& title)
{
    titleLabel_->setTitle(title);
}

void PanelWidgetItem::setClosable(bool closable)
{
    closable_ = closable;
    closeButton_->setVisible(closable);
    layoutTitle();
}

void PanelWidgetItem::setTitleVisible(bool visible)
{
    titleVisible_ = visible;
    titleLabel_->setVisible(visible);
    applySize();
}

void PanelWidgetItem::setHeaderWidget(QWidget* header, int offset)
{
    headerWidget_ = header;
    headerOffset_ = offset;
    layoutTitle();
}

// Places the title bar, to the right of the close button if there is one. A header widget is
// adopted by the item, set k_title away from the right edge and raised, since it would otherwise
// lie under the title bar.
void PanelWidgetItem::layoutTitle()
{
    if (closable_) {
        titleLabel_->setGeometry(k_title, 0, width() - k_title, k_title);
        closeButton_->setGeometry(0, 0, k_title, k_title);
    } else {
        titleLabel_->setGeometry(0, 0, width(), k_title);
    }
    if (headerWidget_ != nullptr) {
        headerWidget_->setParent(this);
        headerWidget_->show();
        headerWidget_->move(width() - headerWidget_->width() - k_title, headerOffset_);
        headerWidget_->raise();
    }
}

// Brings item and content to their final size for the current state. An open item is
// contentHeight_ + k_title high even with a hidden title, whose strip then goes to the content; a
// closed one is as high as its title, or 0 without it.
void PanelWidgetItem::applySize()
{
    const int t = titleVisible_ ? k_title : 0;
    if (opened_ && content_) {
        resize(width(), contentHeight_ + k_title);
        content_->setGeometry(0, t, width(), contentHeight_ + k_title - t);
        content_->show();
    } else {
        if (content_)
            content_->hide();
        resize(width(), t);
    }
    layoutTitle();
}

bool PanelWidgetItem::isAnimating() const
{
    return animationTimer_->isActive();
}

// During an animation the height is only stored, as applySize() would jump to the end; the
// remaining steps and the last applySize() use the new value.
void PanelWidgetItem::setContentHeight(int height)
{
    contentHeight_ = height;
    if (!animationTimer_->isActive())
        applySize();
}

// opened_ takes the target state at once, so during the animation it tells where the item is
// heading. Progress restarts from 0 even if another animation was under way.
void PanelWidgetItem::startAnimation(bool open)
{
    opened_ = open;
    progress_ = 0;
    if (open && content_) {
        // The item grows over the content, which has its full size from the start.
        const int t = titleVisible_ ? k_title : 0;
        content_->setGeometry(0, t, width(), contentHeight_ + k_title - t);
        content_->show();
    }
    animationTimer_->start();
    titleLabel_->setOpened(open);
}

// The signal goes out even when the item is already in the requested state, in which case no
// animation starts. Without content the item stays closed.
void PanelWidgetItem::setOpened(bool open)
{
    if (!content_) {
        opened_ = false;
        applySize();
    } else if (open != opened_) {
        startAnimation(open);
    }
    emit signalChangeState(index_, open);
}

void PanelWidgetItem::slotPressedOpenCloseButton()
{
    // Sent before the state changes, so PanelWidget has made this item current by the time
    // signalChangeState() closes the others of its group.
    emit signalOpenCloseButtonClicked(index_);
    if (!content_) {
        opened_ = false;
        applySize();
    } else {
        startAnimation(!opened_);
    }
    emit signalChangeState(index_, opened_);
}

// One tick of the animation. With contentHeight_ 500 and step_ 200, opening gives k_title plus 0,
// 200 and 400 on three ticks, with progress_ clamped to 500 after the third; the fourth applies
// the final size and stops the timer. Closing runs through 500, 300 and 100 instead. Content
// without height goes straight to the end.
void PanelWidgetItem::closeOpenStep()
{
    if (progress_ >= 0 && progress_ < contentHeight_) {
        const int height = opened_ ? k_title + progress_ : k_title + contentHeight_ - progress_;
        resize(width(), height);
        // A content that had no height when it was set (a stretched last panel) would give a step of
        // 0 and an animation that never ends; it moves by its present height instead.
        const int step = step_ > 0 ? step_ : contentHeight_;
        progress_ = std::clamp(progress_ + step, 0, contentHeight_);
        return;
    }
    applySize();
    animationTimer_->stop();
}

void PanelWidgetItem::slotPressedCloseButton()
{
    emit signalClose(index_);
}

void PanelWidgetItem::slotPressedPresetButton()
{
    emit signalPresetClicked(index_);
}

void PanelWidgetItem::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) {
        // While the animation runs, only widths are adjusted, because applySize() would set the
        // final height. Otherwise applySize() is called, and its own resize keeps the width, so
        // this branch is not entered again.
        if (animationTimer_->isActive()) {
            layoutTitle();
            if (content_)
                content_->resize(width(), content_->height());
        } else {
            applySize();
        }
    }
    // Reaches PanelWidget::slotDisposeItems(), so the items below follow on each step of the
    // animation.
    if (event->size().height() != event->oldSize().height())
        emit signalResizedHeight();
}

// --- PanelWidget ---------------------------------------------------------------------------------------------

PanelWidget::PanelWidget(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
}

// Working from the end leaves the positions of the remaining items unchanged, so each announced
// index is the one the item had before.
PanelWidget::~PanelWidget()
{
    // Items go as a removal would take them, each announced.
    while (!items_.isEmpty())
        removeItemAt(items_.size() - 1);
}

// The item owns its content from here on and deletes it when it goes. The signals are connected
// last, so that sizing during the set-up causes no layout while the item is not yet in the list.
PanelWidgetItem* PanelWidget::createItem(QWidget* content, const QString& title, bool closable)
{
    auto* item = new PanelWidgetItem(this);
    item->setContent(content, true);
    item->setTitle(title);
    item->setClosable(closable);
    item->show();
    connect(item, &PanelWidgetItem::signalResizedHeight, this, &PanelWidget::slotDisposeItems);
    connect(item, &PanelWidgetItem::signalChangeState, this, &PanelWidget::slotChangeState);
    connect(item, &PanelWidgetItem::signalClose, this, &PanelWidget::slotCloseItem);
    connect(item, &PanelWidgetItem::signalPresetClicked, this, &PanelWidget::slotPresetClicked);
    connect(item, &PanelWidgetItem::signalOpenCloseButtonClicked, this, &PanelWidget::slotOpenCloseButtonClicked);
    return item;
}

int PanelWidget::addItem(QWidget* content, const QString& title, bool closable)
{
    // While this is set, slotDisposeItems() places the items but does not stretch the last one.
    adding_ = true;
    PanelWidgetItem* item = createItem(content, title, closable);
    items_.append(item);
    const int index = items_.size() - 1;
    item->setIndex(index);
    slotDisposeItems();
    adding_ = false;
    // This only makes the new item the current one; it stays closed until it is opened.
    slotOpenCloseButtonClicked(index);
    return index;
}

void PanelWidget::insertItem(QWidget* content, const QString& title, int index, bool closable)
{
    PanelWidgetItem* item = createItem(content, title, closable);
    // With three items, -1 inserts in front and 9 appends.
    index = std::clamp(index, 0, static_cast<int>(items_.size()));
    items_.insert(index, item);
    renumber();
    slotDisposeItems();
    slotOpenCloseButtonClicked(index);
}

PanelWidgetItem* PanelWidget::item(int index) const
{
    if (index < 0 || index >= items_.size())
        return nullptr;
    return items_.at(index);
}

void PanelWidget::setItemOpened(int index, bool open)
{
    PanelWidgetItem* target = item(index);
    if (target == nullptr)
        return;
    target->show();
    target->setOpened(open);
    // Only opening moves the current item, and here without signalChangeCurrent(), which a press
    // on the title does send.
    if (open) {
        previous_ = current_;
        current_ = index;
    }
}

void PanelWidget::setItemContentHeight(int index, int height)
{
    if (PanelWidgetItem* target = item(index))
        target->setContentHeight(height);
    slotDisposeItems();
}

// Looks the item up by its content pointer; an unknown pointer causes just a new layout. The
// content goes with its item.
void PanelWidget::removeItem(QWidget* content)
{
    for (int i = 0; i < items_.size(); ++i) {
        if (items_.at(i)->content() == content) {
            removeItemAt(i);
            break;
        }
    }
    slotDisposeItems();
}

// A group is a list of item positions of which one at a time may be open: slotChangeState() closes
// the others when one opens.
void PanelWidget::addGroup(const QList<int>& group)
{
    groups_.append(group);
}

void PanelWidget::clearGroups()
{
    groups_.clear();
}

// Items name themselves by this index in their signals, so it has to run after each insertion or
// removal.
void PanelWidget::renumber()
{
    for (int i = 0; i < items_.size(); ++i)
        items_.at(i)->setIndex(i);
}

void PanelWidget::removeItemAt(int index)
{
    if (index < 0 || index >= items_.size())
        return;
    // The press that asks for the removal is still being handled by the item's own close
    // button: the item goes once that handling is over.
    PanelWidgetItem* removed = items_.takeAt(index);
    removed->hide();
    removed->deleteLater();
    // An item at or after the removed one passes the current mark to the position before. With
    // items 0 to 2 and current_ 2, removing 1 sets previous_ to 2 and current_ to 1; as position 2
    // no longer exists, previous_ becomes 1 too.
    if (current_ >= index && current_ > 0) {
        const int old = current_;
        previous_ = current_;
        current_ = current_ - 1;
        if (old >= items_.size())
            previous_ = current_;
    }
    renumber();
    // Group entries follow their items: the removed one leaves, the ones after it move up.
    for (QList<int>& group : groups_) {
        // Removing has to come before the shift. For a group 0, 2, 3 and index 2, it leaves 0, 3
        // and then 0, 2; shifting first would turn the 3 into a 2 and lose it as well.
        group.removeAll(index);
        for (int& member : group) {
            if (member > index)
                --member;
        }
    }
    emit signalDeleteItem(index);
}

// Puts the items under each other at full width. The height is read after the resize, because a
// new width can make an item apply its size again.
void PanelWidget::slotDisposeItems()
{
    if (!layoutEnabled_)
        return;
    int y = 0;
    for (PanelWidgetItem* entry : items_) {
        entry->move(0, y);
        entry->resize(width(), entry->height());
        y += entry->height();
    }
    if (stretchLast_ && !adding_ && !items_.isEmpty()) {
        PanelWidgetItem* last = items_.last();
        // Giving the last item a new height makes it signal the change, which would lead straight
        // back into this method.
        layoutEnabled_ = false;
        // The room is what the items above and the last title leave free: at height 600, with 200
        // taken above, it is 400 less k_title. A closed last item just keeps the value for its
        // next opening.
        const int room = height() - (y - last->height()) - k_title;
        if (room > 0)
            last->setContentHeight(room);
        layoutEnabled_ = true;
    }
    emit signalDisposItams(y);
}

void PanelWidget::slotOpenCloseButtonClicked(int index)
{
    if (index == current_)
        return;
    // Emitted before the members change, so a receiver still finds the old current item.
    emit signalChangeCurrent(index);
    previous_ = current_;
    current_ = index;
}

void PanelWidget::slotChangeState(int index, bool opened)
{
    if (opened) {
        for (const QList<int>& group : std::as_const(groups_)) {
            if (!group.contains(index))
                continue;
            for (int member : group) {
                if (member == index)
                    continue;
                // Closing reports back with opened false, which skips the group loop, so it does
                // not spread further.
                if (PanelWidgetItem* other = item(member))
                    other->setOpened(false);
            }
        }
    }
    emit signalChangeState(index, opened);
}

void PanelWidget::slotCloseItem(int index)
{
    removeItemAt(index);
    slotDisposeItems();
}

void PanelWidget::slotPresetClicked(int index)
{
    emit signalPresetClicked(index);
}

void PanelWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    slotDisposeItems();
}

// --- PanelScrollArea -----------------------------------------------------------------------------------------

PanelScrollArea::PanelScrollArea(QWidget* parent)
    : QScrollArea(parent)
{
    verticalScrollBar()->setMaximumWidth(15);
    verticalScrollBar()->setSingleStep(k_title);
}

void PanelScrollArea::setPanelWidget(PanelWidget* panel)
{
    panel_ = panel;
    setWidget(panel);
    setWidgetResizable(true);
    connect(panel, &PanelWidget::signalDisposItams, this, &PanelScrollArea::slotDisposItams);
}

// Resizing the panel would trigger its layout, which signals the height and leads back here;
// switching the layout off for the two size calls ends that loop.
void PanelScrollArea::slotDisposItams(int height)
{
    if (panel_ == nullptr)
        return;
    panel_->setLayoutEnabled(false);
    panel_->resize(width(), height);
    // A resizable scroll area fits its widget to the viewport. The minimum height keeps the panel
    // as high as its stack of items, which is what makes it scroll.
    panel_->setMinimumHeight(height);
    panel_->setLayoutEnabled(true);
}

// --- ButtonPopupMenuWidget -----------------------------------------------------------------------------------

ButtonPopupMenuWidget::ButtonPopupMenuWidget(QWidget* parent)
    : QPushButton(parent)
    , menu_(new QMenu(parent != nullptr ? parent : this))
    , action_(menu_->addAction(tr("Open in <...>")))
{
    // The menu belongs to the button's parent if there is one, and to the button otherwise.
    // Initialisers run in the order of declaration, so menu_ has to be declared before action_,
    // which is created from it.
    connect(action_, &QAction::triggered, this, &ButtonPopupMenuWidget::signalMenuItemClicked);
}

// Replaces the placeholder text that the entry carries from construction.
void ButtonPopupMenuWidget::setMenuItemText(const QString& text)
{
    if (action_ != nullptr)
        action_->setText(text);
}
