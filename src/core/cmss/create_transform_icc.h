#pragma once
// Transforms of ICC profiles: which tag set of a profile serves a direction
// and rendering intent, and the ops that take the profile's values between
// its states: external (device values), linearized (after the convertor's
// device-side ops) and internal (DEF).
//
// Device to internal: CMY(K) inversion, the convertor's device ops, its PCS
// ops, Lab to XYZ (Lab PCS), the version 4 perceptual black point (LUT tags
// only: matrix/TRC and grey TRC tags are colorimetric), the
// chromatic adaptation from the D50 PCS to D65 (absolute intent: from D50 to
// the profile's media white), and XYZ to DEF. Internal to device runs the
// mirror image, with highlight rendering for matrix-based RGB output.
//
// Errors (_nvterror_runtime, domain "qel_cmss"): "Matrix/TRC Color Profile can't
// be used for this image", "Monochrome TRC Color Profile can't be used for this
// image", "Requested conversion is incompatible with color profile.", "Color
// Profile tag ''{0}'' does not fit the profile's channels." for a LUT tag whose
// channels do not match the profile, and the profile reader's errors.

#include "cmss/icc_convertor.h"
#include "cmss/icc_profile.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qel::color {
class _colorspace_ICC;
}

namespace qel::cmss {

/// The D65 white the internal space is adapted to.
inline constexpr _xyz d65_white { 0.95047057f, 1.0f, 1.0888288f };
/// The XYZ black of the version 4 perceptual PCS.
inline constexpr _xyz v4_black_point { 0.003357f, 0.003479f, 0.002869f };

/// Directions of a tag choice.
inline constexpr int k_device_to_pcs = 0;
inline constexpr int k_pcs_to_device = 1;

/// Kinds of tag sets, in the order they are tried.
enum _tag_kind : int {
    k_kind_intent_lut = 0, ///< "A2Bn"/"B2An" of the intent
    k_kind_default_lut = 1, ///< "A2B0"/"B2A0"
    k_kind_matrix_trc = 2, ///< "rTRC", "gTRC", "bTRC", "rXYZ", "gXYZ", "bXYZ"
    k_kind_gray_trc = 3, ///< "kTRC"
    k_kind_none = 4,
};

/// "A2B" (device to PCS) or "B2A" (PCS to device) followed by the number n.
std::string lut_tag_name(int direction, int n);

/// The tag sets of a profile for a direction and intent, and the first of them the profile holds.
struct _tag_choice {
    /// Builds the sets (no intent LUT for an intent outside 0..3) and chooses the first kind whose
    /// every tag is present and decoded.
    _tag_choice(int direction, int intent, const _icc_profile& profile);

    std::map<int, std::vector<std::string>> sets;
    int chosen = k_kind_none;
};

/// D × R with R the nine coefficients (row by row) and D the diagonal that takes R × source exactly
/// onto target.
std::unique_ptr<_elem_matrix3> exact_white_matrix(const std::vector<float>& m, const _xyz& target, const _xyz& source);
/// [Scale3 (1/Xw, 1/Yw, 1/Zw), RelXYZ2Lab].
_op_list xyz_to_lab_ops(const _xyz& white);
/// [Lab2RelXYZ, Scale3 (Xw, Yw, Zw)].
_op_list lab_to_xyz_ops(const _xyz& white);

/// The convertor of the chosen tag set, device to PCS. `pcs` comes in as the profile's PCS and goes
/// out as the one the convertor produces (a Lab-PCS matrix/TRC profile works in XYZ).
std::unique_ptr<_convertor_dev2def> make_convertor_dev2def(
    const _tag_choice& choice, const _icc_profile& profile, std::int32_t& pcs);
/// The same, PCS to device.
std::unique_ptr<_convertor_def2dev> make_convertor_def2dev(
    const _tag_choice& choice, const _icc_profile& profile, std::int32_t& pcs);

/// The ops of an ICC descriptor between two different states: device to PCS when from_state <
/// to_state, otherwise PCS to device.
_op_list create_transform_icc(
    int intent, const color::_colorspace_ICC& cs, int from_state, int to_state, bool rendering);
/// Towards the internal state ("A2B" tags).
_op_list create_transform_icc_dev2def(
    int intent, const color::_colorspace_ICC& cs, int from_state, int to_state, bool rendering);
/// Towards the external state ("B2A" tags).
_op_list create_transform_icc_def2dev(
    int intent, const color::_colorspace_ICC& cs, int from_state, int to_state, bool rendering);

} // namespace qel::cmss
