#pragma once
// Turning a working image in place: by any angle, or exactly by a quarter turn.

namespace qel {
class _task_controller;
}

namespace qel::image {
class _internal_image;
}

namespace qel::transformation {

/// Turns the image by `angle` radians, counter-clockwise as seen on screen for a positive angle. The new
/// image is just large enough for the whole turned picture (a turn by 90° gives height × width, by 180°
/// width × height); each pixel is interpolated in DEF (reference brightness 1) from the up to four nearest
/// source pixels by inverse squared distance, a sample on a pixel centre copies that pixel, and the corners
/// the picture does not cover are black. The whole source is converted to DEF first (progress 0 to 0.5),
/// then the image takes its new size and the rows are made in parallel (0.5 to 1). The meta keeps every
/// entry but "width" and "height". Throws _nvterror_logic "Assertion '0 < imdesc.new_width'" for an angle
/// that is not a finite number, _nvterror_logic for a swapped-out image, std::bad_alloc. Cancelled in the
/// first half the image is unchanged; in the second half it has the new size with the rows not yet made
/// zero in all three planes.
void rotate(image::_internal_image& image, _task_controller& controller, float angle);

/// Turns the image a quarter turn clockwise, moving the samples exactly (width × height becomes
/// height × width). Runs on the calling thread; the new planes are installed only when all three are
/// filled, so a cancellation leaves the image unchanged. Throws _nvterror_logic for a swapped-out image,
/// std::bad_alloc.
void rotate_cw(image::_internal_image& image, _task_controller& controller);

/// The same a quarter turn counter-clockwise.
void rotate_ccw(image::_internal_image& image, _task_controller& controller);

} // namespace qel::transformation
