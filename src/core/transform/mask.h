#pragma once
// The weight plane ("mask") of the transformations that change only part of an
// image: one float per pixel, 0 leaves the pixel as it was, 1 applies the whole
// change, weights between blend linearly. It travels to a transformation as the
// address of a plane under the key "mask", which only code of this process can
// have put there; the plane stays with the caller.

#include "runtime/channel.h"

#include <string>

namespace qel {
class _config_params;
}

namespace qel::image {
class _internal_image;
}

namespace qel::transformation {

/// The parameter key of the weight plane.
inline constexpr char k_mask_key[] = "mask";

/// The weight plane a transformation's parameters carry, or null when there is none (no key, a text that
/// is no address, or an address this process did not hand out). Throws _nvterror_bad_argument when the
/// plane's size differs from the image's or its samples are swapped out: nothing has changed then.
const _channel<float>* read_mask(const _config_params& parameters, const image::_internal_image& image);

/// Refuses a weight plane that cannot serve the image: _nvterror_bad_argument when its size differs from
/// the image's or its samples are swapped out. A null mask passes.
void check_mask(const _channel<float>* mask, const image::_internal_image& image);

} // namespace qel::transformation
