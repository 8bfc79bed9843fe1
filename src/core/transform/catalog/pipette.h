#pragma once
// The pipette entries of the catalog: "white-pipette", "gray-pipette" and "black-pipette". Each takes a mask. Their
// checks are assertions (_nvterror_logic), since the picked colour comes from the program, not from the user.

#include "runtime/common_driver.h"
#include "transform/transform_driver.h"

namespace qel::transformation {

/// "white-pipette": scales brightness so that the picked "B" (default 1) becomes "Bmon" (default 1.416372); "e" and
/// "f" (default 0) are declared and not used.
class _whitepipette : public _transform_transform_itf, public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

/// "gray-pipette": as white-pipette, to "scale" (default 0.18) times Bmon.
class _graypipette : public _transform_transform_itf, public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

/// "black-pipette": lowers linear brightness by 0.7 times the D coordinate of the picked colour ("B", "e", "f", all
/// default 0). B must be given (> 0).
class _blackpipette : public _transform_transform_itf, public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

} // namespace qel::transformation
