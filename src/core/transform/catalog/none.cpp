/*
 * Offers a step without parameters that passes the image through untouched; the one thing a run
 * does is report full progress to the controller.
 */
#include "transform/catalog/none.h"

#include "runtime/config_node.h"
#include "runtime/intl.h"
#include "runtime/task_controller.h"

namespace qel::transformation {

_config_node _none::describe() const
{
    return _config_node("none", intl::_text_domain(intl::k_domain_transform).translate("null transformation"));
}

void _none::apply(image::_internal_image&, const _config_params&, _task_controller& controller) const
{
    controller.set_progress(1.f);
}

} // namespace qel::transformation
