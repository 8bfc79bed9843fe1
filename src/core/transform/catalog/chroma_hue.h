#pragma once
// The colourfulness and hue entries of the catalog: "chroma", "color-equalizer" and "hue". Each takes a mask.

#include "runtime/common_driver.h"
#include "transform/transform_driver.h"

namespace qel::transformation {

/// "chroma": scales colourfulness by "gain" (> 0, default 1); a gain within FLT_EPSILON of 1 leaves the image as it
/// is.
class _chroma : public _transform_transform_itf, public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

/// "color-equalizer": six gains "gain0" to "gain5" (> 0, default 1) for red, yellow, green, cyan, blue and magenta;
/// all within FLT_EPSILON of 1 leave the image as it is.
class _colorequalizer : public _transform_transform_itf, public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

/// "hue": turns every hue by "angle" degrees (default 0), taken modulo 360; a whole turn leaves the image as it is.
class _hue : public _transform_transform_itf, public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

} // namespace qel::transformation
