#pragma once
// Global contrast: a power law on linear brightness, which in the working image's
// log-brightness plane b is a scaling about a fixed pivot.

#include "runtime/channel.h"

namespace qel {
class _task_controller;
}

namespace qel::image {
class _internal_image;
}

namespace qel::transformation {

/// Scales log brightness by gamma about the pivot ln(binvariant) − bnoise, where bnoise is the image's
/// "NVT::bnoise" tag: b' = gamma × b + (ln(binvariant) − bnoise) × (1 − gamma). With a mask weight m a
/// pixel becomes (1 − m) × b + m × gamma × b (pixels with m ≤ 0 skip this scaling) and then gets m times
/// the pivot shift; without a mask the bnoise tag moves by the shift too. Planes e and f stay.
/// Progress: 0 to 0.99 the scaling (one step per row), 0.99 to 1 the shift. A mask of another size is
/// refused (_nvterror_bad_argument) before anything changes; a cancellation passes through and leaves the
/// rows done so far changed. Runs on the calling thread; the caller gives the image to it alone.
void contrast(image::_internal_image& image, _task_controller& controller, float gamma, float binvariant,
    const _channel<float>* mask);

} // namespace qel::transformation
