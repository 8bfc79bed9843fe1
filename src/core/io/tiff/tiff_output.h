#pragma once
// The output driver "tiff" (alias "tif"): an image converted into its output colour space
// and written as a little-endian, uncompressed classic TIFF with one strip per row.
// Samples are 32-bit float (linear sRGB, the default), 8-bit or 16-bit (sRGB, or the
// space of an ICC profile, whose data colour space then sets the photometric
// interpretation and the samples per pixel). The file carries the base tags of the
// image's "TIFF" block and "DPI", the embedded profile (tag 34675) and an EXIF sub-IFD
// from the "EXIF" block. With `original`, the sample type and the ICC profile of the file
// the image was read from are kept.
//
// Options: "type" ("float", "8bit", "16bit") and "profile" (file holding an ICC profile,
// 8-bit and 16-bit only). Nothing reaches the stream before the conversion is complete.

#include "image/bitmap_image.h"
#include "io/driver_interfaces.h"
#include "io/tiff_container/tiff_container.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qel::io::tiff32_output {

/// Sample type codes.
inline constexpr std::uint8_t k_sample_float = 0;
inline constexpr std::uint8_t k_sample_u8 = 1;
inline constexpr std::uint8_t k_sample_u16 = 2;

/// The factory "tiff", alias "tif", description "TIFF32 output driver".
class _tiff32_output_factory : public _output_factory {
public:
    _config_node describe() const override;
    /// A new output file: float samples and no profile, or, with `original`, the "data
    /// type" of the meta's "TIFF" block and the ICC profile of its "External Colorspace"
    /// block where they can be read.
    std::unique_ptr<_output_file_itf> create(const image::_generic_image_meta& meta, bool original) const override;
};

/// One TIFF to be written.
class _tiff32_output_file : public _output_file_itf {
public:
    _tiff32_output_file(std::uint8_t sample_type, std::string profile);
    ~_tiff32_output_file() override;

    /// "tiff".
    std::string format_name() const override;
    /// "type", then "profile". Throws _nvterror_bad_argument "TIFF write error" (detail
    /// "Bad output type specified", or "Color Profile can be used for 8bit/channel or
    /// 16bit/channel images only") and "Can't open ICC profile data file".
    void apply_options(const _config_params& options) override;
    /// Converts (progress 0 to 0.5) and writes (0.5 to 1) the image.
    void write(const image::_generic_image& image, std::ostream& out, _task_controller& progress) override;

    std::uint8_t sample_type() const { return sample_type_; }
    const std::string& profile() const { return profile_; }

private:
    std::uint8_t sample_type_;
    std::string profile_;
};

/// The meta of the image being written: its colour space and the file's sample layout.
class _output_tiff32_meta : public image::_bitmap_image_meta {
public:
    /// Built from the source meta (size and extra meta), the sample type and the profile
    /// (ignored for float samples).
    _output_tiff32_meta(const image::_generic_image_meta& source, std::uint8_t sample_type, const std::string& profile);
    ~_output_tiff32_meta() override;

    std::int32_t byte_order = 0; ///< 0: little-endian
    std::int32_t sample_type;
    std::int32_t samples_per_pixel = 3;
    std::int32_t photometric = 2;
    std::string profile; ///< empty: none
};

/// The sink the colour conversion writes rows into: each row becomes one strip of the
/// IFD being built. Rows may be written in any order and from several threads.
class _output_tiff32_image : public image::_generic_image, public image::_bitmap_image_dest {
public:
    /// Builds the IFD for `meta` (taken over). Throws _nvterror_logic for an empty image.
    explicit _output_tiff32_image(std::unique_ptr<_output_tiff32_meta> meta);
    ~_output_tiff32_image() override;

    void write_scan(int y, int x, int n, const _buffer<float>& buffer) override;

    /// Writes the whole file through the little-endian writer.
    void write_file(basic_types::_writer& writer, _task_controller& progress);

private:
    _output_tiff32_meta& meta_;
    tiff::_wtifffile file_;
    tiff::_tag_striped_data* strips_ = nullptr;
    std::size_t row_bytes_ = 0;
};

} // namespace qel::io::tiff32_output
