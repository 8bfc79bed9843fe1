/*
 * Connects the three wand-shl entries to their engine functions. The shared base declares contrast
 * and Bmax for each describe() and reads them back for each apply(), filling a _common on the
 * caller's stack; the third form handles two further parameters itself. Control runs one way:
 * read, check, then call the engine with plain numbers. No neutral setting is looked for, so
 * parameters that pass the checks always lead to the engine call.
 */
#include "transform/catalog/wand_shl.h"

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
// Smallest contrast accepted, itself included. The description and the refusal text repeat the
// figure as plain text and do not follow a change made here.
constexpr float k_contrast_minimum = 175.f;
constexpr char k_Bmax[] = "Bmax";
// The linear brightness of the device white.
constexpr float k_Bmax_default = 1.416372f;
constexpr char k_maskthreshold[] = "maskthreshold";
constexpr char k_gridradius[] = "gridradius";
constexpr float k_maskthreshold_default = 0.1f;
constexpr float k_gridradius_default = 10.f;

} // namespace

// The defaults are the constants read_common_parameters falls back on, so description and
// behaviour agree when a parameter is left out.
void _wand_shl_base::add_common_parameters(_config_node& node)
{
    node.add_float_parameter(k_contrast,
        translate("Desired contrast ratio, i.e. 300 for monitor w/contrast 300:1 (contrast >= 175)"),
        k_contrast_default);
    node.add_float_parameter(k_Bmax, translate("Max Qoz B monitor brightness (Bmax > 0)"), k_Bmax_default);
}

// Both fields are filled before either is checked, and contrast is judged first: contrast 100 with
// Bmax 0 gives the contrast refusal.
void _wand_shl_base::read_common_parameters(const _config_params& parameters, _common& common)
{
    common.contrast = parameters.get_float_or(k_contrast, k_contrast_default);
    common.Bmax = parameters.get_float_or(k_Bmax, k_Bmax_default);
    // The negated form also refuses NaN, which a plain contrast < 175 would accept.
    if (!(common.contrast >= k_contrast_minimum))
        refuse(QEL_FILE, __LINE__, "wand-shl contrast should be >= 175");
    // Zero is refused, and there is no upper limit: 0.5 and 100 both pass.
    if (!(common.Bmax > 0.f))
        refuse(QEL_FILE, __LINE__, "wand-shl Bmax should be positive");
}

_config_node _wand_shl::describe() const
{
    _config_node node("wand-shl", translate("Tone mapping \"Shadow/Highlight\" transformation (based on Gauss mask)"));
    add_common_parameters(node);
    return node;
}

void _wand_shl::apply(
    image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    _common common {};
    // Has to come before the engine call: common starts zeroed, and a contrast or Bmax of 0 is
    // outside the accepted ranges.
    read_common_parameters(parameters, common);
    wand_shl(image, controller, common.contrast, common.Bmax);
}

_config_node _wand_shl2::describe() const
{
    _config_node node(
        "2wand-shl", translate("Tone mapping \"Shadow/Highlight\" transformation (based on advanved mask)"));
    add_common_parameters(node);
    return node;
}

void _wand_shl2::apply(
    image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    _common common {};
    read_common_parameters(parameters, common);
    wand_shl2(image, controller, common.contrast, common.Bmax);
}

_config_node _wand_shl3::describe() const
{
    _config_node node("3wand-shl", translate("Tone mapping \"Shadow/Highlight\" transformation (based on fast mask)"));
    add_common_parameters(node);
    // Specific to this form, so kept out of add_common_parameters, which would otherwise offer
    // them on entries that ignore them.
    node.add_float_parameter(k_maskthreshold,
        translate("threshold for using heavy calculation instead of interpolation"), k_maskthreshold_default);
    node.add_float_parameter(k_gridradius, translate("Miniature characteristic radius"), k_gridradius_default);
    return node;
}

void _wand_shl3::apply(
    image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    _common common {};
    // The common checks run first, so a bad contrast or Bmax is reported ahead of a bad
    // maskthreshold or gridradius.
    read_common_parameters(parameters, common);
    const float maskthreshold = parameters.get_float_or(k_maskthreshold, k_maskthreshold_default);
    const float gridradius = parameters.get_float_or(k_gridradius, k_gridradius_default);
    // maskthreshold may be 0, while gridradius must be above it. Both conditions are negated so
    // that NaN is refused.
    if (!(maskthreshold >= 0.f))
        refuse(QEL_FILE, __LINE__, "maskthreshold should be non-negative");
    if (!(gridradius > 0.f))
        refuse(QEL_FILE, __LINE__, "gridradius should be positive");
    // Four adjacent floats: keep them in the engine's order, because an exchanged pair, such as
    // Bmax and maskthreshold, would compile without complaint.
    wand_shl3(image, controller, common.contrast, common.Bmax, maskthreshold, gridradius);
}

} // namespace qel::transformation
