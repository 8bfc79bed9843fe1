#pragma once
// The geometry transformations of the catalog: "crop", "resize", "rotate", "rotcw" and "rotccw". None takes a
// mask.

#include "runtime/common_driver.h"
#include "transform/transform_driver.h"

namespace qel::transformation {

/// "crop": keeps columns "left" to "right" − 1 and rows "top" to "bottom" − 1 (integers; a negative left or
/// top stands for 0, a negative right or bottom for the width or height; defaults 0, −1, −1, 0). Throws
/// _nvterror_bad_argument "Can't crop image" for an empty area or one beyond the image; the whole image
/// leaves it as it is.
class _crop : public _transform_transform_itf, public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

/// "resize": integer parameters "width" and "height" (default 0: the current size). Resizes when the size
/// they give differs from the image's; the aspect ratio is the caller's business. Takes no mask.
class _resize : public _transform_transform_itf, public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

/// "rotate": float parameter "angle" in degrees (default 0; negative turns clockwise). The angle is taken
/// modulo 360 into [−180, 180); a turn below a hundredth of a degree leaves the image as it is.
class _rotate_arbitrary : public _transform_transform_itf, public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

/// "rotcw": a quarter turn clockwise, exact. No parameters.
class _rotate_cw : public _transform_transform_itf, public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

/// "rotccw": a quarter turn counter-clockwise, exact. No parameters.
class _rotate_ccw : public _transform_transform_itf, public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

/// The angle in degrees reduced to [−180, 180), the same turn. Any finite angle is reduced at once; a
/// non-finite one gives NaN.
float reduce_angle(float degrees);

} // namespace qel::transformation
