#pragma once
// A stand-in for the colour converter that copies float rows from a bitmap source to a
// bitmap destination unchanged, so driver tests see exact sample values.

#include "image/bitmap_image.h"
#include "runtime/buffer.h"
#include "runtime/config_params.h"
#include "runtime/generic_image.h"
#include "runtime/task_controller.h"

#include <stdexcept>

namespace io_test {

inline void copy_rows(const qel::image::_generic_image& source, qel::image::_generic_image& target,
    qel::_task_controller& progress, const qel::_config_params&)
{
    const auto* in = dynamic_cast<const qel::image::_bitmap_image_source*>(&source);
    auto* out = dynamic_cast<qel::image::_bitmap_image_dest*>(&target);
    if (!in || !out)
        throw std::logic_error("copy_rows: bitmaps only");
    const int width = source.get_meta().get_width();
    const int height = source.get_meta().get_height();
    qel::_buffer<float> row(width * 16);
    for (int y = 0; y < height; ++y) {
        in->read_scan(y, 0, width, row);
        out->write_scan(y, 0, width, row);
        progress.set_progress(float(y + 1) / float(height));
    }
}

} // namespace io_test
