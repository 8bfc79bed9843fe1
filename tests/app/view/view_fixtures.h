#pragma once
// Display bitmaps for the view tests: gradients and a one-pixel checkerboard.

#include "display/bitmap_image_rgb32.h"

#include "color/colorspace.h"

#include <QImage>

#include <memory>

namespace view_test {

/// A width × height bitmap (R, G, B, 0 order): red grows to the right, green downwards, blue
/// is a one-pixel checkerboard of 40 and 215.
inline std::unique_ptr<BitmapImageRgb32> gradient(int width, int height, int shift = 0)
{
    auto bitmap = BitmapImageRgb32::create(
        width, height, *qel::color::_colorspace_sRGB::create(true), BitmapImageRgb32::k_order_rgb);
    unsigned char* p = BitmapImageRgb32::getData(bitmap.get());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, p += 4) {
            p[0] = static_cast<unsigned char>((x * 255 / std::max(width - 1, 1) + shift) & 255);
            p[1] = static_cast<unsigned char>((y * 255 / std::max(height - 1, 1) + shift) & 255);
            p[2] = ((x + y) & 1) ? 215 : 40;
            p[3] = 0;
        }
    }
    return bitmap;
}

/// The bitmap as an opaque RGB image (what the screen should show at 1:1).
inline QImage toImage(const BitmapImageRgb32& bitmap)
{
    QImage image(bitmap.width(), bitmap.height(), QImage::Format_RGB32);
    const unsigned char* p = BitmapImageRgb32::getData(&bitmap);
    const bool bgr = bitmap.getPixelOrder() == BitmapImageRgb32::k_order_bgr;
    for (int y = 0; y < bitmap.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < bitmap.width(); ++x, p += 4)
            line[x] = bgr ? qRgb(p[2], p[1], p[0]) : qRgb(p[0], p[1], p[2]);
    }
    return image;
}

} // namespace view_test
