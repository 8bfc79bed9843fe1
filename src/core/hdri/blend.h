#pragma once
// Blending one brighter frame of a bracket into the base, with optional ghost removal.
//
// The frame, already mapped into the base's scale and aligned, takes over where both
// it and the base are dark (the shadows); the base stays where either is bright. The
// per-pixel weight of the frame ("alpha") ramps from 1 at the log2 level F down to 0
// at the level G. With ghost removal, pixels whose colour differs too much between
// the frame and the base are gathered into connected regions, and every region large
// enough is forced wholly to the frame or wholly to the base, so a moving object is
// taken from one exposure only.

#include "hdri/merge_options.h"
#include "image/bitmap_image.h"
#include "runtime/channel.h"
#include "runtime/task_controller.h"

#include <cstdint>

namespace qel::hdri {

/// Values of the ghost mask (one byte per pixel).
enum _ghost_mark : std::uint8_t {
    k_ghost_none = 0, ///< ordinary pixel
    k_ghost_candidate = 1, ///< the colours of frame and base differ too much
    k_ghost_visited = 2, ///< candidate whose region was too small or too thin: keeps its weight
    k_ghost_to_base = 4, ///< pixel of a region forced to the base (alpha 0)
    k_ghost_to_frame = 8, ///< pixel of a region forced to the frame (alpha 1)
    k_ghost_border_base = 16, ///< border pixel next to a region forced to the base
    k_ghost_border_frame = 32, ///< border pixel next to a region forced to the frame
};

/// The smallest candidate region (in pixels) that is forced to one exposure.
inline constexpr int k_min_ghost_region = 100;

/// Weight of a pixel at log2 level w: 1 at or below f, (g - w) / (g - f) between f and g,
/// 0 above g. With f >= g the ramp is empty and the weight steps from 1 to 0 at f.
float blend_weight(float w, float f, float g);

/// Log2 of the largest of the three samples; minus infinity, NaN and anything not above
/// -FLT_MAX give -FLT_MAX.
float blend_level(const float* rgb);

/// Forces every large enough region of ghost candidates (mask value 1) to one exposure.
/// The pixels are visited row by row, left to right; each candidate still marked 1 seeds
/// a scan-line flood fill that measures its region (area and border count) and marks it
/// visited. A region of at least k_min_ghost_region pixels whose border count is at most
/// a third of its area is forced: to the base (alpha 0, marks k_ghost_to_base and
/// k_ghost_border_base) when a pixel stopping one of its runs has alpha 0, otherwise to
/// the frame (alpha 1, marks k_ghost_to_frame and k_ghost_border_frame). Mask and alpha
/// must have the same size (_nvterror_logic otherwise). One step per row on controller.
void retouch_ghosts(_channel<std::uint8_t>& mask, _channel<float>& alpha, _task_controller& controller);

/// Softens alpha around forced regions: within `radius` pixels of a border pixel the
/// weight is pulled towards the region's value, falling off with the square of the
/// distance. Pixels of forced regions keep their weight; radius 0 or less changes nothing.
/// std::bad_alloc when the two working planes cannot be had.
void smooth_ghost_edges(
    const _channel<std::uint8_t>& mask, _channel<float>& alpha, int radius, _task_controller& controller);

/// The weights of one frame against the base, and the blend that applies them.
/// Frame and base are not owned and must outlive the object; both are 3-channel float
/// bitmaps of the same size.
class _merge {
public:
    /// Computes alpha (and retouches it when ghost removal is on). f and g are log2 levels
    /// in the base's scale: f from the curves before the frame's own curve at 2^-7, g from
    /// the curves including it at 2^-1. Progress: weights on [0, 0.8] of controller, ghost
    /// removal on [0.8, 1.0] with the text "removing ghosts". Throws _nvterror_logic when
    /// the sizes differ or a bitmap has not three channels, std::bad_alloc when a plane
    /// cannot be had, and _nvterror_cancelled from controller.
    _merge(const image::_bitmap_image_common<float>& frame, image::_bitmap_image_common<float>& base, float f, float g,
        const _merge_options& options, _task_controller& controller);
    virtual ~_merge();

    _merge(const _merge&) = delete;
    _merge& operator=(const _merge&) = delete;

    /// Writes alpha × frame + (1 - alpha) × base into the base, one step per row on controller.
    void blend(_task_controller& controller);

    /// The frame's weight per pixel, 0 to 1.
    const _channel<float>& alpha() const { return alpha_; }

private:
    const image::_bitmap_image_common<float>& frame_;
    image::_bitmap_image_common<float>& base_;
    _channel<float> alpha_;
};

} // namespace qel::hdri
