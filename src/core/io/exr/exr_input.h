#pragma once
// The input driver "exr": OpenEXR files read through the OpenEXR library's RGBA
// interface into a float RGB bitmap in "Linear sRGB" of the file's data window. Alpha is
// dropped, luminance-only and luminance-chroma files come out grey or RGB, and the
// file's preview image, when it has one, becomes the meta's "Thumbnail". No other header
// attribute is read.

#include "io/driver_interfaces.h"

#include <istream>
#include <memory>
#include <string>

namespace qel::io::openexr_input {

/// The factory "exr", no alias, no options.
class _input_openexr_factory : public _input_factory {
public:
    _config_node describe() const override;
    /// True when the stream starts with the OpenEXR magic number 76 2f 31 01.
    bool probe(std::istream& in) const override;
    /// Reads and checks the header. Throws _nvterror_runtime "OpenEXR input: <reason>"
    /// for a stream that is not OpenEXR or whose header is damaged, including a data
    /// window that is empty, wider or higher than 2^31 - 1 pixels, larger than the
    /// library can hold (2 GB of half RGBA) or larger than the file's chunk table.
    std::unique_ptr<_input_file_itf> create(std::istream& in) const override;
};

/// An OpenEXR file opened on the caller's stream (which must outlive it). Metas and
/// images it makes do not refer back to it.
class _input_openexr_file : public _input_file_itf {
public:
    /// Opens the file; errors as _input_openexr_factory::create.
    explicit _input_openexr_file(std::istream& in);
    ~_input_openexr_file() override;

    /// "exr".
    std::string format_name() const override;
    /// The driver has no options.
    void apply_options(const _config_params& options) override;
    /// Reads the data window into a new image of three float channels per pixel (a
    /// bitmap source; the pixels are held as half RGBA and converted as rows are read),
    /// one progress step per scan line. Damaged pixel data throws "OpenEXR input: <reason>".
    std::unique_ptr<image::_generic_image> open_image(_task_controller& progress) override;
    /// A bitmap meta of the data window's size in "Linear sRGB", with the preview as
    /// "Thumbnail" (at most 256 pixels on the longer side) when the file has a usable one.
    std::unique_ptr<image::_generic_image_meta> get_meta() override;

private:
    struct _impl;
    std::unique_ptr<_impl> impl_;
};

} // namespace qel::io::openexr_input
