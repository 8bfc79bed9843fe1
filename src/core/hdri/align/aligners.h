#pragma once
// The two aligners of a bracket frame: the identity aligner leaves the frame as it is; the
// plane-motion aligner undoes a rigid motion (rotation plus translation, no scaling) by resampling
// the frame. Each aligner also narrows the merge's valid-area box to the part of the reference that
// the aligned frame still covers.
//
// Coordinates: x the column, y the row, origin at the top-left pixel, pixel centres at integer
// coordinates.

#include "image/bitmap_image.h"
#include "runtime/task_controller.h"

#include <memory>

namespace qel::hdri {

/// A float RGB raster of the bracket (three interleaved samples per pixel).
using _raster = image::_bitmap_image_common<float>;

/// The value that the plane-motion aligner gives all three samples of an output pixel that no
/// pixel of the frame reaches.
inline constexpr float k_no_source = -1.0f;

/// Whether the pixel `rgb` is one that the aligned frame does not show (all three samples
/// k_no_source).
inline bool without_source(const float* rgb)
{
    return rgb[0] == k_no_source && rgb[1] == k_no_source && rgb[2] == k_no_source;
}

/// The identity aligner, and the interface of every aligner.
class _align_images {
public:
    virtual ~_align_images();

    /// Brings `image` into the reference geometry in place and reports progress 1.0. The
    /// identity aligner only reports. Throws std::bad_alloc (image unchanged) when the
    /// working copy cannot be had.
    virtual void apply(_raster& image, _task_controller& controller) const;

    /// Narrows the valid area (right and bottom exclusive) to what the aligned frame
    /// covers; the identity aligner leaves the four values unchanged.
    virtual void bounding_box(int& left, int& top, int& right, int& bottom) const;

    /// A new aligner of the same kind and value.
    virtual std::unique_ptr<_align_images> clone() const;
};

/// The rigid plane-motion aligner. It stores the output-to-source transform: the output
/// pixel at column i, row a takes its value from the source position
///     sx =  i·cos(angle) + a·sin(angle) + shift_x
///     sy = −i·sin(angle) + a·cos(angle) + shift_y
class _align_images_plane_motion : public _align_images {
public:
    /// The transform and the reference size, which every image passed to apply must have.
    _align_images_plane_motion(float shift_x, float shift_y, float angle, int width, int height);

    /// Resamples the image in place (inverse-squared-distance weights of the four
    /// neighbouring source pixels; an exact hit copies that pixel; −1 in all three channels
    /// where no neighbour lies inside the source). Rows run in parallel, one progress step per
    /// row. Throws _nvterror_logic "Assertion 'm_width == width'" or "Assertion 'm_height ==
    /// height'" for an image of another size and std::bad_alloc (image unchanged) when the
    /// working copy cannot be had.
    void apply(_raster& image, _task_controller& controller) const override;

    /// Maps the frame's four corners into the reference and narrows the box to what they
    /// enclose on every side.
    void bounding_box(int& left, int& top, int& right, int& bottom) const override;

    std::unique_ptr<_align_images> clone() const override;

    float shift_x() const { return shift_x_; }
    float shift_y() const { return shift_y_; }
    /// Radians.
    float angle() const { return angle_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    float shift_x_;
    float shift_y_;
    float angle_;
    int width_;
    int height_;
};

/// A new identity aligner.
std::unique_ptr<_align_images> create_identity_alignment();

/// Runs `aligner.apply(image, controller)` while the samples of `parked` (the merge's base)
/// wait in a swap file, to make room for the aligner's working copy. The base is swapped out
/// unless it already is, and swapped back in afterwards, also when apply fails; a base
/// that was swapped out before the call stays so. Throws std::bad_alloc when the base's
/// samples cannot be had back (they then stay in the swap file), and the errors of apply
/// and of the swap file.
void apply_low_memory(const _align_images& aligner, _raster& image, _raster& parked, _task_controller& controller);

} // namespace qel::hdri
