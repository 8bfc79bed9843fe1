#pragma once
// The input driver "jpeg" (alias "jpg"): JPEG files decoded through libjpeg into an 8-bit
// interleaved bitmap in the file's own colour space (its embedded ICC profile, else
// sRGB), with the file's metadata in the image meta:
//   "JPEG"        the coding parameters (k_jpeg_block), which the JPEG output reads back
//                 to re-encode a file with its own tables and sampling
//   "EXIF"/"TIFF" the EXIF data and the IFD0 tags of an EXIF APP1 marker
//   "DPI"         from the EXIF resolution, else the JFIF density, else 72
//   "NVT::bnoise" the noise floor of 8-bit sRGB-encoded data
//   "Thumbnail"   the EXIF thumbnail, decoded at its own size
// The EXIF orientation is applied to the pixels of the opened image.
//
// Any libjpeg error or warning ends the read with _nvterror_runtime carrying the
// library's message. Optional metadata (EXIF, thumbnail, orientation, resolution) never
// fails a read: what cannot be used is left out.

#include "image/bitmap_image.h"
#include "io/driver_interfaces.h"

#include <istream>
#include <memory>
#include <string>

namespace qel::io::jpeg_input {

/// Name of the external block with the coding parameters. Keys: "Height", "Width",
/// "Components" (integers); "JPEG Colorspace" ("grayscale", "RGB", "YCbCr", "CMYK",
/// "YCCK" or "unknown"), "Mode" ("progressive"/"sequential"), "Coding"
/// ("arithmetic"/"Huffman") (texts); "Component ID", "H Sampling", "V Sampling",
/// "Qtable index" (one integer per component); "QTables" (N, 64, then N tables of 64
/// values in natural order); "Info version" (0, 0).
inline constexpr char k_jpeg_block[] = "JPEG";

/// The factory "jpeg" (alias "jpg"), description "IJG JPEG input driver", boolean option
/// "noprofile" (default false): ignore an embedded ICC profile.
class _input_jpeg_factory : public _input_factory {
public:
    _config_node describe() const override;
    /// True when the stream starts with the bytes FF D8 FF (start of image and the first
    /// marker). Never throws.
    bool probe(std::istream& in) const override;
    /// A new _input_jpeg_file on the stream; its errors pass through.
    std::unique_ptr<_input_file_itf> create(std::istream& in) const override;
};

/// One JPEG opened on a stream (borrowed: it must outlive the object). The header and
/// the metadata markers are read at construction; get_meta starts the decompression,
/// open_image decodes the rows. Used by one thread at a time. A picture whose rows need
/// no turning is also a row-band source: it loads as a working image converted band by
/// band while it decodes.
class _input_jpeg_file : public _input_file_itf, public _row_band_source {
public:
    /// Reads the header from the stream's current position and builds the "JPEG" block,
    /// the ICC profile from its APP2 chunks and, when `read_exif` is set, the EXIF, TIFF
    /// and thumbnail data of the first EXIF APP1 marker. A thumbnail is decoded with
    /// `read_exif` off, so a thumbnail's own metadata is never looked at. Throws
    /// _nvterror_runtime with libjpeg's message ("Not a JPEG file: starts with 0x.. 0x..",
    /// "Empty input file" for no byte at all, "Premature end of input file" for a header cut
    /// short, ...), "Corrupted JPEG: missing quantization table N{0}" or
    /// "Corrupted JPEG: not using quantization tables".
    explicit _input_jpeg_file(std::istream& in, bool read_exif = true);
    ~_input_jpeg_file() override;
    _input_jpeg_file(const _input_jpeg_file&) = delete;
    _input_jpeg_file& operator=(const _input_jpeg_file&) = delete;

    /// "jpeg".
    std::string format_name() const override;
    /// "noprofile": boolean, anything else counts as false. Has no effect once get_meta
    /// or open_image has run.
    void apply_options(const _config_params& options) override;
    /// The decoded bitmap (class image::_bitmap_image_uint8) with its orientation applied:
    /// for EXIF orientations 5 to 8 width and height are swapped. Progress one step per
    /// row; a cancellation passes through. Can be called once per file
    /// (_nvterror_logic after that). Throws _nvterror_runtime with libjpeg's message for
    /// damaged or truncated data, std::bad_alloc when memory is short.
    std::unique_ptr<image::_generic_image> open_image(_task_controller& progress) override;
    /// A new bitmap meta (stored width and height, before orientation) with the colour
    /// space, "DPI", "NVT::bnoise", "Thumbnail" and the blocks. The first call starts the
    /// decompression, which may throw: "Corrupted or unsupported Color Profile" for a
    /// profile the colour model cannot use, libjpeg's "Unsupported color conversion
    /// request", or, for a progressive file, libjpeg's errors about its data.
    std::unique_ptr<image::_generic_image_meta> get_meta() override;
    /// This file when its rows are in place and the built-in converter is in use, else null.
    _row_band_source* row_band_source() override;
    /// The working image, decoded and converted band by band on the library's threads
    /// (io/jpeg/jpeg_bands.cpp): bit for bit the working image of converting the decoded
    /// bitmap. Excludes open_image as start_rows does.
    std::unique_ptr<image::_internal_image> load_in_bands(_task_controller& progress) override;

    /// Whether the stored rows are the picture's rows as shown (no EXIF orientation turns
    /// them), so that a caller may take them band by band through read_rows.
    bool rows_in_place() const;
    /// Whether the EXIF orientation turns the picture a quarter (orientations 5 to 8), so
    /// that the opened image's width and height are the stored ones swapped.
    bool turns_sideways() const;
    /// Starts decoding for a caller that takes the rows as they come, in place of open_image
    /// (the two exclude each other: _nvterror_logic for whichever comes second, and when the
    /// rows are not in place). Returns the meta open_image's bitmap would carry. Errors as
    /// get_meta's.
    std::unique_ptr<image::_bitmap_image_meta> start_rows();
    /// Decodes the next `rows` rows into `target`, rows of width × channels bytes one after
    /// another. Errors as open_image's; _nvterror_logic before start_rows or past the last row.
    void read_rows(unsigned char* target, int rows);

private:
    struct _impl;
    std::unique_ptr<_impl> impl_;
};

/// Rows per band of a picture converted while it decodes (see load_in_bands). Small bands
/// start the conversion early, leave little to convert once the last row is decoded and,
/// below the allocator's size for fresh pages (RGB pictures up to 20,000 pixels wide), come
/// from memory that earlier loads have touched already.
inline constexpr int k_band_rows = 64;

/// Decodes JPEG data held in memory (an embedded preview) into a new bitmap in the
/// data's own colour space, without looking at its EXIF data or orientation. The
/// decoder's errors pass through.
std::unique_ptr<image::_bitmap_image_uint8> decode_jpeg_data(const std::string& bytes);

} // namespace qel::io::jpeg_input
