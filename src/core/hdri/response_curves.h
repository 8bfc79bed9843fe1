#pragma once
// Response curves that carry the samples of one frame into the scale of the next darker
// frame, and the chain of them that carries any frame of the bracket into the base's
// (the darkest frame's) scale.

#include "hdri/rgb_histogram.h"
#include "runtime/task_controller.h"

#include <cstdint>
#include <vector>

namespace qel::hdri {

/// An image-to-image curve: a pure gain below `lo` and above `hi` (log2 levels of the
/// input) and a quadratic of the output log2 level over the input log2 level between
/// them; continuous at both limits. A plain value.
class _img2img_curve {
public:
    /// The constant curve of exponent d: every input multiplied by 2^d.
    static _img2img_curve constant(float d);
    /// A fitted curve: y(a) = c0 + c1 a + c2 a^2 between lo and hi, with the gains that
    /// make it continuous there (2^(y(lo) - lo) and 2^(y(hi) - hi)).
    static _img2img_curve fitted(float lo, float hi, float c0, float c1, float c2);

    /// The curve at x. Inputs at or below 2^lo (zero and negative ones included) are
    /// multiplied by gain_lo, inputs at or above 2^hi by gain_hi.
    float value(float x) const;
    /// Replaces each of the n samples by its value.
    void apply(float* samples, std::int64_t n) const;

    bool is_constant() const { return lo_ >= hi_; }
    float lo() const { return lo_; }
    float hi() const { return hi_; }
    float gain_lo() const { return gain_lo_; }
    float gain_hi() const { return gain_hi_; }
    float c0() const { return c0_; }
    float c1() const { return c1_; }
    float c2() const { return c2_; }

private:
    float lo_ = 0.f;
    float hi_ = 0.f;
    float gain_lo_ = 1.f;
    float gain_hi_ = 1.f;
    float c0_ = 0.f;
    float c1_ = 0.f;
    float c2_ = 0.f;
};

/// The curve from histogram `b` (the brighter frame) into the scale of histogram `a` (the
/// next darker frame), with d = exposure_difference(brighter, darker) (negative). The
/// constant curve 2^d unless both frames share more than 1 % of usable samples over more
/// than two stops of `a` and every sampled level of `a` is at least that of `b`; then a
/// least-squares quadratic over the level pairs. A fit whose normal equations are
/// singular, or whose coefficients or gains are not finite, falls back to the constant curve.
_img2img_curve img2img_curve(const _rgb_histogram& a, const _rgb_histogram& b, float d);

/// The chain of curves: curve k maps frame k into the scale of frame k-1, so the chain
/// maps the newest frame into the base's scale. Read-only while apply runs.
class _stacked_curves {
public:
    /// Appends a copy of the curve.
    void add(const _img2img_curve& curve);
    /// Number of curves.
    std::size_t size() const { return curves_.size(); }
    const _img2img_curve& operator[](std::size_t k) const { return curves_[k]; }

    /// x passed through the curves from the last added to the first; x itself when empty.
    float value(float x) const;
    /// Replaces each of `length` samples by its value, in parallel blocks of at most 2^20
    /// samples, all curves over one block at a time, with one progress step per sample
    /// counted into `controller` after each block. Throws _nvterror_logic "Assertion
    /// 'length >= 0'" for a negative length; nothing (not even progress) for 0.
    /// Cancellation of the controller ends it.
    void apply(float* samples, std::int64_t length, _task_controller& controller) const;

private:
    std::vector<_img2img_curve> curves_;
};

} // namespace qel::hdri
