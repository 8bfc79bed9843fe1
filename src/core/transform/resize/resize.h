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
///
/// With `black` apart, pixels at the black floor (no light) are not averaged with the others: a destination
/// pixel is black where at least half of its area is, and otherwise the mean of the light its area saw. A
/// copy to measure or show a picture by then leaves a black border or a fisheye's black corners black,
/// and the pixels beside them as bright as they are: no dim pixels between black and the picture appear
/// that the picture itself does not hold.
enum class _black_pixels { averaged, apart };

void resize(image::_internal_image& image, _task_controller& controller, int new_width, int new_height,
    _black_pixels black = _black_pixels::averaged);

} // namespace qel::transformation
