#pragma once
// Matrix3: multiplies the first three floats of a pixel by a 3 × 3 matrix M,
// (f0, f1, f2) := M × (f0, f1, f2). It takes over scales on either side and a
// following matrix, so that a chain of matrices and scales costs one Matrix3.

#include "cmss/transformation_op.h"
#include "runtime/matrix.h"

#include <memory>
#include <vector>

namespace qel::cmss {

/// The Matrix3 element. Two apply paths chosen per call by qel::utils::use_sse(): the vector path
/// writes M × f into the first four floats (the fourth becomes 0), the plain path writes the first
/// three and leaves the fourth alone; both compute each row as (M_k0 f0 + M_k1 f1) + M_k2 f2.
class _elem_matrix3 final : public _elem_matrix3_itf,
                            public _transformation_before_scale3_op_itf,
                            public _transformation_after_scale3_op_itf,
                            public _transformation_before_matrix3_op_itf {
public:
    /// M from nine values, row by row.
    explicit _elem_matrix3(const _coefficients9& m);

    void apply(_pixel_buffer& buffer) const override;
    /// True when every entry of M - I has magnitude below FLT_MIN.
    bool is_identity() const override;
    std::string name() const override { return "Matrix3"; }
    int channels_in() const override { return 3; }
    int channels_out() const override { return 3; }
    /// M := M^-1. A singular or non-finite M throws _nvterror_runtime and stays as it was.
    void invert() override;
    void compose(const _elem_matrix3_itf& other) override;
    _triple transform(const _triple& v) const override;
    _coefficients9 coefficients() const override { return m_; }
    bool is_diagonal() const override;
    _triple diagonal() const override { return { m_[0], m_[4], m_[8] }; }
    /// M := diag(a) × M (row i times a_i).
    void absorb_next_scale(float a0, float a1, float a2) override;
    /// M := M × diag(a) (column j times a_j).
    void absorb_prev_scale(float a0, float a1, float a2) override;
    /// M := N × M.
    void absorb_next_matrix(const _coefficients9& n) override;

    /// The vector path, whatever use_sse() says (the plain path where the processor has no SSE).
    void apply_vector(_pixel_buffer& buffer) const;
    /// The plain path, whatever use_sse() says.
    void apply_plain(_pixel_buffer& buffer) const;

private:
    _coefficients9 m_;
};

/// Matrix3 with M = I.
std::unique_ptr<_elem_matrix3> make_matrix3_identity();
/// Matrix3 from nine values row by row; a list of any other length gives M = I.
std::unique_ptr<_elem_matrix3> make_matrix3(const std::vector<float>& values);
/// Three values a, b, c give diag(a, b, c), nine give M row by row. Any other length throws
/// _nvterror_logic "Values supplied does not form diagonal or full 3x3 matrix.".
std::unique_ptr<_elem_matrix3> make_matrix3_diag_or_full(const std::vector<float>& values);
/// Matrix3 whose columns are c0, c1, c2.
std::unique_ptr<_elem_matrix3> make_matrix3_columns(const _triple& c0, const _triple& c1, const _triple& c2);

/// Conversions between the element's nine coefficients and the library's matrix.
_matrix to_matrix(const _coefficients9& m);
_coefficients9 to_coefficients(const _matrix& m);

} // namespace qel::cmss
