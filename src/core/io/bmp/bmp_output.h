#pragma once
// The output driver "bmp": any image converted to 8-bit RGB (sRGB, or the RGB space of
// an ICC profile file) and written as an uncompressed bottom-up Windows bitmap of 24 or
// 32 bits per pixel with the 40-byte information header. The resolution comes from the
// image's "DPI" tag, else from its "BMP" block. With `original`, the bit depth of the
// BMP the image was read from is kept.
//
// Options: "profile" (file holding an RGB ICC profile; empty for sRGB) and "bits" (24 or
// 32, default 24). Failures: _nvterror_bad_argument "Can't open ICC profile data file",
// "BMP bit depth should be 24 or 32"; _nvterror_runtime "BMP output profile should have
// 3 channels but has <n>"; "I/O error, can't write data" for a failing stream.

#include "io/driver_interfaces.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qel::io::bmp_output {

/// The factory "bmp", description "24/32-bit Windows BMP output driver".
class _bmp_output_factory : public _output_factory {
public:
    _config_node describe() const override;
    std::unique_ptr<_output_file_itf> create(const image::_generic_image_meta& meta, bool original) const override;
};

/// One BMP to be written.
class _bmp_output_file : public _output_file_itf {
public:
    /// `source_bits`: 24 or 32 when the bit depth comes from the source file, else 0.
    explicit _bmp_output_file(int source_bits);
    ~_bmp_output_file() override;

    /// "bmp".
    std::string format_name() const override;
    /// Reads "profile" and "bits" (the latter ignored when the depth comes from the
    /// source file; a value that is not an integer is ignored).
    void apply_options(const _config_params& options) override;
    /// Converts (progress 0 to 0.5) and writes (0.5 to 1) the image.
    void write(const image::_generic_image& image, std::ostream& out, _task_controller& progress) override;

    int bits() const { return bits_; }

private:
    std::string profile_;
    int bits_ = 24;
    bool bits_from_source_ = false;
};

} // namespace qel::io::bmp_output
