#pragma once
// The brightness entries of the catalog: "bleaching-absolute", "bleaching-baverage", "bleaching-relative" and
// "brightness". Each takes a mask.

#include "runtime/common_driver.h"
#include "transform/transform_driver.h"

namespace qel::transformation {

/// "bleaching-absolute": adds "white" / 1.416372 (default 0) to the linear brightness; a sum within FLT_EPSILON of
/// 0 leaves the image as it is.
class _bleaching_absolute : public _transform_transform_itf, public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

/// "bleaching-baverage": adds "white" percent (-100 to 100, default 0) of the mean linear brightness. Throws
/// _nvterror_bad_argument outside that range; 0 leaves the image as it is.
class _bleaching_baverage : public _transform_transform_itf, public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

/// "bleaching-relative": multiplies the linear brightness by 2 to the power "white" (default 0); always runs its
/// engine.
class _bleaching_relative : public _transform_transform_itf, public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

/// "brightness": an exposure change of "EV" stops (default 0); always runs its engine.
class _brightness : public _transform_transform_itf, public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

} // namespace qel::transformation
