/*
 * Builds the op lists that take device values to the PCS and back, for profiles with three curves
 * and colorants and for those with one grey curve. The convertors only keep the decoded records;
 * device_ops() and pcs_ops() make new ops on every call, which the caller then owns. Towards the
 * PCS the curves apply before the matrix or grey op; towards the device the PCS ops come first and
 * the curves are inverted.
 */
#include "cmss/trc_convertor.h"

#include "cmss/elem_gray.h"
#include "cmss/elem_matrix3.h"
#include "cmss/elem_mdcurves.h"
#include "cmss/elem_scale3.h"
#include "cmss/lut_convertor.h"

namespace qel::cmss {

namespace {

_triple triple(const _xyz& v)
{
    return { v.X, v.Y, v.Z };
}

std::unique_ptr<_elem_matrix3> colorant_matrix(const _xyz& red, const _xyz& green, const _xyz& blue)
{
    // As columns, the colorants give r × red + g × green + b × blue, so device value (1, 0, 0)
    // lands on the red colorant.
    return make_matrix3_columns(triple(red), triple(green), triple(blue));
}

/// The curves' MDCurves (inverted when asked) unless every record is the identity.
_op_list curve_ops(const std::vector<_icc_curve>& curves, bool inverted)
{
    _op_list ops;
    // An empty list is a full result: the chain then carries the values on unchanged. One record
    // that is not the identity keeps the op for all the curves.
    if (all_identity_curves(curves))
        return ops;
    auto op = elem_mdcurves::make_mdcurves(curves);
    if (inverted)
        op->invert();
    ops.push_back(std::move(op));
    return ops;
}

} // namespace

_TRC_convertor_dev2def::_TRC_convertor_dev2def(
    std::vector<_icc_curve> curves, const _xyz& red, const _xyz& green, const _xyz& blue)
    : curves_(std::move(curves))
    , red_(red)
    , green_(green)
    , blue_(blue)
{
}

_op_list _TRC_convertor_dev2def::device_ops() const
{
    return curve_ops(curves_, false);
}

_op_list _TRC_convertor_dev2def::pcs_ops() const
{
    _op_list ops;
    ops.push_back(colorant_matrix(red_, green_, blue_));
    return ops;
}

_TRC_convertor_def2dev::_TRC_convertor_def2dev(
    std::vector<_icc_curve> curves, const _xyz& red, const _xyz& green, const _xyz& blue)
    : curves_(std::move(curves))
    , red_(red)
    , green_(green)
    , blue_(blue)
{
}

_op_list _TRC_convertor_def2dev::device_ops() const
{
    return curve_ops(curves_, true);
}

_op_list _TRC_convertor_def2dev::pcs_ops() const
{
    auto matrix = colorant_matrix(red_, green_, blue_);
    // Inverted before the move into the list, because an _op_ptr gives access only to the base
    // interface, which has no invert(). If this throws, no list is returned.
    matrix->invert();
    _op_list ops;
    ops.push_back(std::move(matrix));
    return ops;
}

_mono_TRC_convertor_dev2def::_mono_TRC_convertor_dev2def(_icc_curve curve, const _xyz& white, std::int32_t pcs)
    : curve_(std::move(curve))
    , white_(white)
    , pcs_(pcs)
{
}

_op_list _mono_TRC_convertor_dev2def::device_ops() const
{
    // A list of one record lets grey share the identity test and the inversion with the RGB
    // curves.
    return curve_ops({ curve_ }, false);
}

_op_list _mono_TRC_convertor_dev2def::pcs_ops() const
{
    _op_list ops;
    // Any value other than k_pcs_xyz takes the Lab branch.
    if (pcs_ == k_pcs_xyz)
        ops.push_back(std::make_unique<_elem_gray2xyz>(triple(white_)));
    else {
        // The grey curve gives L* / 100; the chain carries L in the 16-bit version 2 encoding.
        ops.push_back(std::make_unique<_elem_gray2lab>());
        // Only L is rescaled; the factors of 1 leave the other two channels as the op before set
        // them.
        ops.push_back(std::make_unique<_elem_scale3>(k_lab8_to_lab16, 1.0f, 1.0f));
    }
    return ops;
}

_mono_TRC_convertor_def2dev::_mono_TRC_convertor_def2dev(_icc_curve curve, const _xyz& white, std::int32_t pcs)
    : curve_(std::move(curve))
    , white_(white)
    , pcs_(pcs)
{
}

_op_list _mono_TRC_convertor_def2dev::device_ops() const
{
    return curve_ops({ curve_ }, true);
}

_op_list _mono_TRC_convertor_def2dev::pcs_ops() const
{
    _op_list ops;
    if (pcs_ == k_pcs_xyz)
        ops.push_back(std::make_unique<_elem_xyz2gray>(triple(white_)));
    else {
        // The reverse order of the dev2def side: L must leave the 16-bit encoding before Lab2Gray
        // reads it.
        ops.push_back(std::make_unique<_elem_scale3>(k_lab16_to_lab8, 1.0f, 1.0f));
        ops.push_back(std::make_unique<_elem_lab2gray>());
    }
    return ops;
}

} // namespace qel::cmss
