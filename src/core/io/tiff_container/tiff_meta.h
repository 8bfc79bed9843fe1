#pragma once
// The "TIFF" metadata block: the descriptive tags of one TIFF IFD (size, photometric
// interpretation, compression, resolution, document and camera texts, orientation) as
// named meta tags. The JPEG, TIFF, RAW and Coolscan inputs build it from their IFD and
// copy it into the image meta's external block "TIFF". Readers of the block compare
// the code texts below character for character, so they never change.
//
// Also the conversions of TIFF values into meta values shared with the "EXIF" block.

#include "io/tiff_container/tiff_container.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/meta/meta_tag.h"

#include <cstdint>
#include <string>

namespace qel::io {

/// Name of the external block this collection fills.
inline constexpr char k_tiff_block[] = "TIFF";

/// The "TIFF" block of one IFD. Keys (each set on its own; a tag that is missing, of
/// another class, without values or with a count the key cannot use leaves its key
/// absent or defaulted):
///   "Height" 257, "Width" 256 (integer); "PhotometricInterpretation" 262 (text, absent
///   when missing); "Compression" 259 (text, default code 1); "ResolutionUnit" 296 (text,
///   default code 2); "XResolution" 282, "YResolution" 283 (rational, default by unit:
///   72/1 for inches, 2835/100 for centimetres, else 1/1); "DocumentName" 269,
///   "PageName" 285, "TargetPrinter" 337, "ImageDescription" 270, "Make" 271, "Model"
///   272, "Software" 305, "DateTime" 306, "Artist" 315, "HostComputer" 316, "Copyright"
///   33432 (first string; text); "PageNumber", "PageTotal" 297 (integers; "PageTotal"
///   only when the tag has a second value); "Orientation" 274 (text; values outside 1
///   to 8 count as 1).
class _tiff_meta : public image::_meta_collection {
public:
    /// Builds the keys from the IFD's tags; never fails because of a tag. Keeps no
    /// reference to the IFD.
    explicit _tiff_meta(const tiff::_ifd& ifd);
    ~_tiff_meta() override;
};

/// Photometric interpretation text: "WhiteIsZero", "BlackIsZero", "RGB", "Palette color",
/// "Transparency Mask", "CMYK", "YCbCr", "CIELab", else "Unknown (<code>)".
std::wstring photometric_text(std::uint32_t code);
/// Compression text: "Uncompressed", "CCITT 1D", "Group 3 Fax", "Group 4 Fax", "LZW",
/// "JPEG", "PackBits", else "Unknown (<code>)".
std::wstring compression_text(std::uint32_t code);
/// Resolution unit text: "Non-absolute", "Inch", "Centimeter", else "Unknown (<code>)".
std::wstring resolution_unit_text(std::uint32_t code);
/// Orientation text for 1 to 8 ("Normal", "Mirror horizontal", "Rotate 180", "Mirror
/// vertical", "Mirror horizontal and rotate 270", "Rotate 90", "Mirror horizonal and
/// rotate 90" (sic: the readers match this spelling), "Rotate 270"); other values count
/// as 1.
std::wstring orientation_text(std::uint32_t code);

/// The first string of the ASCII tag `id`, each byte widened to one character. Throws
/// the container's errors for a missing tag or one of another class, and
/// "TIFF I/O error: tag {0} has no value" for a tag without strings.
std::wstring tiff_string_value(const tiff::_ifd& ifd, std::uint32_t id);

/// The first value of a RATIONAL or SRATIONAL tag as a meta rational. RATIONAL words are
/// unsigned; SRATIONAL ones signed. A value whose numerator does not fit the meta's
/// signed 32 bits is reduced, and otherwise approximated with a smaller denominator.
/// Throws _nvterror_runtime for a tag of another class, a tag without values, a zero
/// denominator ("TIFF I/O error: rational tag {0} has a zero denominator") and a value
/// too large for the meta form ("TIFF I/O error: rational tag {0} is out of range").
image::_meta_rational first_meta_rational(const tiff::_tagbase& tag);

/// A meta rational tag from the first value of the rational tag `id` of `ifd`; the
/// errors of get_tag and first_meta_rational pass through.
image::_meta_tag rational_meta_tag(const tiff::_ifd& ifd, std::uint32_t id);

} // namespace qel::io
