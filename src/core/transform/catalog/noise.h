#pragma once
// The noise-reduction entries of the catalog: "nr-brightness", "nr-chromatic" and "nr-dark".

#include "runtime/common_driver.h"
#include "transform/transform_driver.h"

namespace qel::transformation {

/// "nr-brightness": brightness noise reduction with "radius" (default 3) and "sigma" (default 8), both above
/// FLT_MIN; takes a mask.
class _nr_brightness : public _transform_transform_itf, public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

/// "nr-chromatic": chroma noise reduction with "radius" (default 3) and "sigma" (default 8), both above FLT_MIN;
/// takes a mask.
class _nr_chromatic : public _transform_transform_itf, public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

/// "nr-dark": takes the colour out of pixels darker than "threshold" (above FLT_MIN, default 2 to the power -7).
class _nr_dark : public _transform_transform_itf, public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

} // namespace qel::transformation
