#pragma once
// Previews of at most 256 pixels on the longer side: embedded by output drivers and
// offered by input drivers under the meta key "Thumbnail". Sampling is nearest
// neighbour; an image is never enlarged.

#include "image/bitmap_image.h"
#include "image/internal_image.h"
#include "runtime/generic_image.h"

#include <memory>

namespace qel::io {

/// The meta key under which an input driver offers a preview: an object tag of type
/// "meta::type::object::rgb24" (make_object_tag) holding an 8-bit RGB bitmap, as a rule
/// one made by the functions below. Copies of metadata carry it along.
inline constexpr char k_thumbnail_tag[] = "Thumbnail";

/// The longer side of a thumbnail, in pixels.
inline constexpr int k_thumbnail_side = 256;

/// Width and height of a thumbnail.
struct _thumbnail_size {
    int width;
    int height;
};

/// The thumbnail size of a width × height image (both positive): the longer side becomes
/// 256 (a square counts as portrait), the other is scaled and truncated, at least 1; a
/// source smaller than that keeps its own size. 3000 × 2000 gives 256 × 170, 200 × 100
/// stays 200 × 100.
_thumbnail_size thumbnail_size(int width, int height);

/// The working image reduced to its thumbnail size by nearest-neighbour sampling of each
/// plane: destination (x, y) takes source (x·W / w, y·H / h). Its meta has bnoise -30 and
/// then the source's extra meta. The source must be resident. The caller owns the result.
std::unique_ptr<image::_internal_image> reduce_for_thumbnail(const image::_internal_image& source);

/// An 8-bit sRGB thumbnail of a working image: reduce_for_thumbnail, then the colour
/// conversion into an 8-bit RGB bitmap that carries the reduced image's extra meta.
/// Throws _nvterror_runtime "Invalid image in thumbnail computing" for an image that is
/// not a working image; conversion errors pass through. The caller owns the result.
std::unique_ptr<image::_bitmap_image_uint8> make_thumbnail(const image::_generic_image& image);

/// An 8-bit thumbnail of an 8-bit RGB bitmap: the bytes sampled as they are, labelled
/// "sRGB" whatever the source's colour space, with the source's extra meta. Throws
/// _nvterror_runtime "Invalid image in thumbnail computing" unless the bitmap has three
/// channels. The caller owns the result.
std::unique_ptr<image::_bitmap_image_uint8> make_thumbnail_bitmap(const image::_bitmap_image_uint8& bitmap);

} // namespace qel::io
