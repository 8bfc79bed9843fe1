#include "hdri/align/keypoint_estimate.h"

#include "runtime/nvterror.h"
#include "runtime/threads.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace qel::hdri::align {

namespace {

// The candidate search compares the 201 most textured positions.
constexpr int k_candidates_compared = 201;
// A first fit with an RMS residual of this many pixels or more calls for the fallback.
constexpr float k_brute_force_rms = 2.0f;

struct _shift_candidate {
    int dx;
    int dy;
    float score;
    int order; // position in the scan
};

// Moves `best` (a keypoint's match) to the displacement of lowest window cost within ±radius of
// (cx, cy), where the whole window stays inside the frame, when one costs less than it; true when
// one did.
bool lower_cost_near(const _green_view& frame, const _green_view& reference, float saturation, int cx, int cy,
    int radius, _movement& best)
{
    const int x = best.x;
    const int y = best.y;
    bool lower = false;
    for (int dy = cy - radius; dy <= cy + radius; ++dy) {
        if (y + dy - k_window_radius < 0 || y + dy + k_window_radius >= frame.height)
            continue;
        for (int dx = cx - radius; dx <= cx + radius; ++dx) {
            if (x + dx - k_window_radius < 0 || x + dx + k_window_radius >= frame.width)
                continue;
            const float cost = window_distance(frame, reference, saturation, x, y, dx, dy);
            if (cost < best.cost) {
                best.dx = dx;
                best.dy = dy;
                best.cost = cost;
                lower = true;
            }
        }
    }
    return lower;
}

// For each keypoint, the displacement of lowest window cost within ±32 pixels (where the
// whole window stays inside the frame), starting from no displacement.
std::vector<_movement> brute_force_movements(const _green_view& frame, const _green_view& reference, float saturation,
    const std::vector<_keypoint>& points, _task_controller& controller)
{
    std::vector<_movement> movements(points.size());
    _task_step_counter steps(controller, static_cast<int>(points.size()));
    // Keypoints are independent: each one's search runs on a worker and writes its own slot.
    threads::parallel_for(0, static_cast<int>(points.size()), [&](int from, int to) {
        for (int n = from; n < to; ++n) {
            const int x = points[n].x;
            const int y = points[n].y;
            _movement best { x, y, 0, 0, window_distance(frame, reference, saturation, x, y, 0, 0) };
            lower_cost_near(frame, reference, saturation, 0, 0, k_brute_force_radius, best);
            movements[n] = best;
            steps.next();
        }
    });
    return movements;
}

} // namespace

float window_distance(
    const _green_view& frame, const _green_view& reference, float saturation, int x, int y, int dx, int dy)
{
    const int w = frame.width;
    const int h = frame.height;
    // Rows and columns of the window whose pair lies inside the image on both sides.
    const int r0 = std::max({ y - k_window_radius, 0, -dy });
    const int r1 = std::min({ y + k_window_radius, h - 1, h - 1 - dy });
    const int c0 = std::max({ x - k_window_radius, 0, -dx });
    const int c1 = std::min({ x + k_window_radius, w - 1, w - 1 - dx });
    if (r0 > r1 || c0 > c1)
        return FLT_MAX;

    const _green_view& fv = frame;
    const _green_view& rv = reference;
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

_movement find_poi_shift(const _green_view& frame, const _green_view& reference, float saturation, int x, int y)
{
    const int w = reference.width;
    const int h = reference.height;
    const _green_view& green = reference;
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

// The estimate from the keypoints of the frame, on [0.5, 1] of `controller` (the keypoint
// search has reported on [0, 0.5]).
_estimate keypoint_estimate(const _green_view& reference, const _green_view& frame, float saturation,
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

// For each keypoint, the displacement of lowest window cost within ±radius of the
// predicted one, where the whole window stays inside the reference; keypoints without
// such a displacement are left out.
std::vector<_movement> matches_near(const _green_view& frame, const _green_view& reference, float saturation,
    const std::vector<_keypoint>& points, const _prediction& predict, int radius)
{
    std::vector<_movement> found(points.size());
    std::vector<char> valid(points.size(), 0);
    threads::parallel_for(0, static_cast<int>(points.size()), [&](int from, int to) {
        for (int n = from; n < to; ++n) {
            const int x = points[n].x;
            const int y = points[n].y;
            const auto [px, py] = predict(x, y);
            _movement best { x, y, 0, 0, FLT_MAX };
            valid[n] = lower_cost_near(frame, reference, saturation, px, py, radius, best) ? 1 : 0;
            found[n] = best;
        }
    });
    std::vector<_movement> movements;
    for (std::size_t n = 0; n < points.size(); ++n) {
        if (valid[n])
            movements.push_back(found[n]);
    }
    return movements;
}

} // namespace qel::hdri::align

namespace qel::hdri {

namespace align {

void check_pair(const _raster& reference, const _raster& frame)
{
    QEL_ASSERT(reference.get_width() == frame.get_width());
    QEL_ASSERT(reference.get_height() == frame.get_height());
    QEL_ASSERT(reference.channels() >= 3 && frame.channels() >= 3);
    QEL_ASSERT(!reference.samples().is_swapped_out() && !frame.samples().is_swapped_out());
}

} // namespace align

float window_distance(const _raster& frame, const _raster& reference, float saturation, int x, int y, int dx, int dy)
{
    return align::window_distance(align::_green_view(frame), align::_green_view(reference), saturation, x, y, dx, dy);
}

_movement find_poi_shift(const _raster& frame, const _raster& reference, float saturation, int x, int y)
{
    return align::find_poi_shift(align::_green_view(frame), align::_green_view(reference), saturation, x, y);
}

std::unique_ptr<_align_images_plane_motion> estimate_plane_motion(
    const _raster& reference, const _raster& frame, float saturation, _task_controller& controller)
{
    align::check_pair(reference, frame);
    std::vector<_keypoint> points;
    {
        _task_controller_scaled stage(controller, 0.0, 0.5);
        points = find_keypoints(frame, stage);
    }
    const align::_estimate found = align::keypoint_estimate(
        align::_green_view(reference), align::_green_view(frame), saturation, points, controller);
    return align::undoing(found.motion, reference.get_width(), reference.get_height());
}

} // namespace qel::hdri
