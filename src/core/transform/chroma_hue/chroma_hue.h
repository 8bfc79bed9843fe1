#pragma once
// Colourfulness and hue engines. Each builds a mapping of chroma points, samples it
// on an e-f grid of density 100 and maps the image's planes e and f through the
// grid; the brightness plane b is never touched.
//
// The mapping works in polar chroma (c, h): h = atan2(f, e), c the chroma radius
// normalised to the spectral locus (0 on the neutral axis, 1 on the locus and
// beyond). A colourfulness change moves c along a curve from (0, 0) to (1, 1), so
// no colour is pushed past the locus and a colour on or beyond it ends on it.
//
// Every engine reports one progress step per image row (building the grid reports
// nothing). A cancellation leaves the rows already mapped changed and the others as
// they were. The optional mask (null: the whole image) must have the image's size
// (_nvterror_bad_argument otherwise, before anything changes); a pixel whose weight
// is not above 0 stays bit for bit, others blend old and new chroma by the weight.

#include "runtime/channel.h"
#include "transform/grid/grid.h"

#include <array>
#include <memory>
#include <vector>

namespace qel {
class _task_controller;
}

namespace qel::image {
class _internal_image;
}

namespace qel::transformation {

/// The chroma change as a function of hue: the curve parameter k in (−1, 1) for a hue in radians.
class _round_effect_itf {
public:
    virtual ~_round_effect_itf() = default;
    /// k for the hue h (radians); read-only, called from several threads at once.
    virtual float value(float h) const = 0;
};

/// The same k for every hue.
class _chroma_constant final : public _round_effect_itf {
public:
    explicit _chroma_constant(float k)
        : k_(k)
    {
    }
    float value(float) const override { return k_; }

private:
    float k_;
};

/// Six parameters for the hue sectors starting at 0°, 60°, … 300° (the seventh entry repeats the first),
/// blended between neighbouring sectors: w(t) × k(i) + w(1 − t) × k(i + 1) at the fraction t of sector i,
/// with w(u) = 1 − 2u² for u < 0.5 and 2(1 − u)² from there on.
class _chroma_hexapoint final : public _round_effect_itf {
public:
    /// values: k0 … k5 followed by k0 again (seven entries).
    explicit _chroma_hexapoint(const std::vector<float>& values);
    /// k for hue h; a negative h counts from 2π down, so a hue just below 0 lies in the last sector's end,
    /// which is sector 0.
    float value(float h) const override;

private:
    std::vector<float> values_;
};

/// The curve parameter of a chroma gain (> 0): tan(atan(gain) − atan(1)) = (gain − 1) / (gain + 1), in single
/// precision. 0 for a gain of 1; the curve's slope at 0 is the gain.
float chroma_curve_parameter(float gain);

/// The chroma curve of parameter k: seven points from (0, 0) to (1, 1), the diagonal pushed across itself by
/// k·sin(π·d)/π, and the piecewise linear lookup between them.
class _chroma_curve {
public:
    explicit _chroma_curve(float k);
    /// The new chroma for c > 0: linear between the points around c; y6 (1) for c at or beyond the last x.
    float lookup(float c) const;
    float x(int i) const { return x_[static_cast<std::size_t>(i)]; }
    float y(int i) const { return y_[static_cast<std::size_t>(i)]; }

private:
    std::array<float, 7> x_ {};
    std::array<float, 7> y_ {};
};

/// Chroma points through polar chroma: every hue turns by the offset, and every chroma c > 0 moves along the
/// chroma curve of the effect's k at the turned hue. Owns the effect. Stateless between calls.
class _converter_locus_chroma_hue final : public grid::_converter_itf<grid::_point_2d> {
public:
    _converter_locus_chroma_hue(std::unique_ptr<_round_effect_itf> effect, float hue_offset);
    void convert(const grid::_point_2d* in, grid::_point_2d* out, int count) const override;

private:
    std::unique_ptr<_round_effect_itf> effect_;
    float hue_offset_;
};

/// Scales colourfulness by gain (> 0; 1 keeps every pixel up to rounding).
void chroma(image::_internal_image& image, _task_controller& controller, float gain, const _channel<float>* mask);

/// Turns every hue by angle (radians); chroma stays up to rounding.
void hue(image::_internal_image& image, _task_controller& controller, float angle, const _channel<float>* mask);

/// Scales colourfulness by six gains for the hues 0°, 60°, 120°, 180°, 240° and 300° of the e-f plane, in
/// this order, blended in between. Throws _nvterror_logic "Assertion 'values.size() == 6'" for any other
/// number of gains, before the image is touched.
void color_equalizer(image::_internal_image& image, _task_controller& controller, const std::vector<float>& gains,
    const _channel<float>* mask);

/// Samples the converter on a grid of density 100 and maps the image's chroma through it with the mask.
void apply_ef_converter(image::_internal_image& image, _task_controller& controller,
    const grid::_converter_itf<grid::_point_2d>& converter, const _channel<float>* mask);

} // namespace qel::transformation
