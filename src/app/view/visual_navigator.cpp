/*
 * Draws a thumbnail and a red outline with OpenGL and turns left-button presses and drags into
 * area positions for the main view. The geometry lives in state_: image, resize, mouse and slot
 * calls change it, and draw() reads it at the next repaint. rectangleNeeded_ is a copied answer
 * from state_, so it has to be refreshed after the area, image or sizes are changed by those
 * calls. imageStep_ links the reduced textures to the thumbnail geometry and changes only together
 * with the textures.
 */
#include "view/visual_navigator.h"

#include "display/bitmap_image_rgb32.h"

#include <QMouseEvent>
#include <QOpenGLFunctions_2_1>

#include <algorithm>
#include <cmath>

VisualNavigator::VisualNavigator(QWidget* parent)
    : VisualContext(parent, Presentation::Offscreen)
    , image_(this)
{
    setMouseTracking(true);
    state_.viewWidth = width();
    state_.viewHeight = height();
}

VisualNavigator::~VisualNavigator()
{
    // Textures can be deleted only while their GL context is current, and the widget may be
    // destroyed at a moment when another one is.
    makeContextCurrent();
    image_.clear();
}

void VisualNavigator::setImage(const BitmapImageRgb32* bitmap, int fullWidth, int fullHeight)
{
    if (!bitmap)
        return;
    state_.thumbWidth = bitmap->width();
    state_.thumbHeight = bitmap->height();
    state_.fullWidth = fullWidth;
    state_.fullHeight = fullHeight;
    state_.viewWidth = width();
    state_.viewHeight = height();
    // The scale is derived from the sizes assigned above, so this follows them and precedes the
    // step calculation, which tests it.
    state_.updateScale();
    // The thumbnail is drawn many times smaller; the textures need only twice the pixels
    // the navigator shows, which leaves room for a larger navigator until the next image.
    // In whole numbers: the scale is the smaller of the two ratios of view to thumbnail.
    imageStep_ = 1;
    const double ratio = devicePixelRatioF();
    const int viewWidth = static_cast<int>(std::lround(state_.viewWidth * ratio));
    const int viewHeight = static_cast<int>(std::lround(state_.viewHeight * ratio));
    // The test keeps a zero-sized view out of the divisions. Example: a 4000 × 1000 thumbnail in a
    // 200 × 150 view at ratio 1 gives 4000 / 400 = 10 and 1000 / 300 = 3, so the step is 10 and
    // the texture 400 pixels wide. Division rounds down, so rounding never costs texture detail.
    if (state_.scale > 0.f && viewWidth > 0 && viewHeight > 0)
        imageStep_ = std::max({ 1, state_.thumbWidth / (2 * viewWidth), state_.thumbHeight / (2 * viewHeight) });
    image_.setImage(bitmap, imageStep_);
    rectangleNeeded_ = state_.rectangleNeeded();
    update();
}

void VisualNavigator::clearImage()
{
    image_.clear();
    imageStep_ = 1;
    state_.thumbWidth = state_.thumbHeight = 0;
    state_.fullWidth = state_.fullHeight = 0;
    state_.area.setSize(QSize(0, 0));
    state_.updateScale();
    state_.dragging = false;
    rectangleNeeded_ = false;
    update();
}

void VisualNavigator::setViewport(int w, int h)
{
    VisualContext::setViewport(w, h);
}

void VisualNavigator::resizeEvent(QResizeEvent* event)
{
    VisualContext::resizeEvent(event);
    // Only the geometry follows the new size; the textures and imageStep_ stay as setImage() left
    // them.
    state_.viewWidth = width();
    state_.viewHeight = height();
    state_.updateScale();
    update();
}

void VisualNavigator::viewChanged() { }

void VisualNavigator::slotChangeParams(QPoint origin, int width, int height)
{
    state_.changeParams(origin, width, height);
    rectangleNeeded_ = state_.rectangleNeeded();
    update();
}

void VisualNavigator::slotZoomToFit(bool fit)
{
    // Kept apart from rectangleNeeded_, so leaving fit mode brings the rectangle back without
    // working out the geometry again.
    showRectangle_ = !fit;
}

void VisualNavigator::reportArea()
{
    QPoint origin;
    int w = 0;
    int h = 0;
    state_.report(origin, w, h);
    emit signalChangeAreaPosition(origin, w, h);
}

void VisualNavigator::mousePressEvent(QMouseEvent* event)
{
    VisualContext::mousePressEvent(event);
    if (state_.press(event->position().toPoint())) {
        rectangleNeeded_ = state_.rectangleNeeded();
        update();
        reportArea();
    }
}

void VisualNavigator::mouseMoveEvent(QMouseEvent* event)
{
    VisualContext::mouseMoveEvent(event);
    // buttons() is the held state; in a move event button() reports no button. Mouse tracking also
    // delivers moves with nothing held, and these end here.
    if (!(event->buttons() & Qt::LeftButton))
        return;
    if (state_.move(event->position().toPoint())) {
        rectangleNeeded_ = state_.rectangleNeeded();
        update();
        reportArea();
    }
}

void VisualNavigator::glReady()
{
    image_.contextReady();
}

void VisualNavigator::draw()
{
    QOpenGLFunctions_2_1* f = gl();
    if (!f)
        return;
    f->glDisable(GL_LIGHTING);
    f->glDisable(GL_BLEND);
    f->glDisable(GL_DEPTH_TEST);
    f->glDisable(GL_LINE_SMOOTH);
    // Needed on each repaint, because drawing the outline below leaves texturing off.
    f->glEnable(GL_TEXTURE_2D);
    f->glMatrixMode(GL_PROJECTION);
    f->glPushMatrix();
    f->glLoadIdentity();
    // Bottom and top are swapped so that y grows downwards as in Qt, with one unit per widget
    // pixel. Mouse positions and state_ then share these coordinates.
    f->glOrtho(0, width(), height(), 0, -1, 1);
    f->glMatrixMode(GL_MODELVIEW);
    f->glPushMatrix();
    f->glLoadIdentity();
    const QSize viewport(width(), height());
    if (state_.scale > 0.f) {
        // One texture pixel stands for imageStep_ thumbnail pixels, so its scale grows by that
        // factor: 0.05 with step 10 draws at 0.5. The inherited render() gets the plain thumbnail
        // scale.
        image_.render(state_.imageOrigin(), viewport, state_.scale * static_cast<float>(imageStep_));
        render(state_.imageOrigin(), viewport, state_.scale);
    }
    if (showRectangle_ && rectangleNeeded_ && state_.scale > 0.f) {
        const QRectF r = state_.rectangle();
        f->glEnable(GL_BLEND);
        f->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        f->glShadeModel(GL_FLAT);
        f->glDisable(GL_TEXTURE_2D);
        f->glLineWidth(1.f);
        f->glColor4ub(255, 0, 0, 210);
        // Lines through pixel centres, so each edge covers exactly one row or column.
        const double left = r.left() + 0.5;
        // A rectangle from 10 to 30 gives lines at 10.5 and 29.5, covering columns 10 to 29.
        const double right = r.right() - 0.5;
        const double top = r.top() + 0.5;
        const double bottom = r.bottom() - 0.5;
        // GL may leave out the end pixel of a line, so the second pass sets the corners as points.
        for (GLenum mode : { GLenum(GL_LINE_STRIP), GLenum(GL_POINTS) }) {
            f->glBegin(mode);
            f->glVertex2d(left, top);
            f->glVertex2d(right, top);
            f->glVertex2d(right, bottom);
            f->glVertex2d(left, bottom);
            f->glVertex2d(left, top);
            f->glEnd();
        }
        f->glDisable(GL_BLEND);
    }
    // Each matrix stack is popped in its own mode. The early return comes before the pushes, so
    // both stacks stay balanced.
    f->glMatrixMode(GL_PROJECTION);
    f->glPopMatrix();
    f->glMatrixMode(GL_MODELVIEW);
    f->glPopMatrix();
}
