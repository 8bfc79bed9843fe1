#pragma once
// MDCurves: one tone curve per channel, each sampled into tables once, so that
// applying the element is a table interpolation per channel and pixel.
//
// Every curve has two tables:
//   table  65536 entries, entry i the curve at i / 65535;
//   dark   k_dark_octaves × k_dark_steps + 1 entries over [2^-64, 2^-8], evenly
//          spaced inside each octave (the spacing follows the float exponent).
// A value v at or above 2^-8 is interpolated linearly between the two entries of
// `table` around v × 65535 (clamped to the last entry at 1 and above). Below it,
// `dark` does the same between its own entries, and below 2^-64 the value lies
// between the curve at 0 (table entry 0) and dark entry 0. Zero, negative values
// and NaN give table entry 0. Encoding curves (inverse gammas) are steepest at the
// dark end, where a uniform table alone cannot tell values apart; the octave
// spacing keeps their relative precision there. Every channel below the element's
// channel count goes through its tables, identity curves included (their tables
// may carry an absorbed scale).

#include "cmss/icc_curve.h"
#include "cmss/transformation_op.h"

#include <memory>
#include <vector>

namespace qel::cmss::elem_mdcurves {

/// Entries of a curve table.
inline constexpr int k_table_size = 65536;
/// Octaves of the dark-end table: from 2^-64 up to 2^-8.
inline constexpr int k_dark_octaves = 56;
/// Entries per octave of the dark-end table (a power of two).
inline constexpr int k_dark_steps = 256;
/// Entries of the dark-end table, both ends included.
inline constexpr int k_dark_size = k_dark_octaves * k_dark_steps + 1;
/// The input of dark-end entry k (0 <= k < k_dark_size): 2^-64 up to 2^-8.
float dark_input(int k);

/// A channel curve that can evaluate itself and its inverse, with the table it is sampled into.
class _1d_basic {
public:
    _1d_basic();
    virtual ~_1d_basic();
    /// The curve at x.
    virtual float forward(float x) const = 0;
    /// The inverse curve at y.
    virtual float backward(float y) const = 0;

    /// k_table_size samples at i / 65535, all 0 when constructed.
    std::vector<float> table;
    /// k_dark_size samples at dark_input(k), all 0 when constructed.
    std::vector<float> dark;
};

/// Y = (a x + b)^g + e for x >= d, else c x + f (single-precision powers).
class _1d_functional final : public _1d_basic {
public:
    _1d_functional(float g, float a, float b, float e, float c, float f, float d);
    float forward(float x) const override;
    /// ((y - e)^(1/g) - b) / a above the value at d, else (y - f) / c. A flat linear segment
    /// (c = 0) has no inverse below the threshold: such y give the start of the power segment,
    /// d (0 when d < 0), never a division by 0.
    float backward(float y) const override;

private:
    float g_, a_, b_, e_, c_, f_, d_;
};

/// Linear interpolation in a table at equally spaced inputs i / (n - 1).
class _1d_tabular final : public _1d_basic {
public:
    /// n >= 2 values (else _nvterror_runtime "Invalid 1d table").
    explicit _1d_tabular(const std::vector<float>& values);
    float forward(float x) const override;
    /// Interpolates from the values back to the grid (meant for increasing values).
    float backward(float y) const override;

private:
    std::vector<float> grid_;
    std::vector<float> values_;
};

/// The identity.
class _1d_id final : public _1d_basic {
public:
    float forward(float x) const override { return x; }
    float backward(float y) const override { return y; }
};

/// Owning pointer to a curve.
using _curve_ptr = std::unique_ptr<_1d_basic>;

/// The MDCurves element: n channel curves, padded with identity curves to a multiple of four.
class _elem_mdcurve final : public _transformation_invertible_op_itf, public _transformation_before_scale3_op_itf {
public:
    /// Takes the curves (1 to k_max_pixel_channels; else _nvterror_logic), pads and samples them.
    explicit _elem_mdcurve(std::vector<_curve_ptr> curves);

    /// Chooses the vector or plain path by qel::utils::use_sse(); both give the same first n floats.
    void apply(_pixel_buffer& buffer) const override;
    /// True when every table (fillers included) holds its own inputs within half a 16-bit step
    /// (0.5 / 65535).
    bool is_identity() const override;
    std::string name() const override { return "MDCurves"; }
    int channels_in() const override { return static_cast<int>(channels_); }
    int channels_out() const override { return static_cast<int>(channels_); }
    /// Refills every table from the curves' inverses (an absorbed scale is dropped).
    void invert() override;
    /// Multiplies every entry of both tables of channels 0, 1 and 2 by a0, a1 and a2.
    void absorb_next_scale(float a0, float a1, float a2) override;

    /// The vector path: three channels touch only f0..f2, four at a time where all three lie
    /// in the main table; other channel counts, and builds without SSE, take the plain path. Both paths set
    /// round-to-nearest for the call, restore the caller's mode afterwards and give bit-identical results.
    void apply_vector(_pixel_buffer& buffer) const;
    /// The plain path: every channel below n, one value at a time.
    void apply_plain(_pixel_buffer& buffer) const;

    /// Curve j (j below curve_count()) at v through its tables, as both paths compute it.
    float lookup(std::uint64_t j, float v) const;

    /// Channels the element was made for.
    std::uint64_t channels() const { return channels_; }
    /// Curves including the identity fillers.
    std::uint64_t curve_count() const { return curves_.size(); }
    /// Table of curve j (j below curve_count()).
    const std::vector<float>& table(std::uint64_t j) const { return curves_[j]->table; }
    /// Dark-end table of curve j (j below curve_count()).
    const std::vector<float>& dark_table(std::uint64_t j) const { return curves_[j]->dark; }

private:
    std::uint64_t channels_;
    std::vector<_curve_ptr> curves_;
};

/// One curve per record, in order: identity records give _1d_id, functions _1d_functional, tables
/// _1d_tabular. A table record with fewer than two entries throws _nvterror_runtime "Invalid 1d table".
std::unique_ptr<_elem_mdcurve> make_mdcurves(const std::vector<_icc_curve>& records);

} // namespace qel::cmss::elem_mdcurves

namespace qel::cmss {

/// Whether a record is the identity: a function with a = g = 1, b = e = 0 (within FLT_EPSILON) whose
/// linear segment is unused (d <= 0) or also the identity; a table (0, 1); or any other kind.
bool is_identity_curve(const _icc_curve& record);
/// Whether every record is an identity (true for none).
bool all_identity_curves(const std::vector<_icc_curve>& records);

} // namespace qel::cmss
