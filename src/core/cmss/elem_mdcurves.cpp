#include "cmss/elem_mdcurves.h"

#include "cmss/rounding_guard.h"
#include "runtime/intl.h"
#include "runtime/logger.h"
#include "runtime/nvterror.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qel::cmss::elem_mdcurves {

namespace {

const intl::_text_domain& cmss_domain()
{
    static const intl::_text_domain domain(intl::k_domain_cmss);
    return domain;
}

// Linear interpolation of x from grid X to values Y; X is searched by bisection and meant to increase.
// Inside the grid X[lo] < x <= X[hi] holds, so the divisor is never 0.
float interpolate(const std::vector<float>& X, const std::vector<float>& Y, float x)
{
    const std::size_t n = X.size();
    if (x <= X[0])
        return Y[0];
    if (x >= X[n - 1])
        return Y[n - 1];
    std::size_t lo = 0, hi = n - 1;
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        if (x > X[mid])
            lo = mid;
        else
            hi = mid;
    }
    return ((x - X[lo]) * Y[hi] + (X[hi] - x) * Y[lo]) / (X[hi] - X[lo]);
}

float sample_input(int i)
{
    return static_cast<float>(i) / 65535.0f;
}

// The dark-end table covers [2^-64, 2^-8]: below 2^-64 even a steep encoding curve
// (the inverse of gamma 3 gives 2^-21.3 there) is within a fraction of a 16-bit step
// of its value at 0. Within an octave the float's mantissa grows evenly with the
// value, so the bits of v above the top eight mantissa bits pick the entry and the
// bits below them are the fraction between it and the next.
constexpr std::uint32_t k_dark_low_bits = 0x1f800000u; // 2^-64
constexpr float k_dark_low = 0x1p-64f;
constexpr float k_dark_high = 0x1p-8f;
constexpr int k_dark_shift = 23 - 8; // 23 mantissa bits, k_dark_steps = 2^8 per octave
constexpr float k_dark_fraction = 1.0f / static_cast<float>(1u << k_dark_shift);
static_assert(k_dark_steps == 1 << (23 - k_dark_shift));
static_assert(k_dark_octaves == -8 - -64);

float blend(float a, float b, float t)
{
    return a + t * (b - a);
}

// The curve at v through its two tables (see the header for the ranges).
inline float lookup_tables(const float* table, const float* dark, float v)
{
    if (v >= k_dark_high) { // false for NaN
        const float x = v * 65535.0f;
        if (x >= 65535.0f)
            return table[k_table_size - 1];
        const int i = static_cast<int>(x);
        return blend(table[i], table[i + 1], x - static_cast<float>(i));
    }
    if (v >= k_dark_low) {
        const std::uint32_t offset = std::bit_cast<std::uint32_t>(v) - k_dark_low_bits;
        const std::uint32_t k = offset >> k_dark_shift;
        const float t = static_cast<float>(offset & ((1u << k_dark_shift) - 1)) * k_dark_fraction;
        return blend(dark[k], dark[k + 1], t);
    }
    if (v > 0.0f)
        return blend(table[0], dark[0], v * (1.0f / k_dark_low));
    return table[0];
}

} // namespace

float dark_input(int k)
{
    return std::bit_cast<float>(k_dark_low_bits + (static_cast<std::uint32_t>(k) << k_dark_shift));
}

_1d_basic::_1d_basic()
    : table(k_table_size, 0.0f)
    , dark(k_dark_size, 0.0f)
{
}

_1d_basic::~_1d_basic() = default;

_1d_functional::_1d_functional(float g, float a, float b, float e, float c, float f, float d)
    : g_(g)
    , a_(a)
    , b_(b)
    , e_(e)
    , c_(c)
    , f_(f)
    , d_(d)
{
}

float _1d_functional::forward(float x) const
{
    if (x >= d_)
        return std::pow(a_ * x + b_, g_) + e_;
    return c_ * x + f_;
}

float _1d_functional::backward(float y) const
{
    if (y > std::pow(a_ * d_ + b_, g_) + e_)
        return (std::pow(y - e_, 1.0f / g_) - b_) / a_;
    // Parametric curves without a linear part (slope 0) are flat below d: every y up to the
    // threshold comes from [0, d], and d keeps the inverse continuous with the power segment.
    if (c_ == 0.0f)
        return d_ > 0.0f ? d_ : 0.0f;
    return (y - f_) / c_;
}

_1d_tabular::_1d_tabular(const std::vector<float>& values)
    : values_(values)
{
    if (values.size() < 2)
        throw_runtime_error(QEL_FILE, __LINE__, cmss_domain().translate("Invalid 1d table"));
    const std::size_t n = values.size();
    grid_.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        grid_[i] = static_cast<float>(i) / static_cast<float>(n - 1);
}

float _1d_tabular::forward(float x) const
{
    return interpolate(grid_, values_, x);
}

float _1d_tabular::backward(float y) const
{
    return interpolate(values_, grid_, y);
}

_elem_mdcurve::_elem_mdcurve(std::vector<_curve_ptr> curves)
    : channels_(curves.size())
    , curves_(std::move(curves))
{
    if (channels_ < 1 || channels_ > static_cast<std::uint64_t>(k_max_pixel_channels))
        throw_logic_error(
            QEL_FILE, __LINE__, cmss_domain().translate("A curve element needs between 1 and 16 channel curves"));
    for (const auto& curve : curves_)
        QEL_ASSERT(curve != nullptr);
    while (curves_.size() % 4 != 0)
        curves_.push_back(std::make_unique<_1d_id>());
    for (auto& curve : curves_) {
        for (int i = 0; i < k_table_size; ++i)
            curve->table[i] = curve->forward(sample_input(i));
        for (int k = 0; k < k_dark_size; ++k)
            curve->dark[k] = curve->forward(dark_input(k));
    }
}

float _elem_mdcurve::lookup(std::uint64_t j, float v) const
{
    _round_to_nearest_guard guard;
    return lookup_tables(curves_[j]->table.data(), curves_[j]->dark.data(), v);
}

void _elem_mdcurve::apply(_pixel_buffer& buffer) const
{
    if (utils::use_sse())
        apply_vector(buffer);
    else
        apply_plain(buffer);
}

void _elem_mdcurve::apply_vector(_pixel_buffer& buffer) const
{
#if defined(__SSE2__)
    // The products v × 65535 and the interpolation follow the rounding mode.
    _round_to_nearest_guard guard;
    float* p = buffer.data;
    if (channels_ == 3) {
        // Pixels whose three values all lie in [2^-8, 1) (most of an image) are interpolated
        // four lanes at a time, with the same operations in the same order as lookup_tables;
        // any other pixel goes through it value by value.
        const float* t[3] = { curves_[0]->table.data(), curves_[1]->table.data(), curves_[2]->table.data() };
        const float* d[3] = { curves_[0]->dark.data(), curves_[1]->dark.data(), curves_[2]->dark.data() };
        const __m128 scale = _mm_set1_ps(65535.0f);
        const __m128 low = _mm_set1_ps(k_dark_high);
        alignas(16) std::int32_t index[4];
        for (std::uint64_t i = 0; i < buffer.count; ++i, p += k_pixel_floats) {
            const __m128 v = _mm_load_ps(p);
            const __m128 x = _mm_mul_ps(v, scale);
            const __m128 inside = _mm_and_ps(_mm_cmpge_ps(v, low), _mm_cmplt_ps(x, scale));
            if ((_mm_movemask_ps(inside) & 7) != 7) {
                for (int k = 0; k < 3; ++k)
                    p[k] = lookup_tables(t[k], d[k], p[k]);
                continue;
            }
            const __m128i whole = _mm_cvttps_epi32(x);
            const __m128 fraction = _mm_sub_ps(x, _mm_cvtepi32_ps(whole));
            _mm_store_si128(reinterpret_cast<__m128i*>(index), whole);
            // Built in registers: a vector load of floats just stored one by one would stall.
            const __m128 a = _mm_set_ps(0.0f, t[2][index[2]], t[1][index[1]], t[0][index[0]]);
            const __m128 b = _mm_set_ps(0.0f, t[2][index[2] + 1], t[1][index[1] + 1], t[0][index[0] + 1]);
            alignas(16) float out[4];
            _mm_store_ps(out, _mm_add_ps(a, _mm_mul_ps(fraction, _mm_sub_ps(b, a))));
            p[0] = out[0];
            p[1] = out[1];
            p[2] = out[2];
        }
        return;
    }
    apply_plain(buffer);
#else
    apply_plain(buffer);
#endif
}

void _elem_mdcurve::apply_plain(_pixel_buffer& buffer) const
{
    // Round-to-nearest for the products, as in the vector path.
    _round_to_nearest_guard guard;
    for (std::uint64_t j = 0; j < channels_; ++j) {
        const float* table = curves_[j]->table.data();
        const float* dark = curves_[j]->dark.data();
        float* p = buffer.data + j;
        for (std::uint64_t i = 0; i < buffer.count; ++i, p += k_pixel_floats)
            *p = lookup_tables(table, dark, *p);
    }
}

bool _elem_mdcurve::is_identity() const
{
    for (const auto& curve : curves_) {
        for (int i = 0; i < k_table_size; ++i)
            if (!(std::fabs(static_cast<float>(i) - 65535.0f * curve->table[i]) <= 0.5f))
                return false;
        for (int k = 0; k < k_dark_size; ++k)
            if (!(65535.0f * std::fabs(dark_input(k) - curve->dark[k]) <= 0.5f))
                return false;
    }
    return true;
}

void _elem_mdcurve::invert()
{
    for (auto& curve : curves_) {
        for (int i = 0; i < k_table_size; ++i)
            curve->table[i] = curve->backward(sample_input(i));
        for (int k = 0; k < k_dark_size; ++k)
            curve->dark[k] = curve->backward(dark_input(k));
    }
}

void _elem_mdcurve::absorb_next_scale(float a0, float a1, float a2)
{
    const float a[3] = { a0, a1, a2 };
    for (int j = 0; j < 3; ++j) {
        for (float& entry : curves_[j]->table)
            entry *= a[j];
        for (float& entry : curves_[j]->dark)
            entry *= a[j];
    }
}

std::unique_ptr<_elem_mdcurve> make_mdcurves(const std::vector<_icc_curve>& records)
{
    std::vector<_curve_ptr> curves;
    curves.reserve(records.size());
    for (const auto& r : records) {
        if (is_identity_curve(r))
            curves.push_back(std::make_unique<_1d_id>());
        else if (r.kind == _icc_curve::k_function)
            curves.push_back(std::make_unique<_1d_functional>(r.g, r.a, r.b, r.e, r.c, r.f, r.d));
        else if (r.kind == _icc_curve::k_table)
            curves.push_back(std::make_unique<_1d_tabular>(r.table));
        else
            curves.push_back(std::make_unique<_1d_id>());
    }
    return std::make_unique<_elem_mdcurve>(std::move(curves));
}

} // namespace qel::cmss::elem_mdcurves

namespace qel::cmss {

bool is_identity_curve(const _icc_curve& r)
{
    auto small = [](float v) { return std::fabs(v) < FLT_EPSILON; };
    if (r.kind == _icc_curve::k_function)
        return small(r.a - 1.0f) && small(r.b) && small(r.e) && small(r.g - 1.0f)
            && (r.d <= 0.0f || (small(r.c - 1.0f) && small(r.f)));
    if (r.kind == _icc_curve::k_table)
        return r.table.size() == 2 && r.table[0] == 0.0f && r.table[1] == 1.0f;
    return true;
}

bool all_identity_curves(const std::vector<_icc_curve>& records)
{
    for (const auto& r : records)
        if (!is_identity_curve(r))
            return false;
    return true;
}

} // namespace qel::cmss
