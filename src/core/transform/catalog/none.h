#pragma once
// "none": the transformation that changes nothing.

#include "runtime/common_driver.h"
#include "transform/transform_driver.h"

namespace qel::transformation {

/// "none": no parameters; reports progress 1 and leaves the image as it is.
class _none : public _transform_transform_itf, public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

} // namespace qel::transformation
