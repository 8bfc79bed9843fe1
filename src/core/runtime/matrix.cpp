#include "runtime/matrix.h"

#include <cfloat>
#include <cmath>

namespace qel {

namespace {

// A pivot whose magnitude is at most this many float epsilons per matrix
// dimension, relative to the largest element of its original row, is what
// elimination leaves of a dependent row: the matrix is taken as singular.
// Inverting it anyway would give infinite, NaN or meaninglessly large values.
constexpr float k_pivot_epsilons = 8.0f;

void subtract_scaled_row(_array<float>& target, const _array<float>& source, float f)
{
    for (std::uint64_t c = 0; c < target.size(); ++c)
        target[c] -= f * source[c];
}

} // namespace

_matrix::_matrix(std::uint64_t rows, std::uint64_t columns)
    : row_count_(rows)
    , column_count_(columns)
{
    // Resizing to the prototype row with step 0 copies it into every row;
    // value-initialised storage makes every element 0.
    _array<float> prototype;
    prototype.resize(columns);
    rows_.resize(rows, &prototype, 0);
}

_matrix::_matrix(float d0, float d1, float d2)
    : _matrix(3, 3)
{
    rows_[0][0] = d0;
    rows_[1][1] = d1;
    rows_[2][2] = d2;
}

_matrix::_matrix(float m00, float m01, float m02, float m10, float m11, float m12, float m20, float m21, float m22)
    : _matrix(3, 3)
{
    const float values[9] = { m00, m01, m02, m10, m11, m12, m20, m21, m22 };
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            rows_[i][j] = values[3 * i + j];
}

_matrix _matrix::diagonal(std::uint64_t n, float value)
{
    _matrix m(n, n);
    for (std::uint64_t i = 0; i < n; ++i)
        m.rows_[i][i] = value;
    return m;
}

_array<float> _matrix::row(std::uint64_t i) const
{
    if (i >= row_count_)
        QEL_THROW_LOGIC("Matrix row index out of range");
    return rows_[i];
}

_matrix _matrix::operator-(const _matrix& other) const
{
    if (row_count_ != other.row_count_ || column_count_ != other.column_count_)
        QEL_THROW_LOGIC("Matrix difference of different shapes");
    _matrix result(row_count_, column_count_);
    for (std::uint64_t i = 0; i < row_count_; ++i)
        for (std::uint64_t j = 0; j < column_count_; ++j)
            result.rows_[i][j] = rows_[i][j] - other.rows_[i][j];
    return result;
}

_matrix _matrix::operator*(const _matrix& other) const
{
    if (column_count_ != other.row_count_)
        QEL_THROW_LOGIC("Matrix product of incompatible shapes");
    _matrix result(row_count_, other.column_count_);
    for (std::uint64_t i = 0; i < row_count_; ++i)
        for (std::uint64_t j = 0; j < other.column_count_; ++j) {
            float sum = 0.0f;
            for (std::uint64_t k = 0; k < column_count_; ++k)
                sum += rows_[i][k] * other.rows_[k][j];
            result.rows_[i][j] = sum;
        }
    return result;
}

_matrix _matrix::transpose() const
{
    _matrix result(column_count_, row_count_);
    for (std::uint64_t i = 0; i < row_count_; ++i)
        for (std::uint64_t j = 0; j < column_count_; ++j)
            result.rows_[j][i] = rows_[i][j];
    return result;
}

_matrix _matrix::inverse() const
{
    if (row_count_ < column_count_) {
        const _matrix t = transpose();
        return t * (*this * t).inverse_square();
    }
    if (row_count_ > column_count_) {
        const _matrix t = transpose();
        return (t * *this).inverse_square() * t;
    }
    return inverse_square();
}

_matrix _matrix::inverse_square() const
{
    const std::uint64_t n = row_count_;
    _matrix w(*this);
    _matrix inv = diagonal(n, 1.0f);

    // Largest magnitude of each original row; it follows its row through the exchanges.
    _array<float> scale;
    scale.resize(n);
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = 0; j < n; ++j) {
            const float a = std::fabs(w.rows_[i][j]);
            if (!std::isfinite(a))
                QEL_THROW_RUNTIME("Cannot invert a matrix with values that are not finite");
            if (a > scale[i])
                scale[i] = a;
        }
    const float tolerance = k_pivot_epsilons * static_cast<float>(n) * FLT_EPSILON;

    for (std::uint64_t k = 0; k < n; ++k) {
        // Partial pivoting; a later row wins only when strictly larger, so ties keep the upper row.
        std::uint64_t p = k;
        float best = std::fabs(w.rows_[k][k]);
        for (std::uint64_t j = k + 1; j < n; ++j) {
            const float m = std::fabs(w.rows_[j][k]);
            if (m > best) {
                best = m;
                p = j;
            }
        }
        if (p != k) {
            w.rows_[p].swap(w.rows_[k]);
            inv.rows_[p].swap(inv.rows_[k]);
            std::swap(scale[p], scale[k]);
        }
        if (!(best > tolerance * scale[k]))
            QEL_THROW_RUNTIME("Cannot invert a singular matrix");

        const float r = 1.0f / w.rows_[k][k];
        for (std::uint64_t c = 0; c < n; ++c) {
            w.rows_[k][c] *= r;
            inv.rows_[k][c] *= r;
        }
        for (std::uint64_t j = k + 1; j < n; ++j) {
            const float f = w.rows_[j][k];
            subtract_scaled_row(w.rows_[j], w.rows_[k], f);
            subtract_scaled_row(inv.rows_[j], inv.rows_[k], f);
        }
    }

    // Back substitution on the identity side only: row i of W is zero left of
    // column i, so W's remaining entries above the diagonal are still valid.
    for (std::uint64_t i = n; i-- > 1;)
        for (std::uint64_t j = 0; j < i; ++j)
            subtract_scaled_row(inv.rows_[j], inv.rows_[i], w.rows_[j][i]);

    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = 0; j < n; ++j)
            if (!std::isfinite(inv.rows_[i][j]))
                QEL_THROW_RUNTIME("Cannot invert a singular matrix");
    return inv;
}

} // namespace qel
