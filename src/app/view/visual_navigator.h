#pragma once
// The navigator of the side panel: the whole image as a thumbnail with a red rectangle on the
// part the main view shows. Clicking beside the rectangle centres it there, dragging moves
// it; both move the main view.

#include "view/view_geometry.h"
#include "view/visual_context.h"
#include "view/visual_image.h"

class BitmapImageRgb32;

/// The navigator view.
class VisualNavigator : public VisualContext, public VisualObject {
    Q_OBJECT

public:
    explicit VisualNavigator(QWidget* parent);
    ~VisualNavigator() override;

    /// Shows the thumbnail of a full image of fullWidth × fullHeight.
    virtual void setImage(const BitmapImageRgb32* bitmap, int fullWidth, int fullHeight);
    /// No thumbnail, no rectangle.
    void clearImage();
    /// The geometry: thumbnail, full size, viewport, area.
    const view_geometry::NavigatorState& state() const { return state_; }
    /// The thumbnail's textures.
    const VisualImage& visualImage() const { return image_; }
    /// Whether the rectangle is drawn at the next repaint.
    bool rectangleShown() const { return showRectangle_ && rectangleNeeded_; }

    using VisualObject::render;

signals:
    /// The area moved: origin, width and height in full-image pixels.
    void signalChangeAreaPosition(QPoint origin, int width, int height);

public slots:
    /// Takes the main view's visible area (full-image pixels).
    void slotChangeParams(QPoint origin, int width, int height);
    /// Fit mode hides the rectangle.
    void slotZoomToFit(bool fit);

protected:
    void setViewport(int w, int h) override;
    void draw() override;
    void glReady() override;
    void viewChanged() override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void reportArea();

    view_geometry::NavigatorState state_;
    VisualImage image_;
    int imageStep_ = 1; ///< thumbnail pixels per texture pixel
    bool showRectangle_ = true;
    bool rectangleNeeded_ = false;
};
