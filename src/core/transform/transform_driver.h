#pragma once
// The transform driver: runs the named image transformations of the catalog.
//
// Every transformation is registered under "transformation_driver" as a
// subdriver that also implements _transform_transform_itf. A caller runs one
// by name with a parameter set whose keys carry the transformation's name and
// a dot as prefix ("resize.width"); the transformation sees only its own keys,
// without the prefix ("width").

#include "runtime/common_driver.h"

#include <string>

namespace qel {
class _config_params;
class _task_controller;
} // namespace qel

namespace qel::image {
class _internal_image;
}

namespace qel::transformation {

/// The operation of an image transformation; every catalog class implements it beside
/// common_driver::_common_subdriver. One object serves all callers, from several threads at once.
class _transform_transform_itf {
public:
    virtual ~_transform_transform_itf();
    /// Changes the working image in place (its size may change). The parameters are this transformation's own,
    /// keys without prefix; missing ones take their defaults. Reports progress to the controller, which may
    /// cancel by throwing. Failures are thrown as _nvterror kinds.
    virtual void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const = 0;
};

/// The driver "transformation_driver", whose subdrivers are the registered transformations.
/// Holds no state of its own; any number of objects see the same transformations.
class _transform_driver : public common_driver::_common_driver {
public:
    /// "transformation_driver".
    std::string name() const override;

    /// Runs the transformation that answers to the name on the image, on the calling thread. Throws
    /// _nvterror_logic "Can't run image transformation: it's wrong or unsupported" (translated) when no
    /// subdriver answers or the one that does is no transformation. Otherwise logs the name and the whole
    /// parameter set, then calls apply with the entries whose keys are the name, a dot and a parameter name,
    /// stripped to the parameter name. Exceptions of apply pass through unchanged.
    void run(const std::string& transformation_name, image::_internal_image& image, const _config_params& parameters,
        _task_controller& controller) const;
};

} // namespace qel::transformation
