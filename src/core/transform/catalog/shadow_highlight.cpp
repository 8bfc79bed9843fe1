/*
 * Declares the parameters of the three one-pivot shadow/highlight entries and turns a parameter
 * set into one engine call. Each describe() starts a node and lets add_common_parameters fill it;
 * forms 2 and 3 then append their own parameters. Each apply() runs the checks first, ends early
 * when both powers are neutral, and reads the mask just before the engine call. The objects hold
 * no state, so values travel in a local _common from read_common_parameters to the engine.
 */
#include "transform/catalog/shadow_highlight.h"

#include "image/internal_image.h"
#include "runtime/config_node.h"
#include "runtime/config_params.h"
#include "transform/catalog/catalog_detail.h"
#include "transform/catalog/shadow_highlight_common.h"
#include "transform/mask.h"
#include "transform/shadow_highlight/shadow_highlight.h"

namespace qel::transformation {

using catalog_detail::refuse;
using catalog_detail::translate;
using namespace shadow_highlight_detail;

namespace {

constexpr char k_binvariant[] = "binvariant";

} // namespace

// binvariant goes between the shared leading parameters and lcntr-adj, which is why those come
// from two helpers instead of one.
void _shadow_highlight_base::add_common_parameters(_config_node& node)
{
    add_leading_parameters(node);
    node.add_float_parameter(
        k_binvariant, translate("Invariant brightness, must be a greater then image's noise level"), k_pivot_default);
    add_lcntr_adj_parameter(node);
}

bool _shadow_highlight_base::read_common_parameters(
    const _config_params& parameters, const image::_internal_image& image, _common& common)
{
    // The initialisers match the fields of _power_texts by position: radius, shadow, highlight,
    // lcntr_adj. Swapping two would still compile and blame the wrong parameter.
    static constexpr _power_texts texts { "Shadow/Highlight radius must be a positive number",
        "Shadow/Highlight shadow power must be a positive number",
        "Shadow/Highlight highlight must be a positive number",
        "Shadow/Highlight lcntr-adj must be a positive number" };
    // Must be set before read_powers, because the lambda below reads it through the reference to
    // common.
    common.binvariant = parameters.get_float_or(k_binvariant, k_pivot_default);
    // read_powers calls the lambda after its neutral test, so shadow 1, highlight 1 and binvariant
    // 0 return false without a refusal, while radius 0 is refused even then. The negated
    // comparison also refuses a NaN binvariant; a value equal to the noise level passes.
    return read_powers(parameters, texts, common, [&] {
        if (!(common.binvariant >= image.get_bnoise()))
            refuse(QEL_FILE, __LINE__, "Shadow/Highlight can't be applied to this image (Midtone is too low)");
    });
}

_config_node _shadow_highlight::describe() const
{
    _config_node node("shadow-highlight", translate("Shadow/Highlight transformation (based on Gauss mask)"));
    add_common_parameters(node);
    return node;
}

void _shadow_highlight::apply(
    image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    _common c {};
    // Neutral powers leave the image untouched, and the mask is not read.
    if (!read_common_parameters(parameters, image, c))
        return;
    shadow_highlight(
        image, controller, c.radius, c.shadow, c.highlight, c.binvariant, c.lcntr_adj, read_mask(parameters, image));
}

_config_node _shadow_highlight2::describe() const
{
    _config_node node("2shadow-highlight", translate("Shadow/Highlight transformation (based on advanced mask)"));
    add_common_parameters(node);
    add_sigma_parameter(node);
    return node;
}

void _shadow_highlight2::apply(
    image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    // Read ahead of the common parameters, so a bad sigma is refused even when neutral powers
    // would end the call.
    const float sigma = read_sigma(parameters);
    _common c {};
    if (!read_common_parameters(parameters, image, c))
        return;
    shadow_highlight2(image, controller, c.radius, c.shadow, c.highlight, c.binvariant, c.lcntr_adj,
        read_mask(parameters, image), sigma);
}

_config_node _shadow_highlight3::describe() const
{
    _config_node node("3shadow-highlight", translate("Shadow/Highlight transformation (based on fast mask)"));
    add_common_parameters(node);
    add_fast_parameters(node);
    return node;
}

void _shadow_highlight3::apply(
    image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    // As in form 2, these checks come before the neutral exit. With gridradius 0 and radius 0 the
    // refusal names gridradius.
    const _fast_parameters f
        = read_fast_parameters(parameters, "Shadow/Highligth maskthreshold must be a non-negative number");
    _common c {};
    if (!read_common_parameters(parameters, image, c))
        return;
    // The engine takes sigma after the mask, apart from maskthreshold and gridradius. Neighbouring
    // arguments are plain floats, so a swapped pair would compile silently.
    shadow_highlight3(image, controller, c.radius, c.shadow, c.highlight, c.binvariant, c.lcntr_adj, f.maskthreshold,
        f.gridradius, read_mask(parameters, image), f.sigma);
}

} // namespace qel::transformation
