#include "hdri/alignment.h"

#include "hdri/keypoints.h"
#include "runtime/buffer.h"
#include "runtime/intl.h"
#include "runtime/nvterror.h"
#include "runtime/threads.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <functional>
#include <optional>
#include <utility>

namespace qel::hdri {

namespace {

// Half the side of the square matching window (33 × 33 pixels).
constexpr int k_window_radius = 16;
// The candidate search covers ±100 pixels and compares the 201 most textured positions.
constexpr int k_search_radius = 100;
constexpr int k_candidates_compared = 201;
// The exhaustive fallback covers ±32 pixels.
constexpr int k_brute_force_radius = 32;
// A first fit with an RMS residual of this many pixels or more calls for the fallback.
constexpr float k_brute_force_rms = 2.0f;
// Outlier removal stops once the RMS residual is this many pixels or less.
constexpr float k_good_rms = 0.5f;

// The green samples of a raster: sample (x, y) is at (x + y × width) × step + 1.
struct _green_view {
    explicit _green_view(const _raster& image)
        : data(image.data() + 1)
        , width(image.get_width())
        , step(image.channels())
    {
    }
    float operator()(int x, int y) const { return data[(static_cast<std::ptrdiff_t>(y) * width + x) * step]; }

    const float* data;
    int width;
    int step;
};

float clamped(float v, float saturation)
{
    return v < saturation ? v : saturation;
}

struct _shift_candidate {
    int dx;
    int dy;
    float score;
    int order; // position in the scan
};

// Sums over a movement list, in float, as the fit formulas use them.
struct _sums {
    float n = 0.0f;
    float x = 0.0f;
    float y = 0.0f;
    float X = 0.0f; // Σ(x + dx)
    float Y = 0.0f; // Σ(y + dy)
};

_sums sums_of(const std::vector<_movement>& movements)
{
    _sums s;
    s.n = static_cast<float>(movements.size());
    for (const _movement& m : movements) {
        s.x += static_cast<float>(m.x);
        s.y += static_cast<float>(m.y);
        s.X += static_cast<float>(m.x + m.dx);
        s.Y += static_cast<float>(m.y + m.dy);
    }
    return s;
}

// The translation that best goes with rotation θ.
_plane_motion with_translation(const _sums& s, float theta)
{
    const float c = std::cos(theta);
    const float si = std::sin(theta);
    _plane_motion m;
    m.theta = theta;
    m.tx = (s.X - c * s.x - si * s.y) / s.n;
    m.ty = (si * s.x + s.Y - c * s.y) / s.n;
    return m;
}

// Tries the angles −5° … +4.99° in steps of 0.01° and keeps the one with the lowest RMS.
_plane_motion search_plane_rotation(const std::vector<_movement>& movements)
{
    if (!(movements.size() != 0))
        throw_assertion(QEL_FILE, __LINE__, "Assertion 'movements.size() != 0'", "");
    const _sums s = sums_of(movements);
    _plane_motion best;
    float best_rms = FLT_MAX;
    // The angle is accumulated in single precision, which gives 1000 angles.
    for (float a = -5.0f; a <= 5.0f; a += 0.01f) {
        const _plane_motion m = with_translation(s, a / 180.0f * 3.1415927f);
        const float rms = motion_rms_error(movements, m);
        if (rms < best_rms) {
            best_rms = rms;
            best = m;
        }
    }
    return best;
}

// The RMS of the fit without movement `skip`.
float rms_without(const std::vector<_movement>& movements, std::size_t skip)
{
    std::vector<_movement> others;
    others.reserve(movements.size());
    for (std::size_t i = 0; i < movements.size(); ++i) {
        if (i != skip)
            others.push_back(movements[i]);
    }
    return motion_rms_error(others, fit_plane_motion(others));
}

// For each keypoint, the displacement of lowest window cost within ±32 pixels (where the
// whole window stays inside the frame), starting from no displacement.
std::vector<_movement> brute_force_movements(const _raster& frame, const _raster& reference, float saturation,
    const std::vector<_keypoint>& points, _task_controller& controller)
{
    const int w = frame.get_width();
    const int h = frame.get_height();
    std::vector<_movement> movements(points.size());
    _task_step_counter steps(controller, static_cast<int>(points.size()));
    // Keypoints are independent: each one's search runs on a worker and writes its own slot.
    threads::parallel_for(0, static_cast<int>(points.size()), [&](int from, int to) {
        for (int n = from; n < to; ++n) {
            const int x = points[n].x;
            const int y = points[n].y;
            _movement best { x, y, 0, 0, window_distance(frame, reference, saturation, x, y, 0, 0) };
            for (int dy = -k_brute_force_radius; dy <= k_brute_force_radius; ++dy) {
                if (y + dy - k_window_radius < 0 || y + dy + k_window_radius >= h)
                    continue;
                for (int dx = -k_brute_force_radius; dx <= k_brute_force_radius; ++dx) {
                    if (x + dx - k_window_radius < 0 || x + dx + k_window_radius >= w)
                        continue;
                    const float cost = window_distance(frame, reference, saturation, x, y, dx, dy);
                    if (cost < best.cost) {
                        best.dx = dx;
                        best.dy = dy;
                        best.cost = cost;
                    }
                }
            }
            movements[n] = best;
            steps.next();
        }
    });
    return movements;
}

// Rows of the resampling: the output pixel (i, a) takes the inverse-squared-distance mean
// of the four source pixels around its source position.
class _affine_transformer {
public:
    _affine_transformer(const _align_images_plane_motion& motion, const float* source, float* target, int width,
        int height, int channels, _task_step_counter& steps)
        : source_(source)
        , target_(target)
        , width_(width)
        , height_(height)
        , channels_(channels)
        , steps_(&steps)
        , c_(std::cos(motion.angle()))
        , s_(std::sin(motion.angle()))
        , shift_x_(motion.shift_x())
        , shift_y_(motion.shift_y())
    {
    }

    void operator()(int from, int to) const
    {
        for (int a = from; a < to; ++a) {
            row(a);
            steps_->next();
        }
    }

private:
    void row(int a) const
    {
        const int w = width_;
        const int h = height_;
        const int channels = channels_;
        float* out = target_ + static_cast<std::ptrdiff_t>(a) * w * channels;
        const float fa = static_cast<float>(a);
        float sums[16];
        const int nc = std::min(channels, 16);
        for (int i = 0; i < w; ++i, out += channels) {
            const float fi = static_cast<float>(i);
            const float sx = fi * c_ + fa * s_ + shift_x_;
            const float sy = -fi * s_ + fa * c_ + shift_y_;
            // Far outside (or not a number): no neighbour can lie inside the source, and
            // the conversion to int below must stay in range.
            if (!(sx > -2.0f && sx < static_cast<float>(w) + 1.0f && sy > -2.0f && sy < static_cast<float>(h) + 1.0f)) {
                std::fill(out, out + channels, k_no_source);
                continue;
            }
            const int j = static_cast<int>(std::floor(sx));
            const int k = static_cast<int>(std::floor(sy));
            const int cols[4] = { j, j, j + 1, j + 1 };
            const int rows[4] = { k, k + 1, k, k + 1 };
            std::fill(sums, sums + nc, 0.0f);
            float weights = 0.0f;
            bool hit = false;
            for (int n = 0; n < 4; ++n) {
                if (cols[n] < 0 || cols[n] >= w || rows[n] < 0 || rows[n] >= h)
                    continue;
                const float ddx = sx - static_cast<float>(cols[n]);
                const float ddy = sy - static_cast<float>(rows[n]);
                const float weight = 1.0f / (ddx * ddx + ddy * ddy);
                const float* in = source_ + (static_cast<std::ptrdiff_t>(rows[n]) * w + cols[n]) * channels;
                if (weight >= 1000.0f) {
                    std::copy(in, in + channels, out);
                    hit = true;
                    break;
                }
                for (int ch = 0; ch < nc; ++ch)
                    sums[ch] += in[ch] * weight;
                weights += weight;
            }
            if (hit)
                continue;
            if (weights > 0.0f) {
                for (int ch = 0; ch < nc; ++ch)
                    out[ch] = sums[ch] / weights;
            } else {
                std::fill(out, out + channels, k_no_source);
            }
        }
    }

    const float* source_;
    float* target_;
    int width_;
    int height_;
    int channels_;
    _task_step_counter* steps_;
    float c_;
    float s_;
    float shift_x_;
    float shift_y_;
};

// Converts a rounded float coordinate of the box to int without overflow.
int to_int(float v)
{
    if (!(v > -1.0e9f))
        return -1000000000;
    if (!(v < 1.0e9f))
        return 1000000000;
    return static_cast<int>(v);
}

} // namespace

// ---- identity aligner ----

_align_images::~_align_images() = default;

void _align_images::apply(_raster&, _task_controller& controller) const
{
    controller.set_progress(1.0f);
}

void _align_images::bounding_box(int&, int&, int&, int&) const { }

std::unique_ptr<_align_images> _align_images::clone() const
{
    return std::make_unique<_align_images>();
}

std::unique_ptr<_align_images> create_identity_alignment()
{
    return std::make_unique<_align_images>();
}

// ---- plane-motion aligner ----

_align_images_plane_motion::_align_images_plane_motion(float shift_x, float shift_y, float angle, int width, int height)
    : shift_x_(shift_x)
    , shift_y_(shift_y)
    , angle_(angle)
    , width_(width)
    , height_(height)
{
}

void _align_images_plane_motion::apply(_raster& image, _task_controller& controller) const
{
    const int width = image.get_width();
    const int height = image.get_height();
    if (!(width_ == width))
        throw_assertion(QEL_FILE, __LINE__, "Assertion 'm_width == width'", "");
    if (!(height_ == height))
        throw_assertion(QEL_FILE, __LINE__, "Assertion 'm_height == height'", "");
    QEL_ASSERT(image.channels() >= 1);
    QEL_ASSERT(!image.samples().is_swapped_out());

    // No motion at all maps every pixel exactly onto itself (the nearest source pixel is
    // taken as it is), so the samples stay as they are.
    if (angle_ == 0.0f && shift_x_ == 0.0f && shift_y_ == 0.0f) {
        controller.set_progress(1.0f);
        return;
    }

    // The moved samples go to a new block that then replaces the image's own, which
    // serves as the source: no copy of the source is needed.
    _buffer<float> moved(image.samples().count());
    {
        _task_step_counter steps(controller, height);
        threads::parallel_for(
            0, height, _affine_transformer(*this, image.data(), moved.data(), width, height, image.channels(), steps));
    }
    image.samples() = std::move(moved);
    controller.set_progress(1.0f);
}

void _align_images_plane_motion::bounding_box(int& left, int& top, int& right, int& bottom) const
{
    const float c = std::cos(angle_);
    const float s = std::sin(angle_);
    const auto map_x = [&](float X, float Y) { return c * (X - shift_x_) - s * (Y - shift_y_); };
    const auto map_y = [&](float X, float Y) { return s * (X - shift_x_) + c * (Y - shift_y_); };
    const float x_last = static_cast<float>(width_ - 1);
    const float y_last = static_cast<float>(height_ - 1);

    const float l = std::max(map_x(0.0f, 0.0f), map_x(0.0f, y_last));
    const float t = std::max(map_y(0.0f, 0.0f), map_y(x_last, 0.0f));
    const float r = std::min(map_x(x_last, 0.0f), map_x(x_last, y_last));
    const float b = std::min(map_y(0.0f, y_last), map_y(x_last, y_last));

    left = std::max(left, to_int(std::ceil(l)));
    top = std::max(top, to_int(std::ceil(t)));
    right = std::min(right, to_int(std::floor(r)) + 1);
    bottom = std::min(bottom, to_int(std::floor(b)) + 1);
}

std::unique_ptr<_align_images> _align_images_plane_motion::clone() const
{
    return std::make_unique<_align_images_plane_motion>(*this);
}

// ---- estimation ----

float window_distance(const _raster& frame, const _raster& reference, float saturation, int x, int y, int dx, int dy)
{
    const int w = frame.get_width();
    const int h = frame.get_height();
    // Rows and columns of the window whose pair lies inside the image on both sides.
    const int r0 = std::max({ y - k_window_radius, 0, -dy });
    const int r1 = std::min({ y + k_window_radius, h - 1, h - 1 - dy });
    const int c0 = std::max({ x - k_window_radius, 0, -dx });
    const int c1 = std::min({ x + k_window_radius, w - 1, w - 1 - dx });
    if (r0 > r1 || c0 > c1)
        return FLT_MAX;

    const _green_view fv(frame);
    const _green_view rv(reference);
    float sum_f = 0.0f;
    float sum_r = 0.0f;
    for (int r = r0; r <= r1; ++r) {
        for (int c = c0; c <= c1; ++c) {
            sum_f += clamped(fv(c, r), saturation);
            sum_r += clamped(rv(c + dx, r + dy), saturation);
        }
    }
    const float n = static_cast<float>((r1 - r0 + 1) * (c1 - c0 + 1));
    const float mean_f = sum_f / n;
    const float mean_r = sum_r / n;

    float cost = 0.0f;
    for (int r = r0; r <= r1; ++r) {
        for (int c = c0; c <= c1; ++c) {
            const float f = clamped(fv(c, r), saturation);
            const float g = clamped(rv(c + dx, r + dy), saturation);
            cost += std::fabs(f / mean_f - g / mean_r);
        }
    }
    return cost / n;
}

_movement find_poi_shift(const _raster& frame, const _raster& reference, float saturation, int x, int y)
{
    const int w = reference.get_width();
    const int h = reference.get_height();
    const _green_view green(reference);
    std::vector<_shift_candidate> candidates;
    candidates.reserve(static_cast<std::size_t>(2 * k_search_radius + 1) * (2 * k_search_radius + 1));
    for (int dy = -k_search_radius; dy <= k_search_radius; ++dy) {
        for (int dx = -k_search_radius; dx <= k_search_radius; ++dx) {
            const int c = x + dx;
            const int r = y + dy;
            float score = -1.0f;
            if (c >= 1 && c < w - 1 && r >= 1 && r < h - 1) {
                const float sum = green(c - 1, r - 1) + green(c, r - 1) + green(c + 1, r - 1) + green(c - 1, r)
                    + green(c + 1, r) + green(c - 1, r + 1) + green(c, r + 1) + green(c + 1, r + 1);
                score = std::fabs(8.0f * green(c, r) - sum);
                // A score that is not a number would break the ordering of the sort.
                if (!std::isfinite(score))
                    score = -1.0f;
            }
            candidates.push_back({ dx, dy, score, static_cast<int>(candidates.size()) });
        }
    }
    // Only the first 201 in order of score are compared; equal scores keep the order of
    // the scan so that the result does not depend on the sort's implementation.
    // Ties broken by scan position make the order total, so selecting the first ones and
    // sorting only those gives exactly what a stable sort of all of them would.
    const auto by_score = [](const _shift_candidate& a, const _shift_candidate& b) {
        return a.score > b.score || (a.score == b.score && a.order < b.order);
    };
    const std::size_t keep = std::min<std::size_t>(k_candidates_compared, candidates.size());
    const auto kept_end = candidates.begin() + static_cast<std::ptrdiff_t>(keep);
    std::nth_element(candidates.begin(), kept_end, candidates.end(), by_score);
    std::sort(candidates.begin(), kept_end, by_score);

    _movement best { x, y, 0, 0, window_distance(frame, reference, saturation, x, y, 0, 0) };
    for (std::size_t n = 0; n < keep; ++n) {
        const _shift_candidate& cand = candidates[n];
        const float cost = window_distance(frame, reference, saturation, x, y, cand.dx, cand.dy);
        if (cost < best.cost) {
            best.dx = cand.dx;
            best.dy = cand.dy;
            best.cost = cost;
        }
    }
    return best;
}

float motion_rms_error(const std::vector<_movement>& movements, const _plane_motion& motion)
{
    if (movements.empty())
        return 0.0f;
    const float c = std::cos(motion.theta);
    const float s = std::sin(motion.theta);
    float sum = 0.0f;
    for (const _movement& m : movements) {
        const float x = static_cast<float>(m.x);
        const float y = static_cast<float>(m.y);
        const float rx = static_cast<float>(m.x + m.dx) - (x * c + y * s + motion.tx);
        const float ry = static_cast<float>(m.y + m.dy) - (-x * s + y * c + motion.ty);
        sum += rx * rx + ry * ry;
    }
    return std::sqrt(sum / static_cast<float>(movements.size()));
}

_plane_motion fit_plane_motion(const std::vector<_movement>& movements)
{
    const std::size_t count = movements.size();
    if (count == 0)
        return {};
    if (count == 1)
        return { static_cast<float>(movements[0].dx), static_cast<float>(movements[0].dy), 0.0f };

    const _sums s = sums_of(movements);
    float cross = 0.0f; // Σ(x·Y' − X'·y)
    float dot = 0.0f; // Σ(x·X' + y·Y')
    for (const _movement& m : movements) {
        const float x = static_cast<float>(m.x);
        const float y = static_cast<float>(m.y);
        const float X = static_cast<float>(m.x + m.dx);
        const float Y = static_cast<float>(m.y + m.dy);
        cross += x * Y - X * y;
        dot += x * X + y * Y;
    }
    // g is −tan θ of the least-squares rotation.
    const float g = (s.n * cross + s.y * s.X - s.x * s.Y) / (s.n * dot - s.x * s.X - s.y * s.Y);
    if (!std::isfinite(g))
        return search_plane_rotation(movements);
    const float ag = std::fabs(g);
    if (ag < 0.001f)
        return with_translation(s, -g);
    if (ag < 0.025015635f) {
        // The small root of θ² − 2lθ − 2 = 0: tan θ ≈ θ / (1 − θ²/2) solved for θ.
        const float l = 1.0f / g;
        const float root = std::sqrt(l * l + 2.0f);
        return with_translation(s, l > 0.0f ? l - root : l + root);
    }
    return search_plane_rotation(movements);
}

namespace {

// Outlier removal; false when fewer than three movements remain.
bool remove_outliers(std::vector<_movement>& movements)
{
    if (motion_rms_error(movements, fit_plane_motion(movements)) <= k_good_rms)
        return true;
    for (;;) {
        // Leave each movement out in turn; the fits are independent, so they run in
        // parallel, and the first lowest RMS in list order wins as it would in a plain loop.
        std::vector<float> rms(movements.size());
        threads::parallel_for(0, static_cast<int>(movements.size()), [&](int from, int to) {
            for (int i = from; i < to; ++i)
                rms[i] = rms_without(movements, static_cast<std::size_t>(i));
        });
        std::size_t worst = 0;
        float lowest = FLT_MAX;
        for (std::size_t i = 0; i < rms.size(); ++i) {
            if (rms[i] < lowest) {
                lowest = rms[i];
                worst = i;
            }
        }
        movements.erase(movements.begin() + static_cast<std::ptrdiff_t>(worst));
        if (movements.size() < 3)
            return false;
        // A lowest RMS that is not a number ends the removal as well.
        if (!(lowest > k_good_rms))
            return true;
    }
}

[[noreturn]] void throw_optimization_error(int line)
{
    throw_runtime_error(QEL_FILE, line, intl::gettext(intl::k_domain_hdr_merge, "Keypoints list optimization error."));
}

} // namespace

void optimize_movements(std::vector<_movement>& movements)
{
    if (!remove_outliers(movements))
        throw_optimization_error(__LINE__);
}

namespace {

void check_pair(const _raster& reference, const _raster& frame)
{
    QEL_ASSERT(reference.get_width() == frame.get_width());
    QEL_ASSERT(reference.get_height() == frame.get_height());
    QEL_ASSERT(reference.channels() >= 3 && frame.channels() >= 3);
    QEL_ASSERT(!reference.samples().is_swapped_out() && !frame.samples().is_swapped_out());
}

// The aligner that undoes the fitted motion: it stores the inverse transform.
std::unique_ptr<_align_images_plane_motion> undoing(const _plane_motion& motion, int width, int height)
{
    const float c = std::cos(motion.theta);
    const float s = std::sin(motion.theta);
    return std::make_unique<_align_images_plane_motion>(
        -motion.tx * c + motion.ty * s, -motion.tx * s - motion.ty * c, -motion.theta, width, height);
}

// A fitted motion with the agreeing matches it was fitted to.
struct _estimate {
    _plane_motion motion;
    std::vector<_movement> kept;
    // How far the search that found the matches reached each way; 0 when it had no bound.
    int reach = 0;
};

// The estimate from the keypoints of the frame, on [0.5, 1] of `controller` (the keypoint
// search has reported on [0, 0.5]).
_estimate keypoint_estimate(const _raster& reference, const _raster& frame, float saturation,
    const std::vector<_keypoint>& points, _task_controller& controller)
{
    std::vector<_movement> movements(points.size());
    {
        _task_controller_scaled stage(controller, 0.5, 0.7);
        _task_step_counter steps(stage, static_cast<int>(points.size()));
        // One search per keypoint; each writes only its own slot, so the list keeps the
        // order of the keypoints.
        threads::parallel_for(0, static_cast<int>(points.size()), [&](int from, int to) {
            for (int n = from; n < to; ++n) {
                movements[n] = find_poi_shift(frame, reference, saturation, points[n].x, points[n].y);
                steps.next();
            }
        });
    }
    bool consistent = false;
    {
        _task_controller_scaled stage(controller, 0.7, 0.75);
        consistent = remove_outliers(movements);
        stage.set_progress(1.0f);
    }

    // Outlier removal leaves an RMS of at most half a pixel whenever it succeeds, so the
    // candidate search has been misled exactly when the removal runs out of movements: that
    // is when the exhaustive search is worth its cost.
    _estimate out { fit_plane_motion(movements), {}, k_search_radius };
    if (!consistent || !(motion_rms_error(movements, out.motion) < k_brute_force_rms)) {
        {
            _task_controller_scaled stage(controller, 0.75, 0.9);
            movements = brute_force_movements(frame, reference, saturation, points, stage);
        }
        {
            _task_controller_scaled stage(controller, 0.9, 0.95);
            optimize_movements(movements);
            stage.set_progress(1.0f);
        }
        out.motion = fit_plane_motion(movements);
        out.reach = k_brute_force_radius;
    }
    out.kept = std::move(movements);
    controller.set_progress(1.0f);
    return out;
}

// ---- coarse-to-fine estimation and the match check ----

// Reduced copies of the green channel, clamped to the saturation level: level 0 is reduced
// by 4, each further level by 2 more. Each level also keeps its detail: the samples minus
// the mean of their 5 × 5 surroundings, which leaves out the large areas (sky, walls) that
// look alike at many shifts.
struct _detail_pyramid {
    std::vector<_channel<float>> plain;
    std::vector<_channel<float>> detail;
    std::vector<int> factor;
};

// The k × k block means of the clamped green channel.
_channel<float> reduce_green(const _raster& image, float saturation, int k)
{
    const int w = image.get_width() / k;
    const int h = image.get_height() / k;
    _channel<float> out(w, h);
    const _green_view green(image);
    const float scale = 1.0f / static_cast<float>(k * k);
    threads::parallel_for(0, h, [&](int from, int to) {
        for (int y = from; y < to; ++y) {
            float* o = out.row(y);
            for (int x = 0; x < w; ++x) {
                float sum = 0.0f;
                for (int j = 0; j < k; ++j)
                    for (int i = 0; i < k; ++i)
                        sum += clamped(green(k * x + i, k * y + j), saturation);
                o[x] = sum * scale;
            }
        }
    });
    return out;
}

_channel<float> detail_of(const _channel<float>& plane)
{
    constexpr int r = 2;
    const int w = plane.width();
    const int h = plane.height();
    // Summed-area table in double: one row and one column of zeros in front.
    std::vector<double> table(static_cast<std::size_t>(w + 1) * (h + 1), 0.0);
    for (int y = 0; y < h; ++y) {
        double run = 0.0;
        const float* in = plane.row(y);
        for (int x = 0; x < w; ++x) {
            run += in[x];
            table[static_cast<std::size_t>(y + 1) * (w + 1) + x + 1]
                = table[static_cast<std::size_t>(y) * (w + 1) + x + 1] + run;
        }
    }
    _channel<float> out(w, h);
    for (int y = 0; y < h; ++y) {
        const int y0 = std::max(y - r, 0);
        const int y1 = std::min(y + r + 1, h);
        const float* in = plane.row(y);
        float* o = out.row(y);
        for (int x = 0; x < w; ++x) {
            const int x0 = std::max(x - r, 0);
            const int x1 = std::min(x + r + 1, w);
            const auto at = [&](int xx, int yy) { return table[static_cast<std::size_t>(yy) * (w + 1) + xx]; };
            const double sum = at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0);
            o[x] = static_cast<float>(in[x] - sum / ((x1 - x0) * (y1 - y0)));
        }
    }
    return out;
}

// Levels down to a shorter side of at most 48 samples (or as far as the image allows).
_detail_pyramid build_pyramid(const _raster& image, float saturation)
{
    _detail_pyramid p;
    int k = 4;
    p.plain.push_back(reduce_green(image, saturation, k));
    p.factor.push_back(k);
    while (std::min(p.plain.back().width(), p.plain.back().height()) > 48) {
        k *= 2;
        p.plain.push_back(box_reduce(p.plain.back(), 2, dummy_task_controller));
        p.factor.push_back(k);
    }
    for (const _channel<float>& level : p.plain)
        p.detail.push_back(detail_of(level));
    return p;
}

// The first level whose shorter side is at most `side` samples (the last level otherwise).
std::size_t level_for(const _detail_pyramid& p, int side)
{
    std::size_t n = 0;
    while (n + 1 < p.plain.size() && std::min(p.plain[n].width(), p.plain[n].height()) > side)
        ++n;
    return n;
}

// The level that the match check uses: at most 256 samples on the shorter side.
std::size_t check_level(const _detail_pyramid& p)
{
    return level_for(p, 256);
}

// Accumulates a correlation in double.
struct _correlation {
    double n = 0, a = 0, b = 0, aa = 0, bb = 0, ab = 0;
    void add(double x, double y)
    {
        n += 1;
        a += x;
        b += y;
        aa += x * x;
        bb += y * y;
        ab += x * y;
    }
    // Not a number when either side is (nearly) flat or fewer than `least` pairs took part.
    float value(double least) const
    {
        if (n < least || n < 16)
            return NAN;
        const double va = aa - a * a / n;
        const double vb = bb - b * b / n;
        // Relative to the mean square, so that a flat plane with rounding noise counts as flat.
        if (!(va > 1e-8 * aa) || !(vb > 1e-8 * bb) || !(va > 0) || !(vb > 0))
            return NAN;
        return static_cast<float>((ab - a * b / n) / std::sqrt(va * vb));
    }
};

// Correlation of the frame's detail at (x, y) with the reference's at (x + dx, y + dy).
float shifted_correlation(const _channel<float>& reference, const _channel<float>& frame, int dx, int dy)
{
    const int w = frame.width();
    const int h = frame.height();
    const int x0 = std::max(0, -dx);
    const int x1 = std::min(w, w - dx);
    const int y0 = std::max(0, -dy);
    const int y1 = std::min(h, h - dy);
    _correlation c;
    for (int y = y0; y < y1; ++y) {
        const float* f = frame.row(y);
        const float* r = reference.row(y + dy) + dx;
        for (int x = x0; x < x1; ++x) {
            // A turned plane has no samples (not a number) where its source ends.
            if (f[x] == f[x])
                c.add(f[x], r[x]);
        }
    }
    return c.value(0.2 * w * h);
}

struct _shift {
    int dx;
    int dy;
    float score;
    float degrees = 0.0f; // the turn of the frame about its centre
};

// The plane turned by `degrees` about its centre, in the sense of the motion model (a frame
// point p shows the reference point R·(p − centre) + centre): sample q of the result is
// the plane at R⁻¹·(q − centre) + centre, bilinear, and not a number where that lies
// outside.
_channel<float> turned_plane(const _channel<float>& plane, float degrees)
{
    const int w = plane.width();
    const int h = plane.height();
    _channel<float> out(w, h);
    const float theta = degrees / 180.0f * 3.1415927f;
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    const float cx = static_cast<float>(w - 1) * 0.5f;
    const float cy = static_cast<float>(h - 1) * 0.5f;
    threads::parallel_for(0, h, [&](int from, int to) {
        for (int y = from; y < to; ++y) {
            float* o = out.row(y);
            for (int x = 0; x < w; ++x) {
                const float qx = static_cast<float>(x) - cx;
                const float qy = static_cast<float>(y) - cy;
                const float px = c * qx - s * qy + cx;
                const float py = s * qx + c * qy + cy;
                if (!(px >= 0.0f && py >= 0.0f && px <= static_cast<float>(w - 1) && py <= static_cast<float>(h - 1))) {
                    o[x] = NAN;
                    continue;
                }
                const int j = std::min(static_cast<int>(px), w - 2);
                const int l = std::min(static_cast<int>(py), h - 2);
                const float u = px - static_cast<float>(j);
                const float v = py - static_cast<float>(l);
                const float* p0 = plane.row(l) + j;
                const float* p1 = plane.row(l + 1) + j;
                o[x] = (1 - v) * ((1 - u) * p0[0] + u * p0[1]) + v * ((1 - u) * p1[0] + u * p1[1]);
            }
        }
    });
    return out;
}

// The best shift within ±radius of twice `from` (found one level up) at one level, the frame
// turned as `from` says.
_shift best_near(const _channel<float>& reference, const _channel<float>& frame, const _shift& from, int radius)
{
    const int dx = 2 * from.dx;
    const int dy = 2 * from.dy;
    const _channel<float> turned = turned_plane(frame, from.degrees);
    const int side = 2 * radius + 1;
    std::vector<float> scores(static_cast<std::size_t>(side) * side);
    threads::parallel_for(0, side * side, [&](int begin, int end) {
        for (int n = begin; n < end; ++n)
            scores[n] = shifted_correlation(reference, turned, dx + n % side - radius, dy + n / side - radius);
    });
    _shift best { dx, dy, NAN, from.degrees };
    for (int n = 0; n < side * side; ++n) {
        if (scores[n] > best.score || (std::isnan(best.score) && !std::isnan(scores[n])))
            best = { dx + n % side - radius, dy + n / side - radius, scores[n], from.degrees };
    }
    return best;
}

// The translation of the frame's centre (in full-size pixels) and the turn about it that best
// lay the frame's detail onto the reference's: an exhaustive search over ±40 % of the width
// and height and five turns (−4° … +4°) on a level of at most 64 samples each way, then the
// few best peaks followed down to level 0.
_shift coarse_translation(const _detail_pyramid& reference, const _detail_pyramid& frame)
{
    const std::size_t top = level_for(frame, 64);
    const _channel<float>& rt = reference.detail[top];
    const int rx = static_cast<int>(0.4 * rt.width());
    const int ry = static_cast<int>(0.4 * rt.height());
    const int sw = 2 * rx + 1;
    const int sh = 2 * ry + 1;
    std::vector<_shift> peaks;
    for (const float degrees : { 0.0f, -2.0f, 2.0f, -4.0f, 4.0f }) {
        const _channel<float> ft = turned_plane(frame.detail[top], degrees);
        std::vector<float> map(static_cast<std::size_t>(sw) * sh);
        threads::parallel_for(0, sh, [&](int from, int to) {
            for (int j = from; j < to; ++j)
                for (int i = 0; i < sw; ++i)
                    map[static_cast<std::size_t>(j) * sw + i] = shifted_correlation(rt, ft, i - rx, j - ry);
        });
        // The local maxima of the map.
        for (int j = 0; j < sh; ++j) {
            for (int i = 0; i < sw; ++i) {
                const float v = map[static_cast<std::size_t>(j) * sw + i];
                if (!(v > 0.0f))
                    continue;
                bool peak = true;
                for (int b = std::max(j - 1, 0); peak && b <= std::min(j + 1, sh - 1); ++b)
                    for (int a = std::max(i - 1, 0); peak && a <= std::min(i + 1, sw - 1); ++a)
                        peak = !(map[static_cast<std::size_t>(b) * sw + a] > v);
                if (peak)
                    peaks.push_back({ i - rx, j - ry, v, degrees });
            }
        }
    }
    // Best first; equal scores keep the order of the search.
    std::stable_sort(peaks.begin(), peaks.end(), [](const _shift& a, const _shift& b) { return a.score > b.score; });
    constexpr std::size_t k_peaks_followed = 6;
    if (peaks.size() > k_peaks_followed)
        peaks.resize(k_peaks_followed);

    if (peaks.empty())
        return { 0, 0, NAN };
    // Every peak is followed down to the level of the match check, which tells them apart;
    // only the best one goes on to level 0.
    const std::size_t middle = std::min(top, check_level(frame));
    _shift best { 0, 0, NAN };
    for (_shift s : peaks) {
        for (std::size_t level = top; level-- > middle;)
            s = best_near(reference.detail[level], frame.detail[level], s, 2);
        if (s.score > best.score || std::isnan(best.score))
            best = s;
    }
    for (std::size_t level = middle; level-- > 0;)
        best = best_near(reference.detail[level], frame.detail[level], best, 2);
    best.dx *= frame.factor[0];
    best.dy *= frame.factor[0];
    return best;
}

// How far from where the coarse translation and turn put it a keypoint's match is looked
// for: the coarse levels' own uncertainty, a few pixels, and what an eighth of a degree
// moves points half a large frame away.
constexpr int k_refine_radius = 20;
// The second pass looks this far around the position the first fit predicts.
constexpr int k_second_pass_radius = 2;

// For each keypoint, the displacement of lowest window cost within ±radius of the
// predicted one, where the whole window stays inside the reference; keypoints without
// such a displacement are left out.
std::vector<_movement> matches_near(const _raster& frame, const _raster& reference, float saturation,
    const std::vector<_keypoint>& points, const std::function<std::pair<int, int>(int, int)>& predict, int radius)
{
    const int w = frame.get_width();
    const int h = frame.get_height();
    std::vector<_movement> found(points.size());
    std::vector<char> valid(points.size(), 0);
    threads::parallel_for(0, static_cast<int>(points.size()), [&](int from, int to) {
        for (int n = from; n < to; ++n) {
            const int x = points[n].x;
            const int y = points[n].y;
            const auto [px, py] = predict(x, y);
            _movement best { x, y, 0, 0, FLT_MAX };
            bool any = false;
            for (int dy = py - radius; dy <= py + radius; ++dy) {
                if (y + dy - k_window_radius < 0 || y + dy + k_window_radius >= h)
                    continue;
                for (int dx = px - radius; dx <= px + radius; ++dx) {
                    if (x + dx - k_window_radius < 0 || x + dx + k_window_radius >= w)
                        continue;
                    const float cost = window_distance(frame, reference, saturation, x, y, dx, dy);
                    if (cost < best.cost) {
                        best.dx = dx;
                        best.dy = dy;
                        best.cost = cost;
                        any = true;
                    }
                }
            }
            found[n] = best;
            valid[n] = any ? 1 : 0;
        }
    });
    std::vector<_movement> movements;
    for (std::size_t n = 0; n < points.size(); ++n) {
        if (valid[n])
            movements.push_back(found[n]);
    }
    return movements;
}

// The correlation of the reference's detail at `level` with the frame's brought into the
// reference geometry by `aligner`, where they overlap.
float match_score_at(const _detail_pyramid& reference, const _detail_pyramid& frame, std::size_t level,
    const _align_images_plane_motion& aligner)
{
    const _channel<float>& r = reference.detail[level];
    const _channel<float>& f = frame.detail[level];
    const float k = static_cast<float>(frame.factor[level]);
    const float c = std::cos(aligner.angle());
    const float s = std::sin(aligner.angle());
    const int w = f.width();
    const int h = f.height();
    _correlation sums;
    for (int a = 0; a < h; ++a) {
        for (int i = 0; i < w; ++i) {
            // Centre of the reduced pixel in full-size pixels, its source there, and back.
            const float X = (static_cast<float>(i) + 0.5f) * k - 0.5f;
            const float Y = (static_cast<float>(a) + 0.5f) * k - 0.5f;
            const float sx = (X * c + Y * s + aligner.shift_x() + 0.5f) / k - 0.5f;
            const float sy = (-X * s + Y * c + aligner.shift_y() + 0.5f) / k - 0.5f;
            if (!(sx >= 0.0f && sy >= 0.0f && sx < static_cast<float>(w - 1) && sy < static_cast<float>(h - 1)))
                continue;
            const int j = static_cast<int>(sx);
            const int l = static_cast<int>(sy);
            const float u = sx - static_cast<float>(j);
            const float v = sy - static_cast<float>(l);
            const float* p = f.row(l) + j;
            const float* q = f.row(l + 1) + j;
            const float sample = (1 - v) * ((1 - u) * p[0] + u * p[1]) + v * ((1 - u) * q[0] + u * q[1]);
            sums.add(sample, r.row(a)[i]);
        }
    }
    return sums.value(0.2 * w * h);
}

float match_score(
    const _detail_pyramid& reference, const _detail_pyramid& frame, const _align_images_plane_motion& aligner)
{
    return match_score_at(reference, frame, check_level(frame), aligner);
}

// The rigid motion that turns the frame by `degrees` about its centre and moves the centre by
// the translation (dx, dy).
_plane_motion turned_about_centre(int width, int height, const _shift& translation, float degrees)
{
    const float theta = degrees / 180.0f * 3.1415927f;
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    const float cx = static_cast<float>(width - 1) * 0.5f;
    const float cy = static_cast<float>(height - 1) * 0.5f;
    _plane_motion m;
    m.theta = theta;
    m.tx = cx + static_cast<float>(translation.dx) - (cx * c + cy * s);
    m.ty = cy + static_cast<float>(translation.dy) - (-cx * s + cy * c);
    return m;
}

// The turn (−5° … +5° in steps of a quarter degree) that best lays the frame onto the
// reference about the found translation, so that keypoints far from the centre are looked
// for where they are.
_plane_motion coarse_rotation(
    const _detail_pyramid& reference, const _detail_pyramid& frame, int width, int height, const _shift& translation)
{
    constexpr int k_steps = 20; // each way
    constexpr float k_step_degrees = 0.25f;
    const std::size_t level = check_level(frame);
    std::vector<float> scores(2 * k_steps + 1);
    threads::parallel_for(0, 2 * k_steps + 1, [&](int from, int to) {
        for (int n = from; n < to; ++n) {
            const _plane_motion m
                = turned_about_centre(width, height, translation, static_cast<float>(n - k_steps) * k_step_degrees);
            scores[n] = match_score_at(reference, frame, level, *undoing(m, width, height));
        }
    });
    // No turn unless a turn matches better.
    int best = k_steps;
    for (int n = 0; n < 2 * k_steps + 1; ++n) {
        if (scores[n] > scores[best] || (std::isnan(scores[best]) && !std::isnan(scores[n])))
            best = n;
    }
    return turned_about_centre(width, height, translation, static_cast<float>(best - k_steps) * k_step_degrees);
}

// Where the motion puts a frame point, as a whole-pixel displacement.
std::pair<int, int> displacement(const _plane_motion& m, int x, int y)
{
    const float c = std::cos(m.theta);
    const float s = std::sin(m.theta);
    const float fx = static_cast<float>(x);
    const float fy = static_cast<float>(y);
    return { static_cast<int>(std::lround(fx * c + fy * s + m.tx - fx)),
        static_cast<int>(std::lround(-fx * s + fy * c + m.ty - fy)) };
}

_estimate estimate_large(const _raster& reference, const _raster& frame, const _detail_pyramid& reference_levels,
    const _detail_pyramid& frame_levels, float saturation, const std::vector<_keypoint>& points,
    _task_controller& controller)
{
    const _shift coarse = coarse_translation(reference_levels, frame_levels);
    controller.set_progress(0.3f);
    if (std::isnan(coarse.score) || points.empty())
        throw_optimization_error(__LINE__);

    const _plane_motion turned
        = coarse_rotation(reference_levels, frame_levels, frame.get_width(), frame.get_height(), coarse);
    controller.set_progress(0.4f);

    std::vector<_movement> movements = matches_near(
        frame, reference, saturation, points, [&](int x, int y) { return displacement(turned, x, y); },
        k_refine_radius);
    controller.set_progress(0.8f);
    optimize_movements(movements);
    const _plane_motion first = fit_plane_motion(movements);

    // The fitted motion tells more closely where to look for every keypoint, also for those
    // that the first window missed.
    movements = matches_near(
        frame, reference, saturation, points, [&](int x, int y) { return displacement(first, x, y); },
        k_second_pass_radius);
    optimize_movements(movements);
    _estimate out { fit_plane_motion(movements), std::move(movements), 0 };
    controller.set_progress(1.0f);
    return out;
}

// ---- checking an estimate ----
//
// A fit of whole-pixel matches can be wrong by a few pixels while the frame it gives still
// correlates well with the reference on reduced copies: when the move lies just beyond the
// candidate search (the matches pile up at its edge and agree on a move that falls short), or
// when only a few matches in one part of the frame agree (the turn they give is a guess, and the
// far side of the frame lands pixels away). So an estimate is matched afresh around where it puts
// the keypoints until it stays, then refined to a fraction of a pixel over windows spread across
// the whole frame, and checked window by window: a motion is taken only when, over most of the
// frame (the median of the windows that can tell), the frame lies within half a pixel of where
// the motion puts it. The keypoints' estimate itself stands when its refined form moves none of
// the frame's corners by more than k_same_motion.

// Two motions that put no corner of the frame further apart than this many pixels are the same.
constexpr float k_same_motion = 0.3f;
// Matches this many pixels or less from the edge of the search that found them may stand for a
// move beyond it.
constexpr int k_edge_margin = 4;
// How often at most an estimate is matched afresh around where it puts the keypoints, and how
// little (pixels at a corner) a fit that has settled still moves.
constexpr int k_settling_rounds = 3;
constexpr float k_settled_motion = 1.0f;
// How far the refinement may take a motion from where it started (pixels at a corner) before it
// counts as lost.
constexpr float k_refinement_reach = 2.0f;
// The windows of the refinement and of the check: one in each cell of a grid over the frame (the
// best textured of a few places in the cell), 49 × 49 pixels.
constexpr int k_check_columns = 8;
constexpr int k_check_rows = 5;
constexpr int k_check_radius = 16;
// No motion is taken that leaves the frame further than this many pixels from where it puts it.
// Frames that moved only in the plane come out within a tenth of that; a hand-held camera also
// turns a little about the other two axes, which no motion in the plane follows everywhere.
constexpr float k_holds = 0.5f;
// The least mean square, per pixel, of the gradient (of the window divided by its mean) in its
// weaker direction, of a window that can tell where it belongs.
constexpr double k_check_texture = 1.0e-5;

// With fewer keypoints than this, the coarse-to-fine search and the matching afresh also match
// the check places.
constexpr std::size_t k_few_keypoints = 12;

// Pixels at or above this share of the saturation level take no part in the windows of the
// refinement and the check: where the brighter frame clips, the curve that maps it into the base's
// scale moves the edge of the clipped area with the smallest error in its slope, which would
// read as a shift.
constexpr float k_unsaturated = 0.95f;

// Where the motion puts frame point (x, y) in the reference.
std::pair<float, float> moved(const _plane_motion& m, float x, float y)
{
    const float c = std::cos(m.theta);
    const float s = std::sin(m.theta);
    return { x * c + y * s + m.tx, -x * s + y * c + m.ty };
}

// How far apart, at most, the two motions put a corner of a width × height frame.
float corner_distance(const _plane_motion& a, const _plane_motion& b, int width, int height)
{
    float worst = 0.0f;
    for (const float y : { 0.0f, static_cast<float>(height - 1) })
        for (const float x : { 0.0f, static_cast<float>(width - 1) }) {
            const auto [ax, ay] = moved(a, x, y);
            const auto [bx, by] = moved(b, x, y);
            worst = std::max(worst, std::hypot(ax - bx, ay - by));
        }
    return worst;
}

// Whether an agreeing match lies so near the edge of the search that found it that the true
// move may lie beyond.
bool at_edge_of_reach(const _estimate& e)
{
    if (e.reach <= 0)
        return false;
    return std::any_of(e.kept.begin(), e.kept.end(),
        [&](const _movement& m) { return std::max(std::abs(m.dx), std::abs(m.dy)) >= e.reach - k_edge_margin; });
}

// Every keypoint whose window lies wholly inside the frame matched afresh within ±2 pixels of
// where the motion puts it (wherever that whole search stays inside the reference), and the
// motion fitted to the matches that agree; nothing when fewer than three agree.
std::optional<_estimate> rematched(const _raster& reference, const _raster& frame, float saturation,
    const std::vector<_keypoint>& points, const _plane_motion& motion)
{
    const int w = frame.get_width();
    const int h = frame.get_height();
    constexpr int r = k_second_pass_radius;
    const auto inside = [&](int x, int y, int margin) {
        return x - margin >= 0 && y - margin >= 0 && x + margin < w && y + margin < h;
    };
    std::vector<_keypoint> usable;
    for (const _keypoint& p : points) {
        const auto [px, py] = displacement(motion, p.x, p.y);
        if (inside(p.x, p.y, k_window_radius) && inside(p.x + px, p.y + py, k_window_radius + r))
            usable.push_back(p);
    }
    std::vector<_movement> movements = matches_near(
        frame, reference, saturation, usable, [&](int x, int y) { return displacement(motion, x, y); }, r);
    if (movements.size() < 3 || !remove_outliers(movements))
        return std::nullopt;
    _estimate out { fit_plane_motion(movements), std::move(movements), 0 };
    return out;
}

// Bilinear sample of the clamped green channel at (x, y), which must lie within the image with a
// pixel to spare to the right and below.
float green_at(const _green_view& g, float saturation, float x, float y)
{
    const int c = static_cast<int>(x);
    const int l = static_cast<int>(y);
    const float u = x - static_cast<float>(c);
    const float v = y - static_cast<float>(l);
    const float top = (1 - u) * clamped(g(c, l), saturation) + u * clamped(g(c + 1, l), saturation);
    const float bottom = (1 - u) * clamped(g(c, l + 1), saturation) + u * clamped(g(c + 1, l + 1), saturation);
    return (1 - v) * top + v * bottom;
}

// The smaller eigenvalue of the 2 × 2 symmetric matrix (a b / b c).
double weaker(double a, double b, double c)
{
    return 0.5 * (a + c) - std::sqrt(std::max(0.0, 0.25 * (a - c) * (a - c) + b * b));
}

// The centres of the check windows: in each cell of the grid, the place whose window shows the
// most detail in its weaker direction among 4 × 4 places spread over the cell, judged on the pixels
// below k_unsaturated of the saturation level (every second pixel is enough to tell detail from
// flat); a place of which fewer than half the pixels remain is not taken.
// The grid has `columns` × `rows` cells over the rectangle from (left, top) to (right, bottom),
// exclusive, by default the whole frame.
std::vector<_keypoint> check_places(const _raster& frame, float saturation, int columns = k_check_columns,
    int rows = k_check_rows, int left = 0, int top = 0, int right = -1, int bottom = -1)
{
    const int w = frame.get_width();
    const int h = frame.get_height();
    if (right < 0)
        right = w;
    if (bottom < 0)
        bottom = h;
    const _green_view fv(frame);
    const float limit = k_unsaturated * saturation;
    // The cells keep every window, and the pixel beside it that a gradient reads, in the frame.
    const int margin = k_check_radius + 2;
    left = std::max(left, margin);
    top = std::max(top, margin);
    right = std::min(right, w - margin);
    bottom = std::min(bottom, h - margin);
    const int cw = (right - left) / columns;
    const int ch = (bottom - top) / rows;
    if (cw <= 0 || ch <= 0)
        return {};
    std::vector<_keypoint> best(static_cast<std::size_t>(columns) * rows, _keypoint { -1, -1 });
    threads::parallel_for(0, columns * rows, [&](int from, int to) {
        for (int k = from; k < to; ++k) {
            const int x0 = left + (k % columns) * cw;
            const int y0 = top + (k / columns) * ch;
            double most = 0.0;
            for (int b = 0; b < 4; ++b)
                for (int a = 0; a < 4; ++a) {
                    const int x = x0 + (2 * a + 1) * cw / 8;
                    const int y = y0 + (2 * b + 1) * ch / 8;
                    double sum = 0, gxx = 0, gxy = 0, gyy = 0;
                    int count = 0;
                    int all = 0;
                    for (int j = -k_check_radius + 1; j < k_check_radius; j += 2)
                        for (int i = -k_check_radius + 1; i < k_check_radius; i += 2) {
                            ++all;
                            const float v = fv(x + i, y + j);
                            const float l = fv(x + i - 1, y + j);
                            const float r = fv(x + i + 1, y + j);
                            const float u = fv(x + i, y + j - 1);
                            const float d = fv(x + i, y + j + 1);
                            if (!(std::max({ v, l, r, u, d }) < limit))
                                continue;
                            sum += v;
                            gxx += (r - l) * (r - l);
                            gxy += (r - l) * (d - u);
                            gyy += (d - u) * (d - u);
                            ++count;
                        }
                    if (2 * count < all || !(sum > 0))
                        continue;
                    // The gradient relative to the mean, per pixel.
                    const double detail = weaker(gxx, gxy, gyy) * count / (sum * sum);
                    if (detail > most) {
                        most = detail;
                        best[k] = { x, y };
                    }
                }
        }
    });
    std::vector<_keypoint> places;
    for (const _keypoint& p : best)
        if (p.x >= 0)
            places.push_back(p);
    return places;
}

// Whether the window around frame point (x, y), and the pixel beside it in the reference that a
// gradient reads, lie inside both images when the motion, and then the offset (ox, oy), moves it.
bool window_inside(const _plane_motion& m, int x, int y, float ox, float oy, int w, int h)
{
    if (x - k_check_radius < 0 || y - k_check_radius < 0 || x + k_check_radius >= w || y + k_check_radius >= h)
        return false;
    for (const int dy : { -k_check_radius, k_check_radius })
        for (const int dx : { -k_check_radius, k_check_radius }) {
            const auto [px, py] = moved(m, static_cast<float>(x + dx), static_cast<float>(y + dy));
            if (!(px + ox >= 1.0f && py + oy >= 1.0f && px + ox < static_cast<float>(w - 2)
                    && py + oy < static_cast<float>(h - 2)))
                return false;
        }
    return true;
}

// One window laid onto the reference where the motion (and then the offset) puts it, each side
// divided by its mean as window_distance compares them, its nearly saturated pixels left out: the
// sums of a Gauss-Newton step for the translation and the turn (JᵀJ as its upper triangle, Jᵀr)
// and the mean absolute difference. A window of which fewer than half the pixels remain takes no
// part.
struct _window_fit {
    double a[6] = {};
    double b[3] = {};
    double difference = 0;
    bool used = false;
};

_window_fit fit_window(const _green_view& fv, const _green_view& rv, float saturation, const _plane_motion& m, int x0,
    int y0, float ox, float oy)
{
    constexpr int side = 2 * k_check_radius + 1;
    constexpr int n = side * side;
    _window_fit out;
    const float c = std::cos(m.theta);
    const float s = std::sin(m.theta);
    const float limit = k_unsaturated * saturation;
    // Per pixel: the frame, the reference and its gradient (x, y), or a negative frame value when
    // the pixel takes no part.
    std::array<float, n> f;
    std::array<float, n> r;
    std::array<float, n> gx;
    std::array<float, n> gy;
    double sum_f = 0;
    double sum_r = 0;
    int count = 0;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const int q = j * side + i;
            const int x = x0 - k_check_radius + i;
            const int y = y0 - k_check_radius + j;
            // Where the motion puts the pixel (as moved() does, with the turn's sine and cosine
            // taken once for the window).
            const float fx = static_cast<float>(x);
            const float fy = static_cast<float>(y);
            const float qx = fx * c + fy * s + m.tx + ox;
            const float qy = -fx * s + fy * c + m.ty + oy;
            const float left = green_at(rv, saturation, qx - 1.0f, qy);
            const float right = green_at(rv, saturation, qx + 1.0f, qy);
            const float up = green_at(rv, saturation, qx, qy - 1.0f);
            const float down = green_at(rv, saturation, qx, qy + 1.0f);
            f[q] = clamped(fv(x, y), saturation);
            r[q] = green_at(rv, saturation, qx, qy);
            gx[q] = 0.5f * (right - left);
            gy[q] = 0.5f * (down - up);
            if (!(std::max({ f[q], r[q], left, right, up, down }) < limit)) {
                f[q] = -1.0f;
                continue;
            }
            sum_f += f[q];
            sum_r += r[q];
            ++count;
        }
    if (4 * count < n || !(sum_f > 0) || !(sum_r > 0))
        return out;
    const double nf = count / sum_f;
    const double nr = count / sum_r;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const int q = j * side + i;
            if (f[q] < 0.0f)
                continue;
            const float x = static_cast<float>(x0 - k_check_radius + i);
            const float y = static_cast<float>(y0 - k_check_radius + j);
            const double dx = nr * gx[q];
            const double dy = nr * gy[q];
            // How the reference position moves with tx, ty and θ.
            const double jac[3] = { dx, dy, dx * (-x * s + y * c) + dy * (-x * c - y * s) };
            const double e = f[q] * nf - r[q] * nr;
            int k = 0;
            for (int p = 0; p < 3; ++p) {
                for (int t = p; t < 3; ++t)
                    out.a[k++] += jac[p] * jac[t];
                out.b[p] += jac[p] * e;
            }
            out.difference += std::fabs(e);
        }
    out.difference /= count;
    out.used = true;
    return out;
}

// Solves the symmetric 3 × 3 system (a0 a1 a2 / a1 a3 a4 / a2 a4 a5) x = b by Cramer's rule; false
// when it has no single solution.
bool solve3(const double* a, const double* b, double* x)
{
    const double m00 = a[0], m01 = a[1], m02 = a[2], m11 = a[3], m12 = a[4], m22 = a[5];
    const double c0 = m11 * m22 - m12 * m12;
    const double c1 = m01 * m22 - m12 * m02;
    const double c2 = m01 * m12 - m11 * m02;
    const double det = m00 * c0 - m01 * c1 + m02 * c2;
    if (!(std::fabs(det) > 0) || !std::isfinite(det))
        return false;
    x[0] = (b[0] * c0 - m01 * (b[1] * m22 - m12 * b[2]) + m02 * (b[1] * m12 - m11 * b[2])) / det;
    x[1] = (m00 * (b[1] * m22 - m12 * b[2]) - b[0] * c1 + m02 * (m01 * b[2] - b[1] * m02)) / det;
    x[2] = (m00 * (m11 * b[2] - b[1] * m12) - m01 * (m01 * b[2] - b[1] * m02) + b[0] * c2) / det;
    return std::isfinite(x[0]) && std::isfinite(x[1]) && std::isfinite(x[2]);
}

// The motion refined to a fraction of a pixel: Gauss-Newton steps that lay the windows around
// `places` onto the reference. Whole-pixel matches leave a motion up to half a pixel off at the
// frame's corners; this brings it to a small fraction of that. Windows that match far worse than
// the others (a moving object, say) are left out after the first steps. Nothing when fewer than
// three windows take part or the steps run more than `reach` from where they started.
std::optional<_plane_motion> refined_to_subpixel(const _raster& reference, const _raster& frame, float saturation,
    const std::vector<_keypoint>& places, const _plane_motion& start, float reach = k_refinement_reach)
{
    const int w = frame.get_width();
    const int h = frame.get_height();
    const _green_view fv(frame);
    const _green_view rv(reference);
    constexpr int k_rounds = 8;
    constexpr int k_trimmed_after = 3;
    std::vector<char> taking_part(places.size(), 1);
    _plane_motion m = start;
    for (int round = 0; round < k_rounds; ++round) {
        std::vector<_window_fit> fits(places.size());
        threads::parallel_for(0, static_cast<int>(places.size()), [&](int from, int to) {
            for (int n = from; n < to; ++n)
                if (taking_part[n] && window_inside(m, places[n].x, places[n].y, 0.0f, 0.0f, w, h))
                    fits[n] = fit_window(fv, rv, saturation, m, places[n].x, places[n].y, 0.0f, 0.0f);
        });
        if (round == k_trimmed_after) {
            // Windows that match more than three times worse than the median take no further part.
            std::vector<double> differences;
            for (const _window_fit& f : fits)
                if (f.used)
                    differences.push_back(f.difference);
            if (!differences.empty()) {
                std::nth_element(differences.begin(),
                    differences.begin() + static_cast<std::ptrdiff_t>(differences.size() / 2), differences.end());
                const double limit = 3.0 * differences[differences.size() / 2];
                for (std::size_t n = 0; n < fits.size(); ++n)
                    if (fits[n].used && fits[n].difference > limit) {
                        fits[n].used = false;
                        taking_part[n] = 0;
                    }
            }
        }
        // Summed in the order of the places, so that the result does not depend on the threads.
        double a[6] = {};
        double b[3] = {};
        int used = 0;
        for (const _window_fit& f : fits) {
            if (!f.used)
                continue;
            ++used;
            for (int k = 0; k < 6; ++k)
                a[k] += f.a[k];
            for (int k = 0; k < 3; ++k)
                b[k] += f.b[k];
        }
        double step[3];
        if (used < 3 || !solve3(a, b, step))
            return std::nullopt;
        const _plane_motion before = m;
        m.tx += static_cast<float>(step[0]);
        m.ty += static_cast<float>(step[1]);
        m.theta += static_cast<float>(step[2]);
        if (!(corner_distance(m, start, w, h) <= reach))
            return std::nullopt;
        if (round >= k_trimmed_after && corner_distance(m, before, w, h) < 0.01f)
            break;
    }
    return m;
}

// How far (pixels) the best place of the check window around frame point (x0, y0), found to a
// fraction of a pixel by Gauss-Newton steps for the translation alone, lies from where the motion
// puts it: FLT_MAX when it runs off further than 3 pixels, not a number when the window lacks the
// detail to tell (or leaves the reference).
float check_window(const _green_view& fv, const _green_view& rv, int w, int h, float saturation, const _plane_motion& m,
    int x0, int y0)
{
    constexpr int n = (2 * k_check_radius + 1) * (2 * k_check_radius + 1);
    float ox = 0.0f;
    float oy = 0.0f;
    for (int round = 0; round < 8; ++round) {
        if (!window_inside(m, x0, y0, ox, oy, w, h))
            return round == 0 ? NAN : FLT_MAX;
        const _window_fit f = fit_window(fv, rv, saturation, m, x0, y0, ox, oy);
        if (!f.used)
            return round == 0 ? NAN : FLT_MAX;
        // The translation part: JᵀJ (a0 a1 / a1 a3), Jᵀr (b0 b1).
        if (round == 0 && !(weaker(f.a[0], f.a[1], f.a[3]) / n >= k_check_texture))
            return NAN;
        const double det = f.a[0] * f.a[3] - f.a[1] * f.a[1];
        if (!(det > 0))
            return FLT_MAX;
        const double sx = (f.a[3] * f.b[0] - f.a[1] * f.b[1]) / det;
        const double sy = (f.a[0] * f.b[1] - f.a[1] * f.b[0]) / det;
        ox += static_cast<float>(std::clamp(sx, -1.0, 1.0));
        oy += static_cast<float>(std::clamp(sy, -1.0, 1.0));
        if (!(std::hypot(ox, oy) <= 3.0f))
            return FLT_MAX;
        if (std::hypot(sx, sy) < 0.01)
            break;
    }
    return std::hypot(ox, oy);
}

// How far, in pixels, each check window lies from where the motion puts it (check_window), in the
// order of `places`.
std::vector<float> window_offsets(const _raster& reference, const _raster& frame, float saturation,
    const std::vector<_keypoint>& places, const _plane_motion& m)
{
    const int w = frame.get_width();
    const int h = frame.get_height();
    const _green_view fv(frame);
    const _green_view rv(reference);
    std::vector<float> offsets(places.size());
    threads::parallel_for(0, static_cast<int>(places.size()), [&](int from, int to) {
        for (int k = from; k < to; ++k)
            offsets[k] = check_window(fv, rv, w, h, saturation, m, places[k].x, places[k].y);
    });
    return offsets;
}

// The median of the offsets that can tell; not a number when fewer than three can.
float median_of(std::vector<float> offsets)
{
    offsets.erase(std::remove_if(offsets.begin(), offsets.end(), [](float o) { return std::isnan(o); }), offsets.end());
    if (offsets.size() < 3)
        return NAN;
    const auto middle = offsets.begin() + static_cast<std::ptrdiff_t>(offsets.size() / 2);
    std::nth_element(offsets.begin(), middle, offsets.end());
    return *middle;
}

// How far, in pixels, the frame lies from where the motion puts it: the median over the check
// windows that can tell (check_window; a window that runs off counts as far off). Not a number
// when fewer than three windows can tell. A frame a pixel off leaves hardly any window near its
// place; one turned by a guess only those near the centre of the turn. Where the scene moved, or a
// hand-held camera turned about more than its axis, some windows find another place, which the
// median passes over.
float median_offset(const _raster& reference, const _raster& frame, float saturation,
    const std::vector<_keypoint>& places, const _plane_motion& m)
{
    return median_of(window_offsets(reference, frame, saturation, places, m));
}

// The estimate matched afresh around itself, a few rounds, until its fit moves less than
// k_settled_motion (as it is when too few keypoints agree to match afresh).
_estimate rematched_until_settled(
    const _raster& reference, const _raster& frame, float saturation, const std::vector<_keypoint>& points, _estimate e)
{
    const int w = frame.get_width();
    const int h = frame.get_height();
    for (int round = 0; round < k_settling_rounds; ++round) {
        std::optional<_estimate> again = rematched(reference, frame, saturation, points, e.motion);
        if (!again)
            break;
        const bool stays = corner_distance(again->motion, e.motion, w, h) <= k_settled_motion;
        e = std::move(*again);
        if (stays)
            break;
    }
    return e;
}

// The check places and the places of the matches that agree with the estimate.
std::vector<_keypoint> windows_of(const std::vector<_keypoint>& places, const _estimate& e)
{
    std::vector<_keypoint> windows = places;
    for (const _movement& m : e.kept)
        windows.push_back({ m.x, m.y });
    return windows;
}

// ---- a frame that no shift and turn lays onto the reference everywhere ----
//
// A camera held by hand turns a little about its own centre between the frames, about all three
// axes, and moves a little towards the scene or away from it. The turns about the horizontal and
// the vertical axis change the perspective, the move the scale: no shift and turn in the plane
// lays such a frame onto the reference everywhere, and the further from the centre, the further
// apart its details stay. Such a frame is laid onto the reference in the middle part of the
// picture, where the subject mostly is and where a shift and turn can bring it closest, and is
// merged so when that lays it nearer its place than leaving it where it is; how far apart its
// details stay elsewhere is told.

// Whether frame point (x, y) lies in the middle 1/`share` of the width and of the height of a
// width × height frame; the middle part is the middle half.
bool in_middle_part(int x, int y, int width, int height, int share = 2)
{
    return share * std::abs(2 * x - (width - 1)) <= width && share * std::abs(2 * y - (height - 1)) <= height;
}

std::vector<_keypoint> in_middle_part(const std::vector<_keypoint>& windows, int width, int height, int share)
{
    std::vector<_keypoint> out;
    for (const _keypoint& p : windows)
        if (in_middle_part(p.x, p.y, width, height, share))
            out.push_back(p);
    return out;
}

// How far the refinement over the middle part may take a motion from where it started (pixels
// at a corner of the frame, for the middle half; twice as far for the middle quarter): its windows
// tell the turn less closely than those of the whole frame, which moves the corners further.
constexpr float k_middle_refinement_reach = 6.0f;
// The shares of the width and of the height that the middle fit tries in turn: the middle half,
// then (on a large frame whose details drift apart within the middle half already) the middle
// quarter.
constexpr int k_middle_shares[] = { 2, 4 };
// The grid of check places over the middle part, and how many of its places at least must show
// detail for it to do alone.
constexpr int k_middle_columns = 6;
constexpr int k_middle_rows = 4;
constexpr std::size_t k_few_middle_places = 8;
// How far from where the motion puts it the place of a check window that runs off is looked for,
// to tell how far apart the details stay.
constexpr int k_apart_reach = 12;

// A motion laid onto the reference over the middle 1/`share` of the frame (the check places of a
// grid there, and the matches of the estimate that agree), and how far from it the frame lies there
// (the median offset of those windows). Nothing when too few windows there can tell or the
// refinement loses the motion.
struct _middle_fit {
    _plane_motion motion;
    float offset = NAN;
    std::vector<_keypoint> windows;
};

std::optional<_middle_fit> fitted_in_middle(const _raster& reference, const _raster& frame, float saturation,
    const std::vector<_keypoint>& middle_places, int share, const _estimate& e)
{
    const int w = frame.get_width();
    const int h = frame.get_height();
    _middle_fit out;
    // The places of a grid over the middle part weigh it evenly; where they show too little detail,
    // the matches of the estimate there help out.
    out.windows = middle_places;
    if (out.windows.size() < k_few_middle_places)
        for (const _keypoint& p : in_middle_part(windows_of({}, e), w, h, share))
            out.windows.push_back(p);
    if (out.windows.size() < 3)
        return std::nullopt;
    const std::optional<_plane_motion> fine = refined_to_subpixel(reference, frame, saturation, out.windows, e.motion,
        k_middle_refinement_reach * static_cast<float>(share) / 2.0f);
    if (!fine)
        return std::nullopt;
    out.motion = *fine;
    out.offset = median_offset(reference, frame, saturation, out.windows, out.motion);
    if (std::isnan(out.offset))
        return std::nullopt;
    return out;
}

// For the check window around frame point (x0, y0) that runs off its place under the motion: how
// far from where the motion puts it lies the whole-pixel place of lowest window cost within
// ±k_apart_reach (k_apart_reach + 1 when none lies inside the reference).
float far_offset(
    const _raster& reference, const _raster& frame, float saturation, const _plane_motion& m, int x0, int y0)
{
    const int w = frame.get_width();
    const int h = frame.get_height();
    const auto [px, py] = moved(m, static_cast<float>(x0), static_cast<float>(y0));
    const int cx = static_cast<int>(std::lround(px)) - x0;
    const int cy = static_cast<int>(std::lround(py)) - y0;
    float best = FLT_MAX;
    float found = static_cast<float>(k_apart_reach + 1);
    for (int dy = cy - k_apart_reach; dy <= cy + k_apart_reach; ++dy) {
        if (y0 + dy - k_window_radius < 0 || y0 + dy + k_window_radius >= h)
            continue;
        for (int dx = cx - k_apart_reach; dx <= cx + k_apart_reach; ++dx) {
            if (x0 + dx - k_window_radius < 0 || x0 + dx + k_window_radius >= w)
                continue;
            const float cost = window_distance(frame, reference, saturation, x0, y0, dx, dy);
            if (cost < best) {
                best = cost;
                found = std::hypot(static_cast<float>(x0 + dx) - px, static_cast<float>(y0 + dy) - py);
            }
        }
    }
    return found;
}

// The 90th percentile of `values` (a window or two where the scene moved do not count); 0 for
// none.
float high_of(std::vector<float> values)
{
    if (values.empty())
        return 0.0f;
    const auto high = values.begin() + static_cast<std::ptrdiff_t>(0.9 * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), high, values.end());
    return *high;
}

// How far apart the frame's details stay from the reference's under the motion, over the check
// windows that can tell.
_alignment_residue residue_of(const _raster& reference, const _raster& frame, float saturation,
    const std::vector<_keypoint>& windows, const _plane_motion& m)
{
    const int w = frame.get_width();
    const int h = frame.get_height();
    std::vector<float> offsets = window_offsets(reference, frame, saturation, windows, m);
    threads::parallel_for(0, static_cast<int>(windows.size()), [&](int from, int to) {
        for (int k = from; k < to; ++k)
            if (offsets[k] == FLT_MAX)
                offsets[k] = far_offset(reference, frame, saturation, m, windows[k].x, windows[k].y);
    });
    std::vector<float> all;
    std::vector<float> middle;
    std::vector<float> edges;
    for (std::size_t k = 0; k < windows.size(); ++k) {
        if (std::isnan(offsets[k]))
            continue;
        all.push_back(offsets[k]);
        (in_middle_part(windows[k].x, windows[k].y, w, h) ? middle : edges).push_back(offsets[k]);
    }
    return { high_of(std::move(all)), high_of(std::move(middle)), high_of(std::move(edges)) };
}

} // namespace

std::unique_ptr<_align_images_plane_motion> estimate_plane_motion(
    const _raster& reference, const _raster& frame, float saturation, _task_controller& controller)
{
    check_pair(reference, frame);
    std::vector<_keypoint> points;
    {
        _task_controller_scaled stage(controller, 0.0, 0.5);
        points = find_keypoints(frame, stage);
    }
    const _estimate found = keypoint_estimate(reference, frame, saturation, points, controller);
    return undoing(found.motion, reference.get_width(), reference.get_height());
}

std::unique_ptr<_align_images_plane_motion> estimate_large_plane_motion(
    const _raster& reference, const _raster& frame, float saturation, _task_controller& controller)
{
    check_pair(reference, frame);
    std::vector<_keypoint> points;
    {
        _task_controller_scaled stage(controller, 0.0, 0.4);
        points = find_keypoints(frame, stage);
    }
    const _detail_pyramid reference_levels = build_pyramid(reference, saturation);
    const _detail_pyramid frame_levels = build_pyramid(frame, saturation);
    _task_controller_scaled stage(controller, 0.4, 1.0);
    const _estimate found = estimate_large(reference, frame, reference_levels, frame_levels, saturation, points, stage);
    controller.set_progress(1.0f);
    return undoing(found.motion, reference.get_width(), reference.get_height());
}

float alignment_match_score(
    const _raster& reference, const _raster& frame, float saturation, const _align_images_plane_motion& aligner)
{
    check_pair(reference, frame);
    return match_score(build_pyramid(reference, saturation), build_pyramid(frame, saturation), aligner);
}

_frame_alignment align_frame(
    const _raster& reference, const _raster& frame, float saturation, _task_controller& controller)
{
    check_pair(reference, frame);
    _frame_alignment out;
    out.score = NAN;
    const auto give_up = [&](_alignment_failure why) {
        out.aligner = create_identity_alignment();
        out.failure = why;
        return std::move(out);
    };
    const int w = frame.get_width();
    const int h = frame.get_height();
    if (!can_find_keypoints(w, h))
        return give_up(_alignment_failure::too_small);

    bool short_of_memory = false;
    // An estimate matched the reference but did not hold when checked at full size.
    bool unsure = false;
    try {
        std::vector<_keypoint> points;
        std::optional<_estimate> by_keypoints;
        {
            _task_controller_scaled first(controller, 0.0, 0.5);
            {
                _task_controller_scaled stage(first, 0.0, 0.5);
                points = find_keypoints(frame, stage);
            }
            try {
                by_keypoints = keypoint_estimate(reference, frame, saturation, points, first);
            } catch (const _nvterror_cancelled&) {
                throw;
            } catch (const std::bad_alloc&) {
                short_of_memory = true;
            } catch (const std::exception&) {
                // No consistent motion within its reach: the coarse-to-fine search follows.
            }
        }
        const _detail_pyramid reference_levels = build_pyramid(reference, saturation);
        const _detail_pyramid frame_levels = build_pyramid(frame, saturation);
        // A frame whose detail at the checking level is all flat cannot be checked, nor matched.
        const std::size_t level = check_level(frame_levels);
        const bool frame_flat
            = std::isnan(shifted_correlation(frame_levels.detail[level], frame_levels.detail[level], 0, 0));
        const bool reference_flat
            = std::isnan(shifted_correlation(reference_levels.detail[level], reference_levels.detail[level], 0, 0));
        if (frame_flat || reference_flat)
            return give_up(_alignment_failure::no_detail);
        // A frame of dense texture (foliage) has few isolated keypoints, or none: beyond the
        // keypoint search, the places of the check are then matched as well.
        const std::vector<_keypoint> places = check_places(frame, saturation);
        std::vector<_keypoint> matched = points;
        if (points.size() < k_few_keypoints)
            matched.insert(matched.end(), places.begin(), places.end());
        if (matched.empty())
            return give_up(_alignment_failure::no_match);
        const auto matching
            = [&](const _plane_motion& m) { return match_score(reference_levels, frame_levels, *undoing(m, w, h)); };
        // The motions that match the reference and leave the frame within k_holds of their place
        // over most of it (the median offset of the check windows at the grid's places and at the
        // keypoints whose matches agree with the motion, which lie where the frame shows detail,
        // also where a large move leaves few places of the grid over the reference), with their
        // scores, offsets and windows.
        std::vector<_plane_motion> candidates;
        std::vector<float> scores;
        std::vector<float> offsets;
        std::vector<std::vector<_keypoint>> checked_at;
        // The estimates that match on reduced copies but leave the frame further off over most of
        // it (matched afresh, and refined where the refinement holds them).
        std::vector<_estimate> loose;
        const auto settle = [&](_estimate e) {
            e = rematched_until_settled(reference, frame, saturation, matched, std::move(e));
            const std::vector<_keypoint> at = windows_of(places, e);
            const std::optional<_plane_motion> fine = refined_to_subpixel(reference, frame, saturation, at, e.motion);
            if (fine)
                e.motion = *fine;
            const float score = matching(e.motion);
            if (!(score >= k_alignment_match_threshold))
                return;
            const float off = fine ? median_offset(reference, frame, saturation, at, e.motion) : NAN;
            if (off <= k_holds) {
                candidates.push_back(e.motion);
                scores.push_back(score);
                offsets.push_back(off);
                checked_at.push_back(at);
            } else {
                loose.push_back(std::move(e));
            }
        };
        if (by_keypoints) {
            const float score = matching(by_keypoints->motion);
            if (score >= k_alignment_match_threshold) {
                unsure = true;
                const std::size_t before = candidates.size();
                settle(*by_keypoints);
                // The estimate of the keypoints stands as it is when the frame lies where it puts it
                // (refined, it moves no corner by more than k_same_motion): every frame it aligns
                // well comes out exactly as it gives it. Matches at the edge of its reach may stand
                // for a move beyond it, so such an estimate always competes with the coarse-to-fine
                // one.
                if (candidates.size() > before && !at_edge_of_reach(*by_keypoints)
                    && corner_distance(candidates.back(), by_keypoints->motion, w, h) <= k_same_motion) {
                    out.aligner = undoing(by_keypoints->motion, w, h);
                    out.score = score;
                    out.residue = residue_of(reference, frame, saturation, checked_at.back(), by_keypoints->motion);
                    controller.set_progress(1.0f);
                    return out;
                }
            }
        }
        controller.set_progress(0.55f);
        try {
            _task_controller_scaled second(controller, 0.55, 0.95);
            _estimate large
                = estimate_large(reference, frame, reference_levels, frame_levels, saturation, matched, second);
            if (matching(large.motion) >= k_alignment_match_threshold) {
                unsure = true;
                settle(std::move(large));
            }
        } catch (const _nvterror_cancelled&) {
            throw;
        } catch (const std::bad_alloc&) {
            short_of_memory = true;
        } catch (const std::exception&) {
        }
        if (candidates.empty()) {
            // No motion lays the frame within half a pixel of its place over most of it. Each one
            // that matches is laid onto the reference over the middle part of the frame; the one
            // that leaves the frame nearest its place there is taken, if it lies nearer than the
            // frame left where it is. The middle half first; only where no motion laid onto it lies
            // nearer its place than the frame where it is (its details drift apart more than a
            // check window follows), the middle quarter.
            std::optional<_middle_fit> best_fit;
            const _estimate* best_of = nullptr;
            for (const int share : k_middle_shares) {
                if (loose.empty() || best_fit)
                    break;
                const int mw = w / (2 * share);
                const int mh = h / (2 * share);
                const std::vector<_keypoint> middle_places = check_places(
                    frame, saturation, k_middle_columns, k_middle_rows, w / 2 - mw, h / 2 - mh, w / 2 + mw, h / 2 + mh);
                for (const _estimate& e : loose) {
                    std::optional<_middle_fit> fit
                        = fitted_in_middle(reference, frame, saturation, middle_places, share, e);
                    if (!fit
                        || !(fit->offset < median_offset(reference, frame, saturation, fit->windows, _plane_motion {})))
                        continue;
                    if (!best_fit || fit->offset < best_fit->offset) {
                        best_fit = std::move(fit);
                        best_of = &e;
                    }
                }
            }
            if (best_fit) {
                out.aligner = undoing(best_fit->motion, w, h);
                out.score = matching(best_fit->motion);
                out.residue = residue_of(reference, frame, saturation, windows_of(places, *best_of), best_fit->motion);
                controller.set_progress(1.0f);
                return out;
            }
            // A keypoint estimate that does not match is no better than none: the keypoints
            // agreed on a motion that is not the frame's (as when the true one lies beyond their
            // reach and they all stay where they are). One that matches on reduced copies but
            // lays the frame no nearer its place at full size than none is no better either.
            if (unsure)
                return give_up(_alignment_failure::uncertain);
            return give_up(short_of_memory ? _alignment_failure::out_of_memory : _alignment_failure::no_match);
        }
        // The motion that leaves the frame nearest its place; the first of equals.
        std::size_t best = 0;
        for (std::size_t k = 1; k < candidates.size(); ++k)
            if (offsets[k] < offsets[best])
                best = k;
        out.aligner = undoing(candidates[best], w, h);
        out.score = scores[best];
        out.residue = residue_of(reference, frame, saturation, checked_at[best], candidates[best]);
    } catch (const _nvterror_cancelled&) {
        throw;
    } catch (const std::bad_alloc&) {
        return give_up(_alignment_failure::out_of_memory);
    } catch (const std::exception&) {
        // Whatever else stops the estimation leaves the frame as it is; the merge goes on.
        return give_up(_alignment_failure::no_match);
    }
    controller.set_progress(1.0f);
    return out;
}

void apply_low_memory(const _align_images& aligner, _raster& image, _raster& parked, _task_controller& controller)
{
    _buffer<float>& samples = parked.samples();
    const bool was_parked = samples.is_swapped_out();
    if (!was_parked)
        samples.swap_out();
    try {
        aligner.apply(image, controller);
    } catch (...) {
        if (!was_parked) {
            try {
                samples.swap_in();
            } catch (...) {
                // The first failure is the one to report; the base stays in its swap file.
            }
        }
        throw;
    }
    if (!was_parked)
        samples.swap_in();
}

} // namespace qel::hdri
