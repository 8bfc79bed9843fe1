#pragma once
// The interactive rendering of a document: turns the merged slider settings into the pixels of the
// document's processed images, fast enough to follow a slider. Tone (exposure, contrast, shadows,
// highlights, blacks) goes through the tone model's curves against a base plane of the source (the
// pyramid convolver's residual: b less its local mean); colour (white balance, toning, saturation) through the colour
// grid.

#include "runtime/config_params.h"

#include <memory>

namespace qel {
class _task_controller;
}

namespace qel::image {
class _internal_image;
}

namespace qel::interactive {

/// Keys of the tone settings: "exposure" in EV (float, −20 … 20), "shadows" and "highlights" (integer,
/// −50 … 50), "contrast" (integer, −100 … 100), "blacks" (integer, 0 … 100).
inline constexpr char k_exposure[] = "exposure";
inline constexpr char k_shadows[] = "shadows";
inline constexpr char k_highlights[] = "highlights";
inline constexpr char k_contrast[] = "contrast";
inline constexpr char k_blacks[] = "blacks";

/// Region keys of apply and applyScaled, in pixels of the target; right and bottom exclusive.
inline constexpr char k_left[] = "left";
inline constexpr char k_top[] = "top";
inline constexpr char k_right[] = "right";
inline constexpr char k_bottom[] = "bottom";

/// The monitor white the documents render for, in linear units.
inline constexpr float k_monitor_white = 1.416372f;

/// The interactive transformation of one document. setParameters runs on the GUI thread; apply on any
/// number of tile threads at the same time: each render reads one immutable snapshot of the curves,
/// settings and colour grid, so a render never mixes two settings.
class _transformation {
public:
    virtual ~_transformation() = default;

    /// A transformation over the document's full-size and screen-size working images (not owned; they must
    /// outlive it and every clone; full may be null, screen may not), for the monitor white Bmon. Computes
    /// the screen-size base plane and the tone model's analysis (progress to controller). Throws
    /// std::bad_alloc, the controller's cancellation and the tone model's errors.
    static std::unique_ptr<_transformation> create(const image::_internal_image* full,
        const image::_internal_image& screen, float Bmon, _task_controller& controller);

    /// A transformation sharing this one's sources, base planes, settings and colour grid, with a
    /// tone model of its own, for use on another thread.
    virtual std::unique_ptr<_transformation> clone() const = 0;
    /// Computes the full-size base plane (stored only when complete). Every failure, a
    /// cancellation included, passes on to the caller and leaves the transformation without it.
    virtual void prepareFullsize(_task_controller& controller) = 0;
    /// True once prepareFullsize has succeeded.
    virtual bool isFullsizePrepared() const = 0;
    /// The exposure range in EV the dynamic-range animation sweeps: −8 … 0.
    virtual void getAnimationLimits(float& min, float& max) const = 0;
    /// The automatic settings: "exposure" (float, natural-log units of the tone model), "highlights" = 0,
    /// "shadows" = 0.
    virtual _config_params getAutoParameters() = 0;
    /// Takes a new merged parameter set (missing or unparsable keys take their defaults, values are
    /// clamped to their ranges). Rebuilds the colour grid only when a colour key changed. Throws
    /// std::bad_alloc.
    virtual void setParameters(const _config_params& parameters) = 0;
    /// Hook called with each target before rendering; does nothing here.
    virtual void prepareImage(image::_internal_image* target) = 0;
    /// Renders the region of the target (region keys; missing keys mean the whole target) from the source of
    /// the target's size: the screen-size source when the sizes match, else the full-size source, whose target
    /// is left untouched until prepareFullsize has succeeded. Throws _nvterror_logic for a target of neither
    /// size, the controller's cancellation (rows done keep their values), std::bad_alloc.
    virtual void apply(image::_internal_image& target, const _config_params& region, _task_controller& controller) = 0;
    /// Renders a target of any size from the screen-size source sampled to the target's size (nearest
    /// sample). Failures as apply.
    virtual void applyScaled(image::_internal_image& target, const _config_params& region, _task_controller& controller)
        = 0;
    /// Switches the automatic exposure offset and slope on (the default) or off; takes effect at the next
    /// changed parameter set.
    virtual void setAutoOffsets(bool on) = 0;
    /// The sources are a finished rendering (a picture saved with its tone applied): the automatic offsets go
    /// off, and until a parameter set arrives, and again for the empty set, the sources render unchanged.
    virtual void setSourceToned() = 0;
};

} // namespace qel::interactive
