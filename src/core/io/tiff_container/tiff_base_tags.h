#pragma once
// The TIFF base tags that the JPEG output (in its EXIF IFD0) and the TIFF output write
// back from an image meta: the descriptive texts of the "TIFF" block, the software name
// and the resolution.

#include "io/tiff_container/tiff_container.h"

namespace qel::image {
class _generic_image_meta;
} // namespace qel::image

namespace qel::io {

/// Adds to `ifd`:
///   - from the meta's block "TIFF", each when its text tag exists and is Latin-1:
///     DocumentName 269, ImageDescription 270, Make 271, Model 272, DateTime 306,
///     PageName 285, Copyright 33432 (ASCII);
///   - Software 305 (ASCII): the library's software name;
///   - ResolutionUnit 296 (SHORT), XResolution 282 and YResolution 283 (RATIONAL): 2 and
///     72/1 to begin with, then the block's "ResolutionUnit" ("Non-absolute" 1, "Inch" 2,
///     "Centimeter" 3, other texts 2), "XResolution" and "YResolution", then a float
///     "DPI" of the meta overrides all three (unit 2, DPI truncated to an integer, over 1).
/// A missing block or a tag that cannot be used only leaves that value out or at its
/// default; never throws for the meta's content. Existing tags of those ids are replaced.
void write_tiff_base_tags(tiff::_ifd& ifd, const image::_generic_image_meta& meta);

} // namespace qel::io
