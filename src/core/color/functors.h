#pragma once
// The sixteen conversion functors that work without the spectral locus: the
// XYZ ↔ DEF matrices, DEF ↔ Qoz, the brightness changes and the component
// permutations that add or drop the brightness. Formulas in functors.cpp.

#include "color/ccs2ccs.h"

namespace qel::color {

/// Common part of the functors: the source and target ids.
template <class Itf, int From, int To> class _ccs2ccs_step : public Itf {
public:
    int from() const final { return From; }
    int to() const final { return To; }
};

/// XYZ → DEF by a fixed 3×3 matrix.
class _XYZ2DEF final : public _ccs2ccs_step<_ccs2ccs_itf, ccs_XYZ, ccs_DEF> {
public:
    std::string cl_code(bool local) const override;
    void run_planar(float* c0, float* c1, float* c2, int count, float B0) const override;
    void run_interleaved(float* data, std::ptrdiff_t stride, int count, float B0) const override;
};

/// DEF → XYZ by the inverse matrix.
class _DEF2XYZ final : public _ccs2ccs_step<_ccs2ccs_itf, ccs_DEF, ccs_XYZ> {
public:
    std::string cl_code(bool local) const override;
    void run_planar(float* c0, float* c1, float* c2, int count, float B0) const override;
    void run_interleaved(float* data, std::ptrdiff_t stride, int count, float B0) const override;
};

/// DEF → Qoz: B = |DEF|, (e, f) = (E, F) / B with the chroma radius clamped to 0.96.
/// Colours with D or B below FLT_MIN, and chroma radii of 0.5 × FLT_MAX or more, become (0, 0, 0).
class _DEF2Qoz final : public _ccs2ccs_step<_ccs2ccs_itf, ccs_DEF, ccs_Qoz> {
public:
    _DEF2Qoz();
    std::string cl_code(bool local) const override;
    /// Four-wide SSE loop when qel::utils::use_sse() is on, else the scalar loop.
    void run_planar(float* c0, float* c1, float* c2, int count, float B0) const override;
    void run_interleaved(float* data, std::ptrdiff_t stride, int count, float B0) const override;

    /// The scalar planar loop.
    void run_planar_scalar(float* c0, float* c1, float* c2, int count) const;
    /// The four-wide planar loop; bit for bit the results of the scalar loop.
    void run_planar_sse(float* c0, float* c1, float* c2, int count) const;

private:
    float ef_max_sq_; // 0.96²
    float ef_limit_sq_; // 0.5 × FLT_MAX
    float flt_min_;
};

/// Qoz → DEF; chroma beyond the unit circle is projected onto it (D = 0).
class _Qoz2DEF final : public _ccs2ccs_step<_ccs2ccs_itf, ccs_Qoz, ccs_DEF> {
public:
    std::string cl_code(bool local) const override;
    /// Four-wide SSE loop when qel::utils::use_sse() is on, else the scalar loop.
    void run_planar(float* c0, float* c1, float* c2, int count, float B0) const override;
    void run_interleaved(float* data, std::ptrdiff_t stride, int count, float B0) const override;

    /// The scalar planar loop.
    void run_planar_scalar(float* c0, float* c1, float* c2, int count) const;
    /// The four-wide planar loop; bit for bit the results of the scalar loop.
    void run_planar_sse(float* c0, float* c1, float* c2, int count) const;
};

/// Linear to log brightness of c0 (Qoz → qoz, Bch → bch); c1 and c2 untouched.
/// The planar form runs the c0 plane through the brightness block runner ("color.B2b").
template <int From, int To> class _linear_to_log final : public _ccs2ccs_step<_ccs2ccs_itf, From, To> {
public:
    std::string cl_code(bool local) const override;
    void run_planar(float* c0, float* c1, float* c2, int count, float B0) const override;
    void run_interleaved(float* data, std::ptrdiff_t stride, int count, float B0) const override;
};

/// Log to linear brightness of c0 (qoz → Qoz, bch → Bch); c1 and c2 untouched.
/// The planar form runs the c0 plane through the brightness block runner ("color.b2B").
template <int From, int To> class _log_to_linear final : public _ccs2ccs_step<_ccs2ccs_itf, From, To> {
public:
    std::string cl_code(bool local) const override;
    void run_planar(float* c0, float* c1, float* c2, int count, float B0) const override;
    void run_interleaved(float* data, std::ptrdiff_t stride, int count, float B0) const override;
};

/// Drops the brightness: c0 ← c1, c1 ← c2; c2 keeps its value.
template <int From, int To> class _drop_brightness final : public _ccs2ccs_step<_ccs2ccs_itf, From, To> {
public:
    std::string cl_code(bool local) const override;
    void run_planar(float* c0, float* c1, float* c2, int count, float B0) const override;
    void run_interleaved(float* data, std::ptrdiff_t stride, int count, float B0) const override;
};

/// Adds a brightness: c2 ← c1, c1 ← c0, c0 ← B0 (Log false) or 1.0 (Log true).
template <int From, int To, bool Log> class _add_brightness final : public _ccs2ccs_step<_ccs2ccs_itf, From, To> {
public:
    std::string cl_code(bool local) const override;
    void run_planar(float* c0, float* c1, float* c2, int count, float B0) const override;
    void run_interleaved(float* data, std::ptrdiff_t stride, int count, float B0) const override;
};

using _Qoz2qoz = _linear_to_log<ccs_Qoz, ccs_qoz>;
using _Bch2bch = _linear_to_log<ccs_Bch, ccs_bch>;
using _qoz2Qoz = _log_to_linear<ccs_qoz, ccs_Qoz>;
using _bch2Bch = _log_to_linear<ccs_bch, ccs_Bch>;
using _Qoz2ef = _drop_brightness<ccs_Qoz, ccs_ef>;
using _qoz2ef = _drop_brightness<ccs_qoz, ccs_ef>;
using _Bch2ch = _drop_brightness<ccs_Bch, ccs_ch>;
using _bch2ch = _drop_brightness<ccs_bch, ccs_ch>;
using _ef2Qoz = _add_brightness<ccs_ef, ccs_Qoz, false>;
using _ch2Bch = _add_brightness<ccs_ch, ccs_Bch, false>;
using _ef2qoz = _add_brightness<ccs_ef, ccs_qoz, true>;
using _ch2bch = _add_brightness<ccs_ch, ccs_bch, true>;

extern template class _linear_to_log<ccs_Qoz, ccs_qoz>;
extern template class _linear_to_log<ccs_Bch, ccs_bch>;
extern template class _log_to_linear<ccs_qoz, ccs_Qoz>;
extern template class _log_to_linear<ccs_bch, ccs_Bch>;
extern template class _drop_brightness<ccs_Qoz, ccs_ef>;
extern template class _drop_brightness<ccs_qoz, ccs_ef>;
extern template class _drop_brightness<ccs_Bch, ccs_ch>;
extern template class _drop_brightness<ccs_bch, ccs_ch>;
extern template class _add_brightness<ccs_ef, ccs_Qoz, false>;
extern template class _add_brightness<ccs_ch, ccs_Bch, false>;
extern template class _add_brightness<ccs_ef, ccs_qoz, true>;
extern template class _add_brightness<ccs_ch, ccs_bch, true>;

} // namespace qel::color
