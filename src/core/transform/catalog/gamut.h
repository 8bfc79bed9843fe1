#pragma once
// The gamut entries of the catalog: "gamut-clip" and "gamut-mapping". Neither takes a mask.

#include "runtime/common_driver.h"
#include "transform/transform_driver.h"

namespace qel::transformation {

/// "gamut-clip": pulls colours outside the spectral locus onto it. No parameters.
class _gamutclip : public _transform_transform_itf, public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

/// "gamut-mapping": pulls colours into the gamut of the ICC RGB display profile named by "profile" (a file name;
/// sRGB when empty or missing). Throws _nvterror_bad_argument "Can't read Color Profile" for a file that cannot be
/// opened and "Can't read Color Profile due to I/O error" for one that gives no bytes; the profile's own errors
/// pass through.
class _gamutmapping : public _transform_transform_itf, public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

} // namespace qel::transformation
