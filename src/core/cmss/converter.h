#pragma once
// The colour-space converter between images: interleaved bitmaps (8-bit, 16-bit
// or float samples in sRGB, an ICC profile, XYZ, ...) and the working image (three
// float planes b, e, f in qoz). A converter is made for a pair of descriptors and a
// rendering intent; it builds their colour transformation once and then converts
// whole images or rectangular regions, rows in parallel, each worker feeding its
// rows through a pixel buffer of its own.
//
// The four cases, tried in this order:
//   working image → working image   the three planes are copied; nothing else applies
//   bitmap        → working image   the whole image; the source colour space is recorded
//                                   in the target meta's block "External Colorspace", and a
//                                   target noise floor below -20 is replaced by the 1st
//                                   percentile of b (at least -10 EV)
//   working image → bitmap          the region; optional constant chroma "e", "f"
//   bitmap        → bitmap          the region
// A float bitmap is both a bitmap source and a bitmap destination.

#include "runtime/config_params.h"
#include "runtime/generic_image.h"
#include "runtime/task_controller.h"

#include <memory>

namespace qel::color {
class _colorspace;
}

namespace qel::image {
class _internal_image;
}

namespace qel::cmss {

/// Rendering intents of a converter (the "intent" parameter's words).
inline constexpr int k_intent_perceptual = 0; ///< "perceptual", the default
inline constexpr int k_intent_relative = 1; ///< "relative"
inline constexpr int k_intent_saturation = 2; ///< "saturation"
inline constexpr int k_intent_absolute = 3; ///< "absolute"

/// Parameter keys read by the converter.
inline constexpr char k_param_intent[] = "intent"; ///< wide text, default "perceptual"
inline constexpr char k_param_rendering[] = "rendering"; ///< boolean, default true
inline constexpr char k_param_left[] = "left"; ///< integer, default 0
inline constexpr char k_param_right[] = "right"; ///< integer, default the source width
inline constexpr char k_param_top[] = "top"; ///< integer, default 0
inline constexpr char k_param_bottom[] = "bottom"; ///< integer, default the source height
inline constexpr char k_param_e[] = "e"; ///< float, default -1: constant chroma e of a working-image source
inline constexpr char k_param_f[] = "f"; ///< float, default -1: constant chroma f of a working-image source

/// The name of the meta block that records the colour space a working image was converted from.
inline constexpr char k_external_colorspace_block[] = "External Colorspace";

/// Converts images from one colour space into another. Immutable once made: one converter may
/// convert any number of image pairs, also from several threads at once.
class _converter {
public:
    /// Clones both descriptors and builds the transformation between them. Reads "intent"
    /// ("perceptual", "relative", "saturation" or "absolute"; any other word throws
    /// _nvterror_bad_argument) and "rendering" (a value that does not parse reads as true). A
    /// descriptor in the unknown state throws _nvterror_logic "Assertion 'm_from->get_state() !=
    /// _colorspace::STATE_UNKNOWN'" (m_to for the destination); the transformation's errors pass
    /// through.
    _converter(const color::_colorspace& from, const color::_colorspace& to, const _config_params& params);
    /// Deletes the transformation, then the destination and source descriptors.
    ~_converter();
    _converter(const _converter&) = delete;
    _converter& operator=(const _converter&) = delete;

    /// The source descriptor (the converter's own clone).
    const color::_colorspace& from() const;
    /// The destination descriptor (the converter's own clone).
    const color::_colorspace& to() const;
    /// The rendering intent, 0 to 3.
    int intent() const;
    /// Whether highlight rendering is on.
    bool rendering() const;

    /// Converts `src` into `dst`, an image of the same size (_nvterror_logic "Assertion
    /// 'src.get_width() == dest.get_width()'" or the height's otherwise). Reads the region
    /// "left", "right", "top", "bottom" (0 ≤ left ≤ right ≤ width and 0 ≤ top ≤ bottom ≤ height,
    /// else _nvterror_bad_argument) and, for a working-image source, "e" and "f"; values that do
    /// not parse read as their defaults. The channel
    /// counts of the bitmaps' colour spaces must be those of the converter's (_nvterror_logic
    /// otherwise) and working images must be resident. An image pair of no known case throws
    /// _nvterror_logic "Can't find suitable color spaces conversion." (domain "qel_cmss").
    /// Progress goes to `controller` once per row, out of the image height; its cancellation
    /// and the workers' failures end the conversion with their kind.
    void convert(const image::_generic_image& src, image::_generic_image& dst, _task_controller& controller,
        const _config_params& params) const;

    class _impl;

private:
    friend class _band_conversion;
    std::unique_ptr<_impl> m_impl;
};

/// A bitmap converted into the working image band by band, while a decoder is still filling
/// the later rows: each band is a small bitmap of the working image's width holding some of
/// its rows. Bit for bit what convert gives for the whole bitmap: the same rows go through the
/// same transformation, and finish sets the noise floor from the finished planes.
class _band_conversion {
public:
    /// Checks, logs and records "External Colorspace" as convert does for a bitmap source
    /// and a working-image target. `band` is a bitmap of the source's kind and colour space
    /// with the target's width (_nvterror_logic otherwise); `converter` and `dst` must outlive
    /// this object.
    _band_conversion(const _converter& converter, const image::_generic_image& band, image::_internal_image& dst);
    ~_band_conversion();
    _band_conversion(const _band_conversion&) = delete;
    _band_conversion& operator=(const _band_conversion&) = delete;

    /// Converts the first `rows` rows of `band` (same kind and width as the constructor's)
    /// into rows top .. top + rows - 1 of the target, on all threads; one step per row to
    /// `steps`, whose cancellation passes through. Bands may come in any order.
    void convert_band(const image::_generic_image& band, int rows, int top, _task_step_counter& steps) const;

    /// Sets the target's noise floor as convert does; call once, after every row is converted.
    void finish() const;

private:
    const _converter* converter_;
    image::_internal_image* dst_;
    int channels_ = 0;
    float bnoise_ = 0.f;
    // The workers' colour tables of an 8-bit source, kept from one band to the next.
    struct _memo;
    std::unique_ptr<_memo> memo_;
};

/// One-shot conversion from the colour space of `src`'s meta into that of `dst`'s meta: makes a
/// converter with `params`, converts, and drops it (also when the conversion throws). Errors as
/// for the converter's constructor and convert.
void convert(const image::_generic_image& src, image::_generic_image& dst, _task_controller& controller,
    const _config_params& params);

/// The intent of an "intent" word: "perceptual" 0, "relative" 1, "saturation" 2, "absolute" 3.
/// Throws _nvterror_bad_argument for any other text.
int parse_intent(const std::wstring& word);

} // namespace qel::cmss
