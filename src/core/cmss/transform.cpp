#include "cmss/transform.h"

#include "cmss/create_transform_icc.h"
#include "cmss/elem_mdcurves.h"
#include "cmss/elem_qoz_def.h"
#include "cmss/elem_render_rgb.h"
#include "cmss/elem_scale3.h"
#include "cmss/icc_profile.h"
#include "color/color.h"
#include "color/colorspace.h"
#include "runtime/intl.h"
#include "runtime/nvterror.h"

#include <cmath>

namespace qel::cmss {

namespace {

using color::_colorspace;

constexpr int k_external = _colorspace::STATE_EXTERNAL;
constexpr int k_internal = _colorspace::STATE_INTERNAL;

/// Highlights closer than this count as equal.
constexpr float k_highlight_tolerance = 1e-10f;

const intl::_text_domain& cmss_domain()
{
    static const intl::_text_domain domain(intl::k_domain_cmss);
    return domain;
}

_op_list list_of(_op_ptr op)
{
    _op_list ops;
    ops.push_back(std::move(op));
    return ops;
}

_op_ptr matrix(const _coefficients9& m)
{
    return std::make_unique<_elem_matrix3>(m);
}

_op_ptr uniform_scale(float factor)
{
    return make_scale3(factor);
}

/// Towards internal: from a state below internal up to internal.
bool enters_internal(int from_state, int to_state)
{
    return from_state < k_internal && to_state == k_internal;
}

/// Away from internal: from internal down to a state below it.
bool leaves_internal(int from_state, int to_state)
{
    return from_state == k_internal && to_state < k_internal;
}

/// Up out of the external encoding.
bool leaves_external(int from_state, int to_state)
{
    return from_state == k_external && to_state > k_external;
}

/// Down into the external encoding.
bool enters_external(int from_state, int to_state)
{
    return from_state > k_external && to_state == k_external;
}

/// The white of a Linear RGB descriptor as XYZ: the sums of its matrix rows.
_xyz rgb_white(const color::_colorspace_RGB& rgb)
{
    const auto m = rgb.get_matrix();
    return { m[0] + m[1] + m[2], m[3] + m[4] + m[5], m[6] + m[7] + m[8] };
}

/// D65 with the luminance of `white`.
_xyz d65_like(const _xyz& white)
{
    return { d65_white.X * white.Y, white.Y, d65_white.Z * white.Y };
}

/// Whether a Linear RGB white needs adapting onto D65 before it meets the internal
/// space: any white whose chromaticity is not D65's (to float precision) and that the
/// adaptation can handle (finite, positive luminance).
bool needs_adaptation(const _xyz& white)
{
    if (!(white.Y > 0.0f) || !std::isfinite(white.X) || !std::isfinite(white.Z))
        return false;
    const _xyz d65 = d65_like(white);
    return std::fabs(white.X - d65.X) > 1e-5f * white.Y || std::fabs(white.Z - d65.Z) > 1e-5f * white.Y;
}

/// The Bradford adaptation that takes `white` exactly onto D65 of the same luminance. The
/// internal space's matrices assume the D65 white, so a space with another white (D50, the
/// equal-energy white) keeps its neutrals neutral only through this.
std::unique_ptr<_elem_matrix3> adaptation_to_d65(const _xyz& white)
{
    const _xyz target = d65_like(white);
    const auto bradford = bradford_adaptation(white, target);
    return exact_white_matrix(make_float9(bradford->coefficients()), target, white);
}

/// XYZ with the D50 white of the ICC connection space, from DEF through D65 XYZ.
_op_ptr xyz50_to_def()
{
    auto m = std::make_unique<_elem_matrix3>(def_to_xyz50_matrix);
    m->invert();
    return m;
}

float d65_brightness(float luminance)
{
    return color::_Qoz(color::_XYZ(d65_white.X * luminance, luminance, d65_white.Z * luminance), -1.0f).c0;
}

/// The brightness the builders' ops give a descriptor's white. Every kind whose ops meet the
/// internal space through D65 gets the brightness of D65: an ICC profile's ops adapt the PCS
/// white onto D65 for every intent but the absolute one (which keeps the media white, the
/// descriptor's own); XYZ converts through the D65 matrices and XYZ50 through a Bradford
/// adaptation between D50 and D65, so a white of Y = 1 is D65's white there too; Linear RGB
/// adapts its white onto D65 of the same luminance.
float builder_white_brightness(int intent, const _colorspace& cs)
{
    if (intent != 3 && dynamic_cast<const color::_colorspace_ICC*>(&cs))
        return d65_brightness(1.0f);
    if (dynamic_cast<const color::_colorspace_XYZ*>(&cs) || dynamic_cast<const color::_colorspace_XYZ50*>(&cs))
        return d65_brightness(1.0f);
    if (const auto* rgb = dynamic_cast<const color::_colorspace_RGB*>(&cs)) {
        const _xyz white = rgb_white(*rgb);
        if (needs_adaptation(white))
            return d65_brightness(white.Y);
    }
    return white_brightness(cs);
}

} // namespace

std::vector<float> make_float9(const _coefficients9& m)
{
    return { m.begin(), m.end() };
}

bool metas_equal(const image::_meta_collection& a, const image::_meta_collection& b)
{
    if (a.size() != b.size())
        return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || !(i->second == j->second))
            return false;
    }
    return true;
}

_icc_curve srgb_curve(bool gamma)
{
    _icc_curve curve;
    if (!gamma)
        return curve; // kind "none": the identity
    curve.kind = _icc_curve::k_function;
    curve.g = 2.4f;
    curve.a = 0.94786733f; // 1 / 1.055
    curve.b = 0.052132703f; // 0.055 / 1.055
    curve.e = 0.0f;
    curve.c = 0.077399381f; // 1 / 12.92
    curve.f = 0.0f;
    curve.d = 0.04045f;
    return curve;
}

float white_brightness(const color::_colorspace& cs)
{
    return color::_Qoz(cs.get_white(), -1.0f).c0;
}

_op_list transform_ops_qoz(int, const _colorspace& cs, int from_state, int to_state, bool)
{
    if (from_state < to_state) {
        if (leaves_external(from_state, to_state))
            return list_of(std::make_unique<_elem_qoz2DEF>(white_brightness(cs)));
    } else if (enters_external(from_state, to_state)) {
        return list_of(std::make_unique<_elem_DEF2qoz>(white_brightness(cs)));
    }
    return {};
}

_op_list transform_ops_Qoz(int, const _colorspace&, int from_state, int to_state, bool)
{
    if (from_state < to_state) {
        if (leaves_external(from_state, to_state))
            return list_of(std::make_unique<_elem_Qoz2DEF>());
    } else if (enters_external(from_state, to_state)) {
        return list_of(std::make_unique<_elem_DEF2Qoz>());
    }
    return {};
}

_op_list transform_ops_DEF(int, const _colorspace&, int, int, bool)
{
    return {};
}

_op_list transform_ops_XYZ(int, const _colorspace&, int from_state, int to_state, bool)
{
    if (enters_internal(from_state, to_state))
        return list_of(matrix(xyz_to_def_matrix));
    if (leaves_internal(from_state, to_state))
        return list_of(matrix(def_to_xyz_matrix));
    return {};
}

_op_list transform_ops_XYZ50(int, const _colorspace&, int from_state, int to_state, bool)
{
    // Both ways through the same Bradford adaptation, so D50 white stays D50 white.
    if (enters_internal(from_state, to_state))
        return list_of(xyz50_to_def());
    if (leaves_internal(from_state, to_state))
        return list_of(matrix(def_to_xyz50_matrix));
    return {};
}

_op_list transform_ops_RGB(int, const _colorspace& cs, int from_state, int to_state, bool)
{
    const auto& rgb = dynamic_cast<const color::_colorspace_RGB&>(cs);
    const color::_colorspace_RGB::matrix_type m = rgb.get_matrix();
    const std::vector<float> values(m.begin(), m.end());
    const _xyz white = rgb_white(rgb);
    const bool adapt = needs_adaptation(white);
    _op_list ops;
    if (enters_internal(from_state, to_state)) {
        ops.push_back(make_matrix3_diag_or_full(values));
        if (adapt)
            ops.push_back(adaptation_to_d65(white));
        ops.push_back(matrix(xyz_to_def_matrix));
    } else if (leaves_internal(from_state, to_state)) {
        ops.push_back(matrix(def_to_xyz_matrix));
        if (adapt) {
            auto back = adaptation_to_d65(white);
            back->invert();
            ops.push_back(std::move(back));
        }
        auto inverse = make_matrix3_diag_or_full(values);
        inverse->invert();
        ops.push_back(std::move(inverse));
    }
    return ops;
}

_op_list transform_ops_sRGB(int, const _colorspace& cs, int from_state, int to_state, bool rendering)
{
    const bool gamma = dynamic_cast<const color::_colorspace_sRGB&>(cs).has_gamma();
    const _icc_curve curve = srgb_curve(gamma);
    _op_list ops;
    if (from_state < to_state) {
        if (leaves_external(from_state, to_state))
            ops.push_back(elem_mdcurves::make_mdcurves({ curve, curve, curve }));
        if (enters_internal(from_state, to_state)) {
            ops.push_back(matrix(srgb_primaries_matrix));
            ops.push_back(matrix(xyz_to_def_matrix));
        }
    } else {
        if (leaves_internal(from_state, to_state)) {
            ops.push_back(matrix(def_to_xyz_matrix));
            auto inverse = std::make_unique<_elem_matrix3>(srgb_primaries_matrix);
            inverse->invert();
            ops.push_back(std::move(inverse));
        }
        if (enters_external(from_state, to_state)) {
            if (rendering && gamma)
                ops.push_back(std::make_unique<render_rgb::_elem_render_rgb>());
            auto curves = elem_mdcurves::make_mdcurves({ curve, curve, curve });
            curves->invert();
            ops.push_back(std::move(curves));
        }
    }
    return ops;
}

_op_list transform_ops(int intent, const _colorspace& cs, int from_state, int to_state, bool rendering)
{
    if (from_state == to_state)
        return {};
    if (dynamic_cast<const color::_colorspace_qoz*>(&cs))
        return transform_ops_qoz(intent, cs, from_state, to_state, rendering);
    if (dynamic_cast<const color::_colorspace_Qoz*>(&cs))
        return transform_ops_Qoz(intent, cs, from_state, to_state, rendering);
    if (dynamic_cast<const color::_colorspace_DEF*>(&cs))
        return transform_ops_DEF(intent, cs, from_state, to_state, rendering);
    if (dynamic_cast<const color::_colorspace_XYZ*>(&cs))
        return transform_ops_XYZ(intent, cs, from_state, to_state, rendering);
    if (dynamic_cast<const color::_colorspace_XYZ50*>(&cs))
        return transform_ops_XYZ50(intent, cs, from_state, to_state, rendering);
    if (dynamic_cast<const color::_colorspace_RGB*>(&cs))
        return transform_ops_RGB(intent, cs, from_state, to_state, rendering);
    if (dynamic_cast<const color::_colorspace_sRGB*>(&cs))
        return transform_ops_sRGB(intent, cs, from_state, to_state, rendering);
    if (const auto* icc = dynamic_cast<const color::_colorspace_ICC*>(&cs))
        return create_transform_icc(intent, *icc, from_state, to_state, rendering);
    throw_runtime_error(
        QEL_FILE, __LINE__, cmss_domain().translate("Attempt to create CMS transform from unknown colorspace."));
}

_transformation::_transformation(
    int intent, const color::_colorspace& from, const color::_colorspace& to, bool rendering)
    : _transformation(from.datacount(), to.datacount())
{
    // Once the delegated constructor has finished, an exception below runs the destructor, which
    // deletes the ops appended so far.
    const float h_from = from.get_highlight();
    const float h_to = to.get_highlight();
    const int s_from = from.get_state();
    const int s_to = to.get_state();

    const bool direct = metas_equal(from.get_meta(), to.get_meta())
        && (std::fabs(h_from - h_to) < k_highlight_tolerance || s_from == k_internal || s_to == k_internal);

    if (direct) {
        if (s_from == k_internal)
            append(uniform_scale(std::exp2(h_to)));
        append_all(transform_ops(intent, from, s_from, s_to, rendering));
        if (s_to == k_internal)
            append(uniform_scale(std::exp2(-h_from)));
    } else {
        append_all(transform_ops(intent, from, s_from, k_internal, rendering));
        // The source's white lands at 2^(-h_from) on the common scale; 2^(-h_to) leaves as the
        // destination's white.
        if (s_from != k_internal)
            append(uniform_scale(std::exp2(-h_from) / builder_white_brightness(intent, from)));
        if (s_to != k_internal)
            append(uniform_scale(std::exp2(h_to) * builder_white_brightness(intent, to)));
        append_all(transform_ops(intent, to, k_internal, s_to, rendering));
    }
    optimize();
}

} // namespace qel::cmss
