#pragma once
// Cutting a rectangle out of a working image.

namespace qel {
class _task_controller;
}

namespace qel::image {
class _internal_image;
}

namespace qel::transformation {

/// Keeps the pixels of [left, right) × [top, bottom) and makes them the whole image (meta "width" and
/// "height" follow; every other meta entry stays). Needs 0 ≤ left < right ≤ width and
/// 0 ≤ top < bottom ≤ height (_nvterror_bad_argument otherwise). One progress step per output row;
/// the image changes only at the end, so a cancellation or std::bad_alloc leaves it as it was.
void crop(image::_internal_image& image, _task_controller& controller, int left, int top, int right, int bottom);

} // namespace qel::transformation
