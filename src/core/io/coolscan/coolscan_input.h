#pragma once
// The input driver "coolscan": TIFF files of Nikon Coolscan film scanners. Such a file
// holds an 8-bit RGB preview in IFD0, the full scan as 16-bit RGB in the first SubIFD and
// the scan settings in the Nikon maker note of the EXIF IFD, itself a small TIFF whose
// tag 0x0E10 leads to the scanner IFD. The driver yields the full scan as a 16-bit sRGB
// bitmap with the "TIFF" block (of IFD0), the "Coolscan" block (of the scanner IFD) and
// "DPI"; orientation is not applied.
//
// A file is recognised by its structure: a TIFF whose EXIF maker note starts with the
// Nikon header "Nikon\0\2\0\0\0" and holds the scanner IFD tag. Damaged Coolscan files
// fail with _nvterror_runtime "Coolscan input: <detail>" or the container's errors.

#include "image/bitmap_image.h"
#include "io/driver_interfaces.h"
#include "io/tiff_container/tiff_container.h"
#include "runtime/meta/meta_tag.h"

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qel::io::coolscan_input {

/// The 10 bytes a Coolscan maker note starts with.
inline constexpr char k_nikon_header[] = "Nikon\0\2\0\0\0";
/// Tag of the maker note's IFD0 that points to the scanner IFD.
inline constexpr std::uint32_t k_tag_scan_ifd = 0x0E10;

/// The opened structure: preview, scan layout and metadata blocks.
class _coolscan_decompressor : public tiff::_tifffile {
public:
    /// Reads the TIFF, the preview, the scan layout and the metadata; throws on the first
    /// failure. `in` must outlive the object.
    explicit _coolscan_decompressor(std::istream& in);
    ~_coolscan_decompressor() override;

    /// Reads the full scan into `pixels` (width × height × 3 samples).
    void read_scan(unsigned short* pixels);

    std::int32_t width = 0;
    std::int32_t height = 0;
    std::unique_ptr<image::_bitmap_image_uint8> preview;
    std::map<std::string, image::_meta_collection> blocks;
    std::vector<std::uint32_t> strip_offsets;
    std::vector<std::uint32_t> strip_byte_counts;
    std::uint32_t rows_per_strip = 0;
};

/// The meta of an opened scan: size, sRGB, "TIFF" and "Coolscan" blocks, "DPI".
class _input_coolscan_meta : public image::_bitmap_image_meta {
public:
    using image::_bitmap_image_meta::_bitmap_image_meta;
    ~_input_coolscan_meta() override;
};

/// The factory "coolscan", description "Nikon Coolscan scanner input driver", no options.
class _input_coolscan_factory : public _input_factory {
public:
    _config_node describe() const override;
    /// True for a TIFF whose maker note is a Coolscan one (see above). Reads the TIFF
    /// structure, not the pixels; never throws.
    bool probe(std::istream& in) const override;
    /// True: a scan this driver cannot read is still a TIFF, whose first image (the
    /// preview) the TIFF driver reads.
    bool passes_on_refused_streams() const override { return true; }
    std::unique_ptr<_input_file_itf> create(std::istream& in) const override;
};

/// A Coolscan file opened on the caller's stream, which must outlive it.
class _input_coolscan_file : public _input_file_itf {
public:
    explicit _input_coolscan_file(std::istream& in);
    ~_input_coolscan_file() override;

    /// "coolscan".
    std::string format_name() const override;
    /// No options.
    void apply_options(const _config_params& options) override;
    /// The full scan as a new 16-bit RGB bitmap. Reports no progress.
    std::unique_ptr<image::_generic_image> open_image(_task_controller& progress) override;
    /// A new _input_coolscan_meta.
    std::unique_ptr<image::_generic_image_meta> get_meta() override;

    /// The 8-bit preview of IFD0.
    const image::_bitmap_image_uint8& preview() const { return *decompressor_.preview; }

private:
    _coolscan_decompressor decompressor_;
};

} // namespace qel::io::coolscan_input
