#pragma once
// The application's own window frame: a title bar and one-pixel borders drawn inside a
// frameless window.

#include <QRect>
#include <QWidget>

#include <optional>

class TitleBar;

/// The frame of a skinned window. While the skin is on and the window is not full screen, the
/// window is frameless and the frame, a child laid over it, draws the title bar along the top
/// and a one-pixel border round it; the window's contents keep out of that strip through its
/// contents margins. Dragging the title bar moves the window, dragging within 4 pixels of an edge
/// resizes it (never below its minimum size). The window manager does both when it can; the
/// frame does them itself when it cannot. With the skin off the window gets its native frame
/// back and the frame hides.
class CustomFrame : public QWidget {
    Q_OBJECT
public:
    /// How far from an edge (in pixels) a press resizes.
    static constexpr int k_edge = 4;
    /// Skinned windows are at least this wide.
    static constexpr int k_min_width = 120;

    /// The edges of `rect` that `pos` lies within k_edge pixels of.
    static Qt::Edges edgesAt(const QRect& rect, const QPoint& pos);
    /// The cursor that shows which edges a press would drag.
    static Qt::CursorShape cursorFor(Qt::Edges edges);
    /// `geometry` with the given edges moved by `delta`; empty when the result would be
    /// narrower or lower than `minimum` (then nothing changes, in either direction).
    static std::optional<QRect> resized(
        const QRect& geometry, Qt::Edges edges, const QPoint& delta, const QSize& minimum);

    /// Builds the frame as a child of `window` and follows it from now on.
    explicit CustomFrame(QWidget* window);
    ~CustomFrame() override;

    TitleBar* titleBar() const { return titleBar_; }
    /// True while the frame is drawn (skin on, window not full screen).
    bool isInForce() const { return inForce_; }
    /// The window may be resized through the frame: its maximise button is shown.
    bool isResizable() const { return resizable_; }

public slots:
    /// Brings the window and the frame in line with the skin switch and the window's state,
    /// then places the frame over the window.
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applySkin(bool inForce);
    void place();
    QRect clientRect() const;
    bool beginResize(const QPoint& framePos, const QPoint& globalPos);
    void hover(const QPoint& framePos);

    QWidget* window_;
    TitleBar* titleBar_;
    bool inForce_ = false;
    bool resizable_ = false;
    bool changingFlags_ = false;
    bool pressed_ = false;
    Qt::Edges edges_;
    QPoint pressGlobal_;
    QRect geometryAtPress_;
};
