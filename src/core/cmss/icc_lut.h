#pragma once
// The LUT tag types of ICC profiles: the version 2 "mft1" (8-bit) and "mft2" (16-bit)
// tables and the version 4 "mAB " (device to PCS) and "mBA " (PCS to device) tags,
// decoded into plain data that the LUT convertors copy. The colour look-up table of a
// tag is evaluated by the "MDLUT" element (cmss/elem_mdlut.h).
//
// Errors: _nvterror_runtime (domain "qel_cmss"): the readers' message for data that
// runs past the tag, "Can't decode Color Profile curve data." for a curve that is
// neither "curv" nor "para", and "Corrupted Color Profile data" for a table that
// cannot be evaluated: no input or output channel or more than 16, a grid with fewer than
// two points along an input, or an "mft2" curve table with fewer than two entries.

#include "cmss/icc_profile_decoders.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qel::cmss::elem_mdlut {

/// The most input or output channels a colour look-up table may have.
inline constexpr std::uint64_t k_max_lut_channels = 16;

/// The colour look-up table (CLUT) of one tag.
struct _mdlut_data {
    std::uint64_t inputs = 0; ///< input channels, at most 16
    std::uint64_t outputs = 0; ///< output channels, at most 16
    std::array<std::uint64_t, k_max_lut_channels> grid {}; ///< grid points per input (entries from `inputs` on unused)
    /// outputs × grid[0] × ... × grid[inputs - 1] values in [0, 1]: nodes in row order over the inputs,
    /// the last input varying fastest, each node's outputs values together. Empty: the tag has no CLUT.
    std::vector<float> table;
};

} // namespace qel::cmss::elem_mdlut

namespace qel::cmss {

/// An "mft1" or "mft2" tag.
struct _type_mdlut2 : public _tagdata_itf {
    std::string type; ///< "mft1" or "mft2"
    std::vector<float> matrix; ///< nine values row by row (XYZ PCS with three inputs only), else empty
    std::vector<_icc_curve> input_curves; ///< one table curve per input channel
    elem_mdlut::_mdlut_data lut;
    std::vector<_icc_curve> output_curves; ///< one table curve per output channel

    std::string signature() const override { return type; }
};

/// An "mAB " or "mBA " tag. Absent parts are empty.
struct _type_lutAB : public _tagdata_itf {
    std::string type; ///< "mAB " or "mBA "
    std::vector<_icc_curve> a_curves;
    elem_mdlut::_mdlut_data lut;
    std::vector<_icc_curve> m_curves;
    std::vector<float> matrix; ///< e00 ... e22, row by row
    std::vector<float> offsets; ///< e03, e13, e23
    std::vector<_icc_curve> b_curves;

    std::string signature() const override { return type; }
};

/// Decodes an "mft1" or "mft2" tag; `pcs` is the profile's PCS id.
std::unique_ptr<_tagdata_itf> decode_mft(std::int32_t pcs, const std::string& type, _icc_bytes data);
/// Decodes an "mAB " or "mBA " tag; `pcs` is the profile's PCS id.
std::unique_ptr<_tagdata_itf> decode_lutAB(std::int32_t pcs, const std::string& type, _icc_bytes data);

} // namespace qel::cmss
