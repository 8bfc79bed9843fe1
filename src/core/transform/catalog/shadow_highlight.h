#pragma once
// The shadow/highlight entries of the catalog with one pivot: "shadow-highlight", "2shadow-highlight" and "3shadow-
// highlight". Each takes a mask.

#include "runtime/common_driver.h"
#include "transform/transform_driver.h"

namespace qel::transformation {

/// What the one-pivot shadow/highlight entries share: "radius" (> 0, default 20), "shadow" and "highlight"
/// (> 0, default 1), "binvariant" (at least the image's noise level, default 0.4) and "lcntr-adj" (> 0,
/// default 1).
class _shadow_highlight_base {
protected:
    struct _common {
        float radius;
        float shadow;
        float highlight;
        float binvariant;
        float lcntr_adj;
    };
    /// Declares the five common parameters.
    static void add_common_parameters(_config_node& node);
    /// Reads and checks the common parameters (_nvterror_bad_argument for a bad one); false when both powers
    /// are within FLT_MIN of 1, which skips the checks of binvariant and lcntr-adj.
    static bool read_common_parameters(
        const _config_params& parameters, const image::_internal_image& image, _common& common);
};

/// "shadow-highlight": shadow/highlight on a Gaussian average.
class _shadow_highlight : public _shadow_highlight_base,
                          public _transform_transform_itf,
                          public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

/// "2shadow-highlight": shadow/highlight on the edge-aware average of "sigma" (> 0, default 3).
class _shadow_highlight2 : public _shadow_highlight_base,
                           public _transform_transform_itf,
                           public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

/// "3shadow-highlight": shadow/highlight on the fast edge-aware average of "maskthreshold" (>= 0, default 0.1),
/// "gridradius" (> 0, default 10) and "sigma" (> 0, default 3).
class _shadow_highlight3 : public _shadow_highlight_base,
                           public _transform_transform_itf,
                           public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

} // namespace qel::transformation
