#include "hdri/blend.h"

#include "hdri/alignment.h"
#include "runtime/intl.h"
#include "runtime/nvterror.h"
#include "runtime/threads.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace qel::hdri {

namespace {

// Pixels whose alpha is below the smallest normal float count as taken from the base.
constexpr float k_dark_alpha = FLT_MIN;

// blend_weight(blend_level(rgb), f, g) without a logarithm for the pixels whose largest
// sample lies clearly below 2^f or clearly above 2^g: there the logarithm cannot land
// on the other side of f or g, so the weight is 1 or 0 without it. Only pixels near or
// inside the ramp (and odd ones: zero, negative, NaN, infinite) take the exact path.
class _level_weight {
public:
    _level_weight(float f, float g)
        : f_(f)
        , g_(g)
    {
        // A margin of 1e-4 in level is far beyond the few ulps by which the logarithm can err.
        const float low = std::exp2(f - 1e-4f);
        // With f above g the weight is 1 up to f, so the zero side starts past both.
        const float high = std::exp2(std::max(f, g) + 1e-4f);
        if (std::isfinite(f) && std::isfinite(g) && low > 0.0f && std::isfinite(high)) {
            below_ = low;
            above_ = high;
        }
    }

    float operator()(const float* rgb) const
    {
        const float m = std::max(std::max(rgb[0], rgb[1]), rgb[2]);
        if (m > 0.0f && m < below_)
            return 1.0f;
        if (m > above_ && m <= FLT_MAX)
            return 0.0f;
        return blend_weight(blend_level(rgb), f_, g_);
    }

private:
    float f_;
    float g_;
    // Without finite levels every pixel takes the exact path.
    float below_ = 0.0f;
    float above_ = std::numeric_limits<float>::infinity();
};

// Fills one row band of alpha (and of the ghost mask) per call; each row writes only its own entries.
class _alpha_filler {
public:
    _alpha_filler(const image::_bitmap_image_common<float>& frame, const image::_bitmap_image_common<float>& base,
        float f, float g, const _merge_options& options, _channel<float>& alpha, _channel<std::uint8_t>& mask,
        _task_step_counter& steps)
        : frame_(&frame)
        , base_(&base)
        , f_(f)
        , g_(g)
        , deghost_(options.deghost())
        , threshold_(options.ghost_threshold())
        , alpha_(&alpha)
        , mask_(&mask)
        , steps_(&steps)
    {
    }

    void operator()(int from, int to) const
    {
        const int width = alpha_->width();
        const _level_weight weigh(f_, g_);
        for (int y = from; y < to; ++y) {
            const float* v = frame_->data() + static_cast<std::ptrdiff_t>(y) * width * 3;
            const float* b = base_->data() + static_cast<std::ptrdiff_t>(y) * width * 3;
            float* a = alpha_->row(y);
            std::uint8_t* m = mask_->row(y);
            for (int x = 0; x < width; ++x, v += 3, b += 3) {
                // Where the aligned frame shows nothing the base keeps its own pixel, so that no
                // later frame is matched against a hole.
                if (without_source(v)) {
                    a[x] = 0.0f;
                    continue;
                }
                const float hv = weigh(v);
                const float hb = weigh(b);
                const float weight = std::sqrt(hv * hb);
                a[x] = weight;
                if (deghost_ && hb > 0.0f && weight < 1.0f) {
                    const float dr = v[0] - b[0];
                    const float dg = v[1] - b[1];
                    const float db = v[2] - b[2];
                    const float mr = (v[0] + b[0]) / 2.0f;
                    const float mg = (v[1] + b[1]) / 2.0f;
                    const float mb = (v[2] + b[2]) / 2.0f;
                    const float k = std::sqrt(dr * dr + dg * dg + db * db);
                    const float l = std::sqrt(mr * mr + mg * mg + mb * mb);
                    if (k / l > threshold_)
                        m[x] = k_ghost_candidate;
                }
            }
            steps_->next();
        }
    }

private:
    const image::_bitmap_image_common<float>* frame_;
    const image::_bitmap_image_common<float>* base_;
    float f_;
    float g_;
    bool deghost_;
    float threshold_;
    _channel<float>* alpha_;
    _channel<std::uint8_t>* mask_;
    _task_step_counter* steps_;
};

struct _seed {
    int x;
    int y;
};

// The scan-line flood fill of one candidate region. Phase 1 walks the pixels of value
// `candidate`, turning them into `visited` and measuring the region; phase 2 walks the
// visited pixels again and forces them.
class _region_fill {
public:
    _region_fill(_channel<std::uint8_t>& mask, _channel<float>& alpha)
        : mask_(mask)
        , alpha_(alpha)
        , width_(mask.width())
        , height_(mask.height())
    {
    }

    void retouch(int x, int y)
    {
        measure(x, y);
        if (area_ < k_min_ghost_region || area_ < 3 * border_)
            return;
        force(x, y);
    }

private:
    void measure(int seed_x, int seed_y)
    {
        area_ = 0;
        border_ = 0;
        dark_ = false;
        stack_.clear();
        stack_.push_back({ seed_x, seed_y });
        while (!stack_.empty()) {
            const _seed s = stack_.back();
            stack_.pop_back();
            std::uint8_t* row = mask_.row(s.y);
            const float* weights = alpha_.row(s.y);
            auto take = [&](int c) {
                if (row[c] == k_ghost_candidate) {
                    row[c] = k_ghost_visited;
                    ++area_;
                    return true;
                }
                ++border_;
                if (weights[c] < k_dark_alpha)
                    dark_ = true;
                return false;
            };
            int left = s.x;
            while (left >= 0 && take(left))
                --left;
            left = std::max(left, 0);
            int right = s.x + 1;
            while (right < width_ && take(right))
                ++right;
            right = std::min(right, width_ - 1);
            if (right - left > 1) {
                if (s.y > 0)
                    scan_neighbour_row(s.y - 1, left, right, k_ghost_candidate, true, 0);
                if (s.y < height_ - 1)
                    scan_neighbour_row(s.y + 1, left, right, k_ghost_candidate, true, 0);
            }
        }
    }

    void force(int seed_x, int seed_y)
    {
        const float value = dark_ ? 0.0f : 1.0f;
        const std::uint8_t region = dark_ ? k_ghost_to_base : k_ghost_to_frame;
        const std::uint8_t border = dark_ ? k_ghost_border_base : k_ghost_border_frame;
        stack_.clear();
        stack_.push_back({ seed_x, seed_y });
        while (!stack_.empty()) {
            const _seed s = stack_.back();
            stack_.pop_back();
            std::uint8_t* row = mask_.row(s.y);
            float* weights = alpha_.row(s.y);
            auto take = [&](int c) {
                if (row[c] == k_ghost_visited) {
                    row[c] = region;
                    weights[c] = value;
                    return true;
                }
                // A seed reached twice stops its own run; pixels already forced keep their mark,
                // so the edge smoothing never moves them off their forced weight.
                if (row[c] != k_ghost_to_base && row[c] != k_ghost_to_frame)
                    row[c] = border;
                return false;
            };
            int left = s.x;
            while (left >= 0 && take(left))
                --left;
            left = std::max(left, 0);
            int right = s.x + 1;
            while (right < width_ && take(right))
                ++right;
            right = std::min(right, width_ - 1);
            if (right - left > 1) {
                if (s.y > 0)
                    scan_neighbour_row(s.y - 1, left, right, k_ghost_visited, false, border);
                if (s.y < height_ - 1)
                    scan_neighbour_row(s.y + 1, left, right, k_ghost_visited, false, border);
            }
        }
    }

    // Scans row y over the columns strictly between left and right: ordinary pixels count
    // in the border (measuring) or get the border mark (forcing); the last pixel of every
    // run of `wanted` pixels is pushed as a seed.
    void scan_neighbour_row(int y, int left, int right, std::uint8_t wanted, bool measuring, std::uint8_t border)
    {
        std::uint8_t* row = mask_.row(y);
        bool in_run = false;
        for (int c = left + 1; c < right; ++c) {
            const std::uint8_t v = row[c];
            if (v == k_ghost_none) {
                if (measuring)
                    ++border_;
                else
                    row[c] = border;
            }
            if (v == wanted) {
                in_run = true;
            } else {
                if (in_run)
                    stack_.push_back({ c - 1, y });
                in_run = false;
            }
        }
        if (in_run)
            stack_.push_back({ right - 1, y });
    }

    _channel<std::uint8_t>& mask_;
    _channel<float>& alpha_;
    int width_;
    int height_;
    int area_ = 0;
    int border_ = 0;
    bool dark_ = false;
    std::vector<_seed> stack_;
};

} // namespace

float blend_weight(float w, float f, float g)
{
    if (w <= f)
        return 1.0f;
    if (w <= g)
        return (g - w) / (g - f);
    return 0.0f;
}

float blend_level(const float* rgb)
{
    const float m = std::max(std::max(rgb[0], rgb[1]), rgb[2]);
    const float w = std::log(m) / std::log(2.0f);
    if (!(w > -FLT_MAX))
        return -FLT_MAX;
    return w;
}

void retouch_ghosts(_channel<std::uint8_t>& mask, _channel<float>& alpha, _task_controller& controller)
{
    QEL_ASSERT(mask.width() == alpha.width() && mask.height() == alpha.height());
    const int width = mask.width();
    const int height = mask.height();
    _task_step_counter steps(controller, height);
    _region_fill fill(mask, alpha);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The row is looked up again for every pixel: a fill started here rewrites it.
            if (mask.row(y)[x] == k_ghost_candidate)
                fill.retouch(x, y);
        }
        steps.next();
    }
    controller.set_progress(1.0f);
}

void smooth_ghost_edges(
    const _channel<std::uint8_t>& mask, _channel<float>& alpha, int radius, _task_controller& controller)
{
    QEL_ASSERT(mask.width() == alpha.width() && mask.height() == alpha.height());
    const int width = mask.width();
    const int height = mask.height();
    _task_step_counter steps(controller, 2 * height);
    _channel<float> pull_down(width, height);
    _channel<float> pull_up(width, height);
    const float reach = static_cast<float>(radius) + 1.0f;

    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = mask.row(y);
        for (int x = 0; x < width; ++x) {
            const bool to_base = row[x] == k_ghost_border_base;
            const bool to_frame = row[x] == k_ghost_border_frame;
            if (!to_base && !to_frame)
                continue;
            // Offsets from -radius to radius, clipped to the image.
            const int dy_from = std::max(-radius, -y);
            const int dy_to = std::min(radius, height - 1 - y);
            const int dx_from = std::max(-radius, -x);
            const int dx_to = std::min(radius, width - 1 - x);
            for (int dy = dy_from; dy <= dy_to; ++dy) {
                float* n = pull_down.row(y + dy);
                float* p = pull_up.row(y + dy);
                for (int dx = dx_from; dx <= dx_to; ++dx) {
                    const int tx = x + dx;
                    const float fx = static_cast<float>(dx);
                    const float fy = static_cast<float>(dy);
                    const float d = std::sqrt(fx * fx + fy * fy) + 0.5f;
                    if (d > reach)
                        continue;
                    const float q = (d / reach) * (d / reach);
                    if (to_base)
                        n[tx] = std::min(n[tx], q - 1.0f);
                    else
                        p[tx] = std::max(p[tx], 1.0f - q);
                }
            }
        }
        steps.next();
    }

    const float threshold = 1.0f / (2.0f * static_cast<float>(radius));
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = mask.row(y);
        const float* n = pull_down.row(y);
        const float* p = pull_up.row(y);
        float* a = alpha.row(y);
        for (int x = 0; x < width; ++x) {
            if (row[x] == k_ghost_to_base || row[x] == k_ghost_to_frame)
                continue;
            const float m = n[x] + p[x];
            if (!(std::fabs(m) >= threshold))
                continue;
            if (m > 0.0f)
                a[x] = 1.0f - (1.0f - a[x]) * (1.0f - m);
            else
                a[x] = (1.0f + m) * a[x];
        }
        steps.next();
    }
    controller.set_progress(1.0f);
}

_merge::_merge(const image::_bitmap_image_common<float>& frame, image::_bitmap_image_common<float>& base, float f,
    float g, const _merge_options& options, _task_controller& controller)
    : frame_(frame)
    , base_(base)
    , alpha_(base.get_width(), base.get_height())
{
    QEL_ASSERT(frame.get_width() == base.get_width() && frame.get_height() == base.get_height());
    QEL_ASSERT(frame.channels() == 3 && base.channels() == 3);
    QEL_ASSERT(frame.data() != nullptr && base.data() != nullptr);
    const int height = base.get_height();
    _channel<std::uint8_t> mask(base.get_width(), height);

    {
        _task_controller_scaled weights(controller, 0.0, 0.8);
        _task_step_counter steps(weights, height);
        threads::parallel_for(0, height, _alpha_filler(frame, base, f, g, options, alpha_, mask, steps));
    }
    {
        _task_controller_scaled ghosts(
            controller, 0.8, 1.0, intl::wgettext(intl::k_domain_hdr_merge, "removing ghosts"));
        if (options.deghost()) {
            {
                _task_controller_scaled retouch(ghosts, 0.0, 0.5);
                retouch_ghosts(mask, alpha_, retouch);
            }
            if (options.smooth_edges()) {
                _task_controller_scaled smooth(ghosts, 0.5, 1.0);
                smooth_ghost_edges(mask, alpha_, options.smooth_radius(), smooth);
            }
        }
    }
    controller.set_progress(1.0f);
}

_merge::~_merge() = default;

void _merge::blend(_task_controller& controller)
{
    QEL_ASSERT(frame_.data() != nullptr && base_.data() != nullptr);
    const int width = base_.get_width();
    const int height = base_.get_height();
    _task_step_counter steps(controller, height);
    const float* frame = frame_.data();
    float* base = base_.data();
    const _channel<float>& alpha = alpha_;
    // Every row writes only its own pixels of the base.
    threads::parallel_for(0, height, [frame, base, width, &alpha, &steps](int from, int to) {
        for (int y = from; y < to; ++y) {
            const float* a = alpha.row(y);
            const float* v = frame + static_cast<std::ptrdiff_t>(y) * width * 3;
            float* b = base + static_cast<std::ptrdiff_t>(y) * width * 3;
            for (int x = 0; x < width; ++x, v += 3, b += 3) {
                // Smoothed ghost edges can reach pixels the aligned frame does not show.
                const float w = without_source(v) ? 0.0f : a[x];
                b[0] = w * v[0] + (1.0f - w) * b[0];
                b[1] = w * v[1] + (1.0f - w) * b[1];
                b[2] = w * v[2] + (1.0f - w) * b[2];
            }
            steps.next();
        }
    });
    controller.set_progress(1.0f);
}

} // namespace qel::hdri
