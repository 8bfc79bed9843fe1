/*
 * Declares the two parameters of a gamma contrast and, on a run, reads and checks them before
 * handing the image to contrast(). Both functions share the same name and default constants, so
 * the declared default is also the fallback. The checks come first, then the identity shortcut,
 * and the mask is read only when there is work to do.
 */
#include "transform/catalog/contrast.h"

#include "image/internal_image.h"
#include "runtime/config_node.h"
#include "runtime/config_params.h"
#include "transform/catalog/catalog_detail.h"
#include "transform/contrast/contrast.h"
#include "transform/mask.h"

#include <cmath>

namespace qel::transformation {

using catalog_detail::k_epsilon;
using catalog_detail::refuse;
using catalog_detail::translate;

namespace {

constexpr char k_gamma[] = "gamma";
constexpr char k_binvariant[] = "binvariant";
constexpr float k_gamma_default = 1.f;
constexpr float k_binvariant_default = 0.3f;

} // namespace

_config_node _contrast::describe() const
{
    _config_node node("contrast", translate("Global contrast (gamma) transformation"));
    node.add_float_parameter(k_gamma, translate("Gamma correction value (any positive value)"), k_gamma_default);
    node.add_float_parameter(k_binvariant,
        translate("Invariant brightness relative to device maximum brightness, greater than noise level"),
        k_binvariant_default);
    return node;
}

void _contrast::apply(
    image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    const float gamma = parameters.get_float_or(k_gamma, k_gamma_default);
    const float binvariant = parameters.get_float_or(k_binvariant, k_binvariant_default);
    // The negated comparison also refuses NaN, which compares false with everything, along with 0
    // and negative values.
    if (!(gamma > 0.f))
        refuse(QEL_FILE, __LINE__, "Contrast gamma must be a positive number");
    // The bound comes from the image, so the same value can pass for one image and be refused for
    // another; a value equal to the noise level is refused.
    if (!(binvariant > image.get_bnoise()))
        refuse(QEL_FILE, __LINE__, "Contrast invariant brightness should be greater than noise level");
    if (std::abs(gamma - 1.f) <= k_epsilon)
        return;
    contrast(image, controller, gamma, binvariant, read_mask(parameters, image));
}

} // namespace qel::transformation
