#pragma once
// Alignment of a bracket frame to the merge's reference frame.
//
// Two aligners share one interface: the identity aligner leaves the frame as it is; the
// plane-motion aligner undoes a rigid motion (rotation plus translation, no scaling) that
// was estimated from keypoints of the frame matched against the reference. Each aligner
// also narrows the merge's valid-area box to the part of the reference that the aligned
// frame still covers. Matching uses the green channel (index 1) only.
//
// Coordinates: x the column, y the row, origin at the top-left pixel, pixel centres at
// integer coordinates. The motion model (θ, tx, ty) maps a frame point (x, y) to the
// reference point
//     x' =  x·cos θ + y·sin θ + tx
//     y' = −x·sin θ + y·cos θ + ty

#include "image/bitmap_image.h"
#include "runtime/task_controller.h"

#include <memory>
#include <vector>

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

/// Estimates the rigid motion of `frame` against `reference` (same size, float RGB, both in
/// memory) from at most 40 keypoints of the frame and returns the aligner that undoes it.
/// Green values above `saturation` are clamped to it before matching. Each keypoint is first
/// matched among the most textured positions within ±100 pixels; when those matches leave
/// no consistent motion, an exhaustive search within ±32 pixels takes their place. A frame
/// without keypoints gives the zero motion. Throws _nvterror_runtime "Keypoints list
/// optimization error." when fewer than three consistent matches remain, the keypoint
/// finder's _nvterror_logic for images below 636 pixels either way, _nvterror_logic for
/// frames of different sizes, std::bad_alloc, and a cancellation of `controller` (also from
/// the worker threads, as _nvterror_cancelled). The merge replaces a failed estimate by the
/// identity aligner (but lets a cancellation pass).
std::unique_ptr<_align_images_plane_motion> estimate_plane_motion(
    const _raster& reference, const _raster& frame, float saturation, _task_controller& controller);

/// Why a frame was left without alignment.
enum class _alignment_failure {
    none, ///< aligned
    too_small, ///< below the size the keypoint finder needs (636 pixels each way)
    no_detail, ///< the frame (or the reference) shows no detail to match
    no_match, ///< no motion was found that brings the frame onto the reference
    uncertain, ///< a motion matched on reduced copies, but at full size it lays the frame no nearer its place than none
    out_of_memory, ///< the estimation ran out of memory
};

/// Details that stay further apart than this many pixels after the alignment are worth telling the
/// user about: at 1:1 they show as doubled edges.
inline constexpr float k_visible_apart = 1.0f;

/// How far apart, in pixels, the details of an aligned frame stay from the reference's: over most
/// of the frame (nine check windows in ten spread over it), and separately over its middle part
/// (the middle half of its width and of its height) and the rest, towards the edges.
struct _alignment_residue {
    float pixels = 0.0f;
    float middle = 0.0f;
    float edges = 0.0f;
};

/// The aligner chosen for one frame and, when it is the identity against the caller's wish,
/// why.
struct _frame_alignment {
    std::unique_ptr<_align_images> aligner; ///< never null
    _alignment_failure failure = _alignment_failure::none;
    /// How well the aligned frame matches the reference (alignment_match_score); not a number
    /// when no motion could be checked.
    float score = 0.0f;
    /// For a frame aligned by a motion: how far apart its details stay.
    _alignment_residue residue;
};

/// The aligner of one bracket frame, checked against the reference at full size. Each estimate
/// is matched afresh around where it puts the keypoints and refined to a fraction of a pixel;
/// the keypoint estimate (estimate_plane_motion) is kept exactly as it is when the frame it
/// gives matches the reference and its refined form moves no corner of the frame by more than
/// 0.3 pixel (and none of its matches lies at the edge of its ±100 pixel reach). Otherwise the
/// refined keypoint estimate and the refined coarse-to-fine one (estimate_large_plane_motion)
/// compete: of those that match and leave the frame within half a pixel of its place over most
/// of its area (the median offset of check windows spread over the frame), the one nearest its
/// place is taken. When none does (a camera held by hand also turns about the other two axes and
/// zooms a little, which no shift and turn follows everywhere), each estimate that matches is
/// refined over the middle part of the frame (the middle half of its width and of its height; the
/// middle quarter when nothing laid onto the half beats the frame where it is), and the one that
/// leaves the frame nearest its place there is taken, provided that it lies nearer its place there
/// than the frame left where it is. Only when no estimate does, the result is the
/// identity aligner with the reason (_alignment_failure::uncertain when a motion matched on reduced
/// copies but did not hold at full size). The result tells how far apart the aligned frame's
/// details stay (residue). A frame with fewer than 12 keypoints (dense texture such as foliage has
/// few or none) is matched at textured places spread over it as well. Nothing the estimation
/// throws leaves this call (a lack of memory is reported as such) except a cancellation of
/// `controller`.
_frame_alignment align_frame(
    const _raster& reference, const _raster& frame, float saturation, _task_controller& controller);

/// Estimates the rigid motion of `frame` against `reference` also when it is far beyond the
/// reach of estimate_plane_motion: the translation is first found on reduced copies of both
/// images (up to 40 % of the width and of the height) together with the turn about the
/// centre (±5° in quarter degrees), then every keypoint of the frame is matched at full size
/// within ±20 pixels of where they put it, and the rigid motion is fitted to the consistent
/// matches (and refined once more around where that fit puts each keypoint). Throws as
/// estimate_plane_motion: "Keypoints list optimization error." when fewer than three
/// consistent matches remain (also when the frame has no keypoints), the keypoint finder's
/// errors for small frames, std::bad_alloc and a cancellation.
std::unique_ptr<_align_images_plane_motion> estimate_large_plane_motion(
    const _raster& reference, const _raster& frame, float saturation, _task_controller& controller);

/// How well `frame`, brought into the reference geometry by `aligner`, matches `reference`:
/// the correlation (−1 … 1) of their fine detail (green, clamped to `saturation`, on reduced
/// copies with the local mean taken out) where they overlap. Not a number when either image
/// shows no detail there or the overlap is under a fifth of the reference. A well aligned
/// frame of a real scene scores far above k_alignment_match_threshold, one that is off by a
/// few pixels or shows another scene near 0.
float alignment_match_score(
    const _raster& reference, const _raster& frame, float saturation, const _align_images_plane_motion& aligner);

/// The lowest alignment_match_score of an aligned frame.
inline constexpr float k_alignment_match_threshold = 0.3f;

/// Runs `aligner.apply(image, controller)` while the samples of `parked` (the merge's base)
/// wait in a swap file, to make room for the aligner's working copy. The base is swapped out
/// unless it already is, and swapped back in afterwards, also when apply fails; a base
/// that was swapped out before the call stays so. Throws std::bad_alloc when the base's
/// samples cannot be had back (they then stay in the swap file), and the errors of apply
/// and of the swap file.
void apply_low_memory(const _align_images& aligner, _raster& image, _raster& parked, _task_controller& controller);

// The steps of the estimation, exposed for tests.

/// One matched keypoint: (x, y) in the frame, (dx, dy) to the matching position in the
/// reference, and the window cost of that match.
struct _movement {
    int x = 0;
    int y = 0;
    int dx = 0;
    int dy = 0;
    float cost = 0.0f;
};

/// A fitted motion (θ in radians).
struct _plane_motion {
    float tx = 0.0f;
    float ty = 0.0f;
    float theta = 0.0f;
};

/// Normalised mean absolute difference of the 33 × 33 green windows around (x, y) in the
/// frame and (x + dx, y + dy) in the reference, over the pixel pairs inside both images,
/// with values clamped to `saturation`. The largest finite float when no pair takes part;
/// not a number when a window mean is 0.
float window_distance(const _raster& frame, const _raster& reference, float saturation, int x, int y, int dx, int dy);

/// The best displacement of keypoint (x, y) among (0, 0) and the 201 most textured
/// positions of the reference within ±100 pixels.
_movement find_poi_shift(const _raster& frame, const _raster& reference, float saturation, int x, int y);

/// The rigid motion that best explains `movements` (closed form for small angles, else an
/// angle search over −5° … +4.99°). Zero motion for an empty list.
_plane_motion fit_plane_motion(const std::vector<_movement>& movements);

/// Root-mean-square residual in pixels of `movements` under `motion`; 0 for an empty list.
float motion_rms_error(const std::vector<_movement>& movements, const _plane_motion& motion);

/// Removes outliers one by one while the fit leaves an RMS above 0.5 pixel. Throws
/// _nvterror_runtime "Keypoints list optimization error." when fewer than three remain.
void optimize_movements(std::vector<_movement>& movements);

} // namespace qel::hdri
