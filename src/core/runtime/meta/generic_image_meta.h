#pragma once
// The metadata of every core image: the library's own ("internal") tags plus
// external blocks, each a tag collection named after the file format it came from
// ("EXIF", "TIFF", "LibRaw", ...).

#include "runtime/meta/meta_tag.h"

#include <cstdint>
#include <map>
#include <string>

namespace qel::color {
class _colorspace;
} // namespace qel::color

namespace qel::image {

/// Image meta: derives from the collection of its internal tags. Internal tags with a
/// fixed meaning: "width" and "height" (integer), "Thumbnail" (object "rgb24"),
/// "DPI" (float), "NVT::bnoise" (float).
class _generic_image_meta : public _meta_collection {
public:
    /// External blocks by format name, in byte-wise order.
    using external_map = std::map<std::string, _meta_collection>;

    /// No external blocks; integer tags "width" and "height" of size 1.
    _generic_image_meta(std::int32_t width, std::int32_t height);
    ~_generic_image_meta() override;

    // ---- colour-model hook ------------------------------------------------------
    /// The image's colour-space descriptor. The working-image meta answers the
    /// process-wide "qoz" descriptor, a bitmap meta the one it owns. The descriptor
    /// class belongs to the colour model; until it exists this stays a declaration
    /// over the forward-declared type. Not part of the XML form.
    virtual const color::_colorspace& get_colorspace() const = 0;
    // ------------------------------------------------------------------------------

    /// The "width" tag read as an integer; the tag and integer read errors pass through.
    std::int32_t get_width() const;
    /// The "height" tag read as an integer; the tag and integer read errors pass through.
    std::int32_t get_height() const;

    /// The block of `format`. Throws _nvterror_runtime "Metadata block '<format>' not
    /// found" (translated in "qel_core") when absent.
    const _meta_collection& external(const std::string& format) const;
    /// All blocks; drivers create and fill a block by indexing with its format name.
    external_map& external_blocks() { return external_; }
    const external_map& external_blocks() const { return external_; }

    /// Copies to `target` what an image derived from this one inherits: every external
    /// block (replacing the target's block of that format), then the internal tags
    /// "Thumbnail", "NVT::bnoise" and "DPI" where this meta has them. The target's
    /// "width" and "height" stay.
    void copy_extra_to(_generic_image_meta& target) const;

private:
    external_map external_;
};

} // namespace qel::image
