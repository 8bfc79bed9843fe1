#pragma once
// The tone-mapping entries of the catalog built on a shadow/highlight curve: "wand-shl", "2wand-shl" and "3wand-
// shl". None takes a mask.

#include "runtime/common_driver.h"
#include "transform/transform_driver.h"

namespace qel::transformation {

/// What the wand-shl entries share: the display contrast ratio "contrast" (>= 175, default 1000) and the
/// display's largest brightness "Bmax" (> 0, default 1.416372).
class _wand_shl_base {
protected:
    struct _common {
        float contrast;
        float Bmax;
    };
    /// Declares the two common parameters.
    static void add_common_parameters(_config_node& node);
    /// Reads and checks the common parameters (_nvterror_bad_argument for a bad one).
    static void read_common_parameters(const _config_params& parameters, _common& common);
};

/// "wand-shl": tone mapping with a Gaussian base.
class _wand_shl : public _wand_shl_base, public _transform_transform_itf, public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

/// "2wand-shl": tone mapping with an edge-aware base.
class _wand_shl2 : public _wand_shl_base, public _transform_transform_itf, public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

/// "3wand-shl": tone mapping with a fast edge-aware base of "maskthreshold" (>= 0, default 0.1) and "gridradius" (>
/// 0, default 10).
class _wand_shl3 : public _wand_shl_base, public _transform_transform_itf, public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

} // namespace qel::transformation
