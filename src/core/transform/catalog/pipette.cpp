/*
 * Turns one picked colour into a single number that is applied to the image. The white and gray
 * entries compute a brightness ratio and give it to scale_brightness(), which skips a factor of 1
 * and otherwise applies it with the mask. The black entry converts the colour to DEF and gives a
 * share of its D to pipette_black(). Positive inputs are a precondition, stated with QEL_ASSERT.
 */
#include "transform/catalog/pipette.h"

#include "color/color.h"
#include "runtime/config_node.h"
#include "runtime/config_params.h"
#include "runtime/nvterror.h"
#include "transform/catalog/catalog_detail.h"
#include "transform/mask.h"
#include "transform/pipettes/pipettes.h"

#include <cmath>

namespace qel::transformation {

using catalog_detail::k_epsilon;
using catalog_detail::translate;

namespace {

constexpr char k_B[] = "B";
constexpr char k_e[] = "e";
constexpr char k_f[] = "f";
constexpr char k_Bmon[] = "Bmon";
constexpr char k_scale[] = "scale";
constexpr float k_Bmon_default = 1.416372f;
constexpr float k_scale_default = 0.18f;
// Share of the picked colour's D that the black pipette takes away.
constexpr float k_black_share = 0.7f;

// B_default is 1 for white and gray and 0 for black. It must match the fallback written out in
// that entry's apply(), because the two literals are separate; the same holds for the zeros of e
// and f.
void add_color_parameters(_config_node& node, float B_default)
{
    node.add_float_parameter(k_B, translate("B coordinate of pixel's Qoz color"), B_default);
    node.add_float_parameter(k_e, translate("e coordinate of pixel's Qoz color"), 0.f);
    node.add_float_parameter(k_f, translate("f coordinate of pixel's Qoz color"), 0.f);
}

void add_monitor_parameter(_config_node& node)
{
    node.add_float_parameter(k_Bmon, translate("B coordinate of monitor most bright white"), k_Bmon_default);
}

// Scales brightness by k unless k is 1 within FLT_EPSILON.
void scale_brightness(
    image::_internal_image& image, const _config_params& parameters, _task_controller& controller, float k)
{
    if (std::abs(k - 1.f) <= k_epsilon)
        return;
    pipette_gain(image, controller, k, read_mask(parameters, image));
}

} // namespace

_config_node _whitepipette::describe() const
{
    _config_node node(
        "white-pipette", translate("White pipette - adjust brightness of the given pixel to monitor maximum"));
    add_color_parameters(node, 1.f);
    add_monitor_parameter(node);
    return node;
}

void _whitepipette::apply(
    image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    const float B = parameters.get_float_or(k_B, 1.f);
    const float Bmon = parameters.get_float_or(k_Bmon, k_Bmon_default);
    // B is the divisor of the factor below, so it must not be 0; with Bmon positive as well, the
    // factor stays above 0.
    QEL_ASSERT(B > 0.0f);
    QEL_ASSERT(Bmon > 0.0f);
    // Brings the picked brightness to Bmon: with Bmon 1.416372, a B of 0.708186 gives a factor of
    // 2, and a B equal to Bmon gives 1, which leaves the image as it is.
    scale_brightness(image, parameters, controller, Bmon / B);
}

_config_node _graypipette::describe() const
{
    _config_node node(
        "gray-pipette", translate("Gray pipette - adjust brightness of the given pixel to scale * monitor maximum"));
    add_color_parameters(node, 1.f);
    add_monitor_parameter(node);
    node.add_float_parameter(
        k_scale, translate("scale of specified color. E.g to specify 18% gray set 0.18"), k_scale_default);
    return node;
}

void _graypipette::apply(
    image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    const float B = parameters.get_float_or(k_B, 1.f);
    const float Bmon = parameters.get_float_or(k_Bmon, k_Bmon_default);
    const float scale = parameters.get_float_or(k_scale, k_scale_default);
    QEL_ASSERT(B > 0.0f);
    QEL_ASSERT(Bmon > 0.0f);
    QEL_ASSERT(scale > 0.0f);
    // The target is scale times Bmon. With the defaults the factor is 1.416372 / 1 * 0.18, about
    // 0.255, so a picked B of 1 is brought down to about 0.255.
    scale_brightness(image, parameters, controller, Bmon / B * scale);
}

_config_node _blackpipette::describe() const
{
    _config_node node("black-pipette", translate("Black pipette - adjust whiteness of the given pixel to minimum"));
    add_color_parameters(node, 0.f);
    return node;
}

void _blackpipette::apply(
    image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    const float B = parameters.get_float_or(k_B, 0.f);
    const float e = parameters.get_float_or(k_e, 0.f);
    const float f = parameters.get_float_or(k_f, 0.f);
    // The fallback of 0 does not meet this condition, so a caller has to supply B; the white and
    // gray entries fall back on 1, which does.
    QEL_ASSERT(B > 0.0f);
    // The conversion from linear Qoz to DEF does not depend on the reference brightness.
    const color::_DEF def(color::_Qoz(B, e, f), 1.f);
    // c0 holds the D of the picked colour: a D of 0.1 passes on 0.07. There is no shortcut for an
    // unchanged image here, so the mask is read on each run that gets this far.
    pipette_black(image, controller, k_black_share * def.c0, read_mask(parameters, image));
}

} // namespace qel::transformation
