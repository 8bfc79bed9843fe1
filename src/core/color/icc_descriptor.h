#pragma once
// The descriptor of an ICC profile's colour space (_colorspace_ICC, colorspace.h)
// keeps the profile bytes unchanged for the colour management and reads from them
// only what it answers itself: the data colour space and the media white point.
//
// Profile layout read here (big-endian, offsets from the start of the bytes):
//   0     profile size (uint32): at least 128, at most the number of bytes
//   16    data colour space signature: must be in the signature table
//   36    file signature: "acsp"
//   128   tag count (uint32), then per tag 12 bytes: signature, offset, size
// The tag table must lie within the declared size, and so must every tag. The
// "wtpt" tag must be an XYZ tag ("XYZ ", 4 reserved bytes, s15Fixed16 X, Y, Z
// triples) with at least one entry.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace qel::color {

/// The four bytes at `offset` of `in` as a 4-character text; bytes that cannot be read
/// stay zero. Clears end-of-file and failure states afterwards; a bad stream stays bad.
std::string read_icc_signature(std::istream& in, std::uint64_t offset);

/// The type code (_colorspace_type, 1 to 25) of the colour-space signature at `offset`,
/// or cs_type_unknown (28) when the signature is not in the table. Exact comparison:
/// letter case and trailing blanks count.
int icc_colorspace_code(std::istream& in, std::uint64_t offset);

/// The type code of a 4-character signature, as icc_colorspace_code().
int icc_colorspace_code(const std::string& signature);

/// The values X, Y, Z, X, Y, Z, ... of the XYZ tag at `offset` of `size` bytes. Empty
/// when the tag's type is not "XYZ ", when size is below 8 or size - 8 is not a multiple
/// of 12. Entries are read until the first that the stream cannot give whole.
std::vector<float> read_icc_xyz_tag(std::istream& in, std::uint64_t offset, std::uint32_t size);

} // namespace qel::color
