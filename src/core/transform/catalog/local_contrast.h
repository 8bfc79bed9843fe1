#pragma once
// The local-contrast entries of the catalog: "local-contrast", "2local-contrast" and "3local-contrast". Each takes
// a mask.

#include "runtime/common_driver.h"
#include "transform/transform_driver.h"

namespace qel::transformation {

/// What the local-contrast entries share: "radius" (>= 0, default 0.5), "gamma" (>= 0, default 1) and
/// "threshold" (0 to 60, default 0), declared and checked alike.
class _local_contrast_base {
protected:
    struct _common {
        float radius;
        float gamma;
        float threshold;
    };
    /// Declares the three common parameters.
    static void add_common_parameters(_config_node& node);
    /// Reads and checks the common parameters (_nvterror_bad_argument for a bad one); false when gamma makes the
    /// entry an identity.
    static bool read_common_parameters(const _config_params& parameters, _common& common);
};

/// "local-contrast": local contrast on a Gaussian average.
class _local_contrast : public _local_contrast_base,
                        public _transform_transform_itf,
                        public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

/// "2local-contrast": local contrast on the edge-aware average of "sigma" (> 0, default 1.07).
class _local_contrast2 : public _local_contrast_base,
                         public _transform_transform_itf,
                         public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

/// "3local-contrast": local contrast on the fast edge-aware average of "maskthreshold" (>= 0, default 0.1),
/// "gridradius" (> 0, default 10) and "sigma" (> 0, default 1.07).
class _local_contrast3 : public _local_contrast_base,
                         public _transform_transform_itf,
                         public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

} // namespace qel::transformation
