#include "transform/interactive/transformation_impl.h"

#include "compute/debug_trace.h"
#include "image/internal_image.h"
#include "image/preview_plane_ops.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "runtime/threads.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel::interactive {

namespace {

constexpr float k_ln2 = 0.693147182f;

// The tone model's histogram weight for interactive curves (1 is the automatic analysis).
constexpr float k_histogram_weight = 0.7f;

// Detail scale of the neutral-curve difference when the curves have a slope.
constexpr float k_detail_scale = 14.f;

float clamp_or(float v, float lo, float hi, float fallback)
{
    if (std::isnan(v))
        return fallback;
    return std::clamp(v, lo, hi);
}

// A slider of −50 … 50 onto the tone model's amount −4 … 4, through the −3 … 3 scale of the original control.
float tone_amount(int slider)
{
    const float s = static_cast<float>(std::clamp(slider, -50, 50));
    const float v = std::clamp((s + 50.f) * 6.f / 100.f - 3.f, -3.f, 3.f);
    return std::clamp((v + 3.f) * 8.f / 6.f - 4.f, -4.f, 4.f);
}

float contrast_factor(int slider)
{
    const float c = static_cast<float>(std::clamp(slider, -100, 100));
    return std::clamp((c + 100.f) * 4.f / 200.f - 1.f, -1.f, 3.f);
}

// Tone of one row in place: b from the copied source, m the base plane's row. The base plane is what the pyramid
// convolver returns: the residual of b after its weighted local mean is taken out, so m is the local detail and
// x = b − m is the smoothed (local mean) brightness. The adjusted curve is read at x and added to it, and the
// detail comes back scaled by the contrast factor c: through the neutral curve's difference N(x) − N(b), scaled by
// 14 / slope, when the curves have a slope, and as c · m when they have none. Reading the curve at m itself (the
// detail, near 0 everywhere) gives one curve value to the whole picture, and c · (b − m) then scales the local mean:
// contrast moves every tone up or down instead of spreading them, and shadows and highlights act on the picture as
// a whole. Worked in blocks: the curve samples first (branch-free, so the loops vectorise), then the table reads,
// then the blend.
void tone_row(float* b, const float* m, int n, const _render_state& s, float floor)
{
    constexpr int k_block = 256;
    const float* A = s.adjusted.data();
    const float* N = s.neutral.data();
    const float c = s.contrast;
    const float slope = s.slope;
    const float d = s.black_threshold;
    const float k = s.black_knee;
    const bool blacks = d > floor;
    const bool sloped = slope > 0.f;
    const float ev_min = s.ev_min;
    const float ev_range = s.ev_range;
    const float samples = s.samples;
    const float top = samples - 1.f;
    float x[k_block];
    int ix[k_block];
    int ib[k_block];
    float v[k_block];
    for (int p0 = 0; p0 < n; p0 += k_block) {
        const int count = std::min(k_block, n - p0);
        float* bb = b + p0;
        const float* mm = m + p0;
        for (int p = 0; p < count; ++p) {
            x[p] = bb[p] - mm[p];
            ix[p] = _atm_model::sample_of((x[p] - ev_min) / ev_range * samples, top);
            ib[p] = _atm_model::sample_of((bb[p] - ev_min) / ev_range * samples, top);
        }
        if (sloped) {
            for (int p = 0; p < count; ++p)
                v[p] = x[p] + A[ix[p]] + c * (N[ix[p]] - N[ib[p]]) * k_detail_scale / slope;
        } else {
            for (int p = 0; p < count; ++p)
                v[p] = x[p] + A[ix[p]] + c * mm[p];
        }
        if (blacks) {
            for (int p = 0; p < count; ++p) {
                const float w = v[p];
                v[p] = w < d ? floor : w < k ? floor + (k - floor) * (w - d) / (k - d) : w;
            }
        }
        std::memcpy(bb, v, sizeof(float) * static_cast<std::size_t>(count));
    }
}

struct _region {
    int left;
    int top;
    int right;
    int bottom;
};

_region region_of(const _config_params& region, int width, int height)
{
    return { std::clamp(region.get_int_or(k_left, 0), 0, width), std::clamp(region.get_int_or(k_top, 0), 0, height),
        std::clamp(region.get_int_or(k_right, width), 0, width),
        std::clamp(region.get_int_or(k_bottom, height), 0, height) };
}

bool same_size(const image::_internal_image& a, const image::_internal_image& b)
{
    return a.chnb().width() == b.chnb().width() && a.chnb().height() == b.chnb().height();
}

} // namespace

std::unique_ptr<_transformation> _transformation::create(
    const image::_internal_image* full, const image::_internal_image& screen, float Bmon, _task_controller& controller)
{
    return std::make_unique<_transformation_impl>(full, screen, Bmon, controller);
}

_transformation_impl::_transformation_impl(
    const image::_internal_image* full, const image::_internal_image& screen, float Bmon, _task_controller& controller)
    : full_(full)
    , screen_(&screen)
    , model_(std::make_unique<_atm_model>())
{
    screen_base_ = std::make_shared<const image::_plane>(image::convolve_brightness(screen, dummy_task_controller));
    model_->build_histogram(screen, controller);
    float exposure = 0.f;
    float slope = 0.f;
    model_->compute_curves(0.f, 0.f, 1.f, true, exposure, slope);
    auto_exposure_ = exposure;
    auto_slope_ = slope;
    // The picture as opened is the one every tone control at 0 gives: curves of the interactive histogram weight,
    // not those of the automatic analysis above. Otherwise the first edit, and every way back to the settings the
    // picture opened with (undo, reset), would show another picture than the one opened.
    exposure = clamp_or(0.f * k_ln2 + auto_exposure_, -20.f, 20.f, 0.f);
    model_->compute_curves(0.f, 0.f, k_histogram_weight, false, exposure, slope);

    const float log_white = std::log(Bmon);
    const float S = log_white > -20.f ? log_white : -20.f; // NaN (Bmon ≤ 0 or NaN) takes the bottom too
    floor_ = S - 20.f * k_ln2;
    threshold_0_ = floor_;
    threshold_100_ = S - 5.f * k_ln2;
    knee_0_ = S - 5.f * k_ln2;
    knee_100_ = S - k_ln2;

    auto state = std::make_shared<_render_state>();
    state->adjusted = model_->curve(false);
    state->neutral = model_->curve(true);
    state->ev_min = static_cast<float>(model_->ev_min());
    state->ev_range = static_cast<float>(model_->ev_range());
    state->samples = static_cast<float>(model_->samples());
    state->has_curves = model_->has_curves();
    state->exposure = exposure;
    state->slope = slope;
    state->black_threshold = threshold_0_;
    state->black_knee = knee_0_;
    opening_state_ = state;
    state_.store(std::move(state));
}

_transformation_impl::_transformation_impl(const _transformation_impl& other)
    : _transformation()
    , full_(other.full_)
    , screen_(other.screen_)
    , full_base_(other.full_base_.load())
    , screen_base_(other.screen_base_)
    , floor_(other.floor_)
    , threshold_0_(other.threshold_0_)
    , threshold_100_(other.threshold_100_)
    , knee_0_(other.knee_0_)
    , knee_100_(other.knee_100_)
{
    std::lock_guard<std::mutex> guard(other.lock_);
    auto_exposure_ = other.auto_exposure_;
    auto_slope_ = other.auto_slope_;
    current_ = other.current_;
    color_params_ = other.color_params_;
    model_ = std::make_unique<_atm_model>(*other.model_);
    auto_offsets_ = other.auto_offsets_;
    state_.store(other.state_.load());
    opening_state_ = other.opening_state_;
}

std::unique_ptr<_transformation> _transformation_impl::clone() const
{
    return std::unique_ptr<_transformation>(new _transformation_impl(*this));
}

void _transformation_impl::prepareFullsize(_task_controller& controller)
{
    if (!full_)
        throw_logic_error(QEL_FILE, __LINE__, "The transformation has no full-size image");
    auto base = std::make_shared<const image::_plane>(image::convolve_brightness(*full_, controller));
    full_base_.store(std::move(base));
}

bool _transformation_impl::isFullsizePrepared() const
{
    return full_base_.load() != nullptr;
}

void _transformation_impl::getAnimationLimits(float& min, float& max) const
{
    min = -8.f;
    max = 0.f;
}

_config_params _transformation_impl::getAutoParameters()
{
    std::lock_guard<std::mutex> guard(lock_);
    float exposure = 0.f;
    float slope = 0.f;
    model_->compute_curves(0.f, 0.f, 1.f, true, exposure, slope);
    _config_params p;
    p.set_float(k_exposure, exposure);
    p.set_int(k_highlights, 0);
    p.set_int(k_shadows, 0);
    return p;
}

void _transformation_impl::setParameters(const _config_params& parameters)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (parameters == current_)
        return;
    if (parameters.empty() && opening_state_) {
        // Nothing set is the picture as it opened, the automatic tone included: the defaults run through the
        // interactive curves give another picture, and undoing every step must give back the first one.
        current_.clear();
        color_params_.clear(); // as at construction: the next colour keys build their grid
        state_.store(opening_state_);
        return;
    }
    set_parameters_locked(parameters);
}

void _transformation_impl::set_parameters_locked(const _config_params& parameters)
{
    const std::shared_ptr<const _render_state> before = state_.load();

    const _color_settings colour = _color_settings::from(parameters);
    const _config_params colour_params = colour.to_params();
    std::shared_ptr<const _grid_image> grid = before->grid;
    if (colour_params != color_params_)
        grid = build_color_grid(colour);

    if (!auto_offsets_) {
        auto_exposure_ = 0.f;
        auto_slope_ = 0.f;
    }
    auto state = std::make_shared<_render_state>();
    const float u = clamp_or(parameters.get_float_or(k_exposure, 0.f), -20.f, 20.f, 0.f);
    state->shadows = tone_amount(parameters.get_int_or(k_shadows, 0));
    state->highlights = tone_amount(parameters.get_int_or(k_highlights, 0));
    state->contrast = contrast_factor(parameters.get_int_or(k_contrast, 0));
    state->exposure = clamp_or(u * k_ln2 + auto_exposure_, -20.f, 20.f, 0.f);
    state->slope = auto_slope_;
    float exposure = state->exposure;
    float slope = state->slope;
    model_->compute_curves(state->highlights, state->shadows, k_histogram_weight, false, exposure, slope);
    state->adjusted = model_->curve(false);
    state->neutral = model_->curve(true);
    state->ev_min = static_cast<float>(model_->ev_min());
    state->ev_range = static_cast<float>(model_->ev_range());
    state->samples = static_cast<float>(model_->samples());
    state->has_curves = model_->has_curves();

    const float t = static_cast<float>(std::clamp(parameters.get_int_or(k_blacks, 0), 0, 100)) / 100.f;
    state->black_threshold = (1.f - t) * threshold_0_ + t * threshold_100_;
    state->black_knee = (1.f - t) * knee_0_ + t * knee_100_;
    state->grid = std::move(grid);

    const float contrast = state->contrast;
    current_ = parameters;
    color_params_ = colour_params;
    state_.store(std::move(state));
    utils::debug_trace("Contrast set = %f\n", static_cast<double>(contrast));
}

void _transformation_impl::prepareImage(image::_internal_image*) { }

void _transformation_impl::apply(
    image::_internal_image& target, const _config_params& region, _task_controller& controller)
{
    if (same_size(target, *screen_)) {
        render(*screen_, *screen_base_, target, region, controller);
        return;
    }
    const std::shared_ptr<const image::_plane> base = full_base_.load();
    if (!full_ || !base)
        return; // full-size tiles wait for prepareFullsize
    if (!same_size(target, *full_))
        throw_logic_error(QEL_FILE, __LINE__, "The target has neither the full size nor the screen size");
    render(*full_, *base, target, region, controller);
}

void _transformation_impl::applyScaled(
    image::_internal_image& target, const _config_params& region, _task_controller& controller)
{
    const int W = target.chnb().width();
    const int H = target.chnb().height();
    const int sw = screen_->chnb().width();
    const int sh = screen_->chnb().height();
    image::_internal_image source(W, H, screen_->get_bnoise());
    image::_plane base(W, H);
    const float ry = static_cast<float>(sh) / static_cast<float>(H);
    const float rx = static_cast<float>(sw) / static_cast<float>(W);
    for (int i = 0; i < H; ++i) {
        const int si = std::min(static_cast<int>(std::floor(ry * static_cast<float>(i))), sh - 1);
        for (int j = 0; j < W; ++j) {
            const int sj = std::min(static_cast<int>(std::floor(rx * static_cast<float>(j))), sw - 1);
            const std::ptrdiff_t from = static_cast<std::ptrdiff_t>(sw) * si + sj;
            const std::ptrdiff_t to = static_cast<std::ptrdiff_t>(W) * i + j;
            source.chnb().data()[to] = screen_->chnb().data()[from];
            source.chne().data()[to] = screen_->chne().data()[from];
            source.chnf().data()[to] = screen_->chnf().data()[from];
            base.data()[to] = screen_base_->data()[from];
        }
    }
    render(source, base, target, region, controller);
}

void _transformation_impl::setAutoOffsets(bool on)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto_offsets_ = on;
    // Switched off, the offsets leave the picture at once. The state on screen was made with them, and
    // otherwise the first edit would drop them: the whole image would jump on the smallest slider move.
    if (!on && (auto_exposure_ != 0.f || auto_slope_ != 0.f)) {
        set_parameters_locked(current_);
        // Before any parameter set, what is left is the picture the document opens with.
        if (current_.empty())
            opening_state_ = state_.load();
    }
}

void _transformation_impl::setSourceToned()
{
    std::lock_guard<std::mutex> guard(lock_);
    auto_offsets_ = false;
    auto_exposure_ = 0.f;
    auto_slope_ = 0.f;
    // Even the curves at their defaults move the darkest tones a little: a picture that has its tone is
    // shown as it is, no tone pass and no colour grid.
    auto state = std::make_shared<_render_state>(*state_.load());
    state->has_curves = false;
    state->exposure = 0.f;
    state->slope = 0.f;
    state->grid.reset();
    current_.clear();
    color_params_.clear();
    opening_state_ = state;
    state_.store(std::move(state));
}

void _transformation_impl::render(const image::_internal_image& source, const image::_plane& base,
    image::_internal_image& target, const _config_params& region, _task_controller& controller) const
{
    QEL_ASSERT(source.is_resident() && target.is_resident());
    const std::shared_ptr<const _render_state> state = state_.load();
    const int width = target.chnb().width();
    const _region r = region_of(region, width, target.chnb().height());
    if (r.right <= r.left || r.bottom <= r.top)
        return;
    const bool tone = state->has_curves;
    const _grid_image* grid = state->grid.get();
    const int passes = (tone ? 1 : 0) + (grid ? 1 : 0);
    std::unique_ptr<_task_step_counter> steps;
    if (passes > 0)
        steps = std::make_unique<_task_step_counter>(controller, passes * (r.bottom - r.top));

    const int n = r.right - r.left;
    const float floor = floor_;
    const _render_state* s = state.get();
    _task_step_counter* counter = steps.get();
    threads::parallel_for(
        r.top, r.bottom, [&source, &base, &target, s, grid, tone, passes, counter, floor, n, r](int from, int to) {
            for (int y = from; y < to; ++y) {
                const std::ptrdiff_t o = static_cast<std::ptrdiff_t>(y) * source.chnb().width() + r.left;
                const std::ptrdiff_t t = static_cast<std::ptrdiff_t>(y) * target.chnb().width() + r.left;
                float* b = target.chnb().data() + t;
                float* e = target.chne().data() + t;
                float* f = target.chnf().data() + t;
                std::memmove(b, source.chnb().data() + o, sizeof(float) * static_cast<std::size_t>(n));
                std::memmove(e, source.chne().data() + o, sizeof(float) * static_cast<std::size_t>(n));
                std::memmove(f, source.chnf().data() + o, sizeof(float) * static_cast<std::size_t>(n));
                if (tone)
                    tone_row(b, base.data() + o, n, *s, floor);
                if (grid)
                    grid->lookup_row(b, e, f, n);
            }
            if (counter)
                counter->advance(passes * (to - from));
        });
}

} // namespace qel::interactive
