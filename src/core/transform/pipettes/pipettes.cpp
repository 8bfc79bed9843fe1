/*
 * Turns each pipette's value into an engine parameter and forwards image, controller and mask
 * unchanged.
 */
#include "transform/pipettes/pipettes.h"

#include "transform/bleaching/bleaching.h"

#include <cmath>

namespace qel::transformation {

void pipette_gain(image::_internal_image& image, _task_controller& controller, float ratio, const _channel<float>* mask)
{
    // Ratio 2 gives 1 stop, 1 gives 0 and 0.5 gives −1.
    apply_exposure(image, controller, std::log(ratio) / std::log(2.f), mask);
}

void pipette_black(
    image::_internal_image& image, _task_controller& controller, float amount, const _channel<float>* mask)
{
    bleach_add(image, controller, -amount, mask);
}

} // namespace qel::transformation
