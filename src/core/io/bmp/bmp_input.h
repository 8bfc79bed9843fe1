#pragma once
// The input driver "bmp": uncompressed Windows bitmaps of 24 or 32 bits per pixel with
// the 40-byte information header, nothing else. The file is checked strictly (the
// declared file size must equal the stream's length, the pixel data must lie inside it)
// and read into an 8-bit RGB bitmap labelled sRGB; the fourth byte of 32-bit pixels is
// dropped. The meta carries the "BMP" block (header fields), "DPI" and "NVT::bnoise".
//
// Failures: _nvterror_runtime "Windows BMP input: <detail>" (domain "qel_io"), or the
// byte-order reader's "I/O error, can't read data" for a stream that ends early.

#include "image/bitmap_image.h"
#include "io/driver_interfaces.h"

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

namespace qel::io::bmp_input {

/// The header fields the driver keeps.
struct _bmp_header {
    std::uint32_t file_size = 0;
    std::uint32_t data_offset = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t x_pixels_per_metre = 0;
    std::int32_t y_pixels_per_metre = 0;
    std::uint16_t bits = 0;
};

/// The meta of an opened BMP: size, sRGB, the "BMP" block, "DPI" and "NVT::bnoise".
class _bmp_meta : public image::_bitmap_image_meta {
public:
    explicit _bmp_meta(const _bmp_header& header);
    ~_bmp_meta() override;
};

/// The 8-bit RGB bitmap an opened BMP decodes to.
class _input_bmp_image : public image::_bitmap_image_uint8 {
public:
    using image::_bitmap_image_uint8::_bitmap_image_uint8;
    ~_input_bmp_image() override;
};

/// The factory "bmp", description "24/32-bit Windows BMP input driver", no options.
class _input_bmp_factory : public _input_factory {
public:
    _config_node describe() const override;
    /// True when the stream starts with "BM". Never throws.
    bool probe(std::istream& in) const override;
    /// Reads and checks both headers.
    std::unique_ptr<_input_file_itf> create(std::istream& in) const override;
};

/// A BMP opened on the caller's stream, which must outlive it.
class _input_bmp_file : public _input_file_itf {
public:
    /// Reads and checks both headers from the stream's current position.
    explicit _input_bmp_file(std::istream& in);
    ~_input_bmp_file() override;

    /// "bmp".
    std::string format_name() const override;
    /// No options.
    void apply_options(const _config_params& options) override;
    /// The pixels as a new 8-bit RGB bitmap; one progress step per row.
    std::unique_ptr<image::_generic_image> open_image(_task_controller& progress) override;
    /// A new _bmp_meta.
    std::unique_ptr<image::_generic_image_meta> get_meta() override;

    const _bmp_header& header() const { return header_; }

private:
    std::istream& in_;
    std::int64_t base_ = 0; ///< stream position of the 'B'
    _bmp_header header_;
};

} // namespace qel::io::bmp_input
