/*
 * Turns mouse and key input on the image view into panning, cursors and signals; zooming and
 * pipette picks are left to whoever receives those signals. The tool in force is currentTool_,
 * except that a held space bar makes it the hand. A press records the left button and a possible
 * click, moves pan and cancel that click, and the release acts on what is left. The last move is
 * kept so that the pixel under a resting mouse can be reported again when the image changes.
 */
#include "view/scene.h"

#include "view/hdr_animation.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QWheelEvent>

namespace {

constexpr int k_cursor_delay_ms = 100;

bool hasToolCursor(int tool)
{
    // Other values, such as 6, 7 or 10, leave the cursor as it was.
    return (tool >= 0 && tool <= 5) || tool == 8 || tool == TOOL_WHITE_BALANCE_PIPETTE || tool == TOOL_ZOOM;
}

} // namespace

QCursor Scene::cursorFor(int tool, bool grabbing)
{
    if (tool == TOOL_HAND) {
        return QCursor(QPixmap(grabbing ? QStringLiteral(":/cursor/sources/themes/cursor_grabbing.png")
                                        : QStringLiteral(":/cursor/sources/themes/cursor_grab.png")),
            2, 2);
    }
    if (tool == TOOL_ZOOM)
        return QCursor(QPixmap(QStringLiteral(":/cursor/sources/themes/cursor_lupa.png")));
    return QCursor(QPixmap(QStringLiteral(":/cursor/sources/themes/cursor_white_pipette.png")));
}

Scene::Scene(QWidget* parent)
    : ScrollImage(parent)
    , toolCursor_(cursorFor(TOOL_ZOOM))
    , animation_(std::make_unique<HDRAnimation>(this))
{
    setTool(TOOL_ZOOM, false);
    setMouseTracking(true);
    cursorTimer_.setInterval(k_cursor_delay_ms);
    connect(&cursorTimer_, &QTimer::timeout, this, &Scene::slotTimeoutCursorTimer);
    setSizeIncrement(5, 5);
}

Scene::~Scene()
{
    // The animation holds a plain pointer to this view and may have a worker running, so it ends
    // while the view is still whole.
    animation_.reset();
}

void Scene::render(QPoint start, QSize viewport, float scale)
{
    (void)start;
    (void)viewport;
    (void)scale;
}

void Scene::applyToolCursor()
{
    if (hasToolCursor(currentTool_)) {
        toolCursor_ = cursorFor(currentTool_);
        setCursor(toolCursor_);
    }
    // The held space bar wins over the tool just chosen; slotTimeoutCursorTimer() brings that
    // tool's cursor back later.
    if (spaceHeld_) {
        toolCursor_ = cursorFor(TOOL_HAND);
        setCursor(toolCursor_);
    }
    update();
    emit signalChangeTool(currentTool_);
}

void Scene::setTool(int tool, bool remember)
{
    // The white balance pipette is not remembered, so there is a real tool to return to: from zoom
    // (11) to the pipette (9) stores 11, and leaving the pipette keeps 11.
    if (tool != currentTool_ && remember && currentTool_ != TOOL_WHITE_BALANCE_PIPETTE)
        previousTool_ = currentTool_;
    currentTool_ = tool;
    applyToolCursor();
}

void Scene::slotSetCurrentPipetteTool(int tool, bool on)
{
    if (on) {
        setTool(tool, true);
        setFocus();
    } else if (tool == currentTool_) {
        // Only the active tool can be switched off. An "off" for a pipette that another has
        // already replaced changes nothing.
        setTool(previousTool_, true);
    }
}

void Scene::slotZoomToFit(bool fit)
{
    const int wanted = fit ? TOOL_ZOOM : TOOL_HAND;
    if (currentTool_ == TOOL_WHITE_BALANCE_PIPETTE) {
        // The pipette stays; only the tool it returns to follows the zoom mode.
        previousTool_ = wanted;
        return;
    }
    if (fit && currentTool_ != TOOL_ZOOM)
        previousTool_ = currentTool_;
    currentTool_ = wanted;
    applyToolCursor();
}

void Scene::mousePressEvent(QMouseEvent* event)
{
    setFocus();
    // With the space bar held, a press pans even while a pipette or the zoom is selected.
    const int tool = spaceHeld_ ? TOOL_HAND : currentTool_;
    if (event->button() == Qt::RightButton)
        emit signalMouseRightButtonClick(event->globalPosition().toPoint());
    if (tool == TOOL_HAND) {
        // Assume a click until handleMove() sees a drag; the release reads this flag.
        clickPending_ = true;
        if (event->button() == Qt::LeftButton) {
            leftButtonDown_ = true;
            setCursor(cursorFor(TOOL_HAND, true));
            beginPan(event->globalPosition().toPoint());
            event->accept();
        }
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // Taken before any zoom signal goes out: an image pixel still names the same spot after the
    // scale has changed.
    const QPoint pixel = mapToImage(event->position().toPoint());
    if (!hasImage() || !isInside(pixel))
        return;
    if (tool == TOOL_WHITE_BALANCE_PIPETTE) {
        emit signalPipetteClick(currentTool_, pixel);
        clickPending_ = false;
    } else if (tool == TOOL_ZOOM) {
        emit signalZoomIn();
        // A receiver of signalZoomIn may switch to the hand through slotZoomToFit(false). The
        // release of this same click would then find the flag set and ask for fit mode, undoing
        // the zoom.
        clickPending_ = false;
        // The clicked pixel goes to the middle of the view at the new scale.
        const QSize visible = visibleSize();
        // For pixel (500, 300) and a visible size of 400 x 200 the new top-left corner is (300,
        // 200).
        slotMoveImage(pixel - QPoint(visible.width() / 2, visible.height() / 2), true);
    }
}

void Scene::handleMove(const QMouseEvent& event)
{
    const QPoint pixel = mapToImage(event.position().toPoint());
    if (hasImage())
        emit signalMousePos(pixel);
    // Both tests are needed: slotUpdateImageParams() replays an old move whose buttons may still
    // show the left one as held, while leftButtonDown_ tells whether the pan is still on.
    if ((spaceHeld_ || currentTool_ == TOOL_HAND) && leftButtonDown_ && (event.buttons() & Qt::LeftButton)) {
        pan(event.globalPosition().toPoint());
        clickPending_ = false;
    }
}

void Scene::mouseMoveEvent(QMouseEvent* event)
{
    handleMove(*event);
    if ((spaceHeld_ || currentTool_ == TOOL_HAND) && leftButtonDown_ && (event->buttons() & Qt::LeftButton))
        event->accept();
    // Qt's event is valid only during this call, so a clone is kept for the replay.
    lastMove_.reset(static_cast<QMouseEvent*>(event->clone()));
}

void Scene::mouseReleaseEvent(QMouseEvent* event)
{
    ScrollImage::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        leftButtonDown_ = false;
    if (spaceHeld_ || currentTool_ == TOOL_HAND) {
        setCursor(toolCursor_);
        // A click with the hand that did not drag goes back to fit mode.
        if (clickPending_)
            emit signalZoomToFit(true);
    }
}

void Scene::mouseDoubleClickEvent(QMouseEvent* event)
{
    emit signalMouseDoubleClick(event);
}

void Scene::wheelEvent(QWheelEvent* event)
{
    emit signalMouseWheel(event);
}

void Scene::slotSceneMouseWheel(QWheelEvent* event)
{
    // leftButtonDown_ is set only by a press with the hand, so the wheel zooms here only during a
    // pan.
    if (!leftButtonDown_ || !event)
        return;
    if (event->angleDelta().y() < 0)
        emit signalZoomOut();
    else
        emit signalZoomIn();
}

void Scene::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space) {
        cursorTimer_.stop();
        // Auto-repeat presses must not save the cursor again, or the hand itself would be stored
        // as the one to restore.
        if (!spaceHeld_) {
            cursorBeforeSpace_ = toolCursor_;
            toolCursor_ = cursorFor(TOOL_HAND);
            setCursor(toolCursor_);
        }
        spaceHeld_ = true;
    }
    ScrollImage::keyPressEvent(event);
}

void Scene::keyReleaseEvent(QKeyEvent* event)
{
    // Auto-repeat sends release and press pairs; each press stops the timer again, so the
    // hand stays until shortly after the real release.
    if (event->key() == Qt::Key_Space)
        cursorTimer_.start();
    ScrollImage::keyReleaseEvent(event);
}

void Scene::slotTimeoutCursorTimer()
{
    spaceHeld_ = false;
    // Tools without a cursor of their own keep the one they had before the space bar.
    toolCursor_ = hasToolCursor(currentTool_) ? cursorFor(currentTool_) : cursorBeforeSpace_;
    setCursor(toolCursor_);
    // The timer repeats by default; stopping it here makes each release count once.
    cursorTimer_.stop();
}

void Scene::enterEvent(QEnterEvent* event)
{
    ScrollImage::enterEvent(event);
    if (currentTool_ == TOOL_WHITE_BALANCE_PIPETTE)
        setFocus();
}

void Scene::leaveEvent(QEvent* event)
{
    ScrollImage::leaveEvent(event);
    // Ends the pan, so coming back into the view needs a new press to drag again.
    leftButtonDown_ = false;
}

void Scene::slotSetImage(BitmapImageRgb32* bitmap)
{
    if (!bitmap)
        return;
    setImage(bitmap);
    // A new image brings no mouse move, so the pixel under the resting mouse is reported again.
    slotUpdateImageParams();
}

void Scene::slotUpdateImageParams()
{
    if (lastMove_)
        handleMove(*lastMove_);
}

void Scene::slotUpdateImageArea(BitmapImageRgb32* bitmap, const QRect& rect)
{
    if (bitmap)
        updateImageArea(bitmap, rect);
}

void Scene::slotClearVisualizer()
{
    clear();
}

void Scene::slotPlayHDRAnimation(HistoricImagePointer image, QSize size)
{
    // Ends a running sweep without announcing completion, which leaves the animation idle as
    // start() expects.
    animation_->stop(false);
    animation_->start(image, size);
}

void Scene::slotStopHDRAnimation()
{
    // Completion is announced even when no sweep was running.
    animation_->stop(true);
}
