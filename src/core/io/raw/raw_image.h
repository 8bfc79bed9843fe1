#pragma once
// The decoded camera RAW image: a 16-bit interleaved linear RGB bitmap, not yet white
// balanced and possibly clipped in one or two channels. Code that holds a generic
// image recognises it by its kind and hands it to the RAW post-processing.

#include "image/bitmap_image.h"

#include <memory>

namespace qel::raw {

/// The meta block in which the RAW driver stores the camera's data, and its two white
/// points (2-float chroma tags) that white balance reads.
inline constexpr char k_libraw_block[] = "LibRaw";
inline constexpr char k_camera_white_tag[] = "Camera White";
inline constexpr char k_shot_white_tag[] = "Shot White Tone";

/// The image kind of a camera RAW image (beside the working image's 0 and a bitmap's 1).
inline constexpr int k_kind_raw = 2;

class _raw_image : public image::_bitmap_image_common<unsigned short> {
public:
    /// Takes ownership of `meta`; as for the 16-bit bitmap.
    explicit _raw_image(std::unique_ptr<image::_bitmap_image_meta> meta);

    int kind() const override;
    std::unique_ptr<image::_bitmap_image_common<unsigned short>> clone() const override;
};

} // namespace qel::raw
