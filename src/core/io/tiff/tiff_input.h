#pragma once
// The input driver "tiff" (alias "tif"): classic TIFF files of 8-bit or 16-bit unsigned
// or 32-bit float samples, read from the first IFD only, in strips, chunky, uncompressed
// or compressed with LZW, PackBits or deflate (code 32946 only; code 8 is refused). The
// pixels come as an interleaved bitmap in the file's colour space: its embedded ICC
// profile, a built-in grey profile with the sRGB tone curve for BlackIsZero files, else
// sRGB (8/16-bit) or linear sRGB (float). Extra samples (alpha) are dropped and the
// Orientation tag is applied to the pixels. The meta carries the "TIFF" and "EXIF"
// blocks, "DPI" and, for integer samples, "NVT::bnoise".
//
// Everything in the file is checked before pixels are allocated: sizes, strip lists,
// strip positions and the data the strips can hold for their compression. Failures are
// _nvterror_runtime "TIFF input: <detail>" (domain "qel_io"), or the container's and
// the byte-order reader's own errors.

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

namespace qel::io::tiff32_input {

/// Sample type codes.
inline constexpr std::uint8_t k_sample_float = 0;
inline constexpr std::uint8_t k_sample_u8 = 1;
inline constexpr std::uint8_t k_sample_u16 = 2;

/// The samples of one pixel.
struct _sample_layout {
    std::vector<std::uint8_t> sample_types; ///< one code per sample of a pixel
    std::uint64_t samples_per_pixel = 1;
    std::uint64_t color_samples = 1; ///< samples per pixel − extra samples
    std::uint64_t extra_samples = 0; ///< the last samples of a pixel, read and dropped
    bool uniform = true; ///< every sample of the first one's type
};

/// The 314-byte ICC v4.2 grey input profile given to BlackIsZero files without a profile
/// of their own: grey with the sRGB tone curve (parametric curve type 3) and a D65 white.
const std::string& builtin_grey_profile();

/// The parsed structure of a TIFF the driver reads.
class _tiff32_decompressor : public tiff::_tifffile {
public:
    /// Reads and checks everything but the pixels; throws on any unsupported or damaged
    /// structure. `in` must outlive the object.
    explicit _tiff32_decompressor(std::istream& in);
    ~_tiff32_decompressor() override;

    /// Decodes the pixels into a new bitmap over `meta` (taken over), orientation
    /// applied; reports one step per row.
    std::unique_ptr<image::_generic_image> decode(
        std::unique_ptr<image::_bitmap_image_meta> meta, _task_controller& progress);

    std::int32_t width = 0;
    std::int32_t height = 0;
    _sample_layout layout;
    std::uint32_t photometric = 0;
    std::uint32_t orientation = 1;
    std::uint32_t compression = 1;
    std::uint32_t predictor = 1;
    std::vector<std::uint32_t> strip_offsets;
    std::vector<std::uint32_t> strip_byte_counts;
    std::uint32_t rows_per_strip = 0xFFFFFFFFu;
    std::string icc_profile;
    std::map<std::string, image::_meta_collection> meta_blocks;

private:
    void check_strips();
    template <class T> void read_strips(T* pixels, _task_controller& progress);
    template <class T> void undo_predictor(T* pixels) const;
};

/// The meta of an opened TIFF: a bitmap meta in the file's colour space.
class _input_tiff32_meta : public image::_bitmap_image_meta {
public:
    using image::_bitmap_image_meta::_bitmap_image_meta;
    ~_input_tiff32_meta() override;
};

/// The factory "tiff", alias "tif", description "TIFF32 input driver", no options.
class _input_tiff32_factory : public _input_factory {
public:
    _config_node describe() const override;
    /// True when the stream starts with "II", 42 or "MM", 42. Never throws.
    bool probe(std::istream& in) const override;
    std::unique_ptr<_input_file_itf> create(std::istream& in) const override;
};

/// A TIFF opened on the caller's stream, which must outlive it.
class _input_tiff32_file : public _input_file_itf {
public:
    explicit _input_tiff32_file(std::istream& in);
    ~_input_tiff32_file() override;

    /// "tiff".
    std::string format_name() const override;
    /// No options.
    void apply_options(const _config_params& options) override;
    /// The pixels as a new 8-bit, 16-bit or float bitmap, orientation applied.
    std::unique_ptr<image::_generic_image> open_image(_task_controller& progress) override;
    /// A new meta: size, colour space, "TIFF" and "EXIF" blocks, "DPI", "NVT::bnoise".
    std::unique_ptr<image::_generic_image_meta> get_meta() override;

private:
    std::unique_ptr<_input_tiff32_meta> make_meta() const;

    _tiff32_decompressor decompressor_;
};

} // namespace qel::io::tiff32_input
