#pragma once
// The input driver "pic" (alias "hdr"): Radiance picture files, RGBE or XYZE, with flat,
// old run-length or new run-length scanlines, in any of the eight axis orders. The image
// is a float bitmap in "XYZ", "Linear RGB" (from the file's PRIMARIES) or "Linear sRGB";
// the header values go to the meta block "Radiance pic". Pixel values are never scaled by
// EXPOSURE or COLORCORR, which are only recorded.

#include "io/driver_interfaces.h"

#include <cstdint>
#include <ios>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace qel::io::radpic_input {

/// The meta block of the header values.
inline constexpr char k_radiance_block[] = "Radiance pic";

/// The header variable whose value 1 marks a picture saved with its tone applied
/// (image::k_tone_applied_tag); the output driver writes it, other readers skip it.
inline constexpr char k_radiance_tone_applied[] = "NVT_TONE_APPLIED";

/// A parsed header.
struct _radpic_header {
    float exposure = 1.f; ///< product of the EXPOSURE lines
    float colorcorr = 1.f; ///< product of the COLORCORR lines
    float pixel_aspect = 1.f; ///< the last PIXELASPECT line
    std::string software;
    int format = 2; ///< 0 XYZE, 1 RGBE, 2 no FORMAT line
    std::vector<float> primaries; ///< empty or red, green, blue, white as x, y pairs
    std::string view;
    bool tone_applied = false; ///< a k_radiance_tone_applied line with the value 1
    bool x_major = false; ///< true when scanlines are columns (resolution line starts with X)
    std::int32_t x_size = 0; ///< width with the sign of the X axis
    std::int32_t y_size = 0; ///< height with the sign of the Y axis
    std::uint32_t first_count = 0; ///< number of scanlines
    std::uint32_t second_count = 0; ///< pixels per scanline
    std::streampos data_position; ///< just after the resolution line
};

/// Reads the header and resolution line from the stream's current position. Throws
/// _nvterror_runtime "RADIANCE HDR input: <detail>" for a header that is not Radiance or
/// is malformed, and for a size the library cannot hold (zero, or more than 2 GB of
/// float samples).
_radpic_header read_radpic_header(std::istream& in);

/// The factory "pic", alias "hdr", option "srgb" (boolean, default true: RGB data without
/// PRIMARIES is "Linear sRGB"; false: the Radiance default primaries).
class _input_radpic_factory : public _input_factory {
public:
    _config_node describe() const override;
    /// True when the stream starts with "#?", the start of every Radiance magic line.
    bool probe(std::istream& in) const override;
    /// Parses the header (read_radpic_header); its errors pass through.
    std::unique_ptr<_input_file_itf> create(std::istream& in) const override;
};

/// A Radiance file opened on the caller's stream (which must outlive it).
class _input_radpic_file : public _input_file_itf {
public:
    _input_radpic_file(std::istream& in, _radpic_header header);

    /// "pic".
    std::string format_name() const override;
    /// "srgb": a boolean; missing or not a boolean counts as true.
    void apply_options(const _config_params& options) override;
    /// Decodes the whole picture into a new three-channel float bitmap with the meta of
    /// get_meta and "NVT::bnoise" from the darkest non-black pixel. Throws "RADIANCE HDR
    /// input: Insufficient data in Radiance stream" when the data ends early (checked
    /// against the stream's size before anything is allocated) and "... Invalid RLE
    /// stream" for a damaged run-length scanline.
    std::unique_ptr<image::_generic_image> open_image(_task_controller& progress) override;
    /// A bitmap meta with the size, the colour space and the block "Radiance pic".
    std::unique_ptr<image::_generic_image_meta> get_meta() override;

private:
    std::istream& in_;
    _radpic_header header_;
    bool srgb_ = true;
};

} // namespace qel::io::radpic_input
