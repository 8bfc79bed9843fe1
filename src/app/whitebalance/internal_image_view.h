#pragma once
// The preview of the manual white-balance dialog: the working image fitted into the widget and,
// while the pipette is on, the colour of the pixel under a mouse press.

#include "color/color.h"

#include <QImage>
#include <QWidget>

#include <memory>

class BitmapImageRgb32;

namespace qel::image {
class _internal_image;
}

/// Shows a working image scaled to fit, centred. The pipette always reads the first image it was
/// given, so that every pick is taken from the same, unbalanced preview.
class InternalImageView : public QWidget {
    Q_OBJECT

public:
    explicit InternalImageView(QWidget* parent = nullptr);
    ~InternalImageView() override;

    /// Takes ownership of `image` and shows it (null: nothing changes).
    void setImage(std::unique_ptr<qel::image::_internal_image> image);
    void enablePipette();
    void disablePipette();
    bool isPipetteOn() const { return pipetteOn_; }

    const qel::image::_internal_image* currentImage() const { return current_.get(); }
    const qel::image::_internal_image* samplingImage() const { return sampling_.get(); }
    QImage scaledImage() const { return scaled_; }
    float scale() const { return scale_; }

    /// The image pixel under widget position `position`; false outside the image.
    bool pixelAt(const QPoint& position, int& x, int& y) const;

signals:
    void signalNewValue(qel::color::_qoz value);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rescale();

    std::unique_ptr<BitmapImageRgb32> display_;
    std::unique_ptr<qel::image::_internal_image> current_;
    std::unique_ptr<qel::image::_internal_image> sampling_;
    QImage image_;
    QImage scaled_;
    float scale_ = 1.f;
    bool pipetteOn_ = false;
};
