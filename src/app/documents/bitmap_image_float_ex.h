#pragma once
// A float copy of any bitmap that still tells whether the bitmap it was copied from held
// floating-point samples.

#include "image/bitmap_image.h"

#include <memory>

/// A three- (or more) channel float bitmap. is_hdr() answers the source bitmap's sample kind,
/// not its own: a float copy of an 8-bit photograph still reads as display-referred.
class BitmapImageFloatEx : public qel::image::_bitmap_image_common<float> {
public:
    /// Takes ownership of `meta` and allocates its samples (errors as for the base class).
    explicit BitmapImageFloatEx(std::unique_ptr<qel::image::_bitmap_image_meta> meta);

    /// A float copy of `bitmap`: same size, a copy of its colour space, its external meta blocks
    /// and its "Thumbnail", "NVT::bnoise" and "DPI" tags, and every sample read as a float.
    /// Throws std::bad_alloc when the samples cannot be had.
    template <class Source> static std::unique_ptr<BitmapImageFloatEx> fromBitmap(const Source& bitmap)
    {
        return fromBitmap(static_cast<const qel::image::_generic_image&>(bitmap),
            static_cast<const qel::image::_bitmap_image_source&>(bitmap));
    }
    /// The same for an image and its row reader (the same object seen through both bases).
    static std::unique_ptr<BitmapImageFloatEx> fromBitmap(
        const qel::image::_generic_image& image, const qel::image::_bitmap_image_source& rows);

    /// Whether the source bitmap held floating-point samples (true unless set otherwise).
    bool is_hdr() const override { return sourceIsFloat_; }
    void setSourceIsFloat(bool isFloat) { sourceIsFloat_ = isFloat; }

private:
    bool sourceIsFloat_ = true;
};
