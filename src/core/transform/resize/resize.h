#pragma once
// Resizing a working image in place.

namespace qel {
class _task_controller;
}

namespace qel::image {
class _internal_image;
}

namespace qel::transformation {

/// Gives the image the size new_width × new_height (both ≥ 1), resampling in DEF (linear light) with
/// reference brightness 1: each axis, horizontal first, is tripled by an area-preserving 1:3 split while it
/// is smaller than the target and then area-averaged down to the target where tripling overshot it; a
/// reduction is area averaging alone, so reducing by an integer n makes every pixel the mean of its n × n
/// block. Destination rows are made in parallel, one progress step each. The meta keeps every entry but
/// "width" and "height". The new planes are installed only once every row is done: a failure or a
/// cancellation leaves the image as it was. Throws _nvterror_logic for a size below 1 or a swapped-out
/// image, std::bad_alloc; a cancellation of the controller passes through.
void resize(image::_internal_image& image, _task_controller& controller, int new_width, int new_height);

} // namespace qel::transformation
