#pragma once
// The keypoints diagnostic: decomposes the brightness plane with the lifting wavelet level by level until
// every tile is at most a minimum size, writes the size of every step to the standard output, rebuilds the
// plane with the inverse steps and writes it back. The image comes out as it went in, up to rounding.

#include "runtime/common_driver.h"
#include "transform/transform_driver.h"

namespace qel {
class _task_controller;
}

namespace qel::image {
class _internal_image;
}

namespace qel::utils {
/// An image side must be longer than this for the wavelet diagnostics.
inline constexpr int G_WAVELET_MIN_ARRAY_LENGTH = 10;
} // namespace qel::utils

namespace qel::transformation {

/// Runs the diagnostic on plane b with the minimum tile size max(11, 2 × amount). Writes one line
/// "horz\t<w>x<h>" or "vert\t<w>x<h>" per step to the standard output, an empty line between decomposition
/// and reconstruction. Throws _nvterror_logic for amount < 1, a side of 10 pixels or less, or a side below the
/// minimum tile size (in that order); plane b is unchanged then. The controller is not used.
void keypoints(image::_internal_image& image, _task_controller& controller, int amount);

/// The catalog entry "keypoints" ("keypoints pseudo-transformation", no parameters): the diagnostic with the
/// amount 50.
class _keypoints : public _transform_transform_itf, public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

} // namespace qel::transformation
