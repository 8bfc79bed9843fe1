#pragma once
// Interleaved bitmaps: width × height pixels of one to fifteen channels (the channel
// count of the bitmap's colour space), stored as 8-bit, 16-bit or float samples.
// Decoders deliver them, encoders and the display take them, and the converter moves
// pixels between them and the working image through the float row interfaces below.
//
// Row conversion (v a float sample, s a stored one):
//   8-bit    read s × (1/255)      write trunc(clamp(v × 255 + 0.5, 0, 255))
//   16-bit   read s × (1/65535)    write trunc(clamp(v × 65535 + 0.5, 0, 65535))
//   float    bit for bit both ways
// Rounding is to nearest with halves up; NaN and values above the top store the top,
// negative values store 0.
//
// The 8-bit bitmap travels inside meta tags as "rgb24": width and height as 32-bit
// big-endian numbers, then the R, G, B samples row after row.

#include "color/colorspace.h"
#include "runtime/buffer.h"
#include "runtime/generic_image.h"
#include "runtime/meta/generic_image_meta.h"
#include "runtime/meta/serializable.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qel::image {

/// The meta of a bitmap: the generic meta plus the colour-space descriptor it owns.
class _bitmap_image_meta : public _generic_image_meta {
public:
    /// Takes ownership of `colorspace`, which must not be null (_nvterror_logic otherwise).
    _bitmap_image_meta(std::int32_t width, std::int32_t height, std::unique_ptr<color::_colorspace> colorspace);
    ~_bitmap_image_meta() override;

    /// The owned descriptor.
    const color::_colorspace& get_colorspace() const override;
    color::_colorspace& get_colorspace();

private:
    std::unique_ptr<color::_colorspace> colorspace_;
};

/// Reads rows of a bitmap as floats.
class _bitmap_image_source {
public:
    virtual ~_bitmap_image_source() = default;
    /// Fills `buffer` with n × channels floats: n pixels of row y from column x on. The
    /// caller keeps y < height, x + n ≤ width and the buffer large enough; nothing is checked.
    virtual void read_scan(int y, int x, int n, _buffer<float>& buffer) const = 0;
    /// True for unbounded floating-point samples (high dynamic range), false for
    /// display-referred ones.
    virtual bool is_hdr() const = 0;
};

/// Writes rows of a bitmap from floats.
class _bitmap_image_dest {
public:
    virtual ~_bitmap_image_dest() = default;
    /// Stores n × channels floats from `buffer` as n pixels of row y from column x on.
    /// Bounds as for read_scan.
    virtual void write_scan(int y, int x, int n, const _buffer<float>& buffer) = 0;
};

/// A bitmap of samples of type T (unsigned char, unsigned short or float), kind
/// k_kind_bitmap. Pixel (x, y) channel c is sample (x + y × width) × channels + c, where
/// channels is the datacount of the meta's descriptor. Row reads and writes of different
/// rows may run on several threads at once.
template <class T>
class _bitmap_image_common : public _generic_image, public _bitmap_image_source, public _bitmap_image_dest {
public:
    /// Takes ownership of `meta` (also when construction fails) and allocates channels ×
    /// width × height samples, not initialised. Throws _nvterror_logic for a negative size
    /// and std::bad_alloc when the samples cannot be had (also when their byte count does
    /// not fit in 32 bits).
    explicit _bitmap_image_common(std::unique_ptr<_bitmap_image_meta> meta);
    ~_bitmap_image_common() override;

    _bitmap_image_meta& get_bitmap_meta();
    const _bitmap_image_meta& get_bitmap_meta() const;

    int get_width() const { return width_; }
    int get_height() const { return height_; }
    /// The number of samples per pixel, from the descriptor.
    int channels() const;

    /// The samples.
    T* data() { return samples_.data(); }
    const T* data() const { return samples_.data(); }
    _buffer<T>& samples() { return samples_; }
    const _buffer<T>& samples() const { return samples_; }

    void read_scan(int y, int x, int n, _buffer<float>& buffer) const override;
    void write_scan(int y, int x, int n, const _buffer<float>& buffer) override;
    bool is_hdr() const override;

    /// A new bitmap of this class with a copy of the descriptor, the extra meta
    /// (_generic_image_meta::copy_extra_to) and the samples. The caller owns it.
    virtual std::unique_ptr<_bitmap_image_common<T>> clone() const;

protected:
    /// The meta and samples of a clone of this bitmap.
    std::unique_ptr<_bitmap_image_meta> clone_meta() const;

private:
    int width_;
    int height_;
    _buffer<T> samples_;
};

extern template class _bitmap_image_common<unsigned char>;
extern template class _bitmap_image_common<unsigned short>;
extern template class _bitmap_image_common<float>;

using _bitmap_image_uint16 = _bitmap_image_common<unsigned short>;
using _bitmap_image_float = _bitmap_image_common<float>;

/// The 8-bit bitmap, serialisable as "rgb24" (thumbnails inside meta tags).
class _bitmap_image_uint8 : public _bitmap_image_common<unsigned char>, public _serializable {
public:
    using _bitmap_image_common<unsigned char>::_bitmap_image_common;

    /// A copy of class _bitmap_image_uint8 (see _bitmap_image_common::clone).
    std::unique_ptr<_bitmap_image_common<unsigned char>> clone() const override;

    /// "rgb24".
    std::string format_name() const override;
    /// The "rgb24" bytes. Throws _nvterror_runtime "Unsupported image format" unless the
    /// descriptor has three channels.
    std::string serialise() const override;

    /// A bitmap in "sRGB" (state external) from "rgb24" bytes. Throws _nvterror_runtime
    /// before allocating when the bytes are shorter than the 8 header bytes, width or
    /// height is not positive, or the samples are not exactly 3 × width × height bytes.
    static std::unique_ptr<_bitmap_image_uint8> deserialise(const std::string& bytes);
};

/// The format name of the serialised 8-bit bitmap.
inline constexpr char k_rgb24_format[] = "rgb24";

} // namespace qel::image
