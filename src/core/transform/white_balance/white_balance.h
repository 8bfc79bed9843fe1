#pragma once
// White balance: a source chroma, the colour that is to become the reference white, is
// carried to a destination chroma and every other colour moves with it. Two models, both
// sampled on an e-f grid of density 100 and applied to every pixel, optionally weighted by
// a mask:
// - wb_locus rotates the unit sphere the chroma is lifted onto, (sqrt(1 − e² − f²), e, f),
//   so that the source's point goes to the destination's; it changes chroma only;
// - wb_bradford adapts colours in XYZ with the Bradford cone-response matrix; it changes
//   chroma and linear brightness.

#include "runtime/matrix.h"
#include "transform/grid/grid.h"

#include <array>

namespace qel {
class _task_controller;
template <class T> class _channel;
} // namespace qel

namespace qel::image {
class _internal_image;
}

namespace qel::transformation {

/// A 3-vector of the white-balance geometry.
using _vector3 = std::array<float, 3>;

/// The chroma (e, f) lifted onto the unit sphere, (sqrt(1 − e² − f²), e, f), or (−1, −1, −1) for a
/// chroma outside the unit disc.
_vector3 lift_chroma(float e, float f);

/// a × b = (a1·b2 − a2·b1, a2·b0 − a0·b2, a0·b1 − a1·b0).
_vector3 cross_product(const _vector3& a, const _vector3& b);

/// The rotation of the lifted chroma sphere that carries the source chroma to the destination. Chroma
/// on or beyond the unit circle maps to itself. Immutable; convert may run on several threads at once.
class _converter_locus final : public grid::_converter_itf<grid::_point_2d> {
public:
    /// The rotation about the axis normal to both lifted chromas, by the angle between them. The
    /// identity when either chroma lies outside the unit disc or the two (nearly) coincide.
    _converter_locus(const grid::_point_2d& source, const grid::_point_2d& destination);
    void convert(const grid::_point_2d* in, grid::_point_2d* out, int count) const override;

    /// The 3 × 3 rotation.
    const _matrix& matrix() const { return T_; }

private:
    _matrix T_;
};

/// Bradford chromatic adaptation from the source white to the destination white, both given as chroma at
/// linear brightness 1. The grid value of a chroma is {factor on linear brightness, new e, new f}.
/// Immutable; convert may run on several threads at once.
class _converter_bradford final : public grid::_converter_itf<grid::_point_3d> {
public:
    /// Builds T = M⁻¹ × diag(cd / cs) × M from the cone responses cs, cd of the two whites. Throws
    /// _nvterror_runtime when T is not finite (a source white with a zero cone response), before any
    /// image is touched.
    _converter_bradford(const grid::_point_2d& source, const grid::_point_2d& destination);
    void convert(const grid::_point_2d* in, grid::_point_3d* out, int count) const override;

    /// The 3 × 3 adaptation in XYZ.
    const _matrix& matrix() const { return T_; }

private:
    _matrix T_;
};

/// Rotates the chroma of every pixel so that the source chroma (srce, srcf) becomes (dste, dstf); plane b is
/// not touched. The mask (optional, not owned) weights the change per pixel; pixels of weight 0 or below
/// keep their values exactly. One progress step per image row; a cancellation leaves the rows already
/// mapped changed. Throws _nvterror_logic for a mask of another size, std::bad_alloc.
void wb_locus(image::_internal_image& image, _task_controller& controller, float srce, float srcf, float dste,
    float dstf, const _channel<float>* mask);

/// As wb_locus with the Bradford adaptation: chroma and brightness change. Throws _nvterror_runtime when the
/// adaptation between the two whites is not finite, before the image is touched.
void wb_bradford(image::_internal_image& image, _task_controller& controller, float srce, float srcf, float dste,
    float dstf, const _channel<float>* mask);

} // namespace qel::transformation
