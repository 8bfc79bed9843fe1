#pragma once
// The transform builder: the ops that take the values of a colour-space
// descriptor from one state to another ("external" → "linearized" →
// "internal", or back), and the constant matrices they use. The constructor
// _transformation(intent, from, to, rendering) (transformation.h) joins two
// descriptors with them:
//
// - Two descriptors of the same kind and parameters whose highlights agree (or
//   when one side is internal) convert directly between their states; only the
//   highlight factor 2^h is applied to internal data.
// - Any other pair meets in the internal space: the source goes up to DEF, its
//   white (brightness W, its white's Qoz brightness) is moved to the common
//   scale where it sits at 2^(-h_from); leaving it, 2^(-h_to) becomes the
//   destination's white. For an ICC descriptor W is that of D65, the white its
//   ops adapt the profile's white to, except under the absolute intent, which
//   keeps the media white.
//
// Internal values are DEF. The XYZ ↔ DEF matrices assume the D65 white: the
// "XYZ" descriptor holds XYZ of that white unadapted, "XYZ50" meets the internal
// space through a Bradford adaptation between D50 and D65 both ways, and a
// "Linear RGB" space whose white is not D65 is adapted onto D65 of the same
// luminance, so a neutral of any of them stays neutral in every other.

#include "cmss/elem_matrix3.h"
#include "cmss/icc_curve.h"
#include "cmss/transformation.h"
#include "runtime/meta/meta_tag.h"

#include <vector>

namespace qel::color {
class _colorspace;
}

namespace qel::cmss {

/// XYZ (D65 white) to DEF, row by row.
inline constexpr _coefficients9 xyz_to_def_matrix { 0.20530617f, 0.71250737f, 0.46703076f, 1.8536675f, -1.2796593f,
    -0.44285861f, -0.36545104f, 1.0119982f, -0.61042452f };
/// DEF to XYZ (D65 white), row by row.
inline constexpr _coefficients9 def_to_xyz_matrix { 0.6711598f, 0.49550009f, 0.15401706f, 0.7061342f, 0.024761161f,
    0.52229339f, 0.76885921f, -0.25559714f, -0.8645224f };
/// DEF to XYZ followed by a Bradford adaptation from D65 to D50, row by row.
inline constexpr _coefficients9 def_to_xyz50_matrix { 0.68087602f, 0.53263003f, 0.216775f, 0.706137f, 0.043549001f,
    0.53664303f, 0.582376f, -0.19633999f, -0.64340502f };
/// The D65 XYZ of the sRGB red, green and blue (matrix columns), row by row.
inline constexpr _coefficients9 srgb_primaries_matrix { 0.41245744f, 0.35757586f, 0.18043725f, 0.21267337f, 0.71515173f,
    0.0721749f, 0.019333944f, 0.11919195f, 0.95030284f };

/// The nine values as a list, as the Matrix3 factories take them.
std::vector<float> make_float9(const _coefficients9& m);

/// Whether two descriptor meta collections hold the same keys with the same tags, in order.
bool metas_equal(const image::_meta_collection& a, const image::_meta_collection& b);

/// The sRGB channel curve: the sRGB decoding function for "sRGB", an identity record for "Linear sRGB".
_icc_curve srgb_curve(bool gamma);

/// The ops that take values of `cs` from `from_state` to `to_state` (states 0 external, 1 linearized,
/// 2 internal): nothing when the states are equal, otherwise the builder of the descriptor's kind.
/// A descriptor of another kind throws _nvterror_runtime "Attempt to create CMS transform from unknown
/// colorspace."; the ICC builder's errors propagate.
_op_list transform_ops(int intent, const color::_colorspace& cs, int from_state, int to_state, bool rendering);

/// Per-kind builders, with the arguments of transform_ops(); the intent matters only to ICC and the
/// rendering flag only to sRGB and ICC. Each returns fresh ops the caller owns.
_op_list transform_ops_qoz(int intent, const color::_colorspace& cs, int from_state, int to_state, bool rendering);
_op_list transform_ops_Qoz(int intent, const color::_colorspace& cs, int from_state, int to_state, bool rendering);
_op_list transform_ops_DEF(int intent, const color::_colorspace& cs, int from_state, int to_state, bool rendering);
_op_list transform_ops_XYZ(int intent, const color::_colorspace& cs, int from_state, int to_state, bool rendering);
_op_list transform_ops_XYZ50(int intent, const color::_colorspace& cs, int from_state, int to_state, bool rendering);
_op_list transform_ops_RGB(int intent, const color::_colorspace& cs, int from_state, int to_state, bool rendering);
_op_list transform_ops_sRGB(int intent, const color::_colorspace& cs, int from_state, int to_state, bool rendering);

/// Brightness B of the descriptor's white as a Qoz value (reference brightness -1). Needs the colour
/// model's conversions to be initialised.
float white_brightness(const color::_colorspace& cs);

} // namespace qel::cmss
