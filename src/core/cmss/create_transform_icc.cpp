/*
 * Builds the chain of ops that carries pixel values between an ICC profile's device values and the
 * internal colour space, in either direction. Each direction parses the profile, lets _tag_choice
 * pick the tags to use, makes a convertor from them, and assembles the convertor's device and PCS
 * ops together with clamping, black point and white adaptation steps. The order of the ops is the
 * order of the arithmetic, so the two directions mirror each other. The connection space may
 * change while the convertor is made, so it is read only afterwards. A final shape check turns a
 * profile whose tables don't fit into a run-time error.
 */
#include "cmss/create_transform_icc.h"

#include "cmss/elem_lab.h"
#include "cmss/elem_matrix3.h"
#include "cmss/elem_render_rgb.h"
#include "cmss/elem_scale3.h"
#include "cmss/elem_shift3.h"
#include "cmss/elem_subtractive.h"
#include "cmss/lut_convertor.h"
#include "cmss/transform.h"
#include "cmss/trc_convertor.h"
#include "color/colorspace.h"
#include "runtime/intl.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"

namespace qel::cmss {

namespace {

// The linearized state is 1, between these two. The builders find it by comparing with < and >, so
// the numeric order of the states matters: external to linearized needs only the device ops,
// linearized to internal only the PCS part.
constexpr int k_state_external = 0;
constexpr int k_state_internal = 2;

constexpr std::int32_t k_colour_space_rgb = 6;
constexpr std::int32_t k_colour_space_cmyk = 10;
constexpr std::int32_t k_colour_space_cmy = 11;

constexpr char k_msg_matrix_trc_channels[] = "Matrix/TRC Color Profile can't be used for this image";
constexpr char k_msg_mono_trc_channels[] = "Monochrome TRC Color Profile can't be used for this image";
constexpr char k_msg_incompatible[] = "Requested conversion is incompatible with color profile.";
// A lone apostrophe opens a quotation in message templates; two print as one.
constexpr char k_msg_tag_channels[] = "Color Profile tag ''{0}'' does not fit the profile''s channels.";

const intl::_text_domain& cmss_domain()
{
    static const intl::_text_domain domain(intl::k_domain_cmss);
    return domain;
}

// The caller passes its own __LINE__, so the error points at the failed check and not at this
// helper. Being noreturn, it also lets the switch in make_convertor end without a return value.
[[noreturn]] void fail(int line, const char* message)
{
    throw_runtime_error(QEL_FILE, line, cmss_domain().translate(message));
}

_triple triple(const _xyz& v)
{
    return { v.X, v.Y, v.Z };
}

// Takes the list by value and moves each op out of it, so ownership passes to `to` and the order
// of both lists is kept.
void append(_op_list& to, _op_list ops)
{
    for (auto& op : ops)
        to.push_back(std::move(op));
}

// Looks only at the header's colour space. When true, the same _subtractive op is placed at the
// device end in both directions: first when leaving device values, last when producing them.
bool is_subtractive(const _icc_profile& profile)
{
    return profile.colour_space == k_colour_space_cmyk || profile.colour_space == k_colour_space_cmy;
}

/// The black of a version 4 perceptual or saturation table sits at v4_black_point, and the
/// correction moves it to 0. Matrix/TRC and grey TRC profiles are colorimetric whatever the intent:
/// their black already is 0, which the correction would push to -k (a visibly lifted black after a
/// round trip), so they keep their values.
bool uses_v4_black_point(const _icc_profile& profile, const _tag_choice& choice, int intent)
{
    const bool lut = choice.chosen == k_kind_intent_lut || choice.chosen == k_kind_default_lut;
    return lut && profile.version >= 4 && (intent == 0 || intent == 2);
}

/// The LUT tag's signature of the chosen kind (kinds 0 and 1 hold one signature).
const std::string& lut_signature(const _tag_choice& choice)
{
    return choice.sets.at(choice.chosen).front();
}

std::vector<_icc_curve> trc_curves(const _icc_profile& profile)
{
    return { profile.get_curve("rTRC"), profile.get_curve("gTRC"), profile.get_curve("bTRC") };
}

/// The ops must join up and meet the profile's channels at the device end and three values at the
/// internal end (0: that end is a linearized state, whose count depends on the tag). A LUT tag of another shape than
/// its profile (a damaged or mislabelled profile) is refused here with a run-time error, before the chain would refuse
/// it as a programming error.
void check_shape(const _op_list& ops, int first_in, int last_out, const _tag_choice& choice)
{
    bool fits = true;
    // For a four-channel CMYK profile the chain begins with an op made for four channels. If its
    // table takes only three inputs, this loop finds the mismatch at the first joint.
    for (std::size_t i = 1; i < ops.size(); ++i)
        fits = fits && ops[i - 1]->channels_out() == ops[i]->channels_in();
    // An empty chain passes: equal states need no ops, and front() and back() must not be called
    // on an empty list.
    if (!ops.empty()) {
        fits = fits && (first_in == 0 || ops.front()->channels_in() == first_in);
        fits = fits && (last_out == 0 || ops.back()->channels_out() == last_out);
    }
    if (fits)
        return;
    // For the curve-based kinds one signature stands for the whole set, so a matrix/TRC mismatch
    // is reported as rTRC even though six tags are involved.
    const std::string signature = choice.chosen == k_kind_intent_lut || choice.chosen == k_kind_default_lut
        ? lut_signature(choice)
        : std::string(choice.chosen == k_kind_gray_trc ? "kTRC" : "rTRC");
    throw_runtime_error(QEL_FILE, __LINE__, _mformat<char>(cmss_domain().translate(k_msg_tag_channels)) % signature);
}

} // namespace

std::string lut_tag_name(int direction, int n)
{
    return (direction == k_device_to_pcs ? "A2B" : "B2A") + std::to_string(n);
}

// Registers the candidate tag sets, then chooses the first kind, in the iteration order of `sets`,
// whose tags are all usable. If no kind qualifies, `chosen` keeps its initial value. For absolute
// colorimetric (3) from device to PCS, the intent table is A2B1 and the default table A2B0.
_tag_choice::_tag_choice(int direction, int intent, const _icc_profile& profile)
{
    // Relative and absolute colorimetric share the colorimetric table.
    static constexpr int k_table_of_intent[4] = { 0, 1, 2, 1 };
    // The test also guards the array index. Any other intent gets no table of its own and can use
    // only the default table or the curve-based kinds.
    if (intent >= 0 && intent <= 3)
        sets[k_kind_intent_lut] = { lut_tag_name(direction, k_table_of_intent[intent]) };
    sets[k_kind_default_lut] = { lut_tag_name(direction, 0) };
    sets[k_kind_matrix_trc] = { "rTRC", "gTRC", "bTRC", "rXYZ", "gXYZ", "bXYZ" };
    sets[k_kind_gray_trc] = { "kTRC" };

    for (const auto& [kind, signatures] : sets) {
        bool usable = true;
        for (const std::string& signature : signatures) {
            const auto it = profile.tags.find(signature);
            // A tag that is present but holds an error object counts as missing, so a damaged
            // table lets a later kind be chosen. The end() test must come first, because
            // it->second is valid only for a found tag.
            usable = usable && it != profile.tags.end()
                && dynamic_cast<const _tagdata_error_itf*>(it->second.get()) == nullptr;
        }
        if (usable) {
            chosen = kind;
            return;
        }
    }
}

// Rescales the rows of `m` so that `source` lands on `target` up to float rounding, leaving no
// tint on neutral colours. If `m` sends the source white to Y = 0.998 and the target Y is 1, the Y
// row is multiplied by 1 / 0.998, about 1.002. Mind the argument order: target before source. No
// component of the transformed source may be zero.
std::unique_ptr<_elem_matrix3> exact_white_matrix(const std::vector<float>& m, const _xyz& target, const _xyz& source)
{
    auto result = make_matrix3(m);
    const _triple v = result->transform(triple(source));
    result->absorb_next_scale(target.X / v[0], target.Y / v[1], target.Z / v[2]);
    return result;
}

// Lab is defined relative to a white, so the division comes first: `white` itself enters the Lab
// step as (1, 1, 1). Every component of `white` must be non-zero.
_op_list xyz_to_lab_ops(const _xyz& white)
{
    _op_list ops;
    ops.push_back(std::make_unique<_elem_scale3>(1.0f / white.X, 1.0f / white.Y, 1.0f / white.Z));
    ops.push_back(std::make_unique<_relxyz2lab>());
    return ops;
}

// The inverse of xyz_to_lab_ops; both must be given the same white for a round trip to return to
// its start.
_op_list lab_to_xyz_ops(const _xyz& white)
{
    _op_list ops;
    ops.push_back(std::make_unique<_lab2relxyz>());
    ops.push_back(std::make_unique<_elem_scale3>(white.X, white.Y, white.Z));
    return ops;
}

namespace {

// The convertor for the chosen tags, in either direction: the four kinds of convertor
// differ only in the classes that carry them.
template <class Base, class Lut, class Trc, class Mono>
std::unique_ptr<Base> make_convertor(const _tag_choice& choice, const _icc_profile& profile, std::int32_t& pcs)
{
    // `pcs` is both input and output: it arrives as the header's connection space and leaves as
    // XYZ for a matrix/TRC profile. Callers must therefore test their own variable afterwards, not
    // profile.pcs.
    switch (choice.chosen) {
    case k_kind_intent_lut:
    case k_kind_default_lut: {
        const std::string& tag = lut_signature(choice);
        // The table may be stored as either of two tag types; whatever isn't _type_mdlut2 is
        // requested as _type_lutAB.
        if (profile.has_tag<_type_mdlut2>(tag))
            return std::make_unique<Lut>(pcs, profile.get_tag<_type_mdlut2>(tag));
        return std::make_unique<Lut>(pcs, profile.get_tag<_type_lutAB>(tag));
    }
    case k_kind_matrix_trc:
        // The colorants are XYZ whatever the header says.
        pcs = k_pcs_xyz;
        if (profile.channels != 3)
            fail(__LINE__, k_msg_matrix_trc_channels);
        return std::make_unique<Trc>(
            trc_curves(profile), profile.get_xyz("rXYZ"), profile.get_xyz("gXYZ"), profile.get_xyz("bXYZ"));
    case k_kind_gray_trc:
        if (profile.channels != 1)
            fail(__LINE__, k_msg_mono_trc_channels);
        return std::make_unique<Mono>(profile.get_curve("kTRC"), profile.pcs_illuminant, pcs);
    default:
        fail(__LINE__, k_msg_incompatible);
    }
}

} // namespace

std::unique_ptr<_convertor_dev2def> make_convertor_dev2def(
    const _tag_choice& choice, const _icc_profile& profile, std::int32_t& pcs)
{
    return make_convertor<_convertor_dev2def, _LUT_convertor_dev2def, _TRC_convertor_dev2def,
        _mono_TRC_convertor_dev2def>(choice, profile, pcs);
}

std::unique_ptr<_convertor_def2dev> make_convertor_def2dev(
    const _tag_choice& choice, const _icc_profile& profile, std::int32_t& pcs)
{
    return make_convertor<_convertor_def2dev, _LUT_convertor_def2dev, _TRC_convertor_def2dev,
        _mono_TRC_convertor_def2dev>(choice, profile, pcs);
}

// Equal states go to the def2dev builder, where neither block applies and the list comes back
// empty. The profile is still parsed and its convertor made, so an unusable profile throws even
// then.
_op_list create_transform_icc(
    int intent, const color::_colorspace_ICC& cs, int from_state, int to_state, bool rendering)
{
    if (from_state < to_state)
        return create_transform_icc_dev2def(intent, cs, from_state, to_state, rendering);
    return create_transform_icc_def2dev(intent, cs, from_state, to_state, rendering);
}

// The unnamed last parameter is the rendering flag, which has no effect in this direction; only
// def2dev adds a rendering op.
_op_list create_transform_icc_dev2def(int intent, const color::_colorspace_ICC& cs, int from_state, int to_state, bool)
{
    const _icc_profile profile(cs.get_profile());
    const _tag_choice choice(k_device_to_pcs, intent, profile);
    std::int32_t pcs = profile.pcs;
    const std::unique_ptr<_convertor_dev2def> convertor = make_convertor_dev2def(choice, profile, pcs);

    _op_list ops;
    if (from_state == k_state_external && to_state > k_state_external) {
        if (is_subtractive(profile))
            ops.push_back(std::make_unique<_subtractive>(static_cast<std::uint64_t>(profile.channels)));
        append(ops, convertor->device_ops());
    }
    if (from_state < k_state_internal && to_state == k_state_internal) {
        append(ops, convertor->pcs_ops());
        // Both branches leave XYZ behind, which the black point and white steps below work on. Lab
        // values are clamped while still Lab, before the conversion.
        if (pcs == k_pcs_lab) {
            ops.push_back(std::make_unique<_clamplab>());
            append(ops, lab_to_xyz_ops(profile.pcs_illuminant));
        } else {
            ops.push_back(std::make_unique<_clampxyz>(triple(profile.media_white)));
        }
        if (uses_v4_black_point(profile, choice, intent)) {
            const _xyz& k = v4_black_point;
            // Per component this computes x / (1 - k) - k. The other direction applies (x + k) *
            // (1 - k), its exact inverse, so order and signs must be changed in both places
            // together.
            ops.push_back(
                std::make_unique<_elem_scale3>(1.0f / (1.0f - k.X), 1.0f / (1.0f - k.Y), 1.0f / (1.0f - k.Z)));
            ops.push_back(std::make_unique<_elem_shift3>(-k.X, -k.Y, -k.Z));
        }
        std::unique_ptr<_elem_matrix3> adaptation;
        // The matrix is first built from the internal side towards the PCS, exactly as def2dev
        // builds it, and inverted below. Absolute colorimetric ties the PCS illuminant to the
        // profile's media white; the other intents tie it to D65 through a Bradford adaptation.
        if (intent == 3) {
            adaptation = exact_white_matrix(profile.adaptation, profile.pcs_illuminant, profile.media_white);
        } else {
            const auto bradford = bradford_adaptation(d65_white, profile.pcs_illuminant);
            const _coefficients9 b = bradford->coefficients();
            adaptation = exact_white_matrix(make_float9(b), profile.pcs_illuminant, d65_white);
        }
        // Inverting after the white has been made exact keeps that property: the PCS illuminant
        // now maps back to D65, or to the media white for intent 3.
        adaptation->invert();
        ops.push_back(std::move(adaptation));
        ops.push_back(std::make_unique<_elem_matrix3>(xyz_to_def_matrix));
    }
    check_shape(
        ops, from_state == k_state_external ? int(profile.channels) : 0, to_state == k_state_internal ? 3 : 0, choice);
    return ops;
}

// Runs the steps of dev2def backwards: matrix to XYZ, white adaptation, black point, clamp,
// optional Lab, then the convertor's PCS and device ops.
_op_list create_transform_icc_def2dev(
    int intent, const color::_colorspace_ICC& cs, int from_state, int to_state, bool rendering)
{
    const _icc_profile profile(cs.get_profile());
    const _tag_choice choice(k_pcs_to_device, intent, profile);
    std::int32_t pcs = profile.pcs;
    const std::unique_ptr<_convertor_def2dev> convertor = make_convertor_def2dev(choice, profile, pcs);

    _op_list ops;
    if (from_state == k_state_internal && to_state < k_state_internal) {
        ops.push_back(std::make_unique<_elem_matrix3>(def_to_xyz_matrix));
        if (intent == 3) {
            ops.push_back(exact_white_matrix(profile.adaptation, profile.pcs_illuminant, profile.media_white));
        } else {
            const auto bradford = bradford_adaptation(d65_white, profile.pcs_illuminant);
            ops.push_back(exact_white_matrix(make_float9(bradford->coefficients()), profile.pcs_illuminant, d65_white));
        }
        if (uses_v4_black_point(profile, choice, intent)) {
            const _xyz& k = v4_black_point;
            ops.push_back(std::make_unique<_elem_shift3>(k.X, k.Y, k.Z));
            ops.push_back(std::make_unique<_elem_scale3>(1.0f - k.X, 1.0f - k.Y, 1.0f - k.Z));
        }
        // Clamping happens in XYZ for both connection spaces and before the Lab conversion, so the
        // convertor receives values that have already been limited.
        ops.push_back(std::make_unique<_clampxyz>(triple(profile.media_white)));
        if (pcs == k_pcs_lab)
            append(ops, xyz_to_lab_ops(profile.pcs_illuminant));
        append(ops, convertor->pcs_ops());
    }
    if (from_state > k_state_external && to_state == k_state_external) {
        // The rendering op works on linearized values, so it must precede the device ops. It is
        // added only for RGB profiles with a matrix-based convertor, and not when the chain stops
        // at the linearized state.
        if (rendering && profile.colour_space == k_colour_space_rgb && convertor->is_matrix_based())
            ops.push_back(std::make_unique<render_rgb::_elem_render_rgb>());
        append(ops, convertor->device_ops());
        if (is_subtractive(profile))
            ops.push_back(std::make_unique<_subtractive>(static_cast<std::uint64_t>(profile.channels)));
    }
    check_shape(
        ops, from_state == k_state_internal ? 3 : 0, to_state == k_state_external ? int(profile.channels) : 0, choice);
    return ops;
}

} // namespace qel::cmss
