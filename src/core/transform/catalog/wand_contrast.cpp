/*
 * Connects four tone-mapping entries to their engine functions. For the three contrast forms,
 * describe() and apply() go through one pair of helpers, add_contrast_parameter and read_contrast,
 * so key, default and lower limit stay the same across them; the third form adds two parameters of
 * its own. The highlights entry bypasses the helpers and forwards its single value unchecked.
 * Nothing is kept between calls, and the contrast checks finish before the engine is entered.
 */
#include "transform/catalog/wand_contrast.h"

#include "runtime/config_node.h"
#include "runtime/config_params.h"
#include "transform/catalog/catalog_detail.h"
#include "transform/wand/wand.h"

namespace qel::transformation {

using catalog_detail::refuse;
using catalog_detail::translate;

namespace {

constexpr char k_contrast[] = "contrast";
constexpr float k_contrast_default = 1000.f;
// Inclusive limit: 175 is accepted and 174.9 refused. The number is also written out in the
// parameter's description and in the refusal text, so change all three together.
constexpr float k_contrast_minimum = 175.f;
constexpr char k_maskthreshold[] = "maskthreshold";
constexpr char k_gridradius[] = "gridradius";
constexpr float k_maskthreshold_default = 0.1f;
constexpr float k_gridradius_default = 10.f;
constexpr char k_Bavg[] = "Bavg";
// An 18 % grey: 0.18 of the device white 1.416372.
constexpr float k_Bavg_default = 0.25494695f;

// Uses the same key and default as read_contrast, so leaving the parameter out gives the value
// shown in the description.
void add_contrast_parameter(_config_node& node)
{
    node.add_float_parameter(k_contrast,
        translate("Desired contrast ratio, i.e. 300 for monitor w/contrast 300:1 (contrast >= 175)"),
        k_contrast_default);
}

float read_contrast(const _config_params& parameters)
{
    const float contrast = parameters.get_float_or(k_contrast, k_contrast_default);
    // Written as a negated >= so that NaN, for which each ordered comparison is false, is refused
    // too; contrast < 175 would let it through.
    if (!(contrast >= k_contrast_minimum))
        refuse(QEL_FILE, __LINE__, "wand-contrast contrast should be >= 175");
    return contrast;
}

} // namespace

_config_node _wand_contrast::describe() const
{
    _config_node node(
        "wand-contrast", translate("Tone mapping \"Contrast (gamma)\" transformation, based on Gauss mask"));
    add_contrast_parameter(node);
    return node;
}

void _wand_contrast::apply(
    image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    // read_contrast is evaluated as an argument, so a bad contrast is refused before wand_contrast
    // starts on the image.
    wand_contrast(image, controller, read_contrast(parameters));
}

_config_node _wand_contrast2::describe() const
{
    _config_node node(
        "2wand-contrast", translate("Tone mapping \"Contrast (gamma)\" transformation, based on addvanced mask"));
    add_contrast_parameter(node);
    return node;
}

void _wand_contrast2::apply(
    image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    wand_contrast2(image, controller, read_contrast(parameters));
}

_config_node _wand_contrast3::describe() const
{
    _config_node node(
        "3wand-contrast", translate("Tone mapping \"Contrast (gamma)\" transformation, based on addvanced mask"));
    add_contrast_parameter(node);
    // These two are declared here and not in the shared helper because the other contrast forms do
    // not read them.
    node.add_float_parameter(k_maskthreshold,
        translate("threshold for using heavy calculation instead of interpolation"), k_maskthreshold_default);
    node.add_float_parameter(k_gridradius, translate("Miniature characteristic radius"), k_gridradius_default);
    return node;
}

void _wand_contrast3::apply(
    image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    // Checked before the other two are even read: with contrast 100 and gridradius 0, the refusal
    // is about contrast.
    const float contrast = read_contrast(parameters);
    const float maskthreshold = parameters.get_float_or(k_maskthreshold, k_maskthreshold_default);
    const float gridradius = parameters.get_float_or(k_gridradius, k_gridradius_default);
    // Zero is a valid maskthreshold but not a valid gridradius, hence >= here and > below. Both
    // tests refuse NaN.
    if (!(maskthreshold >= 0.f))
        refuse(QEL_FILE, __LINE__, "maskthreshold should be non-negative");
    if (!(gridradius > 0.f))
        refuse(QEL_FILE, __LINE__, "gridradius should be positive");
    // Three floats in a row: the order contrast, maskthreshold, gridradius has to match the
    // engine's, since the compiler cannot catch a swap.
    wand_contrast3(image, controller, contrast, maskthreshold, gridradius);
}

_config_node _wand_highlights::describe() const
{
    _config_node node(
        "wand-highlights", translate("Dynamic range (tone) mapping transformation via compress highlights contrast"));
    node.add_float_parameter(k_Bavg,
        translate("A Qoz B brightness level to be adjusted as midtone (18% gray), if Bavg<=0 calculate Bavg "
                  "automatically"),
        k_Bavg_default);
    return node;
}

void _wand_highlights::apply(
    image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    // No range check, because a value of zero or below is a legal request to have the midtone
    // calculated. A check for positive values, as used for gridradius, would remove that option.
    wand_highlights(image, controller, parameters.get_float_or(k_Bavg, k_Bavg_default));
}

} // namespace qel::transformation
