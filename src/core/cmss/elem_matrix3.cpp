/*
 * Applies a 3 × 3 matrix to the first three floats of each pixel and folds neighbouring scales and
 * matrices into its nine row-by-row coefficients. Both apply paths read the coefficients at call
 * time, so an inversion or absorption shows in the next apply. Products and inverses are computed
 * on _matrix and converted back. Pixels act as column vectors, so whatever runs later multiplies
 * from the left.
 */
#include "cmss/elem_matrix3.h"

#include "runtime/intl.h"
#include "runtime/logger.h"
#include "runtime/nvterror.h"

#include <cfloat>
#include <cmath>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace qel::cmss {

namespace {

const intl::_text_domain& cmss_domain()
{
    static const intl::_text_domain domain(intl::k_domain_cmss);
    return domain;
}

} // namespace

_matrix to_matrix(const _coefficients9& m)
{
    return _matrix(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
}

_coefficients9 to_coefficients(const _matrix& m)
{
    QEL_ASSERT(m.rows() == 3 && m.columns() == 3);
    _coefficients9 c;
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j)
            c[3 * k + j] = m(k, j);
    return c;
}

_elem_matrix3::_elem_matrix3(const _coefficients9& m)
    : m_(m)
{
}

void _elem_matrix3::apply(_pixel_buffer& buffer) const
{
    if (utils::use_sse())
        apply_vector(buffer);
    else
        apply_plain(buffer);
}

void _elem_matrix3::apply_vector(_pixel_buffer& buffer) const
{
#if defined(__SSE2__)
    // Each register holds one column of M, so f0 × c0 + f1 × c1 + f2 × c2 yields all three rows at
    // once; the zero fourth lane clears the pixel's fourth float.
    const __m128 c0 = _mm_setr_ps(m_[0], m_[3], m_[6], 0.0f);
    const __m128 c1 = _mm_setr_ps(m_[1], m_[4], m_[7], 0.0f);
    const __m128 c2 = _mm_setr_ps(m_[2], m_[5], m_[8], 0.0f);
    float* p = buffer.data;
    for (std::uint64_t i = 0; i < buffer.count; ++i, p += k_pixel_floats) {
        // The aligned load and store need p on a 16-byte boundary, so both buffer.data and the
        // pixel stride must keep it.
        const __m128 v = _mm_load_ps(p);
        const __m128 f0 = _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0));
        const __m128 f1 = _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1));
        const __m128 f2 = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2));
        const __m128 r = _mm_add_ps(_mm_add_ps(_mm_mul_ps(f0, c0), _mm_mul_ps(f1, c1)), _mm_mul_ps(f2, c2));
        _mm_store_ps(p, r);
    }
#else
    apply_plain(buffer);
#endif
}

void _elem_matrix3::apply_plain(_pixel_buffer& buffer) const
{
    const _coefficients9 m = m_;
    float* p = buffer.data;
    for (std::uint64_t i = 0; i < buffer.count; ++i, p += k_pixel_floats) {
        const float f0 = p[0], f1 = p[1], f2 = p[2];
        p[0] = m[0] * f0 + m[1] * f1 + m[2] * f2;
        p[1] = m[3] * f0 + m[4] * f1 + m[5] * f2;
        p[2] = m[6] * f0 + m[7] * f1 + m[8] * f2;
    }
}

bool _elem_matrix3::is_identity() const
{
    for (int k = 0; k < 9; ++k) {
        const float identity = (k % 4 == 0) ? 1.0f : 0.0f;
        // Negated so that a NaN coefficient, for which the comparison is false, counts as not an
        // identity.
        if (!(std::fabs(m_[k] - identity) < FLT_MIN))
            return false;
    }
    return true;
}

bool _elem_matrix3::is_diagonal() const
{
    for (int k : { 1, 2, 3, 5, 6, 7 })
        if (!(std::fabs(m_[k]) < FLT_MIN))
            return false;
    return true;
}

void _elem_matrix3::invert()
{
    // m_ is assigned only after inverse() returns, so a throw there leaves it unchanged.
    m_ = to_coefficients(to_matrix(m_).inverse());
}

void _elem_matrix3::compose(const _elem_matrix3_itf& other)
{
    // m_ stands on the left, so other acts on the pixel first; absorb_next_matrix uses the
    // opposite order.
    m_ = to_coefficients(to_matrix(m_) * to_matrix(other.coefficients()));
}

_triple _elem_matrix3::transform(const _triple& v) const
{
    // A one-pixel buffer goes through apply, so the result takes the same path and rounding as
    // image pixels.
    _pixel_buffer one(1);
    one.data[0] = v[0];
    one.data[1] = v[1];
    one.data[2] = v[2];
    apply(one);
    return { one.data[0], one.data[1], one.data[2] };
}

void _elem_matrix3::absorb_next_scale(float a0, float a1, float a2)
{
    const float a[3] = { a0, a1, a2 };
    // The scale acts on the outputs, hence on rows: a0 = 2 turns a first row (1, 2, 3) into (2, 4,
    // 6).
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j)
            m_[3 * k + j] *= a[k];
}

void _elem_matrix3::absorb_prev_scale(float a0, float a1, float a2)
{
    const float a[3] = { a0, a1, a2 };
    // The scale acts on the inputs, hence on columns: a = (2, 1, 1) turns a first row (1, 2, 3)
    // into (2, 2, 3).
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j)
            m_[3 * k + j] *= a[j];
}

void _elem_matrix3::absorb_next_matrix(const _coefficients9& n)
{
    m_ = to_coefficients(to_matrix(n) * to_matrix(m_));
}

std::unique_ptr<_elem_matrix3> make_matrix3_identity()
{
    return std::make_unique<_elem_matrix3>(_coefficients9 { 1, 0, 0, 0, 1, 0, 0, 0, 1 });
}

std::unique_ptr<_elem_matrix3> make_matrix3(const std::vector<float>& values)
{
    if (values.size() != 9)
        return make_matrix3_identity();
    _coefficients9 m;
    for (int k = 0; k < 9; ++k)
        m[k] = values[k];
    return std::make_unique<_elem_matrix3>(m);
}

std::unique_ptr<_elem_matrix3> make_matrix3_diag_or_full(const std::vector<float>& values)
{
    if (values.size() == 3)
        return std::make_unique<_elem_matrix3>(_coefficients9 { values[0], 0, 0, 0, values[1], 0, 0, 0, values[2] });
    if (values.size() == 9)
        return make_matrix3(values);
    throw_logic_error(
        QEL_FILE, __LINE__, cmss_domain().translate("Values supplied does not form diagonal or full 3x3 matrix."));
}

std::unique_ptr<_elem_matrix3> make_matrix3_columns(const _triple& c0, const _triple& c1, const _triple& c2)
{
    // Storage is row by row, so c0 is spread over entries 0, 3 and 6.
    return std::make_unique<_elem_matrix3>(
        _coefficients9 { c0[0], c1[0], c2[0], c0[1], c1[1], c2[1], c0[2], c1[2], c2[2] });
}

} // namespace qel::cmss
