#pragma once
// The scrollable image view: one display bitmap at a zoom scale, centred when it is smaller
// than the view and scrollable with two thin bars (children of the host widget) when it is
// larger. It maps view positions to image pixels, reports the visible part of the image, and
// can show a small bitmap as if it were a larger image (a screen-size bitmap standing in for
// the full-size one).

#include "view/view_geometry.h"
#include "view/visual_context.h"
#include "view/visual_image.h"

#include <QPoint>
#include <QRect>
#include <QWidget>

class BitmapImageRgb32;
class QScrollBar;

/// The scrollable view. Lives inside a host widget (its parent), which also holds the bars.
class ScrollImage : public VisualContext, public VisualObject {
    Q_OBJECT

public:
    explicit ScrollImage(QWidget* parent);
    ~ScrollImage() override;

    /// Shows a bitmap as an image of w × h (a smaller bitmap is drawn enlarged to cover it).
    virtual void setImage(const BitmapImageRgb32* bitmap, int w, int h);
    /// With a stand-in bitmap shown, replaces its textures without a new layout.
    virtual void updateImage(const BitmapImageRgb32* bitmap);
    /// Shows a bitmap as itself.
    virtual void setImage(const BitmapImageRgb32* bitmap);
    /// Uploads a changed rectangle (bitmap pixels) of the shown bitmap; ignored for a stand-in.
    virtual void updateImageArea(const BitmapImageRgb32* bitmap, const QRect& rect);

    /// Scale that fits the image into the host, at most 1; 0 without host or image.
    float getZoomToFitScale() const;
    /// min(host width / w, host height / h), not capped; 0 without host or for a zero size.
    float getFitScale(int w, int h) const;
    /// The image size (the virtual size while a stand-in bitmap is shown).
    int getImageWidth() const;
    int getImageHeight() const;
    /// The texture edge, which is also the tile size of new documents.
    int getTileSize() const { return image_.tileEdge(); }
    QPoint visibleOrigin() const { return visibleOrigin_; }
    QSize visibleSize() const { return QSize(visibleWidth_, visibleHeight_); }
    float scale() const { return scale_; }
    /// The image pixel under a view position (full image pixels; may lie outside the image).
    QPoint mapToImage(QPoint position) const;
    /// Whether a pixel lies in the image.
    bool isInside(QPoint pixel) const;
    /// One step of a pan drag begun with beginPan.
    void pan(QPoint globalPos);
    /// Remembers the mouse and bar values a pan drag starts from.
    void beginPan(QPoint globalPos);
    /// Back to the empty view.
    void clear();
    /// Whether a bitmap is shown.
    bool hasImage() const { return image_.width() > 0 && image_.height() > 0; }
    /// Bar values in screen pixels, -1 while a bar is hidden.
    QPoint scrollValues() const { return QPoint(scrollX_, scrollY_); }
    QScrollBar* horizontalBar() const { return horizontalBar_; }
    QScrollBar* verticalBar() const { return verticalBar_; }
    /// The stand-in ratio (bitmap size / image size), 0 while the bitmap is the image.
    float bitmapRatio() const { return ratio_; }
    /// The texture grid.
    const VisualImage& visualImage() const { return image_; }
    /// Set by the host while it resizes the view for a bar change.
    void setSuppressResize(bool on) { suppressResize_ = on; }
    /// The geometry the view is laid out with.
    view_geometry::ScrollState geometryState() const;

    using VisualObject::render;

signals:
    /// The visible area changed: origin, width and height in image pixels.
    void signalChangeParams(QPoint origin, int width, int height);
    /// The fit scale after an image change or resize.
    void chageGeometryToFit(float scale);
    /// A bar was shown or hidden.
    void scrollVisibleChange(bool visible, Qt::Orientation orientation);
    /// The view was resized or got a new virtual size.
    void signalResizeImage();

public slots:
    void setScale(float scale, bool keep);
    void setScale(float scale) { setScale(scale, false); }
    /// Scrolls so that image pixel `p` is at the top-left; reports the area only when asked.
    void slotMoveImage(QPoint p, bool report);
    void slotMoveImage(QPoint p) { slotMoveImage(p, false); }

private slots:
    void verticalScrollBarValueChanged(int value);
    void horizontalScrollBarValueChanged(int value);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void draw() override;
    void glReady() override;
    void viewChanged() override;
    void render() override { draw(); }
    void render(QPoint start, QSize viewport, float scale) override = 0;

    /// Recomputes the visible area and reports it when moves are reported.
    void updateVisibleArea();

private:
    void relayout();
    void setBarValue(QScrollBar* bar, int value);

    bool suppressResize_ = false;
    bool reportMoves_ = true;
    VisualImage image_;
    QScrollBar* verticalBar_ = nullptr;
    QScrollBar* horizontalBar_ = nullptr;
    float scale_ = 1.f;
    float previousScale_ = 1.f;
    int scrollX_ = -1;
    int scrollY_ = -1;
    QPoint dragStart_;
    QPoint dragStartScroll_;
    float ratio_ = 0.f;
    int virtualWidth_ = 0;
    int virtualHeight_ = 0;
    QPoint visibleOrigin_;
    int visibleWidth_ = -1;
    int visibleHeight_ = -1;
};

/// The plain widget that hosts the main view and makes room for its bars.
class SceneWidget : public QWidget {
    Q_OBJECT

public:
    explicit SceneWidget(QWidget* parent = nullptr);
    /// Hosts `view` at (0, 0) and follows its bars.
    void setScene(ScrollImage* view);
    ScrollImage* scene() const { return view_; }

public slots:
    void scrollVisibleChange(bool visible, Qt::Orientation orientation);

protected:
    /// Gives the view the room the visible bars leave.
    virtual void layoutScene();
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    ScrollImage* view_ = nullptr;
    bool verticalVisible_ = false;
    bool horizontalVisible_ = false;
};
