#pragma once
// Convertors: the objects that turn one tag set of an ICC profile (a LUT tag,
// the matrix/TRC tags or the grey TRC) into the ops of a colour chain. A
// convertor splits its ops into a device-side part (device values to and from
// the "linearized" state) and a PCS-side part (linearized values to and from
// the profile connection space); the ICC transform builder puts the PCS
// handling, the chromatic adaptation and the DEF matrix between or around them.

#include "cmss/transformation.h"

namespace qel::cmss {

/// Device to PCS. Each call builds fresh ops that the caller owns.
class _convertor_dev2def {
public:
    virtual ~_convertor_dev2def();
    /// Ops on device values: external to linearized.
    virtual _op_list device_ops() const = 0;
    /// Ops from linearized values to PCS values (XYZ, or Lab in the 16-bit encoding divided by 65535).
    virtual _op_list pcs_ops() const = 0;
};

/// PCS to device. Each call builds fresh ops that the caller owns.
class _convertor_def2dev {
public:
    virtual ~_convertor_def2dev();
    /// Ops from linearized values to device values.
    virtual _op_list device_ops() const = 0;
    /// Ops from PCS values to linearized values.
    virtual _op_list pcs_ops() const = 0;
    /// Whether the PCS-side part is a matrix and the device-side part per-channel curves.
    virtual bool is_matrix_based() const = 0;
};

} // namespace qel::cmss
