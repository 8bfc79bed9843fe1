#pragma once
// Whole-plane operations of the interactive preview on a (reduced) working image: the chroma clip to the
// spectral locus, the chroma scaling relative to the locus, and the low-frequency brightness plane from which
// the preview derives its edge mask.
//
// The chroma operations go through the polar chroma pair (c, h): c is the chroma radius normalised by the
// spectral locus of the hue (c = 1 on the locus), h the hue. They need the colour engine's conversions and the
// locus table (library start-up). Every operation requires the image's planes resident.

#include "compute/average.h"

namespace qel {
class _task_controller;
}

namespace qel::image {

class _internal_image;

/// Converts planes e and f to (c, h) and back in place: a chroma pair inside the spectral locus comes back
/// unchanged (within float rounding), one beyond it comes back on the locus along its hue. Throws
/// std::bad_alloc when the two temporary planes cannot be had (the image is then unchanged), _nvterror_logic
/// for a swapped-out image.
void normalize_chroma(_internal_image& image);

/// Multiplies the normalised chroma c of every pixel by `factor`: 0 makes every pixel achromatic, and a
/// scaled c of 1 or more comes back on the locus. Nothing happens (not even the locus clip) when
/// |factor - 1| is below FLT_MIN. Failures as normalize_chroma.
void scale_chroma(_internal_image& image, float factor);

/// The low-frequency residual of the brightness plane, as a new plane owned by the caller: a copy of b in
/// which every sample not above -17 (NaN included) reads -17, convolved by the pyramid convolver with the
/// maximum radius min(width, height) / 8, base 2 and kernel radius 1. Throws std::bad_alloc, the
/// controller's cancellation, and _nvterror_logic for a swapped-out image.
_plane convolve_brightness(const _internal_image& image, _task_controller& controller);

} // namespace qel::image
