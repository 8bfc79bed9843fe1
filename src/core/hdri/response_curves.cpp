#include "hdri/response_curves.h"

#include "runtime/nvterror.h"
#include "runtime/threads.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

namespace qel::hdri {

namespace {

const float k_inv_ln2 = 1.f / std::log(2.f);

// Samples that pass through the whole chain before the next block starts.
constexpr std::int64_t k_apply_block = 1 << 20;

// A determinant this small against the size of its terms leaves the fit undetermined.
constexpr float k_singular = 1e-5f;

float quadratic(float a, float c0, float c1, float c2)
{
    return c0 + c1 * a + c2 * a * a;
}

} // namespace

_img2img_curve _img2img_curve::constant(float d)
{
    _img2img_curve curve;
    curve.gain_lo_ = curve.gain_hi_ = std::exp2(d);
    return curve;
}

_img2img_curve _img2img_curve::fitted(float lo, float hi, float c0, float c1, float c2)
{
    _img2img_curve curve;
    curve.lo_ = lo;
    curve.hi_ = hi;
    curve.c0_ = c0;
    curve.c1_ = c1;
    curve.c2_ = c2;
    curve.gain_lo_ = std::exp2(quadratic(lo, c0, c1, c2) - lo);
    curve.gain_hi_ = std::exp2(quadratic(hi, c0, c1, c2) - hi);
    return curve;
}

float _img2img_curve::value(float x) const
{
    // Zero, negative and NaN samples have no logarithm: the low gain keeps zero at zero
    // and a negative sample negative instead of turning it into NaN.
    if (!(x > 0.f))
        return x * gain_lo_;
    const float a = std::log(x) * k_inv_ln2;
    if (lo_ >= a)
        return x * gain_lo_;
    if (a >= hi_)
        return x * gain_hi_;
    return std::exp2((a * c2_ + c1_) * a + c0_);
}

void _img2img_curve::apply(float* samples, std::int64_t n) const
{
    // Samples clearly below 2^lo or above 2^hi take their gain without a logarithm: a
    // margin of 1e-4 in level is far beyond the few ulps by which the logarithm errs.
    // Everything else (the fitted range, its edges, zero, negative, NaN) goes through value().
    const float below = std::exp2(lo_ - 1e-4f);
    const float above = std::exp2(std::max(lo_, hi_) + 1e-4f);
    const bool fast = std::isfinite(lo_) && std::isfinite(hi_) && below > 0.f;
    for (std::int64_t i = 0; i < n; ++i) {
        const float x = samples[i];
        if (fast && x > 0.f && x < below)
            samples[i] = x * gain_lo_;
        else if (fast && x > above)
            samples[i] = x * gain_hi_;
        else
            samples[i] = value(x);
    }
}

_img2img_curve img2img_curve(const _rgb_histogram& a, const _rgb_histogram& b, float d)
{
    // Level pairs at equal fractions, taken where both histograms have moved on by more
    // than a small step since the last sampled fraction.
    std::vector<std::pair<float, float>> pairs;
    float la = a.level_at(0.f);
    float lb = b.level_at(0.f);
    const float t = 1.f / (std::fabs(a.lowest_level()) * 10.f);
    for (float e = 0.0001f; e <= 1.f; e += 0.0001f) {
        const float l = a.level_at(e);
        const float m = b.level_at(e);
        if ((l - la) * 100.f > t && (m - lb) * 100.f > t)
            pairs.emplace_back(l, m);
        la = l;
        lb = m;
    }

    const float fa = b.fraction_below(-7.f);
    const float fb = a.fraction_below(-1.f);
    if (fb - fa <= 0.01f)
        return _img2img_curve::constant(d);
    const float lo = a.level_at(fa);
    const float hi = a.level_at(fb);
    if (hi - lo <= 2.f)
        return _img2img_curve::constant(d);
    for (const auto& [l, m] : pairs)
        if (l < m)
            return _img2img_curve::constant(d);

    float n = 0.f, s1 = 0.f, s2 = 0.f, s3 = 0.f, s4 = 0.f, t0 = 0.f, t1 = 0.f, t2 = 0.f;
    for (const auto& [l, m] : pairs) {
        if (l < lo || l > hi)
            continue;
        const float l2 = l * l;
        n += 1.f;
        s1 += l;
        s2 += l2;
        s3 += l2 * l;
        s4 += l2 * l2;
        t0 += m;
        t1 += l * m;
        t2 += l2 * m;
    }
    // Normal equations [n s1 s2; s1 s2 s3; s2 s3 s4] (c0 c1 c2) = (t0 t1 t2), by Cramer's rule.
    const float det = 2.f * s1 * s2 * s3 + n * s2 * s4 - s2 * s2 * s2 - s1 * s1 * s4 - n * s3 * s3;
    const float size = std::fabs(2.f * s1 * s2 * s3) + std::fabs(n * s2 * s4) + std::fabs(s2 * s2 * s2)
        + std::fabs(s1 * s1 * s4) + std::fabs(n * s3 * s3);
    // Fewer than three distinct levels make the system singular: keep the plain gain.
    if (n < 3.f || !std::isfinite(det) || !(std::fabs(det) > k_singular * size))
        return _img2img_curve::constant(d);
    const float det0 = t0 * (s2 * s4 - s3 * s3) - s1 * (t1 * s4 - s3 * t2) + s2 * (t1 * s3 - s2 * t2);
    const float det1 = n * (t1 * s4 - s3 * t2) - t0 * (s1 * s4 - s3 * s2) + s2 * (s1 * t2 - t1 * s2);
    const float det2 = n * (s2 * t2 - t1 * s3) - s1 * (s1 * t2 - t1 * s2) + t0 * (s1 * s3 - s2 * s2);
    const float c0 = det0 / det;
    const float c1 = det1 / det;
    const float c2 = det2 / det;
    const _img2img_curve curve = _img2img_curve::fitted(lo, hi, c0, c1, c2);
    if (!std::isfinite(c0) || !std::isfinite(c1) || !std::isfinite(c2) || !std::isfinite(curve.gain_lo())
        || !std::isfinite(curve.gain_hi()) || !(curve.gain_lo() > 0.f) || !(curve.gain_hi() > 0.f))
        return _img2img_curve::constant(d);
    return curve;
}

void _stacked_curves::add(const _img2img_curve& curve)
{
    curves_.push_back(curve);
}

float _stacked_curves::value(float x) const
{
    for (auto k = curves_.rbegin(); k != curves_.rend(); ++k)
        x = k->value(x);
    return x;
}

void _stacked_curves::apply(float* samples, std::int64_t length, _task_controller& controller) const
{
    QEL_ASSERT(length >= 0);
    if (length == 0)
        return;
    QEL_ASSERT(length <= INT_MAX);
    _task_step_counter counter(controller, static_cast<int>(length));
    const std::vector<_img2img_curve>& curves = curves_;
    threads::parallel_for(0, static_cast<int>(length), [samples, &curves, &counter](int from, int to) {
        for (std::int64_t begin = from; begin < to; begin += k_apply_block) {
            const std::int64_t n = std::min<std::int64_t>(to - begin, k_apply_block);
            for (auto k = curves.rbegin(); k != curves.rend(); ++k)
                k->apply(samples + begin, n);
            counter.advance(static_cast<int>(n));
        }
    });
}

} // namespace qel::hdri
