/*
 * Makes an independent float copy of a bitmap: size, cloned colour space and extra meta first,
 * then the pixels, row by row through one reused buffer.
 */
#include "documents/bitmap_image_float_ex.h"

#include "runtime/buffer.h"

BitmapImageFloatEx::BitmapImageFloatEx(std::unique_ptr<qel::image::_bitmap_image_meta> meta)
    : qel::image::_bitmap_image_common<float>(std::move(meta))
{
}

std::unique_ptr<BitmapImageFloatEx> BitmapImageFloatEx::fromBitmap(
    const qel::image::_generic_image& image, const qel::image::_bitmap_image_source& rows)
{
    const qel::image::_generic_image_meta& meta = image.get_meta();
    auto copyMeta = std::make_unique<qel::image::_bitmap_image_meta>(
        meta.get_width(), meta.get_height(), meta.get_colorspace().clone());
    // Must run before the move below, which leaves copyMeta null.
    meta.copy_extra_to(*copyMeta);
    auto copy = std::make_unique<BitmapImageFloatEx>(std::move(copyMeta));
    copy->sourceIsFloat_ = rows.is_hdr();

    const int width = copy->get_width();
    const int height = copy->get_height();
    if (width <= 0 || height <= 0)
        return copy;
    // Holds one row of samples: 100 pixels of 3 channels need 300 floats.
    qel::_buffer<float> row(width * copy->channels());
    for (int y = 0; y < height; ++y) {
        rows.read_scan(y, 0, width, row);
        copy->write_scan(y, 0, width, row);
    }
    return copy;
}
