/*
 * Holds an 8-bit picture for display, four bytes per pixel with the last one 0, and fills it from
 * a high-range image through a colour converter. fromFile() loads an image and passes it to
 * fromImage(), which records the transform and runs the converter with the bitmap as destination;
 * write_scan() turns float samples into bytes. updateRegion() repeats the conversion for a
 * rectangle and then paints the clipping marks. The recorded transform lets madeThrough() tell
 * whether the pixels are still current. store(), releasePixels() and restore(), in that order,
 * move the pixels to a file and back.
 */
#include "display/bitmap_image_rgb32.h"

#include "base/nvt_core_lib.h"
#include "base/progress_reporter.h"
#include "display/image_converter.h"
#include "display/picture_file_stream.h"
#include "preferences/file_type.h"

#include "color/colorspace.h"
#include "image/internal_image.h"
#include "io/front_end.h"
#include "runtime/channel.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"

#include <cfloat>
#include <cstring>
#include <istream>
#include <limits>
#include <new>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Bytes before the pixels in a stored record: width and height as 32-bit integers (8) and the
// float display value (4), as store() writes them.
constexpr qint64 k_record_header = 12;

std::size_t pixelBytes(int width, int height)
{
    // Widened before multiplying: 30000 * 30000 * 4 is 3,600,000,000, which does not fit in an
    // int. Negative sizes have to be refused first, since the cast would make them huge.
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
}

// Being noreturn, it can end the catch blocks of factories that must return a value.
[[noreturn]] void throwOutOfMemory()
{
    throw qel::_nvterror(k_out_of_memory_text, "", "", 0);
}

std::unique_ptr<qel::image::_bitmap_image_meta> metaFor(int width, int height, const qel::color::_colorspace& cs)
{
    return std::make_unique<qel::image::_bitmap_image_meta>(width, height, cs.clone());
}

} // namespace

BitmapImageRgb32::BitmapImageRgb32(std::unique_ptr<qel::image::_bitmap_image_meta> meta, int pixelOrder)
    : qel::image::_generic_image(std::move(meta), qel::image::k_kind_bitmap)
    , pixelOrder_(pixelOrder)
    , range_(-FLT_MAX, -FLT_MAX)
{
    width_ = get_meta().get_width();
    height_ = get_meta().get_height();
    // Checked before pixelBytes() casts the sizes to an unsigned type. The limit below lets 23170
    // by 23170 pass (2,147,395,600 bytes) and refuses 23171 by 23171 (2,147,580,964).
    if (width_ < 0 || height_ < 0)
        throw qel::_nvterror_logic("Assertion '( width >= 0 ) && ( height >= 0 )'", "", "", 0);
    // As for the core's bitmaps: a buffer whose byte count does not fit in 31 bits is refused
    // before anything is allocated.
    if (pixelBytes(width_, height_) > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::bad_alloc();
    // The bytes are left uninitialised, so the pixels mean nothing until a conversion or
    // setRgbData() has written them.
    pixels_ = std::make_unique_for_overwrite<unsigned char[]>(pixelBytes(width_, height_));
    FileSerializer::open();
}

// The copy holds its pixels in memory even when the source has them in its file. Its metadata is
// built anew from size and colour space, so other tags, such as the one fromImage() sets, are not
// carried over.
BitmapImageRgb32::BitmapImageRgb32(const BitmapImageRgb32& other)
    : qel::image::_generic_image(
        metaFor(other.get_meta().get_width(), other.get_meta().get_height(), other.get_meta().get_colorspace()),
        qel::image::k_kind_bitmap)
    , qel::image::_bitmap_image_dest()
    , FileSerializer()
    , displayValue_(other.displayValue_)
    , pixelOrder_(other.pixelOrder_)
    , range_(other.range_)
    , colorSpace_(other.colorSpace_ ? other.colorSpace_->clone() : nullptr)
    , madeBy_(other.madeBy_)
    , darkClipping_(other.darkClipping_)
    , lightClipping_(other.lightClipping_)
{
    FileSerializer::open();
    if (other.stored_) {
        // The source's pixels are in its file: read them from there, leaving the source as it is.
        auto& source = const_cast<BitmapImageRgb32&>(other);
        // The size comes from the record because releasePixels() may have set the source's own to
        // 0.
        qint64 position = 0;
        std::int32_t size[2] = { 0, 0 };
        source.read(size, sizeof size, position);
        width_ = size[0];
        height_ = size[1];
        pixels_ = std::make_unique_for_overwrite<unsigned char[]>(pixelBytes(width_, height_));
        // Skips the display value, which was already copied from the member.
        position = k_record_header;
        source.read(pixels_.get(), static_cast<qint64>(pixelBytes(width_, height_)), position);
    } else {
        width_ = other.width_;
        height_ = other.height_;
        pixels_ = std::make_unique_for_overwrite<unsigned char[]>(pixelBytes(width_, height_));
        if (other.pixels_)
            qel::internal::copy_block(pixels_.get(), other.pixels_.get(), pixelBytes(width_, height_));
    }
}

BitmapImageRgb32::~BitmapImageRgb32() = default;

std::unique_ptr<BitmapImageRgb32> BitmapImageRgb32::create(
    std::unique_ptr<qel::image::_bitmap_image_meta> meta, int pixelOrder)
{
    try {
        return std::make_unique<BitmapImageRgb32>(std::move(meta), pixelOrder);
    } catch (const std::bad_alloc&) {
        throwOutOfMemory();
    }
}

std::unique_ptr<BitmapImageRgb32> BitmapImageRgb32::create(
    int width, int height, const qel::color::_colorspace& colorspace, int pixelOrder)
{
    return create(metaFor(width, height, colorspace), pixelOrder);
}

// The colour space is cloned, while the converter is held weakly: a bitmap does not keep an
// outdated converter alive.
void BitmapImageRgb32::record(const DisplayTransform& transform)
{
    displayValue_ = transform.highlight;
    range_ = transform.range;
    colorSpace_ = transform.converter->to().clone();
    madeBy_ = transform.converter;
}

bool BitmapImageRgb32::madeThrough(const DisplayTransform& transform) const
{
    // lock() gives null once the converter is gone, and the answer is then no. Converters are
    // compared by identity. Clipping marks overwrite converted bytes, so a bitmap with either flag
    // set does not count as the plain result.
    const std::shared_ptr<const qel::cmss::_converter> madeBy = madeBy_.lock();
    return madeBy && madeBy == transform.converter && displayValue_ == transform.highlight && range_ == transform.range
        && !darkClipping_ && !lightClipping_ && pixels_ && !stored_;
}

std::unique_ptr<BitmapImageRgb32> BitmapImageRgb32::fromImage(
    const qel::image::_internal_image& image, int pixelOrder, qel::_task_controller& controller)
{
    const auto transform = NVTCoreLib::instance()->imageConverter()->current();
    return fromImage(image, *transform, pixelOrder, controller);
}

std::unique_ptr<BitmapImageRgb32> BitmapImageRgb32::fromImage(const qel::image::_internal_image& image,
    const DisplayTransform& transform, int pixelOrder, qel::_task_controller& controller)
{
    try {
        const qel::color::_colorspace& display = transform.converter->to();
        auto meta = metaFor(image.get_width(), image.get_height(), display);
        meta->set(qel::image::_internal_image_meta::bnoise_tag_name(),
            qel::image::make_float_tag(image.get_effective_bnoise()));
        auto bitmap = create(std::move(meta), pixelOrder);
        bitmap->record(transform);
        transform.converter->convert(image, *bitmap, controller, qel::_config_params());
        return bitmap;
    } catch (const std::bad_alloc&) {
        throwOutOfMemory();
    }
}

std::unique_ptr<BitmapImageRgb32> BitmapImageRgb32::fromFile(const QString& path,
    std::unique_ptr<qel::image::_internal_image>* imageOut, int pixelOrder, bool announce, ProgressReporter* reporter)
{
    qel::_config_params params;
    params.set_wstring("file", path.toStdWString());
    // The type is judged by the file's content, not by its name; the two raw settings are passed
    // only for raw files.
    if (FileTypeList(FileType::kOpen, 0).typeIdByContent(path) == FileType::kRaw) {
        params.set_bool("raw.libraw", false);
        params.set_bool("raw.camwb", true);
    }
    PictureFileStream file(path);
    std::istream& in = file.stream();

    if (announce) {
        if (reporter == nullptr) {
            ProgressReporter::instance()->reset();
            ProgressReporter::instance()->add_task();
        } else {
            // Two tasks, because next_task() is called twice below: once for loading and once for
            // the conversion.
            reporter->restart(2); // a task's own cancel request stays
        }
    }
    if (reporter == nullptr)
        reporter = ProgressReporter::instance();
    std::unique_ptr<qel::image::_internal_image> image
        = qel::io::load_internal_image(reporter->next_task(), params, in);
    auto bitmap = fromImage(*image, pixelOrder, reporter->next_task());
    // Handed over only after the conversion, which still reads the image. If the conversion
    // throws, the caller's pointer is unchanged.
    if (imageOut != nullptr)
        *imageOut = std::move(image);
    return bitmap;
}

void BitmapImageRgb32::updateRegion(
    const qel::image::_internal_image& image, const qel::_config_params& params, qel::_task_controller& controller)
{
    // Held for the whole conversion and the marking after it; write_scan() and applyClipping()
    // take no lock of their own.
    std::lock_guard lock(lock_);
    const int left = params.get_int_or(qel::cmss::k_param_left, 0);
    const int right = params.get_int_or(qel::cmss::k_param_right, image.get_width());
    const int top = params.get_int_or(qel::cmss::k_param_top, 0);
    const int bottom = params.get_int_or(qel::cmss::k_param_bottom, image.get_height());
    // Only the four edges are passed on; other entries in params do not reach the converter. Right
    // and bottom are exclusive, so the defaults cover the whole image.
    qel::_config_params region;
    region.set_int(qel::cmss::k_param_left, left);
    region.set_int(qel::cmss::k_param_right, right);
    region.set_int(qel::cmss::k_param_top, top);
    region.set_int(qel::cmss::k_param_bottom, bottom);
    const std::shared_ptr<const qel::cmss::_converter> converter
        = NVTCoreLib::instance()->imageConverter()->converter();
    // If the current converter is not the one recorded, the bitmap will hold pixels of two
    // converters. Dropping the record makes madeThrough() return false from then on.
    if (madeBy_.lock() != converter)
        madeBy_.reset();
    converter->convert(image, *this, controller, region);
    applyClipping(image, left, top, right, bottom);
}

// Replaces the bytes of pixels outside the displayed range, after they have been converted. A flag
// switched off therefore shows only once the region is converted again. The rectangle has to lie
// inside both the image and the bitmap.
void BitmapImageRgb32::applyClipping(const qel::image::_internal_image& image, int left, int top, int right, int bottom)
{
    if (!darkClipping_ && !lightClipping_)
        return;
    constexpr float ln2 = 0.693147182f;
    // With a display value of 1, light is about -0.693 and dark lies 8 * 0.693 = 5.545 lower, at
    // about -6.238. Samples equal to a limit are not marked.
    const float light = -ln2 * displayValue_;
    const float dark = light - 8.f * ln2;
    const float* plane = image.chnb().data();
    const int stride = image.get_width();
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            const float p = plane[static_cast<std::size_t>(y) * stride + x];
            // Source and target have separate strides: the image's width for the plane, the
            // bitmap's for the pixels.
            unsigned char* px = pixels_.get() + (static_cast<std::size_t>(y) * width_ + x) * 4;
            if (darkClipping_ && p < dark) {
                // Written by byte position: in k_order_bgr dark pixels become red and light ones
                // blue.
                px[0] = 0, px[1] = 0, px[2] = 255, px[3] = 0;
            } else if (lightClipping_ && p > light) {
                px[0] = 255, px[1] = 0, px[2] = 0, px[3] = 0;
            }
        }
    }
}

// Null for a null bitmap and for one whose pixels were released. The pointer is good only until
// releasePixels(), restore() or takePixelsOf() replaces the buffer.
unsigned char* BitmapImageRgb32::getData(BitmapImageRgb32* bitmap)
{
    return bitmap != nullptr ? bitmap->pixels_.get() : nullptr;
}

const unsigned char* BitmapImageRgb32::getData(const BitmapImageRgb32* bitmap)
{
    return bitmap != nullptr ? bitmap->pixels_.get() : nullptr;
}

int BitmapImageRgb32::getWidth(const BitmapImageRgb32* bitmap)
{
    return bitmap != nullptr ? bitmap->width_ : 0;
}

int BitmapImageRgb32::getHeight(const BitmapImageRgb32* bitmap)
{
    return bitmap != nullptr ? bitmap->height_ : 0;
}

bool BitmapImageRgb32::takePixelsOf(BitmapImageRgb32& fresh)
{
    // Must come before the locks, which would otherwise take the same mutex twice.
    if (&fresh == this)
        return true;
    // scoped_lock acquires both without deadlock, even if another thread takes pixels in the
    // opposite direction.
    std::scoped_lock both(lock_, fresh.lock_);
    // On a mismatch both bitmaps stay untouched and the caller learns it from the result.
    if (fresh.width_ != width_ || fresh.height_ != height_ || fresh.pixelOrder_ != pixelOrder_ || stored_
        || fresh.stored_ || !fresh.pixels_)
        return false;
    // The old buffer ends up in fresh and is freed with it. Since its colour space is moved out
    // below, fresh should not be used as a picture afterwards.
    pixels_.swap(fresh.pixels_);
    displayValue_ = fresh.displayValue_;
    range_ = fresh.range_;
    colorSpace_ = std::move(fresh.colorSpace_);
    madeBy_ = fresh.madeBy_;
    darkClipping_ = fresh.darkClipping_;
    lightClipping_ = fresh.lightClipping_;
    return true;
}

void BitmapImageRgb32::getPixel(int x, int y, unsigned char& r, unsigned char& g, unsigned char& b) const
{
    std::lock_guard lock(lock_);
    // Outside the bitmap, or without pixels, r, g and b keep their values, so the caller has to
    // preset them.
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || !pixels_)
        return;
    const unsigned char* px = pixels_.get() + (static_cast<std::size_t>(y) * width_ + x) * 4;
    if (pixelOrder_ == k_order_bgr) {
        b = px[0], g = px[1], r = px[2];
    } else {
        r = px[0], g = px[1], b = px[2];
    }
}

void BitmapImageRgb32::setRgbData(const qel::image::_bitmap_image_uint8& bitmap)
{
    if (bitmap.get_width() != width_ || bitmap.get_height() != height_ || bitmap.channels() != 3)
        throw qel::_nvterror_logic("Assertion 'bitmap size and channels match the display bitmap'", "", "", 0);
    // These pixels do not come from a converter, so madeThrough() must not claim them.
    madeBy_.reset();
    const unsigned char* in = bitmap.data();
    unsigned char* out = pixels_.get();
    const std::size_t count = static_cast<std::size_t>(width_) * height_;
    // Reads the source as tightly packed rows of three bytes. In k_order_bgr the input 10, 20, 30
    // is stored as 30, 20, 10, 0.
    for (std::size_t i = 0; i < count; ++i, in += 3, out += 4) {
        if (pixelOrder_ == k_order_bgr)
            out[0] = in[2], out[1] = in[1], out[2] = in[0];
        else
            out[0] = in[0], out[1] = in[1], out[2] = in[2];
        out[3] = 0;
    }
}

void BitmapImageRgb32::setClipping(bool dark, bool light)
{
    // Tile workers read the flags while they convert a region.
    std::lock_guard lock(lock_);
    darkClipping_ = dark;
    lightClipping_ = light;
}

// Sets the size to 0 together with freeing the buffer, so getPixel() finds every position out of
// range. To get the pixels back, store() has to have run before, as it writes the size from these
// members.
void BitmapImageRgb32::releasePixels()
{
    if (!pixels_)
        return;
    width_ = 0;
    height_ = 0;
    pixels_.reset();
}

void BitmapImageRgb32::store()
{
    qint64 position = 0;
    const std::int32_t size[2] = { width_, height_ };
    write(size, sizeof size, position);
    write(&displayValue_, sizeof displayValue_, position);
    write(pixels_.get(), static_cast<qint64>(pixelBytes(width_, height_)), position);
    // Set last, so an exception from a write leaves the bitmap marked as not stored. The buffer
    // stays in memory until releasePixels().
    stored_ = true;
}

void BitmapImageRgb32::restore()
{
    if (!stored_)
        return;
    qint64 position = 0;
    std::int32_t size[2] = { 0, 0 };
    float value = 0.f;
    read(size, sizeof size, position);
    read(&value, sizeof value, position);
    // The record is ours, but a damaged or truncated file must not size the buffer.
    if (size[0] < 0 || size[1] < 0
        || static_cast<std::uint64_t>(pixelBytes(size[0], size[1])) + k_record_header
            > static_cast<std::uint64_t>(fileSize()))
        throw std::runtime_error("Can't read temporary file");
    // Read into a local buffer first: if a read throws, the members and stored_ are as before. A
    // 100 by 50 picture passes the check above only if the file has at least 20000 + 12 bytes.
    auto pixels = std::make_unique_for_overwrite<unsigned char[]>(pixelBytes(size[0], size[1]));
    read(pixels.get(), static_cast<qint64>(pixelBytes(size[0], size[1])), position);
    pixels_ = std::move(pixels);
    width_ = size[0];
    height_ = size[1];
    displayValue_ = value;
    stored_ = false;
}

// Writes n pixels of row y from column x on, taking three interleaved floats per pixel. Nothing is
// checked here: x + n must stay within the width and the buffer must hold 3 * n samples.
void BitmapImageRgb32::write_scan(int y, int x, int n, const qel::_buffer<float>& buffer)
{
    const float* in = buffer.data();
    unsigned char* out = pixels_.get() + (static_cast<std::size_t>(y) * width_ + x) * 4;
    // Index of the sample that goes into byte 0: 2 for k_order_bgr, otherwise 0. The third byte
    // takes the opposite one, and the middle sample stays in place.
    const int first = pixelOrder_ == k_order_bgr ? 2 : 0;
    const int third = 2 - first;
    int i = 0;
#if defined(__SSE2__)
    // Four pixels (twelve samples) a step, with the operations of toByte(): max() gives its
    // second operand, 0, for NaN and for either zero. The samples are sorted into one vector per
    // channel and each pixel is then put together as one 32-bit word (the fourth byte 0).
    const __m128 scale = _mm_set1_ps(255.f);
    const __m128 zero = _mm_setzero_ps();
    const __m128 half = _mm_set1_ps(0.5f);
    const bool bgr = pixelOrder_ == k_order_bgr;
    // Takes only whole groups of four; with n = 10 two steps cover 8 pixels and the loop at the
    // end does the other 2. Loads and stores are unaligned because x can be any column.
    for (; i + 4 <= n; i += 4, in += 12, out += 16) {
        __m128 v[3];
        for (int k = 0; k < 3; ++k) {
            const __m128 s = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(in + 4 * k), scale), zero), scale);
            // Adding 0.5 and truncating rounds to nearest: 0.5 gives 127.5 + 0.5 = 128, and 1.2 is
            // clamped to 255 before rounding. The cast to float lanes only moves bits, so that the
            // shuffles below can be used.
            v[k] = _mm_castsi128_ps(_mm_cvttps_epi32(_mm_add_ps(s, half)));
        }
        // v[0] = r0 g0 b0 r1, v[1] = g1 b1 r2 g2, v[2] = b2 r3 g3 b3 (lanes from the lowest).
        const __m128 b2c1 = _mm_shuffle_ps(v[1], v[2], _MM_SHUFFLE(1, 1, 2, 2));
        // Gives r0 r1 r2 r3; the helper before it holds r2 r2 r3 r3. c1 and c2 collect g and b the
        // same way.
        const __m128 c0 = _mm_shuffle_ps(v[0], b2c1, _MM_SHUFFLE(2, 0, 3, 0));
        const __m128 a1b0 = _mm_shuffle_ps(v[0], v[1], _MM_SHUFFLE(0, 0, 1, 1));
        const __m128 b3c2 = _mm_shuffle_ps(v[1], v[2], _MM_SHUFFLE(2, 2, 3, 3));
        const __m128 c1 = _mm_shuffle_ps(a1b0, b3c2, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 a2b1 = _mm_shuffle_ps(v[0], v[1], _MM_SHUFFLE(1, 1, 2, 2));
        const __m128 c0c3 = _mm_shuffle_ps(v[2], v[2], _MM_SHUFFLE(3, 3, 0, 0));
        const __m128 c2 = _mm_shuffle_ps(a2b1, c0c3, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128i low = _mm_castps_si128(bgr ? c2 : c0);
        const __m128i high = _mm_castps_si128(bgr ? c0 : c2);
        // Each lane is at most 255, so the shifted channels do not overlap. For r = 1, g = 2, b =
        // 3 in k_order_bgr the word is 0x00010203, stored lowest byte first as 3, 2, 1, 0.
        const __m128i words
            = _mm_or_si128(_mm_or_si128(low, _mm_slli_epi32(_mm_castps_si128(c1), 8)), _mm_slli_epi32(high, 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), words);
    }
#endif
    for (; i < n; ++i, in += 3, out += 4) {
        out[0] = toByte(in[first]);
        out[1] = toByte(in[1]);
        out[2] = toByte(in[third]);
        out[3] = 0;
    }
}
