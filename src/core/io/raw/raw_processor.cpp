/*
 * Turns a decoded RAW image into a float bitmap and offers the pixel steps applied to such
 * bitmaps: nearest-pixel scaling, detection and blending of blown highlights, and white balance.
 * The processor owns its source image and copies it row by row into a new bitmap, while the free
 * functions take any image that offers the bitmap interfaces. Pixels always travel through a float
 * row buffer with read_scan and write_scan, so the stored sample type does not matter here.
 * Scaling returns a new bitmap, whereas blending and white balance overwrite the one they are
 * given. Images lacking a needed interface end in std::bad_cast from the reference casts.
 */
#include "io/raw/raw_processor.h"

#include "color/colorspace.h"
#include "image/internal_image.h"
#include "io/image_conversion.h"
#include "runtime/buffer.h"
#include "runtime/config_params.h"
#include "runtime/logger.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"
#include "runtime/threads.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <typeinfo>

namespace qel::raw {

namespace {

// The reference cast throws std::bad_cast when the image carries another kind of meta. The result
// refers to the image's own meta, so it must not be used after the image is gone.
const image::_bitmap_image_meta& bitmap_meta_of(const image::_generic_image& image)
{
    return dynamic_cast<const image::_bitmap_image_meta&>(image.get_meta());
}

// A new bitmap meta of the given size with a copy of the source's descriptor and the
// extra meta an image derived from it inherits.
std::unique_ptr<image::_bitmap_image_meta> derived_meta(const image::_bitmap_image_meta& source, int width, int height)
{
    auto meta = std::make_unique<image::_bitmap_image_meta>(width, height, source.get_colorspace().clone());
    source.copy_extra_to(*meta);
    return meta;
}

// Rows converted together by one thread.
constexpr int k_rows_per_block = 16;

// The text is put together only when logging is on, but callers build the _mformat and its
// arguments in either case, so those should stay cheap.
void log_with(const _mformat<char>& text, const image::_generic_image& image)
{
    if (utils::logger::logging_enabled())
        utils::logger::log_image(text.str(), &image);
}

} // namespace

// ---- float bitmap of RAW origin ---------------------------------------------------

_bitmap_image_float_nonhdr::~_bitmap_image_float_nonhdr() = default;

// Besides this answer, the class itself acts as a marker: scale_bitmap tests for it to give its
// result the same type.
bool _bitmap_image_float_nonhdr::is_hdr() const
{
    return false;
}

std::unique_ptr<image::_bitmap_image_common<float>> _bitmap_image_float_nonhdr::clone() const
{
    // The new bitmap is allocated from a cloned meta, so both have the same size and channels and
    // one memcpy of the source's byte count fits exactly. An empty bitmap skips the copy, since
    // memcpy must not be given null pointers even for zero bytes.
    auto copy = std::make_unique<_bitmap_image_float_nonhdr>(clone_meta());
    if (samples().count() > 0)
        std::memcpy(copy->data(), data(), static_cast<std::size_t>(samples().byte_count()));
    return copy;
}

// ---- processor ---------------------------------------------------------------------

struct _processor::_state {
    std::unique_ptr<image::_generic_image> image;
    // Both pointers look into the object that `image` owns. Replacing `image` without setting them
    // again would leave them dangling.
    const image::_bitmap_image_meta* meta = nullptr;
    const image::_bitmap_image_source* source = nullptr;
};

_processor::_processor(std::unique_ptr<image::_generic_image> image)
    : state_(std::make_unique<_state>())
{
    // Ownership is taken first, so that the pointers below refer to the object the state keeps
    // alive. If a cast throws, the image is destroyed along with the state.
    state_->image = std::move(image);
    QEL_ASSERT(state_->image != nullptr);
    state_->meta = &bitmap_meta_of(*state_->image);
    state_->source = &dynamic_cast<const image::_bitmap_image_source&>(*state_->image);
    if (utils::logger::logging_enabled())
        utils::logger::log(
            (_mformat<char>("qel::raw::_processor::_processor {0}") % static_cast<const void*>(state_.get())).str());
}

// Defined here because destroying the state needs the complete _state, which only this file
// defines.
_processor::~_processor() = default;

std::unique_ptr<_bitmap_image_float_nonhdr> _processor::create_bitmap(_task_controller& progress)
{
    if (utils::logger::logging_enabled())
        utils::logger::log(
            (_mformat<char>("qel::raw::_processor::create_bitmap {0}") % static_cast<const void*>(state_.get())).str());
    const int width = state_->meta->get_width();
    const int height = state_->meta->get_height();
    auto result = std::make_unique<_bitmap_image_float_nonhdr>(derived_meta(*state_->meta, width, height));

    const std::int64_t row_samples = static_cast<std::int64_t>(width) * result->channels();
    // The buffer length is passed as an int, so the product is formed in 64 bits and checked
    // before it is narrowed. With three channels, a width of 715827883 is the first to be refused.
    if (row_samples > std::numeric_limits<int>::max())
        throw std::bad_alloc();
    // Blocks of rows on all threads, one row buffer per block: the conversion is a pure
    // per-sample function, and the first touch of the new bitmap's pages is spread too.
    const image::_bitmap_image_source& source = *state_->source;
    image::_bitmap_image_common<float>& dest = *result;
    // Rounds up so that a partial last block is counted: 100 rows give (100 + 15) / 16 = 7 blocks,
    // the last holding only rows 96 to 99. The std::min in the row loop cuts it off there.
    const int blocks = (height + k_rows_per_block - 1) / k_rows_per_block;
    threads::parallel_for(0, blocks, [&](int first, int end) {
        // Local to the call, so threads never share a row. One call may cover several blocks and
        // reuses the buffer for all of them. The source must allow read_scan from several threads
        // at once; writes go to different rows.
        _buffer<float> row(static_cast<int>(row_samples));
        for (int y = first * k_rows_per_block; y < std::min(height, end * k_rows_per_block); ++y) {
            source.read_scan(y, 0, width, row);
            dest.write_scan(y, 0, width, row);
        }
    });
    progress.set_progress(1.f);
    return result;
}

// ---- scaling -----------------------------------------------------------------------

std::unique_ptr<image::_bitmap_image_float> scale_bitmap(const image::_generic_image& bitmap, float scale)
{
    const auto& meta = bitmap_meta_of(bitmap);
    const int oldwidth = meta.get_width();
    const int oldheight = meta.get_height();
    QEL_ASSERT(oldwidth * scale > 0);
    QEL_ASSERT(oldheight * scale > 0);
    log_with(_mformat<char>("qel::raw::scale_bitmap {0}") % scale, bitmap);

    // Sizes are cut, not rounded: 5 pixels at scale 0.5 give 2. The range check is made on the
    // doubles because converting a value too large for int is undefined.
    const double new_width = std::trunc(static_cast<double>(oldwidth) * scale);
    const double new_height = std::trunc(static_cast<double>(oldheight) * scale);
    if (new_width > std::numeric_limits<int>::max() || new_height > std::numeric_limits<int>::max())
        throw std::bad_alloc();
    const int width = static_cast<int>(new_width);
    const int height = static_cast<int>(new_height);

    const auto& source = dynamic_cast<const image::_bitmap_image_source&>(bitmap);
    std::unique_ptr<image::_bitmap_image_float> result;
    // The result keeps the kind of the source, so a bitmap that reports itself as not HDR still
    // does so after scaling.
    if (dynamic_cast<const _bitmap_image_float_nonhdr*>(&bitmap))
        result = std::make_unique<_bitmap_image_float_nonhdr>(derived_meta(meta, width, height));
    else
        result = std::make_unique<image::_bitmap_image_float>(derived_meta(meta, width, height));

    const int n = result->channels();
    const std::int64_t in_samples = static_cast<std::int64_t>(oldwidth) * n;
    const std::int64_t out_samples = static_cast<std::int64_t>(width) * n;
    if (in_samples > std::numeric_limits<int>::max() || out_samples > std::numeric_limits<int>::max())
        throw std::bad_alloc();
    _buffer<float> in(static_cast<int>(in_samples));
    _buffer<float> out(static_cast<int>(out_samples));
    for (int i = 0; i < height; ++i) {
        // Picks the source row by integer division, without interpolation: from 5 rows to 2, rows
        // 0 and 1 read source rows 0 and 2. As i < height, y stays below oldheight. The 64-bit
        // product matters, since 50000 × 50000 already exceeds an int. Columns work the same way,
        // copying all n channels of a pixel together.
        const auto y = static_cast<int>(static_cast<std::int64_t>(i) * oldheight / height);
        source.read_scan(y, 0, oldwidth, in);
        for (int j = 0; j < width; ++j) {
            const auto x = static_cast<std::int64_t>(j) * oldwidth / width;
            std::copy_n(in.data() + x * n, n, out.data() + static_cast<std::int64_t>(j) * n);
        }
        result->write_scan(i, 0, width, out);
    }
    return result;
}

// ---- over-lights -------------------------------------------------------------------

namespace {

// Row access to a three-channel bitmap, after its assertion.
_buffer<float> rgb_row_buffer(int width)
{
    const std::int64_t samples = static_cast<std::int64_t>(width) * 3;
    if (samples > std::numeric_limits<int>::max())
        throw std::bad_alloc();
    return _buffer<float>(static_cast<int>(samples));
}

} // namespace

// A pixel counts as blown when its brightest channel reaches 0.999, so one clipped channel is
// enough. The bitmap is only read.
bool has_overlights(const image::_generic_image& bitmap)
{
    QEL_ASSERT(bitmap.get_meta().get_colorspace().datacount() == 3);
    const auto& source = dynamic_cast<const image::_bitmap_image_source&>(bitmap);
    const int width = bitmap.get_meta().get_width();
    const int height = bitmap.get_meta().get_height();

    _buffer<float> row = rgb_row_buffer(width);
    std::int64_t count = 0;
    for (int y = 0; y < height; ++y) {
        source.read_scan(y, 0, width, row);
        const float* p = row.data();
        for (int x = 0; x < width; ++x, p += 3)
            if (std::max({ p[0], p[1], p[2] }) >= 0.999f)
                ++count;
    }
    // More than one pixel in 10000 must be blown. A 6000 × 4000 image has a limit of 2400 and
    // needs 2401 such pixels; below 10000 pixels the division gives 0 and a single one is enough.
    const bool result = count > static_cast<std::int64_t>(width) * height / 10000;
    log_with(_mformat<char>("qel::raw::has_overlights: {0}") % (result ? 1 : 0), bitmap);
    return result;
}

// Pulls pixels brighter than the threshold towards grey, in place, to hide the false colour of
// clipped channels. A threshold of 0 or less changes nothing; 1 or more only clips the samples to
// 1.
void blend_overlights(image::_generic_image& bitmap, float threshold)
{
    QEL_ASSERT(bitmap.get_meta().get_colorspace().datacount() == 3);
    log_with(_mformat<char>("qel::raw::blend_overlights {0}") % threshold, bitmap);
    if (threshold <= 0.f)
        return;
    const auto& source = dynamic_cast<const image::_bitmap_image_source&>(bitmap);
    auto& dest = dynamic_cast<image::_bitmap_image_dest&>(bitmap);
    const int width = bitmap.get_meta().get_width();
    const int height = bitmap.get_meta().get_height();

    const float c = threshold;
    _buffer<float> row = rgb_row_buffer(width);
    for (int y = 0; y < height; ++y) {
        source.read_scan(y, 0, width, row);
        float* p = row.data();
        if (c < 1.f) {
            for (int x = 0; x < width; ++x, p += 3) {
                // The brightest channel is capped at 1, which keeps t within 0 to 1 for samples
                // beyond full scale. With c = 0.8, the pixel (0.9, 0.5, 0.4) has m = 0.9 and t =
                // 0.5 and becomes (0.9, 0.7, 0.65).
                const float m = std::min(std::max({ p[0], p[1], p[2] }), 1.f);
                if (m > c) {
                    // t runs from 0 just above the threshold to 1 at full scale, where the
                    // pixel becomes a grey of its own brightest channel.
                    const float t = (m - c) / (1.f - c);
                    for (int k = 0; k < 3; ++k)
                        p[k] = t * m + (1.f - t) * p[k];
                }
            }
        } else {
            // This branch also keeps a threshold of exactly 1 away from the division by 1 - c.
            for (int k = 0; k < 3 * width; ++k)
                p[k] = std::min(p[k], 1.f);
        }
        dest.write_scan(y, 0, width, row);
    }
}

// ---- white balance -----------------------------------------------------------------

std::vector<float> wb_multipliers(const color::_ef& w1, const color::_ef& w2, const color::_colorspace& colorspace)
{
    image::_internal_image whites(3, 1, 1.f);
    const float e[3] = { w1.c0, w2.c0, 0.f };
    const float f[3] = { w1.c1, w2.c1, 0.f };
    for (int i = 0; i < 3; ++i) {
        whites.chnb().data()[i] = 1.f;
        whites.chne().data()[i] = e[i];
        whites.chnf().data()[i] = f[i];
    }
    image::_bitmap_image_float rgb(std::make_unique<image::_bitmap_image_meta>(3, 1, colorspace.clone()));
    QEL_ASSERT(rgb.channels() == 3);
    io::convert_image(whites, rgb, dummy_task_controller, _config_params());

    const float* p0 = rgb.data();
    const float* p1 = rgb.data() + 3;
    const float* p2 = rgb.data() + 6;
    std::vector<float> m(3);
    // Each channel is the neutral value over w1 times the neutral value over w2. For a neutral of
    // (1, 1, 1), w1 = (0.5, 1, 0.8) and w2 = (1, 1, 1), this gives (2, 1, 1.25). Swapping w1 and
    // w2 changes nothing.
    for (int c = 0; c < 3; ++c)
        m[c] = p2[c] * p2[c] / (p0[c] * p1[c]);

    // A white with a channel at 0 (at the edge of the colour space) gives no usable
    // multiplier, and neither do products without a positive one to scale by: leave the
    // colours as they are rather than fill the image with infinities or NaN.
    if (!std::all_of(m.begin(), m.end(), [](float v) { return std::isfinite(v); }))
        return { 1.f, 1.f, 1.f };
    // Starts at the largest factor and goes down through the positive ones only, so a zero cannot
    // become the divisor: (0, 2, 4) gives a scale of 2 and ends as (0, 1, 2).
    float scale = *std::max_element(m.begin(), m.end());
    for (const float v : m)
        if (v > 0.f)
            scale = std::min(scale, v);
    if (!(scale > 0.f))
        return { 1.f, 1.f, 1.f };
    for (float& v : m)
        v /= scale;
    return m;
}

// Multiplies the channels in place by the factors for the wanted white and the camera white stored
// in the "LibRaw" block. Results are not clipped, so samples may rise above 1.
void apply_wb(image::_generic_image& bitmap, const color::_ef& white)
{
    QEL_ASSERT(bitmap.get_meta().get_colorspace().datacount() == 3);

    color::_ef camera(0.f, 0.f);
    try {
        const std::vector<float> values
            = image::read_float_vector_tag(bitmap.get_meta().external(k_libraw_block).get(k_camera_white_tag));
        // Filled one by one, as at() throws when the tag holds too few values: with a single
        // value, c0 is kept and c1 stays 0.
        camera.c0 = values.at(0);
        camera.c1 = values.at(1);
    } catch (const std::exception&) {
        // A missing or damaged camera white leaves the neutral white for what was not read.
    }

    const std::vector<float> m = wb_multipliers(white, camera, bitmap.get_meta().get_colorspace());
    log_with(_mformat<char>("qel::raw::apply_wb ({0}, {1}), daylight ({2}, {3}), scale ({4} {5} {6})") % white.c0
            % white.c1 % camera.c0 % camera.c1 % m[0] % m[1] % m[2],
        bitmap);
    // Whites this close count as equal and the pixels stay untouched: a white of (0.004, 0.003)
    // against a camera white of (0, 0) differs by 0.007. The test comes after the log line, so the
    // factors are logged even when they are not applied.
    if (std::fabs(white.c1 - camera.c1) + std::fabs(white.c0 - camera.c0) < 0.01f)
        return;

    const auto& source = dynamic_cast<const image::_bitmap_image_source&>(bitmap);
    auto& dest = dynamic_cast<image::_bitmap_image_dest&>(bitmap);
    const int width = bitmap.get_meta().get_width();
    const int height = bitmap.get_meta().get_height();
    _buffer<float> row = rgb_row_buffer(width);
    for (int y = 0; y < height; ++y) {
        source.read_scan(y, 0, width, row);
        float* p = row.data();
        for (int x = 0; x < width; ++x, p += 3) {
            p[0] *= m[0];
            p[1] *= m[1];
            p[2] *= m[2];
        }
        dest.write_scan(y, 0, width, row);
    }
}

} // namespace qel::raw
