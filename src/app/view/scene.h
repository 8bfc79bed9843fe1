#pragma once
// The main image view: the scrollable view with the mouse tools (hand, zoom, pipettes),
// their cursors, the space bar as a temporary hand, the report of the pixel under the mouse,
// and the dynamic-range animation that plays inside it.

#include "display/historic_image.h"
#include "view/scroll_image.h"

#include <QCursor>
#include <QTimer>

#include <memory>

class HDRAnimation;
class QMouseEvent;
class QWheelEvent;

/// The mouse tools; only the listed values carry behaviour in the view.
enum enumToolType : int {
    TOOL_HAND = 0,
    TOOL_WHITE_BALANCE_PIPETTE = 9,
    TOOL_ZOOM = 11,
};

/// The main view.
class Scene : public ScrollImage {
    Q_OBJECT

public:
    explicit Scene(QWidget* parent);
    ~Scene() override;

    /// The animation object, whose signals the application connects.
    HDRAnimation* getHDRAnimation() const { return animation_.get(); }
    /// The active tool and the one a pipette returns to.
    int currentTool() const { return currentTool_; }
    int previousTool() const { return previousTool_; }
    /// Whether the space bar holds the temporary hand.
    bool spaceHeld() const { return spaceHeld_; }
    /// The cursor of the current tool.
    const QCursor& toolCursor() const { return toolCursor_; }
    /// Selects a tool; with `remember` the current one (unless a pipette) becomes the previous one.
    void setTool(int tool, bool remember);
    /// The cursor the view shows for a tool value (hand, grabbing hand, pipette, zoom).
    static QCursor cursorFor(int tool, bool grabbing = false);

    using ScrollImage::render;

signals:
    void signalMouseWheel(QWheelEvent* event);
    void signalMouseDoubleClick(QMouseEvent* event);
    /// The image pixel under the mouse (full image pixels, outside the image too).
    void signalMousePos(QPoint pixel);
    void signalMouseRightButtonClick(QPoint globalPos);
    /// A pipette click on a pixel of the full image (top-left origin).
    void signalPipetteClick(int tool, QPoint pixel);
    void signalChangeTool(int tool);
    void signalZoomIn();
    void signalZoomToFit(bool fit);
    /// The wheel turned while the left button pans (negative: out).
    void signalZoomOut();

public slots:
    void updateImage() { update(); }
    void slotSceneMouseWheel(QWheelEvent* event);
    void slotTimeoutCursorTimer();
    void slotStopHDRAnimation();
    void slotZoomToFit(bool fit);
    void slotSetCurrentPipetteTool(int tool, bool on);
    void slotSetImage(BitmapImageRgb32* bitmap);
    void slotUpdateImageArea(BitmapImageRgb32* bitmap, const QRect& rect);
    void slotPlayHDRAnimation(HistoricImagePointer image, QSize size);
    void slotUpdateImageParams();
    void slotClearVisualizer();

protected:
    void render(QPoint start, QSize viewport, float scale) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void applyToolCursor();
    void handleMove(const QMouseEvent& event);

    QTimer cursorTimer_;
    bool spaceHeld_ = false;
    int currentTool_ = TOOL_ZOOM;
    int previousTool_ = TOOL_HAND;
    QCursor toolCursor_;
    QCursor cursorBeforeSpace_;
    std::unique_ptr<HDRAnimation> animation_;
    bool leftButtonDown_ = false;
    bool clickPending_ = true;
    std::unique_ptr<QMouseEvent> lastMove_;
};
