#pragma once
// The one implementation of the interactive transformation (see interactive_transformation.h).

#include "compute/average.h"
#include "transform/interactive/color_grid.h"
#include "transform/interactive/interactive_transformation.h"
#include "transform/tone_model/atm_model.h"

#include <memory>
#include <mutex>
#include <vector>

namespace qel::interactive {

/// What one render reads: the tone curves, the tone and black values and the colour grid of one
/// parameter set. Never changed after it is published.
struct _render_state {
    /// The adjusted and the neutral curve, and how an EV value finds its sample (as the tone model does).
    std::vector<float> adjusted;
    std::vector<float> neutral;
    float ev_min = 0.f;
    float ev_range = 1.f;
    float samples = 0.f;
    bool has_curves = false;

    /// Tone values handed to the tone model (exposure in natural-log units) and the mapped slider values.
    float exposure = 0.f;
    float slope = 0.f;
    float contrast = 1.f;
    float shadows = 0.f;
    float highlights = 0.f;

    /// Blacks: threshold d and knee k (b units); only active when d lies above the floor.
    float black_threshold = 0.f;
    float black_knee = 0.f;

    /// The colour grid, or null when no colour changes.
    std::shared_ptr<const _grid_image> grid;
};

/// A shared immutable object that one thread replaces while others take copies of it: every copy is whole,
/// and the object lives until the last copy is dropped.
template <class T> class _snapshot {
public:
    _snapshot() = default;
    explicit _snapshot(std::shared_ptr<const T> value)
        : value_(std::move(value))
    {
    }
    std::shared_ptr<const T> load() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return value_;
    }
    void store(std::shared_ptr<const T> value)
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            value_.swap(value);
        }
        // `value` now holds the old object, released outside the lock.
    }

private:
    mutable std::mutex lock_;
    std::shared_ptr<const T> value_;
};

/// The interactive transformation. Locks: setParameters, getAutoParameters, setAutoOffsets and clone take
/// the object's lock (they share the tone model); apply and applyScaled take none.
class _transformation_impl final : public _transformation {
public:
    /// See _transformation::create.
    _transformation_impl(const image::_internal_image* full, const image::_internal_image& screen, float Bmon,
        _task_controller& controller);

    std::unique_ptr<_transformation> clone() const override;
    void prepareFullsize(_task_controller& controller) override;
    bool isFullsizePrepared() const override;
    void getAnimationLimits(float& min, float& max) const override;
    _config_params getAutoParameters() override;
    /// As _transformation::setParameters; an empty set brings back the state the transformation was made with
    /// (the automatic tone, or what switching the automatic offsets off before any parameter set left).
    void setParameters(const _config_params& parameters) override;
    void prepareImage(image::_internal_image* target) override;
    void apply(image::_internal_image& target, const _config_params& region, _task_controller& controller) override;
    void applyScaled(
        image::_internal_image& target, const _config_params& region, _task_controller& controller) override;
    void setAutoOffsets(bool on) override;
    void setSourceToned() override;

    /// The snapshot renders read now.
    std::shared_ptr<const _render_state> state() const { return state_.load(); }
    /// The black floor S − 20 ln 2, S = max(ln Bmon, −20).
    float black_floor() const { return floor_; }
    /// The automatic exposure and slope found at construction (0 once automatic offsets are off and a new
    /// parameter set arrived).
    float auto_exposure() const { return auto_exposure_; }
    float auto_slope() const { return auto_slope_; }

private:
    _transformation_impl(const _transformation_impl& other);

    // Renders rows [top, bottom) × columns [left, right) of target from a source of its size.
    /// setParameters' work, with the lock held and whether or not the parameters changed.
    void set_parameters_locked(const _config_params& parameters);
    void render(const image::_internal_image& source, const image::_plane& base, image::_internal_image& target,
        const _config_params& region, _task_controller& controller) const;

    const image::_internal_image* full_;
    const image::_internal_image* screen_;
    _snapshot<image::_plane> full_base_;
    std::shared_ptr<const image::_plane> screen_base_;
    float floor_ = 0.f;
    float threshold_0_ = 0.f;
    float threshold_100_ = 0.f;
    float knee_0_ = 0.f;
    float knee_100_ = 0.f;
    float auto_exposure_ = 0.f;
    float auto_slope_ = 0.f;
    mutable std::mutex lock_;
    _config_params current_;
    _config_params color_params_;
    std::unique_ptr<_atm_model> model_;
    bool auto_offsets_ = true;
    _snapshot<_render_state> state_;
    /// The state the transformation was made with (after the automatic offsets were switched off, when they
    /// were while no parameter set had arrived); an empty parameter set brings it back.
    std::shared_ptr<const _render_state> opening_state_;
};

} // namespace qel::interactive
