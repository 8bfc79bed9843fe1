/*
 * Draws a border and title bar as a child widget laid over a window, and lets the pointer resize
 * that window by its edges. Everything starts in refresh(), which matches the window's frameless
 * flag to the skin and then has applySkin() show or hide the frame. An event filter on the window
 * keeps size, stacking and title in step; the same filter on the title bar catches presses near
 * the window's edges. A resize goes to the window system when it accepts it, otherwise the mouse
 * handlers compute it from the geometry stored at the press.
 */
#include "base/custom_frame.h"

#include "base/skin_switch.h"
#include "base/skinned_widget.h"
#include "base/title_bar.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>
#include <QVBoxLayout>
#include <QWindow>

CustomFrame* SkinnedWidget::frame() const
{
    return frame_;
}

// The frame is made once, on the first call; later calls return that same frame and ignore their
// argument. Being a child of the window, it is deleted with it.
CustomFrame* SkinnedWidget::ensureFrame(QWidget* window)
{
    if (!frame_)
        frame_ = new CustomFrame(window);
    return frame_;
}

Qt::Edges CustomFrame::edgesAt(const QRect& rect, const QPoint& pos)
{
    // Both limits are inclusive, so offsets 0 to k_edge from a side count as on it. Near a corner
    // two flags are set, which gives a diagonal resize.
    Qt::Edges edges;
    if (std::abs(pos.x() - rect.left()) <= k_edge)
        edges |= Qt::LeftEdge;
    if (std::abs(pos.x() - rect.right()) <= k_edge)
        edges |= Qt::RightEdge;
    if (std::abs(pos.y() - rect.top()) <= k_edge)
        edges |= Qt::TopEdge;
    if (std::abs(pos.y() - rect.bottom()) <= k_edge)
        edges |= Qt::BottomEdge;
    return edges;
}

Qt::CursorShape CustomFrame::cursorFor(Qt::Edges edges)
{
    const bool left = edges & Qt::LeftEdge;
    const bool right = edges & Qt::RightEdge;
    const bool top = edges & Qt::TopEdge;
    const bool bottom = edges & Qt::BottomEdge;
    // Corners are tested before single sides, because a corner also satisfies the single-side
    // tests below.
    if ((right && top) || (left && bottom))
        return Qt::SizeBDiagCursor;
    if ((left && top) || (right && bottom))
        return Qt::SizeFDiagCursor;
    if (left || right)
        return Qt::SizeHorCursor;
    if (top || bottom)
        return Qt::SizeVerCursor;
    return Qt::ArrowCursor;
}

std::optional<QRect> CustomFrame::resized(
    const QRect& geometry, Qt::Edges edges, const QPoint& delta, const QSize& minimum)
{
    // Only the grabbed sides move; the opposite ones stay put. A left edge at 100 of a window 400
    // wide, dragged by 30, gives left 130 and width 370.
    QRect r = geometry;
    if (edges & Qt::LeftEdge)
        r.setLeft(r.left() + delta.x());
    if (edges & Qt::RightEdge)
        r.setRight(r.right() + delta.x());
    if (edges & Qt::TopEdge)
        r.setTop(r.top() + delta.y());
    if (edges & Qt::BottomEdge)
        r.setBottom(r.bottom() + delta.y());
    // A step below the minimum in either direction is refused whole, not clamped, so the caller
    // leaves the window as it is.
    if (r.width() < minimum.width() || r.height() < minimum.height())
        return std::nullopt;
    return r;
}

CustomFrame::CustomFrame(QWidget* window)
    : QWidget(window)
    , window_(window)
    , titleBar_(new TitleBar(window, this))
{
    setObjectName(QStringLiteral("CustomFrame"));
    setMinimumSize(0, 0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 0);
    layout->setSpacing(0);
    layout->addWidget(titleBar_, 0);
    layout->addStretch();
    titleBar_->show();
    setMouseTracking(true);

    // The title bar needs the filter too: it covers the top of the frame and receives the mouse
    // events there itself.
    window_->installEventFilter(this);
    titleBar_->installEventFilter(this);
    if (window_->minimumWidth() < k_min_width)
        window_->setMinimumWidth(k_min_width);
    connect(hdrz::skinNotifier(), &hdrz::SkinNotifier::signalSkinChanged, this, &CustomFrame::refresh);
    refresh();
}

CustomFrame::~CustomFrame()
{
    if (window_)
        window_->removeEventFilter(this);
}

void CustomFrame::refresh()
{
    const bool skin = hdrz::isSkinEnabled();
    // The frameless flag follows the skin alone: full screen only hides what the frame draws.
    if (window_->isWindow() && skin != window_->windowFlags().testFlag(Qt::FramelessWindowHint)) {
        const bool added = skin;
        // Read before the flag changes, since changing a window flag hides the window and it must
        // be shown again afterwards. While changingFlags_ is set, events caused by the change
        // cannot re-enter refresh() through the filter.
        const bool visible = window_->isVisible();
        changingFlags_ = true;
        window_->setWindowFlag(Qt::FramelessWindowHint, skin);
        titleBar_->setAddedFlags(added ? Qt::FramelessWindowHint : Qt::WindowFlags());
        if (visible)
            window_->show();
        changingFlags_ = false;
    }
    // The toolkit refuses a frameless window that customises its native title (it keeps the
    // native frame then); such a window keeps its native frame rather than wear two.
    const bool frameless = !window_->isWindow() || window_->windowFlags().testFlag(Qt::FramelessWindowHint);
    applySkin(skin && frameless && !window_->isFullScreen());
}

void CustomFrame::applySkin(bool inForce)
{
    inForce_ = inForce;
    // isVisibleTo() tells whether the button would show with its title bar, so the answer holds
    // even while the frame is hidden. It must be set before place(), which reads it for the mask.
    resizable_ = titleBar_->getMaxButton()->isVisibleTo(titleBar_);
    titleBar_->setDoubleClickDisabled(titleBar_->isDockMode() || !resizable_);
    if (!inForce) {
        window_->setContentsMargins(0, 0, 0, 0);
        clearMask();
        hide();
        return;
    }
    // The margins push the window's contents clear of the border and title. clientRect() uses the
    // same sum for the top, and the two must agree or the frame would cover contents or leave a
    // gap.
    const int top = 1 + (titleBar_->isTitleShown() ? TitleBar::k_height : 0);
    window_->setContentsMargins(1, top, 1, 1);
    place();
    show();
    raise();
}

QRect CustomFrame::clientRect() const
{
    const int top = 1 + (titleBar_->isTitleShown() ? TitleBar::k_height : 0);
    return rect().adjusted(1, top, -1, -1);
}

void CustomFrame::place()
{
    setGeometry(window_->rect());
    QRect inner = clientRect();
    // A resizable window keeps a band of k_edge pixels along its sides and bottom for the
    // pointer; the contents show through it, since the frame paints only its border there.
    if (resizable_ && !window_->isMaximized())
        inner.adjust(k_edge - 1, 0, -(k_edge - 1), -(k_edge - 1));
    // Without the mask, the frame, which spans the whole window, would take the mouse input meant
    // for the contents beneath it.
    setMask(QRegion(rect()).subtracted(QRegion(inner)));
}

bool CustomFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_) {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Show:
            if (inForce_)
                place();
            break;
        case QEvent::WindowStateChange:
            titleBar_->setMaximized(window_->isMaximized());
            if (!changingFlags_)
                refresh();
            break;
        case QEvent::WindowTitleChange:
        case QEvent::WindowIconChange:
            titleBar_->updateFromWindow();
            if (!changingFlags_)
                refresh();
            break;
        case QEvent::ChildAdded:
            // Children added later (docks, the central widget) stay under the frame.
            if (inForce_ && static_cast<QChildEvent*>(event)->child() != this)
                raise();
            break;
        default:
            break;
        }
        // Events of the window are only observed, never consumed, so it still handles them itself.
        return false;
    }
    if (watched == titleBar_ && inForce_) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton
                && beginResize(titleBar_->mapTo(this, mouse->position().toPoint()), mouse->globalPosition().toPoint()))
                return true;
        } else if (event->type() == QEvent::MouseMove) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // The title bar keeps receiving the moves of a drag that began on it, so they are
            // passed on by hand. The resize works in global coordinates, hence no mapping is
            // needed.
            if (pressed_) {
                mouseMoveEvent(mouse);
                return true;
            }
            if (mouse->buttons() == Qt::NoButton)
                hover(titleBar_->mapTo(this, mouse->position().toPoint()));
        } else if (event->type() == QEvent::MouseButtonRelease && pressed_) {
            pressed_ = false;
            return true;
        }
    }
    return false;
}

void CustomFrame::hover(const QPoint& framePos)
{
    // A maximized or fixed-size window yields no edges, which cursorFor() turns into the arrow.
    const Qt::Edges edges = resizable_ && !window_->isMaximized() ? edgesAt(rect(), framePos) : Qt::Edges();
    const Qt::CursorShape shape = cursorFor(edges);
    setCursor(shape);
    if (shape == Qt::ArrowCursor)
        titleBar_->unsetCursor();
    else
        titleBar_->setCursor(shape);
}

bool CustomFrame::beginResize(const QPoint& framePos, const QPoint& globalPos)
{
    if (!resizable_ || window_->isMaximized())
        return false;
    const Qt::Edges edges = edgesAt(rect(), framePos);
    if (!edges)
        return false;
    // The native handle is null until the window has been created. When the system resize starts,
    // pressed_ stays false and the frame's own move handling keeps out of it.
    QWindow* handle = window_->windowHandle();
    if (handle && handle->startSystemResize(edges))
        return true;
    // No window manager to do it: the frame resizes the window as the pointer goes.
    pressed_ = true;
    edges_ = edges;
    pressGlobal_ = globalPos;
    geometryAtPress_ = window_->geometry();
    return true;
}

void CustomFrame::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        beginResize(event->position().toPoint(), event->globalPosition().toPoint());
    event->accept();
}

void CustomFrame::mouseReleaseEvent(QMouseEvent* event)
{
    pressed_ = false;
    event->accept();
}

void CustomFrame::mouseMoveEvent(QMouseEvent* event)
{
    if (!pressed_) {
        hover(event->position().toPoint());
        return;
    }
    // The delta runs from the press, not from the last move, and is applied to the geometry of
    // that moment. Refused steps therefore add no drift: once the pointer returns to an allowed
    // size, the edge is under it again.
    const QPoint delta = event->globalPosition().toPoint() - pressGlobal_;
    if (const auto geometry = resized(geometryAtPress_, edges_, delta, window_->minimumSize()))
        window_->setGeometry(*geometry);
    event->accept();
}

void CustomFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The clip leaves out the client area and also holds for the style drawing below, so the
    // resize band inside the border stays unpainted.
    painter.setClipRegion(QRegion(rect()).subtracted(QRegion(clientRect())));
    painter.fillRect(rect(), palette().window());
    painter.setPen(palette().color(QPalette::Dark));
    // A one-pixel outline reaches one pixel beyond the rectangle's size, so 199 by 99 is passed
    // for a frame of 200 by 100 to keep the right and bottom lines inside.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    // The theme's style sheet, when there is one, draws the border and background over that.
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
