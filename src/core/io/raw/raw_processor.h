#pragma once
// Post-processing of decoded camera RAW images. The RAW driver delivers a 16-bit
// linear bitmap (raw_image.h) without the application's white balance and with bright
// areas that may be clipped in one or two channels. The processor turns it into a float
// bitmap; the free functions then work on that bitmap before it is converted into the
// working image: detection and blending of near-clipped (over-light) pixels, white
// balance against the camera's daylight white, and nearest-neighbour scaling.
//
// White points are chroma pairs (e, f) of the working colour space, (0, 0) being the
// neutral white. The "LibRaw" meta block of a RAW image carries the camera's daylight
// white as the 2-float tag "Camera White" and the as-shot white as "Shot White Tone".

#include "color/color.h"
#include "image/bitmap_image.h"
#include "io/raw/raw_image.h"
#include "runtime/task_controller.h"

#include <memory>
#include <vector>

namespace qel::color {
class _colorspace;
}

namespace qel::raw {

/// A float bitmap made from a RAW image: its values are in the display range (0 to 1 for
/// unclipped data), so it reports itself as not high dynamic range. scale_bitmap keeps
/// this class; clone() too.
class _bitmap_image_float_nonhdr : public image::_bitmap_image_common<float> {
public:
    using image::_bitmap_image_common<float>::_bitmap_image_common;
    ~_bitmap_image_float_nonhdr() override;

    bool is_hdr() const override;
    std::unique_ptr<image::_bitmap_image_common<float>> clone() const override;
};

/// Turns a decoded RAW image into a float bitmap. Owns the image for its whole life.
class _processor {
public:
    /// Takes ownership of `image` (also when construction fails). Its meta must be a
    /// bitmap meta and the image a bitmap row source (std::bad_cast otherwise).
    explicit _processor(std::unique_ptr<image::_generic_image> image);
    /// Deletes the image.
    ~_processor();

    _processor(const _processor&) = delete;
    _processor& operator=(const _processor&) = delete;

    /// A new float bitmap of the image's size and colour space holding its samples as
    /// floats (16-bit samples / 65535), with the image's extra meta (external blocks,
    /// "Thumbnail", "NVT::bnoise", "DPI"). Reports progress 1 at the end, where the
    /// controller may cancel (_nvterror_cancelled; nothing is returned then). The image is
    /// unchanged; may be called again. std::bad_alloc when memory runs out.
    std::unique_ptr<_bitmap_image_float_nonhdr> create_bitmap(_task_controller& progress);

private:
    struct _state;
    std::unique_ptr<_state> state_;
};

/// A nearest-neighbour copy of `bitmap` (any bitmap: 8-bit, 16-bit or float) scaled by
/// `scale`: int(w × scale) × int(h × scale) pixels, output pixel (j, i) taken from
/// source pixel (j × w / W, i × h / H). The result is a _bitmap_image_float_nonhdr when
/// the input is one, else a plain float bitmap; it carries a copy of the descriptor and
/// the extra meta. Throws _nvterror_logic "Assertion 'oldwidth * scale > 0'" (then the
/// height's) when a side would not be positive, std::bad_cast for an image that is not a
/// bitmap. A side between 0 and 1 pixel gives an empty bitmap of that side 0.
std::unique_ptr<image::_bitmap_image_float> scale_bitmap(const image::_generic_image& bitmap, float scale);

/// True when more than width × height / 10000 (integer division) pixels have a channel
/// at 0.999 or above. The bitmap must have three channels (_nvterror_logic "Assertion
/// 'bitmap.get_meta().get_colorspace().datacount() == 3'" otherwise).
bool has_overlights(const image::_generic_image& bitmap);

/// Blends near-clipped pixels towards grey, in place. For 0 < threshold < 1, a pixel
/// whose m = min(max(R, G, B), 1) is above the threshold t0 gets every channel v replaced
/// by t × m + (1 − t) × v with t = (m − t0) / (1 − t0). A threshold ≥ 1 clamps every
/// channel to at most 1; a threshold ≤ 0 changes nothing. Three channels required (as
/// has_overlights).
void blend_overlights(image::_generic_image& bitmap, float threshold);

/// White balance in place: multiplies R, G, B by wb_multipliers(white, camera white,
/// the bitmap's colour space), the camera white being the "Camera White" tag of the
/// "LibRaw" block ((0, 0) where missing or unreadable). Nothing changes when the two
/// whites differ by less than 0.01 (sum of the absolute differences of e and f). Three
/// channels required (as has_overlights).
void apply_wb(image::_generic_image& bitmap, const color::_ef& white);

/// The per-channel multipliers N² / (W1 × W2) that neutralise both whites, where W1, W2
/// and N are the RGB values (in `colorspace`) of w1, w2 and the neutral white at linear
/// brightness 1. Scaled so that the smallest positive multiplier is 1. The conversion's
/// errors pass through.
std::vector<float> wb_multipliers(const color::_ef& w1, const color::_ef& w2, const color::_colorspace& colorspace);

} // namespace qel::raw
