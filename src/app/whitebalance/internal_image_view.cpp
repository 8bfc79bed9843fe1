/*
 * Turns a working image into 32-bit screen pixels, fits them into the widget and maps mouse
 * presses back to image pixels. setImage feeds a chain: working image, display bitmap, the QImage
 * laid over that bitmap, then the scaled copy that paintEvent draws. rescale keeps the scaled copy
 * and scale_ in step, and pixelAt depends on both to undo the fit. The first image is also cloned
 * for the pipette, which reports that clone's pixel through signalNewValue.
 */
#include "whitebalance/internal_image_view.h"

#include "base/nvt_core_lib.h"
#include "display/bitmap_image_rgb32.h"
#include "display/image_converter.h"
#include "image/internal_image.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>

InternalImageView::InternalImageView(QWidget* parent)
    : QWidget(parent)
{
    qRegisterMetaType<qel::color::_qoz>("qel::color::_qoz");
}

// Defaulted here because the header merely forward-declares the classes held by unique_ptr, and
// deleting them needs their full definitions.
InternalImageView::~InternalImageView() = default;

void InternalImageView::setImage(std::unique_ptr<qel::image::_internal_image> image)
{
    if (!image)
        return;
    if (!sampling_)
        sampling_ = image->clone();
    current_ = std::move(image);
    display_ = NVTCoreLib::instance()->imageConverter()->convertImage(*current_);
    // The QImage uses the display bitmap's memory without copying it, so display_ has to stay
    // alive as long as image_ is read; four bytes per pixel give the row stride.
    image_ = QImage(BitmapImageRgb32::getData(display_.get()), display_->width(), display_->height(),
        display_->width() * 4, QImage::Format_RGB32);
    rescale();
    update();
}

void InternalImageView::rescale()
{
    if (image_.isNull() || image_.width() <= 0 || image_.height() <= 0)
        return;
    scaled_ = image_.scaled(size(), Qt::KeepAspectRatio, Qt::FastTransformation);
    scale_ = std::min(static_cast<float>(width()) / static_cast<float>(image_.width()),
        static_cast<float>(height()) / static_cast<float>(image_.height()));
}

void InternalImageView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!image_.isNull())
        rescale();
}

void InternalImageView::paintEvent(QPaintEvent* event)
{
    (void)event;
    if (scaled_.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int dx = (width() - scaled_.width()) / 2;
    const int dy = (height() - scaled_.height()) / 2;
    painter.drawImage(rect().adjusted(dx, dy, -dx, -dy), scaled_);
}

bool InternalImageView::pixelAt(const QPoint& position, int& x, int& y) const
{
    if (!current_ || scaled_.isNull() || !(scale_ > 0.f))
        return false;
    const int dx = (width() - scaled_.width()) / 2;
    const int dy = (height() - scaled_.height()) / 2;
    // Removes the centring margin, then divides by the scale: a 1400 × 1000 image in a 700 × 600
    // widget has scale 0.5 and dy 50, so position (350, 300) gives pixel (700, 500).
    x = static_cast<int>(std::trunc(static_cast<float>(position.x() - dx) / scale_));
    y = static_cast<int>(std::trunc(static_cast<float>(position.y() - dy) / scale_));
    return x >= 0 && x <= current_->get_width() - 1 && y >= 0 && y <= current_->get_height() - 1;
}

void InternalImageView::mousePressEvent(QMouseEvent* event)
{
    if (!pipetteOn_ || !sampling_)
        return;
    int x = 0;
    int y = 0;
    if (!pixelAt(event->position().toPoint(), x, y))
        return;
    // The sampling image is the first preview; a later preview of another size is read at the
    // same place, clamped to the sampling image.
    x = std::min(x, sampling_->get_width() - 1);
    y = std::min(y, sampling_->get_height() - 1);
    const qel::color::_color pixel = sampling_->get_pixel(x, y);
    emit signalNewValue(qel::color::_qoz(pixel.c0, pixel.c1, pixel.c2));
}

void InternalImageView::enablePipette()
{
    setCursor(QCursor(QPixmap(QStringLiteral(":/cursor/sources/themes/cursor_white_pipette.png"))));
    setFocus();
    pipetteOn_ = true;
}

void InternalImageView::disablePipette()
{
    setCursor(Qt::ArrowCursor);
    pipetteOn_ = false;
}
