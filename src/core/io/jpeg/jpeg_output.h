#pragma once
// The output driver "jpeg" (alias "jpg"): writes a working image as a JPEG through
// libjpeg. The image is converted into an 8-bit bitmap of the output colour space (sRGB,
// the space of the profile named by the option "profile", or with `original` the space
// the image was read from), then encoded with the options' quality, progression and
// Huffman optimisation, or with `original` the source JPEG's own quantisation tables,
// sampling and mode (block "JPEG" of the meta). The file carries the JFIF density, an
// EXIF APP1 marker (when the meta has an "EXIF" block) with the TIFF base tags and a
// JPEG thumbnail of at most 256 pixels in IFD1, and the ICC profile of a profile space
// in APP2 chunks.

#include "io/driver_interfaces.h"

#include <memory>
#include <ostream>
#include <string>

namespace qel::io::jpeg_output {

/// The factory "jpeg" (alias "jpg"), description "IJG JPEG output driver, also handles
/// 'jpg' extension"; options "quality" (integer 0 to 100, default 75), "progressive"
/// (default false), "optimize" (default false), "profile" (file holding an ICC profile,
/// default empty).
class _output_jpeg_factory : public _output_factory {
public:
    _config_node describe() const override;
    /// A new _jpeg_output_file with the default options; the meta is not used.
    std::unique_ptr<_output_file_itf> create(const image::_generic_image_meta& meta, bool original) const override;
};

/// Writes one working image as a JPEG. Options may be applied any number of times before
/// write; each write builds its libjpeg state afresh.
class _jpeg_output_file : public _output_file_itf {
public:
    /// `original`: take the colour space and the coding parameters from the source file.
    explicit _jpeg_output_file(bool original);
    ~_jpeg_output_file() override;

    /// "jpeg".
    std::string format_name() const override;
    /// "quality" when it is an integer (outside 0 to 100: _nvterror_bad_argument "JPEG
    /// output: quality is not in 0..100"); "progressive" and "optimize" when they are
    /// booleans; "profile" when not empty: the whole file is read now (failure:
    /// _nvterror_runtime "Can't open ICC profile data file", the reader's message as
    /// detail). Values of another form leave the setting as it was.
    void apply_options(const _config_params& options) override;
    /// Writes the image, which must be a working image ("Invalid image in thumbnail
    /// computing" before any byte otherwise). Progress: colour conversion 0 to 0.5,
    /// encoding 0.5 to 1. Throws _nvterror_runtime "JPEG encoding: {0}" for a libjpeg
    /// error, "I/O error, can't write data" when the stream fails, "Corrupted or
    /// unsupported Color Profile" for an unusable profile. EXIF and profile markers that
    /// cannot be made are left out without failing the write.
    void write(const image::_generic_image& image, std::ostream& out, _task_controller& progress) override;

private:
    int quality_ = 75;
    bool progressive_ = false;
    bool optimize_ = false;
    bool original_;
    std::string profile_;
};

} // namespace qel::io::jpeg_output
