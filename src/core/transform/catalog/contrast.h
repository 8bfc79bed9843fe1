#pragma once
// The global contrast entry of the catalog, "contrast".

#include "runtime/common_driver.h"
#include "transform/transform_driver.h"

namespace qel::transformation {

/// "contrast": a power law "gamma" (> 0, default 1) about the invariant brightness "binvariant" (above the image's
/// noise level, default 0.3); takes a mask. Gamma within FLT_EPSILON of 1 leaves the image as it is once the checks
/// have passed.
class _contrast : public _transform_transform_itf, public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

} // namespace qel::transformation
