/*
 * Turns the parameters of the colour correction, toning and white balance entries into engine
 * calls. The correction and the white balances run two stages on the same image, the colour change
 * and then a gamut clip, and share the caller's progress between them through scaled controllers.
 * Toning has a single stage and limits its tone before the engine sees it. The parameter names are
 * built from the same tables and constants in describe and apply, so both sides agree.
 */
#include "transform/catalog/color.h"

#include "color/color.h"
#include "runtime/config_node.h"
#include "runtime/config_params.h"
#include "runtime/task_controller.h"
#include "transform/catalog/catalog_detail.h"
#include "transform/color_correction/color_correction.h"
#include "transform/gamut_clip/gamut_clip.h"
#include "transform/mask.h"
#include "transform/toning/toning.h"
#include "transform/white_balance/white_balance.h"

#include <cmath>
#include <string>
#include <vector>

namespace qel::transformation {

using catalog_detail::k_epsilon;
using catalog_detail::translate;

namespace {

// Bounds the loops of both describe and apply; with five parameters a colour it makes 25
// parameters.
constexpr int k_correction_colors = 5;

// The five parameters of each corrected colour, in the order they are declared.
struct _correction_parameter {
    // Name and text are both templates whose {0} stands for the colour number.
    const char* name;
    const char* text;
};
// The order is also an index: _colorcorrection::apply reads the rows by position, so moving a row
// means changing the indices there.
constexpr _correction_parameter k_correction_parameters[] = {
    { "e{0}", "e coordinate of color number {0} before correction" },
    { "e{0}n", "e coordinate of color number {0} after correction" },
    { "f{0}", "f coordinate of color number {0} before correction" },
    { "f{0}n", "f coordinate of color number {0} after correction" },
    { "b{0}", "brightness change for color number {0}, EV" },
};
constexpr float k_correction_default = 0.f;

// The template with its placeholder {0} filled with the colour number, as the message formatter fills it. Done
// by hand: a lookup by name describes every entry before it, and this entry has 50 texts to fill.
std::string numbered(const std::string& pattern, int n)
{
    std::string text = pattern;
    const std::string digits = std::to_string(n);
    // The search goes on behind the inserted digits, so they are never scanned again and every
    // placeholder is filled. For "e{0}n" and 3 the match at 1 gives "e3n", and the next search
    // starts at 2 and finds nothing.
    for (std::size_t at = text.find("{0}"); at != std::string::npos; at = text.find("{0}", at + digits.size()))
        text.replace(at, 3, digits);
    return text;
}

constexpr char k_e[] = "e";
constexpr char k_f[] = "f";
constexpr float k_tone_default = 0.f;

constexpr char k_srce[] = "srce";
constexpr char k_srcf[] = "srcf";
constexpr char k_dste[] = "dste";
constexpr char k_dstf[] = "dstf";
constexpr float k_white_default = 0.f;

// The chroma conversions below do not depend on the reference brightness.
constexpr float k_reference = 1.f;

// Shared by both white balance entries, because run_white_balance reads the same four names for
// either engine.
void add_white_balance_parameters(_config_node& node)
{
    node.add_float_parameter(k_srce, translate("e coordinate of color to be made white"), k_white_default);
    node.add_float_parameter(k_srcf, translate("f coordinate of color to be made white"), k_white_default);
    node.add_float_parameter(k_dste, translate("e coordinate of white color"), k_white_default);
    node.add_float_parameter(k_dstf, translate("f coordinate of white color"), k_white_default);
}

using _white_balance_engine
    = void (*)(image::_internal_image&, _task_controller&, float, float, float, float, const _channel<float>*);

// The white balance on [0, split] of the progress, the gamut clip on the rest.
void run_white_balance(image::_internal_image& image, const _config_params& parameters, _task_controller& controller,
    _white_balance_engine engine, float split)
{
    const float srce = parameters.get_float_or(k_srce, k_white_default);
    const float srcf = parameters.get_float_or(k_srcf, k_white_default);
    const float dste = parameters.get_float_or(k_dste, k_white_default);
    const float dstf = parameters.get_float_or(k_dstf, k_white_default);
    // Both coordinates must agree for the early return, which skips the clip as well as the
    // balance. With every parameter at its default, source and target are both (0, 0) and the
    // image stays as it is.
    if (std::abs(srce - dste) <= k_epsilon && std::abs(srcf - dstf) <= k_epsilon)
        return;
    // Maps the engine's own 0 to 1 onto 0 to split: with a split of 0.9, an engine that is half
    // done shows as 0.45.
    _task_controller_scaled balance(controller, 0.f, split);
    engine(image, balance, srce, srcf, dste, dstf, read_mask(parameters, image));
    _task_controller_scaled clip(controller, split, 1.f);
    // The clip has to come second, as it works on the colours the balance has produced. It gets no
    // mask, so the weights do not limit it.
    gamut_clip(image, clip);
}

} // namespace

_config_node _colorcorrection::describe() const
{
    _config_node node(
        "color-correction", translate("Correction of 5 colors. White color and gamut boundary are not touched"));
    for (int n = 0; n < k_correction_colors; ++n) {
        // The text is translated while it still holds {0} and numbered afterwards, so one
        // translation serves all five colours. The parameters come out colour by colour: e0, e0n,
        // f0, f0n, b0, then e1.
        for (const _correction_parameter& parameter : k_correction_parameters)
            node.add_float_parameter(
                numbered(parameter.name, n), numbered(translate(parameter.text), n), k_correction_default);
    }
    return node;
}

void _colorcorrection::apply(
    image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    // Collects just the colours that change; it may stay empty, and the correction and the clip
    // still run.
    std::vector<_cc_entry> points;
    for (int n = 0; n < k_correction_colors; ++n) {
        const auto value = [&](int k) {
            return parameters.get_float_or(numbered(k_correction_parameters[k].name, n), k_correction_default);
        };
        // The indices are out of sequence because the table pairs each coordinate with its
        // corrected value, while the entry takes e and f first and the corrected pair after them.
        const _cc_entry point { value(0), value(2), value(1), value(3), value(4) };
        // A NaN coordinate counts as a change: != is true for it.
        if (point.e != point.en || point.f != point.fn || std::abs(point.b) >= k_epsilon)
            points.push_back(point);
    }
    const _channel<float>* mask = read_mask(parameters, image);
    {
        // The block ends this controller's life before the one for the clip is made, so the two
        // halves of the progress do not overlap in time.
        _task_controller_scaled correction(controller, 0.f, 0.5f);
        color_correction(image, correction, points, mask);
    }
    _task_controller_scaled clip(controller, 0.5f, 1.f);
    gamut_clip(image, clip);
}

_config_node _toning::describe() const
{
    _config_node node("toning", translate("Toning (tone) transformation"));
    node.add_float_parameter(k_e, translate("chromatic Qoz e color tone coordinate"), k_tone_default);
    node.add_float_parameter(k_f, translate("chromatic Qoz f color tone coordinate"), k_tone_default);
    return node;
}

void _toning::apply(image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    const float e = parameters.get_float_or(k_e, k_tone_default);
    const float f = parameters.get_float_or(k_f, k_tone_default);
    // A tone beyond the spectral locus is brought onto it at the same hue.
    color::_ch polar(color::_ef(e, f), k_reference);
    // The radius c0 is 1 at the spectral locus: 1.3 is cut to 1 and 0.8 stays. Only the radius is
    // changed, which keeps the hue.
    if (polar.c0 > 1.f)
        polar.c0 = 1.f;
    // Converts back with the same reference as on the way in, also when nothing was cut.
    const color::_ef tone(polar, k_reference);
    // There is no identity test, because (0, 0) is a tone like any other and not a sign for no
    // change.
    toning(image, controller, tone.c0, tone.c1, read_mask(parameters, image));
}

_config_node _wb_bradford::describe() const
{
    _config_node node("wb-bradford", translate("White balance using usual Bradford transform"));
    add_white_balance_parameters(node);
    return node;
}

void _wb_bradford::apply(
    image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    // Balance and clip each get half of the progress.
    run_white_balance(image, parameters, controller, wb_bradford, 0.5f);
}

_config_node _wb_locus::describe() const
{
    _config_node node("wb-locus", translate("White balance using usual Locus transform"));
    add_white_balance_parameters(node);
    return node;
}

void _wb_locus::apply(
    image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    // The balance gets nine tenths of the progress and the clip the last tenth.
    run_white_balance(image, parameters, controller, wb_locus, 0.9f);
}

} // namespace qel::transformation
