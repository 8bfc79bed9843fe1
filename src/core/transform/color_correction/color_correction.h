#pragma once
// Colour correction: up to five chosen chromas move to new chromas and change their
// brightness, each with a disc of influence around it whose weight falls linearly from 1 at
// the chosen chroma to 0 at the disc's edge, so neighbouring colours follow and distant ones
// stay. The discs never reach past half the way to neutral or to another chosen chroma.
// The chroma moves and the brightness weight are sampled on a fine e-f grid (density 768);
// the brightness change, in stops, is then added to plane b.

#include "transform/grid/grid.h"

#include <span>
#include <vector>

namespace qel {
class _task_controller;
template <class T> class _channel;
} // namespace qel

namespace qel::image {
class _internal_image;
}

namespace qel::transformation {

/// One correction: source chroma (e, f), target chroma (en, fn) and brightness change b in stops.
struct _cc_entry {
    float e;
    float f;
    float en;
    float fn;
    float b;
};

/// The corrections that change something, in order: an entry is kept when its target chroma differs from its
/// source (an unordered comparison counts as different) or |b| is not below 2⁻²³.
std::vector<_cc_entry> kept_corrections(std::span<const _cc_entry> entries);

/// The sampled corrections: grid value {new e, new f, brightness weight in stops}. Immutable; convert may run
/// on several threads at once.
class _converter_cc final : public grid::_converter_itf<grid::_point_3d> {
public:
    /// Takes the corrections in order and gives each its radius of influence: half its distance from neutral,
    /// and at most half its distance from any other source. Throws _nvterror_runtime "Color tuning error:
    /// source-target color #{0} shift is too big" ({0} the position in `entries`, from 0) for the first
    /// correction whose target lies farther from its source than that radius.
    explicit _converter_cc(std::span<const _cc_entry> entries);
    void convert(const grid::_point_2d* in, grid::_point_3d* out, int count) const override;

    /// The radius of influence of each correction, in order.
    const std::vector<float>& radii() const { return radii_; }

private:
    std::vector<grid::_point_2d> sources_;
    std::vector<grid::_point_2d> targets_;
    std::vector<float> shifts_;
    std::vector<float> radii_;
};

/// Applies the converter's corrections to every pixel: chroma through the grid, then b += ln 2 × weight. The
/// mask (optional, not owned, the image's size) weights both per pixel; pixels of weight 0 or below keep
/// their values exactly. Progress: one step per row into the first half of the controller's range. A
/// cancellation leaves the chroma of finished rows changed and plane b unchanged. Throws _nvterror_logic for
/// a mask of another size, std::bad_alloc.
void run_color_correction(image::_internal_image& image, _task_controller& controller, const _converter_cc& converter,
    const _channel<float>* mask);

/// Builds the converter from the corrections (an empty list is allowed) and runs it over the image. The
/// converter's errors reach the caller before the image is touched.
void color_correction(image::_internal_image& image, _task_controller& controller, std::span<const _cc_entry> entries,
    const _channel<float>* mask);

} // namespace qel::transformation
