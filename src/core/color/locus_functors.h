#pragma once
// The six conversion functors between the chroma pair (e, f) and its polar form
// (c, h): h = atan2(f, e), and c the chroma radius normalised by the spectral
// locus of the hue, so that c = 1 lies on the locus. They need the locus table
// (qel::utils::locus::initialize) when they run.
//
// The normalising curve for a locus radius R and the tangent T = 1 / A (A the
// mean locus radius): linear, c = r × T, up to the knee K = 0.1, then the
// quadratic through the knee with the same slope that reaches 1 at r = R, then 1.
// When R is within 0.1% of A (|R × T - 1| <= 0.001) the quadratic degenerates:
// the curve is then the straight line c = r / R up to the locus, and 1 beyond.

#include "color/ccs2ccs.h"
#include "color/functors.h"

namespace qel::color {

/// Knee of the normalising curve (chroma radius up to which it is linear).
inline constexpr float rad2unity_connection = 0.1f;

/// Normalised chroma of the chroma radius r (0..1) for the locus radius R; T = 1 / mean radius.
float rad2unity_forward(float R, float r, float T);
/// Chroma radius of the normalised chroma c for the locus radius R; the inverse of
/// rad2unity_forward below the locus, and R for every c >= 1.
float rad2unity_inversed(float R, float c, float T);

/// (e, f) → (c, h) in components 1 and 2 (Qoz → Bch, qoz → bch) or 0 and 1 (ef → ch).
template <int From, int To> class _to_polar final : public _ccs2ccs_step<_ccs2ccs_locus_itf, From, To> {
public:
    std::string cl_code(bool local) const override;
    void run_planar(float* c0, float* c1, float* c2, int count, float B0) const override;
    void run_interleaved(float* data, std::ptrdiff_t stride, int count, float B0) const override;
};

/// (c, h) → (e, f) in components 1 and 2 (Bch → Qoz, bch → qoz) or 0 and 1 (ch → ef).
template <int From, int To> class _from_polar final : public _ccs2ccs_step<_ccs2ccs_locus_itf, From, To> {
public:
    std::string cl_code(bool local) const override;
    void run_planar(float* c0, float* c1, float* c2, int count, float B0) const override;
    void run_interleaved(float* data, std::ptrdiff_t stride, int count, float B0) const override;
};

using _Qoz2Bch = _to_polar<ccs_Qoz, ccs_Bch>;
using _qoz2bch = _to_polar<ccs_qoz, ccs_bch>;
using _ef2ch = _to_polar<ccs_ef, ccs_ch>;
using _Bch2Qoz = _from_polar<ccs_Bch, ccs_Qoz>;
using _bch2qoz = _from_polar<ccs_bch, ccs_qoz>;
using _ch2ef = _from_polar<ccs_ch, ccs_ef>;

extern template class _to_polar<ccs_Qoz, ccs_Bch>;
extern template class _to_polar<ccs_qoz, ccs_bch>;
extern template class _to_polar<ccs_ef, ccs_ch>;
extern template class _from_polar<ccs_Bch, ccs_Qoz>;
extern template class _from_polar<ccs_bch, ccs_qoz>;
extern template class _from_polar<ccs_ch, ccs_ef>;

} // namespace qel::color
