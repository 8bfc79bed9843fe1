/*
 * Converts brightness between linear B and b = ln(B / B0), for single values and for whole arrays.
 * The log side has a lower floor and the linear side is capped at FLT_MAX. The array calls copy
 * the source to the destination if needed and convert it there through _runner_Bb, which hands the
 * array, whole or in blocks, back to the run() of the _impl. The constants derived from B0 are
 * computed once, on construction.
 */
#include "color/brightness.h"

#include "color/bb_runner.h"
#include "runtime/task_controller.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace qel::color {

namespace {

// e^-20 is about 2.06e-9, so with B0 = 100 every B from 0 up to about 2.06e-7 gives -20.
constexpr float k_log_floor = -20.f;

} // namespace

// --- linear to log ------------------------------------------------------------

_B2b::_impl::_impl(float B0)
    : B0_(B0)
    , inv_B0_(1.f / B0)
{
}

float _B2b::_impl::operator()(float B) const
{
    // std::max keeps a NaN of its first argument.
    return std::max(std::log(B * inv_B0_), k_log_floor);
}

void _B2b::_impl::run(float* values, int count, _task_controller& controller) const
{
    // A local copy, since writes through values could alias the float member and force a reload
    // for every item.
    const float inv = inv_B0_;
#pragma GCC unroll 4
    for (int i = 0; i < count; ++i)
        values[i] = std::max(std::log(values[i] * inv), k_log_floor);
    controller.set_progress(1.f);
}

_B2b::_B2b(float B0)
    : impl_(B0)
{
}

float _B2b::operator()(float B) const
{
    return impl_(B);
}

void _B2b::convert(const float* src, float* dst, int count) const
{
    // The runner returns without a report for an empty array, so completion is reported here.
    if (count < 1) {
        dummy_task_controller.set_progress(1.f);
        return;
    }
    // memmove, because the two arrays may overlap.
    if (src != dst)
        std::memmove(dst, src, sizeof(float) * static_cast<std::size_t>(count));
    _runner_Bb::run(dst, count, impl_, "color.B2b", dummy_task_controller);
}

// --- log to linear ------------------------------------------------------------

_b2B::_impl::_impl(float B0)
    : B0_(B0)
    , threshold_(static_cast<float>(std::log(static_cast<double>(FLT_MAX) / static_cast<double>(B0))))
{
}

namespace {

inline float log_to_linear(float b, float B0, float threshold)
{
    // The threshold is ln(FLT_MAX / B0). For B0 = 100 it is about 84.12, so b = 85 returns FLT_MAX
    // without computing an exponential.
    if (!(b < threshold)) // also NaN
        return FLT_MAX;
    const float B = B0 * std::exp(b);
    // Example: with B0 = 0.01 and b = 90, e^90 is about 1.22e39 and infinite as a float; the
    // double path below returns about 1.22e37.
    if (B <= FLT_MAX)
        return B;
    // e^b alone overflows for B0 < 1 although B0 * e^b is finite; the threshold is
    // rounded to float, so the product may also land just above FLT_MAX.
    return static_cast<float>(
        std::min(static_cast<double>(B0) * std::exp(static_cast<double>(b)), static_cast<double>(FLT_MAX)));
}

} // namespace

float _b2B::_impl::operator()(float b) const
{
    return log_to_linear(b, B0_, threshold_);
}

void _b2B::_impl::run_strided(float* values, std::ptrdiff_t stride, int count) const
{
    const float B0 = B0_;
    const float threshold = threshold_;
    // The stride counts bytes, not floats: 16 steps through pixels of four floats. The values in
    // between stay untouched.
    char* p = reinterpret_cast<char*>(values);
    for (int i = 0; i < count; ++i, p += stride) {
        float* value = reinterpret_cast<float*>(p);
        *value = log_to_linear(*value, B0, threshold);
    }
}

void _b2B::_impl::run(float* values, int count, _task_controller& controller) const
{
    const float B0 = B0_;
    const float threshold = threshold_;
#pragma GCC unroll 4
    for (int i = 0; i < count; ++i)
        values[i] = log_to_linear(values[i], B0, threshold);
    controller.set_progress(1.f);
}

_b2B::_b2B(float B0)
    : impl_(B0)
{
}

float _b2B::operator()(float b) const
{
    return impl_(b);
}

void _b2B::convert(const float* src, float* dst, int count) const
{
    convert_with_progress(src, dst, count, dummy_task_controller);
}

void _b2B::convert_with_progress(const float* src, float* dst, int count, _task_controller& controller) const
{
    if (count < 1) {
        controller.set_progress(1.f);
        return;
    }
    if (src != dst)
        std::memmove(dst, src, sizeof(float) * static_cast<std::size_t>(count));
    // Works in place on dst, so an exception from the controller can leave some values converted
    // and others still logarithmic.
    _runner_Bb::run(dst, count, impl_, "color.b2B", controller);
}

} // namespace qel::color
