#pragma once
// Gamut mapping to a display or output profile: the chroma of every pixel is pulled
// radially toward neutral until it fits the chroma the target colour space can show at
// that hue. The target's boundary is measured anew on each call, as 720 radii over the
// hue circle (steps of 0.5°), from ramps between each pair of its pure primaries converted
// into the working space; the radial pull is sampled on an e-f grid of density 200.
// Brightness (plane b) is never touched.

#include "transform/grid/grid.h"

#include <memory>
#include <vector>

namespace qel {
class _task_controller;
}

namespace qel::color {
class _colorspace;
}

namespace qel::image {
class _internal_image;
template <class T> class _bitmap_image_common;
} // namespace qel::image

namespace qel::transformation {

/// Hue steps of the boundary table: one per half degree.
inline constexpr int k_gamut_hue_steps = 720;
/// Columns of each ramp between two primaries.
inline constexpr int k_gamut_ramp_columns = 256;

/// The radial pull onto a measured chroma boundary. Fill it with measure_gamut_radii; immutable afterwards,
/// convert may run on several threads at once.
class _converter_gamut_mapping final : public grid::_converter_itf<grid::_point_2d> {
public:
    /// The point colours are pulled toward: always neutral.
    grid::_point_2d centre { 0.f, 0.f };
    /// Boundary radius at hue 2π·i/720 for i < 720; entry 720 repeats entry 0. Empty until measured.
    std::vector<float> radii;
    /// Table entries per radian, 720 / 2π.
    float scale = 0.f;

    /// A chroma beyond the boundary at its hue moves onto it, at the same hue; one inside stays.
    void convert(const grid::_point_2d* in, grid::_point_2d* out, int count) const override;
};

/// The ramps from each pure primary of the target to each other one: one row of 256 columns per pair of
/// channels (c1, c2), c1 < c2, in the order (0, 1), (0, 2), …, (1, 2), …, with channel c1 falling from 1 to 0
/// and c2 rising from 0 to 1; no other channel takes part. For a subtractive target (CMY, CMYK) the ramps are
/// of ink: the samples hold 1 − ink, as the colour conversion reads them. A grey target has no pair and
/// gives an image of no rows. Throws std::bad_alloc.
std::unique_ptr<image::_bitmap_image_common<float>> make_gamut_ramps(const color::_colorspace& target);

/// Measures the target's chroma boundary into the converter's radii and scale: the farthest crossing of the
/// ray from neutral at each hue step with the ramps converted into the working space. A hue no ramp reaches
/// has radius 0. A target without channel pairs (grey) shows only neutral colours: every radius is 0. Errors
/// of the colour conversion pass through.
void measure_gamut_radii(_converter_gamut_mapping& converter, const color::_colorspace& target);

/// Pulls the chroma of every pixel into the gamut of the target colour space. One progress step per image
/// row; a cancellation leaves the rows already mapped changed. Errors of measuring the boundary reach the
/// caller before the image is touched.
void gamut_mapping(image::_internal_image& image, _task_controller& controller, const color::_colorspace& target);

} // namespace qel::transformation
