/*
 * Turns a decoded LUT tag into two lists of operations, one for the PCS side and one for the
 * device side, built anew on each call. From device to PCS the whole chain is in the PCS list;
 * from PCS to device the PCS list comes first and the device list continues it, so a step moved
 * between them must leave one and enter the other. The constructor used decides whether mft_ or
 * lut_ab_ is set, and the methods branch on that.
 */
#include "cmss/lut_convertor.h"

#include "cmss/elem_matrix3.h"
#include "cmss/elem_mdcurves.h"
#include "cmss/elem_mdlut.h"
#include "cmss/elem_scale3.h"
#include "cmss/elem_shift3.h"

namespace qel::cmss {

_convertor_dev2def::~_convertor_dev2def() = default;
_convertor_def2dev::~_convertor_def2dev() = default;

namespace {

void add_curves(_op_list& ops, const std::vector<_icc_curve>& curves)
{
    ops.push_back(elem_mdcurves::make_mdcurves(curves));
}

/// Curves only when at least one of them changes something; an empty list counts as identities.
void add_curves_unless_identity(_op_list& ops, const std::vector<_icc_curve>& curves)
{
    if (!all_identity_curves(curves))
        add_curves(ops, curves);
}

/// The matrix only when it is not the identity (an empty matrix is the identity).
void add_matrix_unless_identity(_op_list& ops, const std::vector<float>& matrix)
{
    auto op = make_matrix3(matrix);
    if (!op->is_identity())
        ops.push_back(std::move(op));
}

void add_matrix_and_offsets(_op_list& ops, const _type_lutAB& tag)
{
    // The matrix has to come before the offsets: with a factor of 2 and an offset of 0.1, 0.3
    // becomes 0.7, but 0.8 the other way round.
    if (!tag.matrix.empty())
        ops.push_back(make_matrix3(tag.matrix));
    if (!tag.offsets.empty())
        ops.push_back(make_shift3(tag.offsets));
}

} // namespace

// ---------------------------------------------------------------------------
// Device to PCS

_LUT_convertor_dev2def::_LUT_convertor_dev2def(std::int32_t pcs, const _type_mdlut2& data)
    : pcs_(pcs)
    , mft_(std::make_unique<_type_mdlut2>(data))
{
}

// Copies the tag, so the convertor does not depend on the lifetime of the profile that owns the
// original.
_LUT_convertor_dev2def::_LUT_convertor_dev2def(std::int32_t pcs, const _type_lutAB& data)
    : pcs_(pcs)
    , lut_ab_(std::make_unique<_type_lutAB>(data))
{
}

_op_list _LUT_convertor_dev2def::device_ops() const
{
    // Empty because pcs_ops already holds every step; anything added here would be an extra one.
    return {};
}

_op_list _LUT_convertor_dev2def::pcs_ops() const
{
    _op_list ops;
    if (mft_) {
        add_curves(ops, mft_->input_curves);
        add_matrix_unless_identity(ops, mft_->matrix);
        ops.push_back(elem_mdlut::make_mdlut(mft_->lut));
        add_curves(ops, mft_->output_curves);
        if (mft_->type == "mft1")
            ops.push_back(make_scale3(k_lab8_to_lab16));
    } else {
        const _type_lutAB& tag = *lut_ab_;
        // The parts run in the order A curves, CLUT, M curves, matrix, B curves, and an absent
        // part is left out. def2dev goes through them the other way round.
        if (!tag.a_curves.empty())
            add_curves(ops, tag.a_curves);
        if (!tag.lut.table.empty())
            ops.push_back(elem_mdlut::make_mdlut(tag.lut));
        if (!tag.m_curves.empty())
            add_curves(ops, tag.m_curves);
        if (!tag.matrix.empty()) {
            ops.push_back(make_matrix3(tag.matrix));
            if (!tag.offsets.empty())
                ops.push_back(make_shift3(tag.offsets));
        }
        if (!tag.b_curves.empty())
            add_curves(ops, tag.b_curves);
        // "mAB " tables hold Lab in the version 4 encoding (L* 0..100 on 0..1), the chain
        // continues in the 16-bit version 2 one: the same move as for "mft1".
        if (pcs_ == k_pcs_lab)
            ops.push_back(make_scale3(k_lab8_to_lab16));
    }
    // Comes last for both kinds of tag, since the tag's own steps work on encoded XYZ; def2dev
    // starts with the opposite scale.
    if (pcs_ == k_pcs_xyz)
        ops.push_back(make_scale3(k_xyz_from_encoding));
    return ops;
}

// ---------------------------------------------------------------------------
// PCS to device

_LUT_convertor_def2dev::_LUT_convertor_def2dev(std::int32_t pcs, const _type_mdlut2& data)
    : pcs_(pcs)
    , matrix_based_(data.lut.table.empty())
    , mft_(std::make_unique<_type_mdlut2>(data))
{
}

// True when nothing but identity curves stands before the matrix and no CLUT follows, so the
// matrix can move to the PCS side. The size test is needed because an empty curve list also counts
// as identity.
_LUT_convertor_def2dev::_LUT_convertor_def2dev(std::int32_t pcs, const _type_lutAB& data)
    : pcs_(pcs)
    , matrix_based_(data.b_curves.size() == 3 && all_identity_curves(data.b_curves) && data.lut.table.empty())
    , lut_ab_(std::make_unique<_type_lutAB>(data))
{
}

_op_list _LUT_convertor_def2dev::pcs_ops() const
{
    _op_list ops;
    // The change of encoding precedes the matrix, which expects values as the tag encodes them.
    if (pcs_ == k_pcs_xyz)
        ops.push_back(make_scale3(k_xyz_to_encoding));
    // "mBA " tables take Lab in the version 4 encoding.
    if (pcs_ == k_pcs_lab && lut_ab_)
        ops.push_back(make_scale3(k_lab16_to_lab8));
    // The matrix of an "mft1" or "mft2" tag is placed here whatever matrix_based_ says, and
    // device_ops does not add it.
    if (mft_)
        add_matrix_unless_identity(ops, mft_->matrix);
    else if (matrix_based_)
        add_matrix_and_offsets(ops, *lut_ab_);
    return ops;
}

_op_list _LUT_convertor_def2dev::device_ops() const
{
    _op_list ops;
    if (mft_) {
        add_curves_unless_identity(ops, mft_->input_curves);
        if (mft_->type == "mft1")
            ops.push_back(make_scale3(k_lab16_to_lab8));
        ops.push_back(elem_mdlut::make_mdlut(mft_->lut));
        add_curves_unless_identity(ops, mft_->output_curves);
    } else {
        const _type_lutAB& tag = *lut_ab_;
        // When matrix_based_ is set, pcs_ops has already added the matrix and offsets, and the B
        // curves are identities. A tag with a matrix, M curves and no CLUT then leaves just the M
        // curves and any A curves for this list; adding the matrix here too would apply it twice.
        if (!matrix_based_) {
            add_curves_unless_identity(ops, tag.b_curves);
            add_matrix_and_offsets(ops, tag);
        }
        add_curves_unless_identity(ops, tag.m_curves);
        if (!tag.lut.table.empty())
            ops.push_back(elem_mdlut::make_mdlut(tag.lut));
        add_curves_unless_identity(ops, tag.a_curves);
    }
    return ops;
}

} // namespace qel::cmss
