#pragma once
// Colour coordinate systems and the one-step conversion functors between them.
//
// A colour has up to three float components c0, c1, c2. The eight systems:
//   0 XYZ  X, Y, Z (CIE tristimulus values)
//   1 DEF  D (achromatic axis), E, F (colour-difference axes)
//   2 Qoz  B (linear brightness, length of the DEF vector), e = E/B, f = F/B
//   3 Bch  B, c (chroma normalised to the spectral locus), h (hue, atan2(f, e))
//   4 qoz  b (log brightness ln(B/B0), floored at -20), e, f
//   5 bch  b, c, h
//   6 ef   e, f
//   7 ch   c, h
// Every conversion receives a reference brightness B0 > 0; b = 0 stands for B = B0.

#include <cstddef>
#include <span>
#include <string>

namespace qel {
class _task_controller;
}

namespace qel::color {

/// Ids of the colour coordinate systems; stored in colour values and used in
/// conversion keys and kernel names.
enum _ccs_id : int {
    ccs_XYZ = 0,
    ccs_DEF = 1,
    ccs_Qoz = 2,
    ccs_Bch = 3,
    ccs_qoz = 4,
    ccs_bch = 5,
    ccs_ef = 6,
    ccs_ch = 7,
};

/// Number of coordinate systems (ids 0 to 7).
inline constexpr int ccs_count = 8;

/// Component count of a system: 2 for ef and ch, 3 for all others.
constexpr int ccs_components(int id)
{
    return id == ccs_ef || id == ccs_ch ? 2 : 3;
}

/// The largest chroma radius sqrt(e² + f²) that the DEF to Qoz conversion keeps: 0.96.
float ef_max();

/// A one-step conversion between two neighbouring coordinate systems. Stateless
/// after construction, so one object serves any number of threads on disjoint data.
///
/// Both run operations always touch three floats per colour (or three planes),
/// also for the two-component systems: a functor that produces ef or ch leaves
/// c2 unchanged, one that starts from ef or ch writes c2.
class _ccs2ccs_itf {
public:
    virtual ~_ccs2ccs_itf() = default;
    /// Id of the source system.
    virtual int from() const = 0;
    /// Id of the target system.
    virtual int to() const = 0;
    /// The OpenCL C statements of the conversion over the kernel variables c0, c1,
    /// c2 (in place) and B0. `local` selects the local-memory form of the locus
    /// lookup; functors without locus ignore it.
    virtual std::string cl_code(bool local) const = 0;
    /// Converts count colours in place; colour i is (c0[i], c1[i], c2[i]).
    virtual void run_planar(float* c0, float* c1, float* c2, int count, float B0) const = 0;
    /// Converts count colours in place; colour i is the three floats at data + i * stride bytes.
    virtual void run_interleaved(float* data, std::ptrdiff_t stride, int count, float B0) const = 0;
};

/// A functor that needs the spectral-locus radius table (qel::utils::locus).
class _ccs2ccs_locus_itf : public _ccs2ccs_itf { };

/// A chain of functors, applied first to last.
using _functor_chain = std::span<const _ccs2ccs_itf* const>;

/// Applies the chain to count interleaved colours in place on the calling thread,
/// each functor over all colours (run_interleaved). Progress: one step per functor
/// through a step counter over controller; a cancellation there passes through.
/// An empty chain changes nothing and reports nothing.
void apply_interleaved(
    _functor_chain chain, float* data, std::ptrdiff_t stride, int count, float B0, _task_controller& controller);

/// The same over three planes (run_planar).
void apply_separated(
    _functor_chain chain, float* c0, float* c1, float* c2, int count, float B0, _task_controller& controller);

// Component copies around the functors. k is the number of components copied, 2
// or 3; any other k throws _nvterror_logic "Wrong color components count". Strides
// are in bytes; count <= 0 copies nothing. For k = 2 the third plane may be null.

/// Record i of dst receives p0[i], p1[i] and, for k = 3, p2[i].
void copy_planar_to_interleaved(
    const float* p0, const float* p1, const float* p2, float* dst, std::ptrdiff_t dst_stride, int k, int count);
/// p0[i], p1[i] and, for k = 3, p2[i] receive the components of record i of src.
void copy_interleaved_to_planar(
    const float* src, std::ptrdiff_t src_stride, float* p0, float* p1, float* p2, int k, int count);
/// The first k floats of each record of src into the same record of dst.
void copy_interleaved(
    const float* src, std::ptrdiff_t src_stride, float* dst, std::ptrdiff_t dst_stride, int k, int count);
/// Whole planes: s0 → d0, s1 → d1 and, for k = 3, s2 → d2 (count floats each; planes may coincide).
void copy_planar(const float* s0, const float* s1, const float* s2, float* d0, float* d1, float* d2, int k, int count);

} // namespace qel::color
