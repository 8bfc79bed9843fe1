#pragma once
// A clipboard picture seen by the core as a bitmap it can read rows from.

#include "image/bitmap_image.h"
#include "runtime/generic_image.h"

#include <QImage>

#include <memory>

namespace qel::image {
class _internal_image;
}

/// Reads a QImage as three-sample rows (R, G, B in 0..1). Whatever the clipboard held (8-bit
/// grey, indexed, 24-bit, 16-bit or with alpha), the picture is converted to 32-bit RGB when the
/// reader is made, so every row read stays inside the picture's pixels.
class BitmapClibpoard : public qel::image::_generic_image, public qel::image::_bitmap_image_source {
public:
    /// Takes ownership of `meta`, whose width and height must be the image's (_nvterror_logic
    /// otherwise), and keeps an RGB32 copy of the image.
    BitmapClibpoard(std::unique_ptr<qel::image::_bitmap_image_meta> meta, const QImage& image);
    ~BitmapClibpoard() override;

    /// n pixels of row y from column x as R, G, B floats (byte / 255). Throws std::out_of_range
    /// "in BitmapClibpoard::read_scan" unless 0 <= y < height, x >= 0, n >= 0 and x + n <= width.
    void read_scan(int y, int x, int n, qel::_buffer<float>& buffer) const override;
    /// Clipboard pictures are display-referred.
    bool is_hdr() const override { return false; }

    /// The picture as a new working image: in its own colour profile when it carries a usable one
    /// (a PNG or JPEG with an embedded RGB profile), else in the sRGB descriptor (with its gamma)
    /// when `sRGB`, else in the system's display profile. An empty picture, or one larger than the
    /// core takes, throws qel::_nvterror_runtime; errors of the profile and the conversion pass on.
    static std::unique_ptr<qel::image::_internal_image> toWorkingImage(const QImage& image, bool sRGB);

private:
    QImage image_;
};
