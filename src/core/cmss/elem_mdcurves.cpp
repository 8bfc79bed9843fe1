#include "cmss/elem_mdcurves.h"

#include "cmss/rounding_guard.h"
#include "runtime/intl.h"
#include "runtime/logger.h"
#include "runtime/nvterror.h"

#include <cfloat>
#include <cmath>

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

} // namespace

_1d_basic::_1d_basic()
    : table(k_table_size, 0.0f)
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
    for (auto& curve : curves_)
        for (int i = 0; i < k_table_size; ++i)
            curve->table[i] = curve->forward(sample_input(i));
}

int _elem_mdcurve::table_index(float v)
{
    // The same arithmetic as the vector path: clamp (NaN goes to 0), then round half to even.
    // Exact without any rounding-mode dependence, since 0 <= x <= 65535.
    const float w = v * 65535.0f;
    float x = (w > 0.0f) ? w : 0.0f;
    x = (x < 65535.0f) ? x : 65535.0f;
    int t = static_cast<int>(x);
    const float fraction = x - static_cast<float>(t);
    if (fraction > 0.5f || (fraction == 0.5f && (t & 1) != 0))
        ++t;
    return t;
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
    // The products v × 65535 and the conversion to integers both follow the rounding mode.
    _round_to_nearest_guard guard;
    const __m128 scale = _mm_set1_ps(65535.0f);
    const __m128 low = _mm_setzero_ps();
    const __m128 high = _mm_set1_ps(65535.0f);
    alignas(16) std::int32_t index[4];
    auto indices = [&](const float* p) {
        __m128 v = _mm_mul_ps(_mm_load_ps(p), scale);
        v = _mm_max_ps(v, low); // a NaN lane takes the second operand: 0
        v = _mm_min_ps(v, high);
        _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_cvtps_epi32(v));
    };
    float* p = buffer.data;
    if (channels_ == 3) {
        const float* t0 = curves_[0]->table.data();
        const float* t1 = curves_[1]->table.data();
        const float* t2 = curves_[2]->table.data();
        for (std::uint64_t i = 0; i < buffer.count; ++i, p += k_pixel_floats) {
            indices(p);
            p[0] = t0[index[0]];
            p[1] = t1[index[1]];
            p[2] = t2[index[2]];
        }
        return;
    }
    const std::uint64_t groups = curves_.size() / 4;
    for (std::uint64_t i = 0; i < buffer.count; ++i, p += k_pixel_floats) {
        for (std::uint64_t g = 0; g < groups; ++g) {
            float* q = p + 4 * g;
            indices(q);
            for (int k = 0; k < 4; ++k)
                q[k] = curves_[4 * g + k]->table[index[k]];
        }
    }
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
        float* p = buffer.data + j;
        for (std::uint64_t i = 0; i < buffer.count; ++i, p += k_pixel_floats)
            *p = table[table_index(*p)];
    }
}

bool _elem_mdcurve::is_identity() const
{
    for (const auto& curve : curves_)
        for (int i = 0; i < k_table_size; ++i)
            if (!(std::fabs(static_cast<float>(i) - 65535.0f * curve->table[i]) <= 0.5f))
                return false;
    return true;
}

void _elem_mdcurve::invert()
{
    for (auto& curve : curves_)
        for (int i = 0; i < k_table_size; ++i)
            curve->table[i] = curve->backward(sample_input(i));
}

void _elem_mdcurve::absorb_next_scale(float a0, float a1, float a2)
{
    const float a[3] = { a0, a1, a2 };
    for (int j = 0; j < 3; ++j)
        for (float& entry : curves_[j]->table)
            entry *= a[j];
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
