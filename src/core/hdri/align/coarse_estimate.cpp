#include "hdri/align/coarse_estimate.h"

#include "runtime/threads.h"

#include <algorithm>
#include <cmath>

namespace qel::hdri::align {

namespace {

struct _shift {
    int dx;
    int dy;
    float score;
    float degrees = 0.0f; // the turn of the frame about its centre
};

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
    const int rx = static_cast<int>(k_coarse_reach * rt.width());
    const int ry = static_cast<int>(k_coarse_reach * rt.height());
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
            const _plane_motion m = turned_about_centre(width, height, static_cast<float>(translation.dx),
                static_cast<float>(translation.dy), static_cast<float>(n - k_steps) * k_step_degrees);
            scores[n] = match_score_at(reference, frame, level, *undoing(m, width, height));
        }
    });
    // No turn unless a turn matches better.
    int best = k_steps;
    for (int n = 0; n < 2 * k_steps + 1; ++n) {
        if (scores[n] > scores[best] || (std::isnan(scores[best]) && !std::isnan(scores[n])))
            best = n;
    }
    return turned_about_centre(width, height, static_cast<float>(translation.dx), static_cast<float>(translation.dy),
        static_cast<float>(best - k_steps) * k_step_degrees);
}

} // namespace

_estimate estimate_large(const _green_view& reference, const _green_view& frame,
    const _detail_pyramid& reference_levels, const _detail_pyramid& frame_levels, float saturation,
    const std::vector<_keypoint>& points, _task_controller& controller)
{
    const _shift coarse = coarse_translation(reference_levels, frame_levels);
    controller.set_progress(0.3f);
    if (std::isnan(coarse.score) || points.empty())
        throw_optimization_error(__LINE__);

    const _plane_motion turned = coarse_rotation(reference_levels, frame_levels, frame.width, frame.height, coarse);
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

} // namespace qel::hdri::align
