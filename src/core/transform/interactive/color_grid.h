#pragma once
// The colour side of the interactive display: white balance, toning and saturation sampled once per
// change of the colour settings on a 201 × 201 grid over the chroma plane (e, f), then applied to every
// pixel by one bilinear lookup.

#include "image/internal_image.h"

#include <memory>
#include <vector>

namespace qel {
class _config_params;
}

namespace qel::interactive {

/// Keys of the colour settings: the white to neutralise, the toning chroma (both "not set" below −2) and
/// the saturation in −100 … 100.
inline constexpr char k_toning_e[] = "toning.e";
inline constexpr char k_toning_f[] = "toning.f";
inline constexpr char k_wb_e[] = "wb.e";
inline constexpr char k_wb_f[] = "wb.f";
inline constexpr char k_saturation[] = "saturation";

/// The value of a chroma key that is not set; any value below −2 means the same.
inline constexpr float k_chroma_not_set = -10.f;

/// An n × n working image over the chroma plane, n = 201: point (row i, column j) stands for
/// e = j / 100 − 1 and f = 1 − i / 100 and carries the colour that chroma becomes (b holds 1 plus the
/// brightness offset in natural-log units). Immutable once build_color_grid has returned it, so any
/// number of threads may look up at once.
class _grid_image : public image::_internal_image {
public:
    /// Points per side.
    static constexpr int k_size = 201;
    /// Half the side in grid steps, (n − 1) / 2.
    static constexpr float k_half = 100.f;

    /// The identity grid: b = 1 everywhere, e and f the point's own chroma. Throws std::bad_alloc.
    _grid_image();

    /// Replaces the chroma of n pixels by their grid values and adds the grid's brightness offset to b.
    /// Chroma beyond ±1 takes the grid's edge; NaN chroma reads as neutral (0). Reads only grid points.
    void lookup_row(float* b, float* e, float* f, int n) const;

    /// Makes the interleaved copy lookup_row reads; called once the planes hold their final values.
    void seal();

private:
    std::vector<float> nodes_; // (b − 1, e, f) per point, row-major
};

/// The colour settings as read from a parameter set: missing or unparsable keys take their defaults
/// (chroma keys k_chroma_not_set, saturation 0); NaN chroma counts as not set.
struct _color_settings {
    float wb_e = k_chroma_not_set;
    float wb_f = k_chroma_not_set;
    float toning_e = k_chroma_not_set;
    float toning_f = k_chroma_not_set;
    int saturation = 0;

    /// Reads the five keys of p.
    static _color_settings from(const _config_params& p);
    /// The five keys as a parameter set (floats with 10 significant digits).
    _config_params to_params() const;
};

/// Balances every pixel of the image from the white (e1, f1) to the white (e2, f2) by Bradford adaptation
/// of the cone responses: chroma and brightness change. Nothing happens when any coordinate is below −2
/// (not set) or NaN, or when the two whites are equal, or when the adaptation is not finite (a white with
/// no response in some cone). A pixel whose adapted colour is not a finite colour keeps its values.
/// Throws std::bad_alloc.
void white_balance(image::_internal_image& image, float e1, float f1, float e2, float f2);

/// The grid of the settings: white balance from (wb.e, wb.f) to neutral, then toning, then the chroma scaled
/// by (saturation + 100) / 100; or null when the settings change no colour (white (0, 0), no toning and
/// saturation 0). Throws std::bad_alloc. Needs the colour model (library start-up).
std::shared_ptr<const _grid_image> build_color_grid(const _color_settings& settings);

} // namespace qel::interactive
