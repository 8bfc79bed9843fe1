#pragma once
// The gamut clip: every chroma point that lies outside the spectral locus moves
// onto it at the same hue; points inside stay. Sampled on a fine e-f grid (density
// 768) and applied to the whole image, one progress step per row; plane b is never
// touched. The catalog also runs it after the white-balance and colour-correction
// engines.

#include "transform/grid/grid.h"

namespace qel {
class _task_controller;
}

namespace qel::image {
class _internal_image;
}

namespace qel::utils::locus {
class _radius_table;
}

namespace qel::transformation {

/// Chroma points pulled radially onto the locus where they lie beyond it. Stateless; reads the
/// process-wide locus table, which must exist while the converter does.
class _converter_gamut_clip final : public grid::_converter_itf<grid::_point_2d> {
public:
    /// Takes the process-wide radius table; _nvterror_logic when the locus has not been built.
    _converter_gamut_clip();
    void convert(const grid::_point_2d* in, grid::_point_2d* out, int count) const override;

private:
    const utils::locus::_radius_table& table_;
};

/// Pulls every pixel's chroma that lies outside the locus onto it, at the same hue. A cancellation leaves
/// the rows already mapped changed.
void gamut_clip(image::_internal_image& image, _task_controller& controller);

} // namespace qel::transformation
