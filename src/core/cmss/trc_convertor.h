#pragma once
// Matrix/TRC and monochrome convertors: the ops of an ICC profile's "rTRC",
// "gTRC", "bTRC" curves with the "rXYZ", "gXYZ", "bXYZ" colorants, and of its
// grey "kTRC" curve.

#include "cmss/icc_convertor.h"
#include "cmss/icc_curve.h"
#include "cmss/icc_profile_decoders.h"

#include <cstdint>
#include <vector>

namespace qel::cmss {

/// Device RGB to XYZ through three curves and the colorant matrix.
class _TRC_convertor_dev2def final : public _convertor_dev2def {
public:
    /// `curves`: the red, green and blue records, in that order.
    _TRC_convertor_dev2def(std::vector<_icc_curve> curves, const _xyz& red, const _xyz& green, const _xyz& blue);
    /// MDCurves of the three records; nothing when all three are identities.
    _op_list device_ops() const override;
    /// Matrix3 whose columns are the red, green and blue colorants.
    _op_list pcs_ops() const override;

private:
    std::vector<_icc_curve> curves_;
    _xyz red_, green_, blue_;
};

/// XYZ to device RGB: the inverted colorant matrix and the inverted curves.
class _TRC_convertor_def2dev final : public _convertor_def2dev {
public:
    _TRC_convertor_def2dev(std::vector<_icc_curve> curves, const _xyz& red, const _xyz& green, const _xyz& blue);
    /// The inverted MDCurves; nothing when all three records are identities.
    _op_list device_ops() const override;
    /// The inverted colorant matrix (_nvterror_runtime when it is singular).
    _op_list pcs_ops() const override;
    bool is_matrix_based() const override { return true; }

private:
    std::vector<_icc_curve> curves_;
    _xyz red_, green_, blue_;
};

/// One grey channel to the PCS through the "kTRC" curve.
class _mono_TRC_convertor_dev2def final : public _convertor_dev2def {
public:
    /// `white`: the PCS illuminant; `pcs`: 1 XYZ, 2 Lab.
    _mono_TRC_convertor_dev2def(_icc_curve curve, const _xyz& white, std::int32_t pcs);
    /// MDCurves of the curve; nothing for an identity curve.
    _op_list device_ops() const override;
    /// Gray2XYZ (white) for an XYZ PCS, else Gray2Lab.
    _op_list pcs_ops() const override;

private:
    _icc_curve curve_;
    _xyz white_;
    std::int32_t pcs_;
};

/// The PCS to one grey channel through the inverted "kTRC" curve.
class _mono_TRC_convertor_def2dev final : public _convertor_def2dev {
public:
    _mono_TRC_convertor_def2dev(_icc_curve curve, const _xyz& white, std::int32_t pcs);
    /// The inverted MDCurves; nothing for an identity curve.
    _op_list device_ops() const override;
    /// XYZ2Gray (white) for an XYZ PCS, else Lab2Gray.
    _op_list pcs_ops() const override;
    bool is_matrix_based() const override { return false; }

private:
    _icc_curve curve_;
    _xyz white_;
    std::int32_t pcs_;
};

} // namespace qel::cmss
