#pragma once
// The display bitmap: 8-bit pixels of four bytes (R, G, B, 0 or B, G, R, 0) made from a
// working image through the display conversion. The view uploads it, the navigator and the
// animation draw it, and its pixels can be parked in a temporary file while its document
// is not shown.

#include "display/file_serializer.h"

#include "image/bitmap_image.h"
#include "runtime/config_params.h"
#include "runtime/generic_image.h"
#include "runtime/task_controller.h"

#include <QString>

#include <memory>
#include <mutex>
#include <utility>

struct DisplayTransform;
class ProgressReporter;

namespace qel::image {
class _internal_image;
}
namespace qel::cmss {
class _converter;
}

/// A display bitmap. It is a core bitmap destination (the converter writes its rows) and a
/// FileSerializer (store()/restore() move its pixels to and from its own temporary file).
/// Rows may be written from several threads at once; updateRegion takes the bitmap's lock,
/// every other use is serialised by the owner.
class BitmapImageRgb32 : public qel::image::_generic_image,
                         public qel::image::_bitmap_image_dest,
                         public FileSerializer {
public:
    /// Byte order R, G, B, 0.
    static constexpr int k_order_rgb = 0;
    /// Byte order B, G, R, 0 (a 32-bit QImage on a little-endian machine).
    static constexpr int k_order_bgr = 1;

    /// Takes ownership of `meta` and allocates width × height × 4 bytes, not cleared.
    /// Throws std::bad_alloc when they cannot be had or exceed 2 GiB, _nvterror_logic for a
    /// negative size.
    BitmapImageRgb32(std::unique_ptr<qel::image::_bitmap_image_meta> meta, int pixelOrder);
    /// A copy with its own meta (same size, a copy of the colour space), pixels, display
    /// settings and clipping flags, and its own temporary file; not stored. The pixels of a
    /// stored source are read back from its file.
    BitmapImageRgb32(const BitmapImageRgb32& other);
    BitmapImageRgb32& operator=(const BitmapImageRgb32&) = delete;
    ~BitmapImageRgb32() override;

    /// A new bitmap; running out of memory throws qel::_nvterror with the out-of-memory text.
    static std::unique_ptr<BitmapImageRgb32> create(
        std::unique_ptr<qel::image::_bitmap_image_meta> meta, int pixelOrder);
    /// A new width × height bitmap in a copy of `colorspace`.
    static std::unique_ptr<BitmapImageRgb32> create(
        int width, int height, const qel::color::_colorspace& colorspace, int pixelOrder);
    /// The working image converted through the application's current display transform.
    /// Out of memory → qel::_nvterror with the out-of-memory text; cancellation and other
    /// errors pass through. No partly made bitmap escapes.
    static std::unique_ptr<BitmapImageRgb32> fromImage(
        const qel::image::_internal_image& image, int pixelOrder, qel::_task_controller& controller);
    /// The same through the given transform (which records its highlight and range).
    static std::unique_ptr<BitmapImageRgb32> fromImage(const qel::image::_internal_image& image,
        const DisplayTransform& transform, int pixelOrder, qel::_task_controller& controller);
    /// Loads an image file (UTF-8 path) through the core and converts it. When `imageOut` is
    /// given it receives the working image. The two steps (reading, converting) report to
    /// `reporter` (null: the process-wide one), which `announce` first resets and tells of
    /// two steps. Errors pass through.
    static std::unique_ptr<BitmapImageRgb32> fromFile(const QString& path,
        std::unique_ptr<qel::image::_internal_image>* imageOut, int pixelOrder, bool announce,
        ProgressReporter* reporter = nullptr);

    /// Converts the rectangle "left", "right", "top", "bottom" of `params` (defaults: the
    /// whole image) of `image` into this bitmap through the current display transform, then
    /// marks clipping there. Holds the bitmap's lock.
    void updateRegion(
        const qel::image::_internal_image& image, const qel::_config_params& params, qel::_task_controller& controller);

    /// The pixel buffer, width and height of `bitmap`; null or 0 for a null bitmap.
    static unsigned char* getData(BitmapImageRgb32* bitmap);
    static const unsigned char* getData(const BitmapImageRgb32* bitmap);
    static int getWidth(const BitmapImageRgb32* bitmap);
    static int getHeight(const BitmapImageRgb32* bitmap);

    /// Holds the bitmap's lock: no region is converted into it while the lock is held. Readers
    /// on the GUI thread (texture uploads, readouts) hold it while they read the pixels a tile
    /// worker may be writing.
    [[nodiscard]] std::unique_lock<std::mutex> lockPixels() const { return std::unique_lock(lock_); }
    /// Takes over the pixels and display settings of `fresh` (same size and byte order) under the
    /// bitmap's lock, so that whoever holds this bitmap sees the new pixels rather than a freed
    /// one. False, with nothing changed, for another size or order or a stored bitmap.
    bool takePixelsOf(BitmapImageRgb32& fresh);

    /// The colour bytes of pixel (x, y) in R, G, B order; outside the bitmap (or while
    /// stored) the outputs stay as they are. Holds the bitmap's lock.
    void getPixel(int x, int y, unsigned char& r, unsigned char& g, unsigned char& b) const;
    /// Copies a three-sample 8-bit bitmap of the same size into the pixels in this bitmap's
    /// order, fourth bytes 0. Throws _nvterror_logic for another size or channel count.
    void setRgbData(const qel::image::_bitmap_image_uint8& bitmap);
    /// Sets both clipping flags (the caller redraws).
    void setClipping(bool dark, bool light);
    bool darkClipping() const { return darkClipping_; }
    bool lightClipping() const { return lightClipping_; }

    /// The highlight (EV) the bitmap was made with.
    float getDisplayValue() const { return displayValue_; }
    /// k_order_rgb or k_order_bgr.
    int getPixelOrder() const { return pixelOrder_; }
    /// The range pair it was made with.
    std::pair<float, float> getRange() const { return range_; }
    /// The display colour space it was made with; null when unknown.
    const qel::color::_colorspace* getColorSpace() const { return colorSpace_.get(); }
    int width() const { return width_; }
    int height() const { return height_; }
    /// True while the pixels live only in the temporary file.
    bool isStored() const { return stored_; }

    /// Frees the pixels; width and height become 0.
    void releasePixels();
    /// Writes the swap record (width, height, display value, pixels) from offset 0 and marks
    /// the bitmap stored; the pixels stay until releasePixels(). Temporary-file errors pass.
    void store() override;
    /// When stored: reads the record back into a new buffer and clears stored. A failure
    /// leaves it stored. Nothing when not stored.
    void restore() override;

    /// Rows from the converter: three floats (R, G, B) per pixel, each stored as
    /// 255 above 1, 0 below 0 and NaN, else trunc(v × 255 + 0.5).
    void write_scan(int y, int x, int n, const qel::_buffer<float>& buffer) override;

    /// The byte for one converted sample (see write_scan).
    static unsigned char toByte(float v)
    {
        const float s = v * 255.f;
        if (s > 255.f)
            return 255;
        if (!(s >= 0.f)) // also NaN
            return 0;
        return static_cast<unsigned char>(static_cast<int>(s + 0.5f));
    }

    /// Whether every pixel is what fromImage() through `transform` gives: the bitmap was made
    /// through that very transform, no region was converted through another since, and no
    /// clipping is marked on it.
    bool madeThrough(const DisplayTransform& transform) const;

private:
    void applyClipping(const qel::image::_internal_image& image, int left, int top, int right, int bottom);
    void record(const DisplayTransform& transform);

    int width_ = 0;
    int height_ = 0;
    std::unique_ptr<unsigned char[]> pixels_;
    float displayValue_ = 0.f;
    int pixelOrder_ = k_order_rgb;
    std::pair<float, float> range_;
    std::unique_ptr<qel::color::_colorspace> colorSpace_;
    /// The converter of the transform the bitmap was made through; reset when a region is
    /// converted through another.
    std::weak_ptr<const qel::cmss::_converter> madeBy_;
    bool stored_ = false;
    bool darkClipping_ = false;
    bool lightClipping_ = false;
    mutable std::mutex lock_;
};

/// The out-of-memory text of the display layer.
inline constexpr char k_out_of_memory_text[]
    = "The application has run out of available memory (RAM) and couldn't complete the operation";
