#pragma once
// The tone-mapping entries of the catalog built on global contrast and on highlight compression: "wand-contrast",
// "2wand-contrast", "3wand-contrast" and "wand-highlights". None takes a mask.

#include "runtime/common_driver.h"
#include "transform/transform_driver.h"

namespace qel::transformation {

/// The family of the wand-contrast entries; they declare and check their parameters themselves.
class _wand_contrast_base { };

/// The family of the wand-highlights entry.
class _wand_highlights_base { };

/// "wand-contrast": tone mapping to the display contrast ratio "contrast" (>= 175, default 1000) with Gaussian
/// local contrast.
class _wand_contrast : public _wand_contrast_base,
                       public _transform_transform_itf,
                       public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

/// "2wand-contrast": as wand-contrast with edge-aware local contrast.
class _wand_contrast2 : public _wand_contrast_base,
                        public _transform_transform_itf,
                        public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

/// "3wand-contrast": as wand-contrast with fast edge-aware local contrast of "maskthreshold" (>= 0, default 0.1)
/// and "gridradius" (> 0, default 10).
class _wand_contrast3 : public _wand_contrast_base,
                        public _transform_transform_itf,
                        public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

/// "wand-highlights": tone mapping by highlight compression about the midtone "Bavg" (default 0.25494695; at or
/// below FLT_MIN the engine measures it).
class _wand_highlights : public _wand_highlights_base,
                         public _transform_transform_itf,
                         public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

} // namespace qel::transformation
