#pragma once
// LUT convertors: the ops of an ICC LUT tag ("mft1", "mft2", "mAB ", "mBA ").
//
// On the PCS side XYZ leaves (or enters) the convertor as XYZ: the tag's
// encoding, normalised to 0..1 by the decoder, is scaled by 65535/32768 (or
// 32768/65535). Lab stays in the 16-bit version 2 encoding normalised to 0..1;
// an "mft1" table holds the 8-bit encoding, and "mAB "/"mBA " tables the
// version 4 one, which normalised are the same: both are moved to the 16-bit
// version 2 encoding by 65280/65535 (or back by 257/256).
//
// For "mft1"/"mft2" tags the matrix is applied after the input curves, in both
// directions. The decoder keeps the matrix only for XYZ-PCS tags with three
// inputs, where it normally is the identity and is left out.

#include "cmss/icc_convertor.h"
#include "cmss/icc_lut.h"

#include <cstdint>
#include <memory>

namespace qel::cmss {

/// From the 16-bit XYZ encoding (normalised to 0..1) to XYZ: 65535/32768.
inline constexpr float k_xyz_from_encoding = 65535.0f / 32768.0f;
/// From XYZ to the 16-bit XYZ encoding (normalised to 0..1): 32768/65535.
inline constexpr float k_xyz_to_encoding = 32768.0f / 65535.0f;
/// From the 8-bit Lab encoding of "mft1" to the 16-bit one: 65280/65535.
inline constexpr float k_lab8_to_lab16 = 65280.0f / 65535.0f;
/// From the 16-bit Lab encoding to the 8-bit one of "mft1": 257/256.
inline constexpr float k_lab16_to_lab8 = 257.0f / 256.0f;

/// Device to PCS through an "A2Bn" tag. Holds its own copy of the tag data.
class _LUT_convertor_dev2def final : public _convertor_dev2def {
public:
    /// `pcs` is the profile's PCS id (1 XYZ, 2 Lab).
    _LUT_convertor_dev2def(std::int32_t pcs, const _type_mdlut2& data);
    _LUT_convertor_dev2def(std::int32_t pcs, const _type_lutAB& data);

    /// Always empty: the whole tag runs on the PCS side.
    _op_list device_ops() const override;
    /// "mft": input curves, matrix (unless the identity), CLUT, output curves, the "mft1" Lab scaling.
    /// "mAB ": A curves, CLUT, M curves, matrix and offsets, B curves, each only when present.
    /// Then, for an XYZ PCS, the scaling from the tag's encoding.
    _op_list pcs_ops() const override;

private:
    std::int32_t pcs_;
    std::unique_ptr<_type_mdlut2> mft_;
    std::unique_ptr<_type_lutAB> lut_ab_;
};

/// PCS to device through a "B2An" tag. Holds its own copy of the tag data.
class _LUT_convertor_def2dev final : public _convertor_def2dev {
public:
    _LUT_convertor_def2dev(std::int32_t pcs, const _type_mdlut2& data);
    _LUT_convertor_def2dev(std::int32_t pcs, const _type_lutAB& data);

    /// "mft": input curves (unless all identities), the "mft1" Lab scaling, CLUT, output curves
    /// (unless all identities). "mBA ": B curves, matrix and offsets (unless matrix-based), M curves,
    /// CLUT, A curves, each only when present and not all identities.
    _op_list device_ops() const override;
    /// The scaling to the tag's encoding for an XYZ PCS; then the "mft" matrix (unless the identity),
    /// or the "mBA " matrix and offsets of a matrix-based tag.
    _op_list pcs_ops() const override;
    /// "mft": the tag has no CLUT. "mBA ": exactly three B curves, all identities, and no CLUT.
    bool is_matrix_based() const override { return matrix_based_; }

private:
    std::int32_t pcs_;
    bool matrix_based_;
    std::unique_ptr<_type_mdlut2> mft_;
    std::unique_ptr<_type_lutAB> lut_ab_;
};

} // namespace qel::cmss
