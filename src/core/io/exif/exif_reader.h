#pragma once
// The "EXIF" metadata block: from a TIFF structure's IFD (normally IFD0) the reader
// follows tag 34665 to the EXIF IFD and maps a fixed set of tags of both IFDs into
// named meta tags (text, integer, integer vector or rational). Enumerated codes are
// stored as fixed English texts, which the EXIF writer turns back into codes. Tags not
// listed (GPS, interoperability, the maker note) are not carried; the RAW input reaches
// the maker note through open() and maker_note().
//
// The bytes come from every JPEG, TIFF, Qoz and RAW file, so nothing in them is trusted:
// the EXIF IFD is read by the container, which checks every count and offset, and each
// key is converted on its own, a tag it cannot use leaving the key absent (or at its
// default code) without affecting the others.

#include "io/byteorder.h"
#include "io/tiff_container/tiff_container.h"
#include "runtime/meta/meta_tag.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qel::io::exif {

/// Name of the external block the reader fills.
inline constexpr char k_exif_block[] = "EXIF";
/// Tag of the parent IFD holding the offset of the EXIF IFD.
inline constexpr std::uint32_t k_tag_exif_ifd = 34665;
/// Tag of the maker note in the EXIF IFD.
inline constexpr std::uint32_t k_tag_maker_note = 37500;

/// The EXIF IFD with the IFD whose tag 34665 led to it. Keys of the block (tag, IFD):
/// from the parent "XResolution" 282, "YResolution" 283 (default 72/1),
/// "ResolutionUnit" 296 (default "Inch"), "DateTime" 306, "ImageDescription" 270,
/// "Make" 271, "Model" 272, "Software" 305, "Artist" 315, "Photographer copyright" and
/// "Editor copyright" 33432; from the EXIF IFD the version, date, exposure, flash,
/// subject, scene and rendering tags (see get_meta).
class _reader : public tiff::_ifd {
public:
    /// Reads the EXIF IFD that tag 34665 of `parent` points to. `reader` is the one
    /// `parent` was read with; its stream holds the whole TIFF structure with the header
    /// at position 0. Throws the container's errors ("TIFF I/O error: tag {0} is not
    /// found", "TIFF I/O error: tag has multiple values", "Tag is not of {0} type",
    /// "TIFF I/O error: wrong TIFF IFD (tag count is 0)", "I/O error, can't read data")
    /// and "Malformed TIFF file (EXIF IFD offset {0} out of range)".
    _reader(const tiff::_ifd& parent, basic_types::_reader& reader);
    ~_reader() override;

    /// The usual entry: the "EXIF" block of `parent`. `compressed` (image data is
    /// compressed, as in a JPEG) adds "PixelXDimension", "PixelYDimension",
    /// "ComponentsConfiguration" and "CompressedBitsPerPixel". The constructor's errors
    /// pass through.
    static image::_meta_collection read(const tiff::_ifd& parent, basic_types::_reader& reader, bool compressed);
    /// The reader alone, for callers that also need the maker note. The caller owns it;
    /// `parent` must outlive it.
    static std::unique_ptr<_reader> open(const tiff::_ifd& parent, basic_types::_reader& reader);

    /// Maps the tags into a new collection. Never fails because of a tag: each key that
    /// cannot be used is left out or set to its default code.
    image::_meta_collection get_meta(bool compressed) const;
    /// The MakerNote tag (37500) of the EXIF IFD; throws "TIFF I/O error: tag {0} is
    /// not found" when it is missing.
    tiff::_tagbase& maker_note();

    /// The IFD whose tag 34665 led here.
    const tiff::_ifd& parent() const { return *parent_; }
    /// Non-zero when the TIFF structure is big-endian ("MM").
    std::int32_t big_endian() const { return big_endian_; }

private:
    const tiff::_ifd* parent_;
    std::int32_t big_endian_;
};

/// A rational meta tag from the first value of rational tag `id` of `ifd`; throws when
/// the tag is missing, of another class, empty, or its value has no meta form.
image::_meta_tag rational_tag_from_tiff(const tiff::_ifd& ifd, std::uint32_t id);
/// A text meta tag from the first string of ASCII tag `id`, unchanged, except that the
/// blank date "    :  :     :  :  " throws "Empty datetime in EXIF metadata".
image::_meta_tag make_datetime_tag(const tiff::_ifd& ifd, std::uint32_t id);
/// "Non-absolute", "Inch", "Centimeter" for 1 to 3, else "Unknown (<code>)". Never fails.
image::_meta_tag make_resolution_unit_tag(std::uint32_t code);

} // namespace qel::io::exif
