#pragma once
// The output driver "pic" (alias "hdr"): Radiance picture files. The image is converted
// into one of six linear spaces (option "colorspace"), then written as a text header and
// one RGBE (or XYZE) scanline per row, top to bottom, run-length encoded in the new
// Radiance form when that is shorter and the width is one the form allows.

#include "io/driver_interfaces.h"

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace qel::io::radpic_output {

/// The factory "pic", alias "hdr", option "colorspace" (default "sRGB").
class _factory : public _output_factory {
public:
    _config_node describe() const override;
    /// A new output file in "sRGB"; neither argument is used.
    std::unique_ptr<_output_file_itf> create(const image::_generic_image_meta& meta, bool original) const override;
};

/// Writes one image as a Radiance picture.
class _output_file : public _output_file_itf {
public:
    /// "pic".
    std::string format_name() const override;
    /// "colorspace": one of "sRGB", "Radiance", "Adobe", "ProPhoto", "WideGamut", "XYZ"
    /// (case matters); another value throws _nvterror_bad_argument "RADIANCE HDR output:
    /// Unsupported colorspace".
    void apply_options(const _config_params& options) override;
    /// Converts the image (progress 0 to 0.5), then writes header and scanlines (0.5 to
    /// 1). Throws "I/O error, can't write data" when the stream fails; conversion errors
    /// pass through.
    void write(const image::_generic_image& image, std::ostream& out, _task_controller& progress) override;

private:
    int colorspace_ = 0;
};

/// The four RGBE bytes of a linear pixel: negative and NaN components count as 0, values
/// beyond the largest RGBE value are clamped to it; a pixel whose largest component is at
/// most 1e-32 becomes 0, 0, 0, 0.
std::array<unsigned char, 4> encode_rgbe(float r, float g, float b);

/// Whether a scanline of `width` pixels may be written run-length encoded: readers of
/// the format take the run-length form only for lengths 8 to 32767, and this writer keeps
/// to 8191, where the encoded form is sure to fit its buffer.
bool rle_allowed(int width);

/// The new-form run-length encoding of one scanline of RGBE pixels (4 × width bytes),
/// appended to `out`. Requires rle_allowed(width).
void encode_rle_scanline(const unsigned char* pixels, int width, std::vector<unsigned char>& out);

} // namespace qel::io::radpic_output
