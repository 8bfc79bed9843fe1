#pragma once
// Helpers of the HDR driver tests (OpenEXR and Radiance): an allocator that records the
// largest block asked for, a stand-in colour converter that copies samples unchanged,
// and pixel access on decoded bitmaps.

#include "image/bitmap_image.h"
#include "image/internal_image.h"
#include "runtime/allocator.h"
#include "runtime/buffer.h"
#include "runtime/generic_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

namespace hdr_test {

/// Passes every request to the allocator in place and remembers the largest one, for the
/// lifetime of the object.
class _largest_block_scope : public qel::utils::_allocator {
public:
    _largest_block_scope()
        : previous_((qel::utils::get_allocator(), qel::utils::exchange_allocator_for_testing(this)))
    {
        // get_allocator() first: the slot is filled on first use, and an empty slot
        // would leave nothing to pass requests on to.
    }
    ~_largest_block_scope() override { qel::utils::exchange_allocator_for_testing(previous_); }
    void* alloc(int bytes) override
    {
        int seen = largest_.load();
        while (bytes > seen && !largest_.compare_exchange_weak(seen, bytes)) { }
        return previous_->alloc(bytes);
    }
    void free(void* block, int bytes) override { previous_->free(block, bytes); }
    int largest() const { return largest_.load(); }

private:
    qel::utils::_allocator* previous_;
    std::atomic<int> largest_ { 0 };
};

/// Three floats of each pixel of a row of the source: a working image's planes b, e, f
/// taken as they are, a bitmap's row as it reads.
inline void read_row(const qel::image::_generic_image& source, int y, int width, qel::_buffer<float>& row)
{
    if (const auto* working = dynamic_cast<const qel::image::_internal_image*>(&source)) {
        for (int x = 0; x < width; ++x) {
            row.data()[x * 3] = working->chnb().row(y)[x];
            row.data()[x * 3 + 1] = working->chne().row(y)[x];
            row.data()[x * 3 + 2] = working->chnf().row(y)[x];
        }
        return;
    }
    dynamic_cast<const qel::image::_bitmap_image_source&>(source).read_scan(y, 0, width, row);
}

/// A stand-in for the colour converter: samples go across unchanged (a working image's
/// b, e, f as the three channels), whatever the colour spaces say. Records the name of
/// the last target space.
inline const char* g_last_target_space = nullptr;
inline void copying_converter(const qel::image::_generic_image& source, qel::image::_generic_image& target,
    qel::_task_controller& progress, const qel::_config_params&)
{
    g_last_target_space = target.get_meta().get_colorspace().get_name();
    const int width = source.get_meta().get_width();
    const int height = source.get_meta().get_height();
    auto& dest = dynamic_cast<qel::image::_bitmap_image_dest&>(target);
    qel::_buffer<float> row(width * 3);
    for (int y = 0; y < height; ++y) {
        read_row(source, y, width, row);
        dest.write_scan(y, 0, width, row);
        progress.set_progress(float(y + 1) / float(height));
    }
}

/// Pixel (x, y) of a decoded three-channel image.
inline std::array<float, 3> pixel(const qel::image::_generic_image& image, int x, int y)
{
    qel::_buffer<float> row(3);
    dynamic_cast<const qel::image::_bitmap_image_source&>(image).read_scan(y, x, 1, row);
    return { row.data()[0], row.data()[1], row.data()[2] };
}

/// A working image whose planes b, e, f hold the given function of (x, y, channel).
template <class F> std::unique_ptr<qel::image::_internal_image> working_image(int width, int height, F value)
{
    auto image = std::make_unique<qel::image::_internal_image>(width, height, -30.f);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            image->chnb().row(y)[x] = value(x, y, 0);
            image->chne().row(y)[x] = value(x, y, 1);
            image->chnf().row(y)[x] = value(x, y, 2);
        }
    return image;
}

} // namespace hdr_test
