#pragma once
// Dense float matrices for colour management and geometric transformations:
// small (3 x 3 and similar), plain loops, single-precision arithmetic in the
// order the formulas are written.

#include "runtime/array.h"

#include <cstdint>

namespace qel {

/// A rows x columns matrix of floats; element (i, j) is element j of row i.
/// All operations return new matrices and leave their operands unchanged.
class _matrix {
public:
    /// A 0 x 0 matrix.
    _matrix() = default;
    /// A rows x columns matrix of zeros.
    _matrix(std::uint64_t rows, std::uint64_t columns);
    /// A 3 x 3 diagonal matrix with d0, d1, d2 on the diagonal.
    _matrix(float d0, float d1, float d2);
    /// A 3 x 3 matrix from nine values given row by row.
    _matrix(float m00, float m01, float m02, float m10, float m11, float m12, float m20, float m21, float m22);

    /// An n x n matrix with `value` on the diagonal and 0 elsewhere.
    static _matrix diagonal(std::uint64_t n, float value);
    /// The 3 x 3 identity.
    static _matrix identity3() { return _matrix(1.0f, 1.0f, 1.0f); }
    /// Same as the three-value constructor.
    static _matrix _matrix_diag3(float d0, float d1, float d2) { return _matrix(d0, d1, d2); }
    /// Same as the nine-value constructor.
    static _matrix _matrix_rows3(
        float m00, float m01, float m02, float m10, float m11, float m12, float m20, float m21, float m22)
    {
        return _matrix(m00, m01, m02, m10, m11, m12, m20, m21, m22);
    }

    std::uint64_t rows() const noexcept { return row_count_; }
    std::uint64_t columns() const noexcept { return column_count_; }

    /// Element (i, j); i below rows(), j below columns() (not checked).
    float& operator()(std::uint64_t i, std::uint64_t j) noexcept { return rows_[i][j]; }
    float operator()(std::uint64_t i, std::uint64_t j) const noexcept { return rows_[i][j]; }

    /// A copy of row i. Throws _nvterror_logic when i is not below rows().
    _array<float> row(std::uint64_t i) const;

    /// Element-wise this - other. Throws _nvterror_logic when the shapes differ.
    _matrix operator-(const _matrix& other) const;
    /// The product this x other, sums accumulated in order of k from 0.
    /// Throws _nvterror_logic when columns() differs from other.rows().
    _matrix operator*(const _matrix& other) const;
    /// The columns x rows transpose.
    _matrix transpose() const;
    /// The inverse of a square matrix (Gauss-Jordan with partial pivoting); for a matrix with fewer rows
    /// than columns the right pseudo-inverse At x (A x At)^-1, for one with more rows the left pseudo-inverse
    /// (At x A)^-1 x At. Throws _nvterror_runtime when the matrix (or A x At, At x A) is singular or holds
    /// values that are not finite.
    _matrix inverse() const;

private:
    _array<_array<float>> rows_;
    std::uint64_t row_count_ = 0;
    std::uint64_t column_count_ = 0;

    _matrix inverse_square() const;
};

} // namespace qel
