/*
 * Shows one bitmap in an OpenGL widget at a zoom scale, with two scroll bars that belong to the
 * parent widget. New images, scale changes and view resizes normally go through relayout(), which
 * sets the bars from the view_geometry functions; updateVisibleArea() then tells listeners which
 * image pixels are in view. geometryState() gathers sizes, scale and bar values into one snapshot,
 * so layout, mouse mapping and drawing share the same arithmetic. When a bar appears or
 * disappears, SceneWidget resizes the view in the middle of relayout(), and a suppress flag keeps
 * that resize from starting another layout.
 */
#include "view/scroll_image.h"

#include "display/bitmap_image_rgb32.h"

#include <QOpenGLFunctions_2_1>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSignalBlocker>

#include <algorithm>

namespace {

// SceneWidget::layoutScene() and view_geometry::setUpBars() use the same 5 pixels as plain
// numbers, so all three must change together.
constexpr int k_bar_thickness = 5;

} // namespace

ScrollImage::ScrollImage(QWidget* parent)
    : VisualContext(parent)
    , image_(this)
{
}

ScrollImage::~ScrollImage()
{
    // OpenGL calls act on the current context, so it has to be current before the textures are
    // cleared.
    makeContextCurrent();
    image_.clear();
}

view_geometry::ScrollState ScrollImage::geometryState() const
{
    view_geometry::ScrollState s;
    s.imageWidth = getImageWidth();
    s.imageHeight = getImageHeight();
    s.viewWidth = width();
    s.viewHeight = height();
    if (const QWidget* host = parentWidget()) {
        s.hasHost = true;
        s.hostWidth = host->width();
        s.hostHeight = host->height();
    }
    s.scale = scale_;
    s.scrollX = scrollX_;
    s.scrollY = scrollY_;
    s.maxX = horizontalBar_ ? horizontalBar_->maximum() : 0;
    s.maxY = verticalBar_ ? verticalBar_->maximum() : 0;
    return s;
}

int ScrollImage::getImageWidth() const
{
    return ratio_ != 0.f ? virtualWidth_ : image_.width();
}

int ScrollImage::getImageHeight() const
{
    return ratio_ != 0.f ? virtualHeight_ : image_.height();
}

float ScrollImage::getZoomToFitScale() const
{
    return view_geometry::zoomToFitScale(geometryState());
}

float ScrollImage::getFitScale(int w, int h) const
{
    return view_geometry::fitScale(geometryState(), w, h);
}

QPoint ScrollImage::mapToImage(QPoint position) const
{
    return view_geometry::mapToImage(geometryState(), position);
}

bool ScrollImage::isInside(QPoint pixel) const
{
    return view_geometry::isInside(geometryState(), pixel);
}

void ScrollImage::setImage(const BitmapImageRgb32* bitmap, int w, int h)
{
    if (!bitmap)
        return;
    const int bw = bitmap->width();
    const int bh = bitmap->height();
    // A 1000 × 500 bitmap for a 4000 × 2000 image gives 0.25. A bitmap at least w × h gives 0 and
    // is laid out at its own size, with w and h unused.
    ratio_ = (w > 0 && h > 0 && (bw < w || bh < h))
        ? std::min(static_cast<float>(bw) / static_cast<float>(w), static_cast<float>(bh) / static_cast<float>(h))
        : 0.f;
    virtualWidth_ = w;
    virtualHeight_ = h;
    image_.setImage(bitmap);
    // With equal scales relayout() sees no zoom: a visible bar keeps its value within the new
    // range, and a bar that was hidden starts at 0.
    previousScale_ = scale_;
    relayout();
    update();
    updateVisibleArea();
    emit chageGeometryToFit(getZoomToFitScale());
    emit signalResizeImage();
}

void ScrollImage::updateImage(const BitmapImageRgb32* bitmap)
{
    // ratio_ is not recomputed here, so the new bitmap needs the size of the one passed to
    // setImage().
    if (!bitmap || ratio_ == 0.f)
        return;
    image_.setImage(bitmap);
    update();
}

void ScrollImage::setImage(const BitmapImageRgb32* bitmap)
{
    if (!bitmap)
        return;
    image_.setImage(bitmap);
    ratio_ = 0.f;
    previousScale_ = scale_;
    relayout();
    update();
    updateVisibleArea();
    emit chageGeometryToFit(getZoomToFitScale());
}

void ScrollImage::updateImageArea(const BitmapImageRgb32* bitmap, const QRect& rect)
{
    if (!bitmap || ratio_ != 0.f)
        return;
    image_.updateArea(bitmap, rect);
    previousScale_ = scale_;
    relayout();
    update();
    updateVisibleArea();
    emit chageGeometryToFit(getZoomToFitScale());
}

void ScrollImage::setScale(float scale, bool keep)
{
    // The view never takes a scale of 0 (there is nothing to fit yet) or a non-number.
    if (!(scale > 0.f) || !std::isfinite(scale))
        return;
    previousScale_ = scale_;
    scale_ = scale;
    // With keep set, the bars stay as they are and no repaint is requested; only the visible area
    // is worked out again at the new scale.
    if (!keep) {
        relayout();
        update();
    }
    updateVisibleArea();
}

void ScrollImage::setBarValue(QScrollBar* bar, int value)
{
    // Blocking the signal leaves the valueChanged slots to moves made on the bar itself; callers
    // set scrollX_ or scrollY_ and report on their own.
    const QSignalBlocker blocker(bar);
    bar->setValue(value);
}

void ScrollImage::relayout()
{
    QWidget* host = parentWidget();
    if (!host)
        return;
    // Both bars are created together, so testing one is enough. They wait for a host because they
    // become its children, and they stay with that first host.
    if (!verticalBar_) {
        verticalBar_ = new QScrollBar(Qt::Vertical, host);
        horizontalBar_ = new QScrollBar(Qt::Horizontal, host);
        for (QScrollBar* bar : { verticalBar_, horizontalBar_ }) {
            bar->setCursor(Qt::ArrowCursor);
            bar->setMaximum(0);
            bar->hide();
        }
        connect(verticalBar_, &QScrollBar::valueChanged, this, &ScrollImage::verticalScrollBarValueChanged);
        connect(horizontalBar_, &QScrollBar::valueChanged, this, &ScrollImage::horizontalScrollBarValueChanged);
    }
    // Saved first, because apply() overwrites the value of a hidden bar with -1.
    const int oldX = scrollX_;
    const int oldY = scrollY_;
    const view_geometry::BarsSetup bars = view_geometry::setUpBars(geometryState());
    const auto apply
        = [this](QScrollBar* bar, const view_geometry::BarSetup& setup, Qt::Orientation orientation, int& scroll) {
              if (setup.visible) {
                  {
                      // A smaller maximum can clamp the bar's value, and an unblocked signal would
                      // report a visible area from a half-finished layout.
                      const QSignalBlocker blocker(bar);
                      bar->setMaximum(setup.maximum);
                      bar->setPageStep(setup.pageStep);
                  }
                  if (bar->isHidden()) {
                      bar->show();
                      emit scrollVisibleChange(true, orientation);
                  }
              } else {
                  {
                      const QSignalBlocker blocker(bar);
                      bar->setMaximum(0);
                  }
                  const bool wasVisible = !bar->isHidden();
                  bar->hide();
                  scroll = -1;
                  if (wasVisible)
                      emit scrollVisibleChange(false, orientation);
              }
          };
    apply(horizontalBar_, bars.horizontal, Qt::Horizontal, scrollX_);
    apply(verticalBar_, bars.vertical, Qt::Vertical, scrollY_);

    // Outside the view, in the room the host left for them.
    const QRect view = geometry();
    // The signals sent by apply() may have resized the view, so its geometry is read only after
    // them. right() is the last column inside: a view 795 wide at 0 gets its bar at columns 795 to
    // 799.
    verticalBar_->setGeometry(view.right() + 1, view.top(), k_bar_thickness, view.height());
    horizontalBar_->setGeometry(view.left(), view.bottom() + 1, view.width(), k_bar_thickness);

    const auto place = [this](QScrollBar* bar, int old, int imageSize, int viewSize, int& scroll) {
        if (bar->isHidden()) {
            scroll = -1;
            return;
        }
        const int value
            = view_geometry::rescaledBarValue(old, bar->maximum(), imageSize, viewSize, scale_, previousScale_);
        setBarValue(bar, value);
        scroll = bar->value();
    };
    place(horizontalBar_, oldX, getImageWidth(), width(), scrollX_);
    place(verticalBar_, oldY, getImageHeight(), height(), scrollY_);
    // Later layouts without a zoom now see a factor of 1 and keep the scroll values.
    previousScale_ = scale_;
}

void ScrollImage::updateVisibleArea()
{
    // The origin is negative when there is a margin: an image 400 wide, centred in a view of 800
    // at scale 1, gives origin -200 and width 800.
    const view_geometry::ScrollState s = geometryState();
    const QPoint origin = view_geometry::mapToImage(s, QPoint(0, 0));
    const QPoint size = view_geometry::visibleSize(s);
    if (reportMoves_)
        emit signalChangeParams(origin, size.x(), size.y());
    visibleOrigin_ = origin;
    visibleWidth_ = size.x();
    visibleHeight_ = size.y();
}

void ScrollImage::slotMoveImage(QPoint p, bool report)
{
    // With report false the new area is stored but not signalled, so a listener that moves the
    // view gets no echo. This holds for one call; the flag is true again at the end.
    reportMoves_ = report;
    if (horizontalBar_ && !horizontalBar_->isHidden()) {
        // Image pixel 300 at scale 0.5 asks for bar value 150. The bar clamps the request to its
        // range, so the result is read back from it.
        setBarValue(horizontalBar_, static_cast<int>(static_cast<float>(p.x()) * scale_));
        scrollX_ = horizontalBar_->value();
    }
    if (verticalBar_ && !verticalBar_->isHidden()) {
        setBarValue(verticalBar_, static_cast<int>(static_cast<float>(p.y()) * scale_));
        scrollY_ = verticalBar_->value();
    }
    update();
    updateVisibleArea();
    reportMoves_ = true;
}

void ScrollImage::beginPan(QPoint globalPos)
{
    dragStart_ = globalPos;
    dragStartScroll_ = QPoint(scrollX_, scrollY_);
}

// Each step is measured from the values stored by beginPan(), not from the previous step, so
// clamping at an end adds no lasting offset between image and pointer. A start value of -1 counts
// as 0.
void ScrollImage::pan(QPoint globalPos)
{
    bool changed = false;
    if (horizontalBar_ && !horizontalBar_->isHidden()) {
        const int value = view_geometry::panValue(
            std::max(dragStartScroll_.x(), 0), dragStart_.x(), globalPos.x(), horizontalBar_->maximum());
        setBarValue(horizontalBar_, value);
        changed |= value != scrollX_;
        scrollX_ = value;
    }
    if (verticalBar_ && !verticalBar_->isHidden()) {
        const int value = view_geometry::panValue(
            std::max(dragStartScroll_.y(), 0), dragStart_.y(), globalPos.y(), verticalBar_->maximum());
        setBarValue(verticalBar_, value);
        changed |= value != scrollY_;
        scrollY_ = value;
    }
    update();
    if (changed)
        updateVisibleArea();
}

void ScrollImage::clear()
{
    image_.clear();
    ratio_ = 0.f;
    // The bars are null until the first layout with a host. Each one that was showing is
    // signalled, so the host can give its strip back to the view.
    for (QScrollBar* bar : { horizontalBar_, verticalBar_ }) {
        if (bar && !bar->isHidden()) {
            bar->hide();
            emit scrollVisibleChange(false, bar == horizontalBar_ ? Qt::Horizontal : Qt::Vertical);
        }
    }
    scrollX_ = scrollY_ = -1;
    update();
}

void ScrollImage::verticalScrollBarValueChanged(int value)
{
    scrollY_ = value;
    update();
    updateVisibleArea();
}

void ScrollImage::horizontalScrollBarValueChanged(int value)
{
    scrollX_ = value;
    update();
    updateVisibleArea();
}

void ScrollImage::resizeEvent(QResizeEvent* event)
{
    VisualContext::resizeEvent(event);
    // The fit scale depends on the host size, so a resize made only for a bar has no new fit to
    // report.
    if (!suppressResize_) {
        emit signalResizeImage();
        emit chageGeometryToFit(getZoomToFitScale());
    }
}

void ScrollImage::viewChanged()
{
    // The host sets the flag while relayout() is still running; a nested layout would change bars
    // and scroll values under the outer one.
    if (suppressResize_)
        return;
    previousScale_ = scale_;
    relayout();
    updateVisibleArea();
}

void ScrollImage::glReady()
{
    image_.contextReady();
}

void ScrollImage::draw()
{
    QOpenGLFunctions_2_1* f = gl();
    if (!f || !hasImage())
        return;
    f->glDisable(GL_LIGHTING);
    f->glDisable(GL_BLEND);
    f->glDisable(GL_DEPTH_TEST);
    f->glEnable(GL_TEXTURE_2D);
    f->glMatrixMode(GL_PROJECTION);
    f->glPushMatrix();
    f->glLoadIdentity();
    // y points down, so bitmap row 0 is at the top.
    f->glOrtho(0, width(), height(), 0, -1, 1);
    f->glMatrixMode(GL_MODELVIEW);
    f->glPushMatrix();
    f->glLoadIdentity();
    const QPoint start = view_geometry::imageStart(geometryState());
    const QSize viewport(width(), height());
    image_.render(start, viewport, ratio_ != 0.f ? scale_ / ratio_ : scale_);
    render(start, viewport, scale_);
    f->glMatrixMode(GL_PROJECTION);
    f->glPopMatrix();
    f->glMatrixMode(GL_MODELVIEW);
    f->glPopMatrix();
}

SceneWidget::SceneWidget(QWidget* parent)
    : QWidget(parent)
{
}

void SceneWidget::setScene(ScrollImage* view)
{
    if (view_)
        disconnect(view_, &ScrollImage::scrollVisibleChange, this, &SceneWidget::scrollVisibleChange);
    view_ = view;
    if (!view_)
        return;
    // Qt hides a widget when it moves to a new parent, so the view has to be shown again
    // afterwards.
    view_->setParent(this);
    view_->move(0, 0);
    connect(view_, &ScrollImage::scrollVisibleChange, this, &SceneWidget::scrollVisibleChange);
}

void SceneWidget::scrollVisibleChange(bool visible, Qt::Orientation orientation)
{
    if (orientation == Qt::Horizontal)
        horizontalVisible_ = visible;
    else
        verticalVisible_ = visible;
    if (!view_)
        return;
    // This slot runs inside the view's relayout(), which carries on with the new size once it
    // returns.
    view_->setSuppressResize(true);
    layoutScene();
    view_->setSuppressResize(false);
}

void SceneWidget::layoutScene()
{
    if (!view_)
        return;
    view_->setGeometry(0, 0, width() - (verticalVisible_ ? 5 : 0), height() - (horizontalVisible_ ? 5 : 0));
}

void SceneWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!view_)
        return;
    layoutScene();
    // Setting the same scale again forces a layout, since the bar ranges depend on the host size
    // as well as on the view.
    view_->setScale(view_->scale(), false);
}

void SceneWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!view_)
        return;
    view_->setSuppressResize(true);
    layoutScene();
    view_->setSuppressResize(false);
}
