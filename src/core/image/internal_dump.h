#pragma once
// The working-image dump: the library's own file form of a whole working image, written
// and read without conversion so that a dump restores the image bit for bit. Used by the
// logger's image dumps, the thumbnail cache and the image-dump input driver.
//
// Layout (text in ASCII, lines end in a single line feed):
//
//   "3210\n"
//   "<width> <height>\n"               decimal
//   "<meta length>\n"                  decimal, the byte count of the XML that follows
//   <meta XML>                         the image meta's XML form (runtime/meta/meta_xml.h)
//   plane b, plane e, plane f          width × height IEEE single floats each, little-endian,
//                                      row after row
//
// No padding, checksum or trailer: the file ends after plane f.

#include "image/internal_image.h"

#include <iosfwd>
#include <memory>

namespace qel::image {

/// The signature at the start of every dump.
inline constexpr char k_dump_signature[] = "3210";

/// Writes the image as a dump to `out` (opened in binary mode). The image must be
/// resident (_nvterror_logic otherwise). Throws _nvterror_runtime "Can't write data due to
/// file error" when the stream fails.
void write_internal_dump(std::ostream& out, const _internal_image& image);

/// Reads the signature, the size line, the meta length and the meta from the start of
/// `in` and returns the meta (owned by the caller), whose tags are those of the XML.
/// Throws _nvterror_runtime "Invalid QOZ metadata signature" for another signature, and
/// _nvterror_runtime for a damaged header before anything is allocated: a size that is
/// not positive, a meta length beyond the bytes that remain, a meta whose "width" and
/// "height" differ from the size line. Meta reader errors pass through.
std::unique_ptr<_internal_image_meta> read_dump_header(std::istream& in);

} // namespace qel::image
