/*
 * Makes small previews from either a working image or an 8-bit RGB bitmap. Both paths get their
 * dimensions from thumbnail_size and their source pixels from nearest, and both end in an sRGB
 * bitmap made by make_srgb_bitmap. A working image is reduced first and colour converted
 * afterwards, while a bitmap's bytes are copied without conversion.
 */
#include "io/thumbnail.h"

#include "color/colorspace.h"
#include "io/image_conversion.h"
#include "io/io_detail.h"
#include "runtime/nvterror.h"

#include <cstdint>
#include <cstring>

namespace qel::io {

namespace {

[[noreturn]] void throw_invalid_image(int line)
{
    throw_runtime_error(QEL_FILE, line, detail::translate("Invalid image in thumbnail computing"));
}

// Source index of destination index i along a side of `to` samples taken from `from`;
// 64-bit so that a side of 2^31 - 1 times 255 cannot wrap.
int nearest(int i, int from, int to)
{
    // Since i stays below to, the result stays below from. Going from 3000 to 256 samples, the
    // last index 255 gives 765000 / 256, truncated to 2988.
    return static_cast<int>(static_cast<std::int64_t>(i) * from / to);
}

void sample_plane(const _channel<float>& source, _channel<float>& target)
{
    const int w = target.width();
    const int h = target.height();
    for (int y = 0; y < h; ++y) {
        const float* in = source.row(nearest(y, source.height(), h));
        float* out = target.row(y);
        for (int x = 0; x < w; ++x)
            out[x] = in[nearest(x, source.width(), w)];
    }
}

std::unique_ptr<image::_bitmap_image_uint8> make_srgb_bitmap(
    _thumbnail_size size, const image::_generic_image_meta& extra_from)
{
    auto meta
        = std::make_unique<image::_bitmap_image_meta>(size.width, size.height, color::_colorspace_sRGB::create(true));
    extra_from.copy_extra_to(*meta);
    return std::make_unique<image::_bitmap_image_uint8>(std::move(meta));
}

} // namespace

_thumbnail_size thumbnail_size(int width, int height)
{
    QEL_ASSERT(width > 0 && height > 0);
    const std::int64_t W = width;
    const std::int64_t H = height;
    std::int64_t w;
    std::int64_t h;
    if (H < W) {
        w = k_thumbnail_side;
        // A very flat image would lose its short side: 10000 × 20 gives 5120 / 10000 = 0, which is
        // raised to 1.
        h = H * k_thumbnail_side / W;
        if (h == 0)
            h = 1;
    } else {
        h = k_thumbnail_side;
        w = W * k_thumbnail_side / H;
        if (w == 0)
            w = 1;
    }
    // A scaled side longer than the source's would mean enlarging: 200 × 100 works out as 256 ×
    // 128, so the source size is returned instead.
    if (W < w || H < h)
        return { width, height };
    return { static_cast<int>(w), static_cast<int>(h) };
}

std::unique_ptr<image::_internal_image> reduce_for_thumbnail(const image::_internal_image& source)
{
    QEL_ASSERT(source.is_resident());
    const _thumbnail_size size = thumbnail_size(source.get_width(), source.get_height());
    auto meta = std::make_unique<image::_internal_image_meta>(size.width, size.height, image::k_unset_noise_floor);
    source.get_meta().copy_extra_to(*meta);
    auto reduced = std::make_unique<image::_internal_image>(std::move(meta));
    sample_plane(source.chnb(), reduced->chnb());
    sample_plane(source.chne(), reduced->chne());
    sample_plane(source.chnf(), reduced->chnf());
    return reduced;
}

std::unique_ptr<image::_bitmap_image_uint8> make_thumbnail(const image::_generic_image& image)
{
    const auto* working = dynamic_cast<const image::_internal_image*>(&image);
    if (!working)
        throw_invalid_image(__LINE__);
    const std::unique_ptr<image::_internal_image> reduced = reduce_for_thumbnail(*working);
    // The reduced image already carries the source's extra meta, so taking it from there is
    // enough. Converting after the reduction limits the colour work to at most 256 × 256 pixels.
    auto thumbnail = make_srgb_bitmap({ reduced->get_width(), reduced->get_height() }, reduced->get_meta());
    convert_image(*reduced, *thumbnail, dummy_task_controller, _config_params());
    return thumbnail;
}

std::unique_ptr<image::_bitmap_image_uint8> make_thumbnail_bitmap(const image::_bitmap_image_uint8& bitmap)
{
    // The sampling below steps through the bytes in groups of three, so any other channel count
    // would misread the pixels.
    if (bitmap.channels() != 3)
        throw_invalid_image(__LINE__);
    const int W = bitmap.get_width();
    const int H = bitmap.get_height();
    const _thumbnail_size size = thumbnail_size(W, H);
    auto thumbnail = make_srgb_bitmap(size, bitmap.get_meta());
    const unsigned char* in = bitmap.data();
    unsigned char* out = thumbnail->data();
    for (int y = 0; y < size.height; ++y) {
        // Source rows are addressed as W × 3 bytes with no padding between them. Widening the row
        // index first keeps the whole product in size_t, where an int could overflow on large
        // bitmaps.
        const unsigned char* row = in + static_cast<std::size_t>(nearest(y, H, size.height)) * W * 3;
        for (int x = 0; x < size.width; ++x, out += 3)
            std::memcpy(out, row + static_cast<std::size_t>(nearest(x, W, size.width)) * 3, 3);
    }
    return thumbnail;
}

} // namespace qel::io
