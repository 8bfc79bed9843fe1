/*
 * Tags a 16-bit bitmap with the RAW kind and clones it as the same class, so copies keep that
 * kind.
 */
#include "io/raw/raw_image.h"

#include <cstring>

namespace qel::raw {

_raw_image::_raw_image(std::unique_ptr<image::_bitmap_image_meta> meta)
    : _bitmap_image_common<unsigned short>(std::move(meta))
{
}

int _raw_image::kind() const
{
    return k_kind_raw;
}

std::unique_ptr<image::_bitmap_image_common<unsigned short>> _raw_image::clone() const
{
    auto copy = std::make_unique<_raw_image>(clone_meta());
    // With no samples there is nothing to copy, and memcpy must not get a null pointer even for
    // zero bytes.
    if (samples().count() > 0)
        std::memcpy(copy->data(), data(), static_cast<std::size_t>(samples().byte_count()));
    return copy;
}

} // namespace qel::raw
