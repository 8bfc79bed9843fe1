#pragma once
// The output driver "exr": a working image written as a scan-line OpenEXR file of half
// R, G and B in linear sRGB (no alpha, no chromaticities: readers assume the Rec. 709
// primaries of linear sRGB), with the image's thumbnail as the file's preview image.
// Option "compression" (caller key "exr.compression"): "no", "rle", "zips", "zip"
// (default), "piz", "pxr24", "b44", "b44a".

#include "io/driver_interfaces.h"

#include <memory>
#include <string>

namespace qel::io {

/// The factory "exr", no alias.
class _openexr_output_factory : public _output_factory {
public:
    _config_node describe() const override;
    /// A new output file with ZIP compression; neither argument is used.
    std::unique_ptr<_output_file_itf> create(const image::_generic_image_meta& meta, bool original) const override;
};

/// The OpenEXR compression a name of the option "compression" stands for (its index in
/// the list "no", "rle", "zips", "zip", "piz", "pxr24", "b44", "b44a", which is the
/// library's numbering), or -1 for any other text (the names are case-sensitive).
int exr_compression_from_name(const std::wstring& name);

} // namespace qel::io
