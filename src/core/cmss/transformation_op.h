#pragma once
// The interfaces of the operations ("ops") a colour transformation is made of.
//
// Every op implements _transformation_op_itf. The folding capabilities are
// separate companion bases, discovered by the optimiser with a dynamic cast:
// an op that can take over a following Scale3 also derives from
// _transformation_before_scale3_op_itf, and so on.
//
// An op states how many channels it reads and how many it leaves: the chain
// checks, op by op, that they fit together when it is built. Once the chain is
// in use, ops are immutable: apply is const, reads only the op's fields and
// writes only the buffer, so one op serves several workers at once.

#include "cmss/pixel_buffer.h"

#include <array>
#include <string>

namespace qel::cmss {

/// Three floats: one XYZ, Lab, DEF or RGB value, a scale or an offset.
using _triple = std::array<float, 3>;
/// Nine floats of a 3 × 3 matrix, row by row.
using _coefficients9 = std::array<float, 9>;

/// One operation of a colour transformation.
class _transformation_op_itf {
public:
    virtual ~_transformation_op_itf();
    /// Transforms every pixel of the buffer in place. Raises no errors of its own; reads only the op's fields.
    virtual void apply(_pixel_buffer& buffer) const = 0;
    /// Whether the op leaves every colour value as it is (the optimiser then removes it).
    virtual bool is_identity() const = 0;
    /// The op's name ("Scale3", "MDCurves", ...).
    virtual std::string name() const = 0;
    /// Channels the op reads from the first floats of a pixel (1 to k_max_pixel_channels).
    virtual int channels_in() const = 0;
    /// Channels of colour value the op leaves in the first floats of a pixel.
    virtual int channels_out() const = 0;
};

/// An op that can be replaced by its inverse while the chain is built.
class _transformation_invertible_op_itf : public _transformation_op_itf {
public:
    /// Replaces the op by its inverse, in place.
    virtual void invert() = 0;
};

/// A per-channel scale of the first three floats.
class _elem_scale3_itf : public _transformation_op_itf {
public:
    /// Factor of channel i (0 to 2).
    virtual float factor(int i) const = 0;
};

/// A per-channel offset of the first three floats.
class _elem_shift3_itf : public _transformation_op_itf {
public:
    /// Offset of channel i (0 to 2).
    virtual float offset(int i) const = 0;
};

/// A 3 × 3 matrix M applied to the first three floats as M × (f0, f1, f2).
class _elem_matrix3_itf : public _transformation_invertible_op_itf {
public:
    /// M := M × other: the result applies the other matrix first, then the old M.
    virtual void compose(const _elem_matrix3_itf& other) = 0;
    /// M × v, computed by the op's own apply on a one-pixel buffer.
    virtual _triple transform(const _triple& v) const = 0;
    /// The nine entries of M, row by row.
    virtual _coefficients9 coefficients() const = 0;
    /// Whether all six off-diagonal entries have magnitude below FLT_MIN.
    virtual bool is_diagonal() const = 0;
    /// (M00, M11, M22).
    virtual _triple diagonal() const = 0;
};

/// An op that can take over a Scale3 standing directly after it.
class _transformation_before_scale3_op_itf {
public:
    virtual ~_transformation_before_scale3_op_itf();
    /// Becomes this op followed by the scale (s0, s1, s2) of the first three output channels.
    virtual void absorb_next_scale(float s0, float s1, float s2) = 0;
};

/// An op that can take over a Scale3 standing directly before it.
class _transformation_after_scale3_op_itf {
public:
    virtual ~_transformation_after_scale3_op_itf();
    /// Becomes the scale (s0, s1, s2) of the first three input channels followed by this op.
    virtual void absorb_prev_scale(float s0, float s1, float s2) = 0;
};

/// An op that can take over a Matrix3 standing directly after it.
class _transformation_before_matrix3_op_itf {
public:
    virtual ~_transformation_before_matrix3_op_itf();
    /// Becomes this op followed by the matrix m (row by row) on the first three output channels.
    virtual void absorb_next_matrix(const _coefficients9& m) = 0;
};

} // namespace qel::cmss
