#pragma once
// Separable Gaussian averaging of float planes, fast at large radii, and the edge mask of a plane.
//
// A blur reduces the plane by an integer factor (box mean), blurs the reduced plane with a row pass and a
// column pass of a truncated Gaussian, and expands the result back to full size bilinearly. Every pass
// divides by the sum of the weights it used, so windows cut by the plane's border are renormalised and a
// constant plane stays constant.

#include "runtime/buffer.h"
#include "runtime/channel.h"

namespace qel {
class _task_controller;
}

namespace qel::image {

/// Float plane of the compute engines.
using _plane = _channel<float>;

/// The sampled 1-D Gaussian of a radius r: sigma = r + 0.5, half width R = ceil(sigma · sqrt(−ln 0.01)) (the
/// distance where the weight falls to 0.01) and the weights exp(−i² / sigma²) for i = −R..R, not normalised
/// (the centre weight is 1).
class _gaussian_1d {
public:
    /// Throws _nvterror_logic "Assertion 'radius >= 0.f'" for a negative (or NaN) radius, and "Assertion
    /// 'm_intradius >= 1'" when the half width comes out below 1.
    explicit _gaussian_1d(float radius);

    float sigma() const { return sigma_; }
    /// sigma · 2.145966: where the weight has fallen to 0.01.
    float extent() const { return extent_; }
    /// The half width R in samples.
    int intradius() const { return m_intradius; }
    /// Weight of offset i, −R <= i <= R.
    float weight(int i) const { return centre_[i]; }
    /// Pointer to the centre weight; valid from centre()[−R] to centre()[R].
    const float* centre() const { return centre_; }

private:
    float sigma_;
    float extent_;
    int m_intradius;
    _buffer<float> weights_;
    float* centre_;
};

/// The reduction of a blur at a radius with a step: factor f = floor(radius / step) when radius > step (at
/// most the longest side of the plane, so that absurd radii reduce to one sample), else 1, and the radius
/// radius / f on the reduced scale.
struct _reduction {
    int factor;
    float radius;
};

/// The reduction for radius and step on a plane whose longer side is `longest` samples.
_reduction reduction_for(float radius, float step, int longest);

/// The blurred source: average_into with step 5 and no weight plane into a new plane. Throws as
/// average_into.
_plane average(const _plane& source, _task_controller& controller, float radius);

/// As average, then blended with the source by the weight plane (source size): w <= 0 keeps the source
/// value, otherwise w · blur + (1 − w) · source (w above 1 extrapolates).
_plane average_masked(const _plane& source, _task_controller& controller, float radius, const _plane& weights);

/// The core of the blur: copies the source into destination (same size), reduces by f = floor(radius / step)
/// when radius > step (else f = 1), blurs at radius / f and expands into destination, blended by the weight
/// plane when one is given. Throws _nvterror_logic for a negative radius or planes of different sizes,
/// std::bad_alloc without memory, and the controller's cancellation.
void average_into(const _plane& source, _task_controller& controller, float radius, float step, const _plane* weights,
    _plane& destination);

/// The box mean of source over blocks of factor × factor (border blocks over their part inside the plane):
/// ceil(w / factor) × ceil(h / factor) samples. Throws _nvterror_logic for a factor below 1.
_plane reduce_plane(const _plane& source, _task_controller& controller, int factor);

/// The row and column passes at full scale from source into destination (same size; may be the source).
void blur_separable(const _plane& source, _task_controller& controller, float radius, _plane& destination);

/// Weights from 0 to 1 that mark edges: 1 where the gradient magnitude of the source is 0.1 or more, 0 where
/// it is 0.03 or less, a ramp between, then blurred at radius 3. A plane of width or height 1 has no
/// gradient and gives zeros.
_plane edge_mask(const _plane& source, _task_controller& controller);

// --- building blocks shared with the edge-aware averages -----------------------------------------------

/// One row of the row pass: out[x] = Σ g(j) · in[x + j] / Σ g(j) over the offsets j that stay inside the n
/// samples of the row. in and out must not overlap.
void gaussian_row(const float* in, float* out, int n, const _gaussian_1d& kernel);

/// Where a full-size coordinate falls in a plane reduced by a factor: the two sample indices and their
/// weights of the bilinear interpolation. A position before the first sample takes the sample mirrored about
/// it (index 1, or 0 when the reduced plane has a single sample in that direction); an upper index past the
/// end is the last sample. The weights come from the unclamped position.
struct _interpolation_tap {
    int lower;
    int upper;
    float lower_weight;
    float upper_weight;
};

/// The tap of full-size index i for a reduced size of `size` samples (at least 1) and factor f (at least 1):
/// position p = (i + 0.5) / f − 0.5.
_interpolation_tap interpolation_tap(int i, int factor, int size);

/// The bilinear value of plane p at the taps of a row and a column.
inline float interpolate(const _plane& p, const _interpolation_tap& row, const _interpolation_tap& col)
{
    const float* lower = p.data() + static_cast<std::ptrdiff_t>(row.lower) * p.width();
    const float* upper = p.data() + static_cast<std::ptrdiff_t>(row.upper) * p.width();
    const float a = lower[col.lower] * col.lower_weight + lower[col.upper] * col.upper_weight;
    const float b = upper[col.lower] * col.lower_weight + upper[col.upper] * col.upper_weight;
    return a * row.lower_weight + b * row.upper_weight;
}

} // namespace qel::image
