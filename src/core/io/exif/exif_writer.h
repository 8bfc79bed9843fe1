#pragma once
// EXIF writer: the mirror of the EXIF reader. It turns the external block "EXIF" of an
// image meta back into a new EXIF IFD, with the reader's code texts turned back into
// codes, and hangs it under an IFD of a TIFF structure being built through tag 34665.
// Only tag objects are made here; the container lays out and writes the bytes later.
//
// Known differences from the block the reader made: the keys read from IFD0 are not
// written; "ExifVersion" is always "0220" and "FlashpixVersion" always "0100"; the keys
// the reader takes only from compressed data are written only into compressed data (the
// image sizes are those of the meta when it has them, always as LONG); a binary
// "MakerNote" key is written; "ISOSpeedRatings" only with exactly one value; "reserved"
// texts give code 65535 (SensingMethod 9, FileSource and SceneType byte 0) and ColorSpace
// texts other than "sRGB" and "Uncalibrated" give 0; an "unknown" SubjectArea gives no tag.
// ColorSpace follows the samples written where the meta's colour space tells what they are:
// 1 for sRGB data or an embedded sRGB profile, 65535 for any other embedded profile.

#include "io/tiff_container/tiff_container.h"

namespace qel::image {
class _generic_image_meta;
} // namespace qel::image

namespace qel::io::exif {

/// Builds the EXIF IFD from the "EXIF" block of `meta` and adds to `parent` tag 34665
/// (LONG, filled with the IFD's offset when written) and the pseudo tag that writes the
/// IFD; an existing tag 34665 of `parent` is replaced together with the pseudo tag that
/// filled it. `big_endian` is the byte order of the structure being written (it orders
/// UCS-2 user comments and the CFAPattern counts). `compressed` says whether the image
/// data the IFD describes is compressed (JPEG, the library's own format): the keys that
/// only compressed data has (PixelXDimension, PixelYDimension, ComponentsConfiguration,
/// CompressedBitsPerPixel) are left out of uncompressed files.
///
/// Throws, leaving `parent` unchanged, when the block is missing ("Metadata block
/// ''{0}'' not found") or its "ColorSpace" key is missing or not a text. Every other key
/// that is missing, of another type or cannot be converted only leaves its tag out.
void write(tiff::_ifd& parent, const image::_generic_image_meta& meta, bool big_endian, bool compressed = true);

} // namespace qel::io::exif
