#include "hdri/align/place_measurement.h"

#include "hdri/align/subpixel_fit.h"
#include "hdri/align/window_search.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

namespace qel::hdri::align {

namespace {

// How far around twice what the coarser level found each finer level looks.
constexpr int k_follow_radius = 4;
// How many of the best matches of the search over the whole reach are followed to finer levels.
constexpr std::size_t k_followed = 4;
// The least correlation of a match; below it the detail is not where the search looked.
constexpr float k_least_match = 0.5f;
// A second match (a local maximum of the correlation at least two samples from the best) that
// reaches this share of the best makes the place ambiguous.
constexpr float k_ambiguous = 0.9f;
// At how many displacements at most the correlation is looked at between two matches of the
// finest reduced level, which may lie as far apart as the reach: whether it dips between them.
constexpr int k_most_dip_steps = 16;
// The least contrast of a window (root mean square of its detail over the mean of its samples).
constexpr float k_least_contrast = 0.01f;
// How far around four times what the finest reduced level found the full-size search looks: that
// level's own uncertainty, and room to see a pattern finer than two of its samples (8 pixels).
constexpr int k_full_size_search = 8;
// How far the refinement to a fraction of a pixel may go from the best whole-pixel match.
constexpr float k_full_size_reach = 1.5f;

// Whether the frame's window of `radius` around (cx, cy) at one level shows detail: the root mean
// square of its detail against the mean of its samples.
bool shows_detail(const _channel<float>& detail, const _channel<float>& plain, int cx, int cy, int radius)
{
    const int x0 = std::max(cx - radius, 0);
    const int x1 = std::min(cx + radius, detail.width() - 1);
    const int y0 = std::max(cy - radius, 0);
    const int y1 = std::min(cy + radius, detail.height() - 1);
    if (x0 > x1 || y0 > y1)
        return false;
    double sum = 0;
    double squares = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            sum += plain.row(y)[x];
            squares += static_cast<double>(detail.row(y)[x]) * detail.row(y)[x];
        }
    const double n = static_cast<double>(x1 - x0 + 1) * (y1 - y0 + 1);
    return sum > 0 && std::sqrt(squares / n) >= k_least_contrast * (sum / n);
}

// The sample of a level (factor k) that holds full-size pixel v.
int sample_of(int v, int k)
{
    return v / k;
}

// A match followed from the start level down to the finest reduced level.
struct _followed {
    int dx = 0;
    int dy = 0;
    // The correlation at the level last searched, and the sum over the levels.
    float score = NAN;
    float sum = 0.0f;
    // The best second match seen near it on the way (not a number for none).
    float second = NAN;
};

} // namespace

void measure_place(_place& place, const _green_view& reference, const _green_view& frame,
    const _detail_pyramid& reference_levels, const _detail_pyramid& frame_levels, float saturation, std::size_t start,
    float reach_x, float reach_y)
{
    for (std::size_t level = 0; level <= start; ++level) {
        const int k = frame_levels.factor[level];
        if (!shows_detail(frame_levels.detail[level], frame_levels.plain[level], sample_of(place.x, k),
                sample_of(place.y, k), k_level_radius)) {
            place.kind = _place_kind::no_detail;
            return;
        }
    }
    std::vector<_followed> matches;
    {
        const int k = frame_levels.factor[start];
        const _surface s
            = search_level(frame_levels.detail[start], reference_levels.detail[start], sample_of(place.x, k),
                sample_of(place.y, k), 0, 0, static_cast<int>(std::ceil(reach_x / static_cast<float>(k))),
                static_cast<int>(std::ceil(reach_y / static_cast<float>(k))));
        const std::vector<_peak> peaks = peaks_of(s);
        for (const _peak& p : peaks) {
            if (!(p.score >= k_least_match) || matches.size() == k_followed)
                break;
            matches.push_back({ p.dx, p.dy, p.score, p.score, NAN });
        }
    }
    for (std::size_t level = start; level-- > 0;) {
        const int k = frame_levels.factor[level];
        for (_followed& m : matches) {
            if (std::isnan(m.score))
                continue;
            const _surface s = search_level(frame_levels.detail[level], reference_levels.detail[level],
                sample_of(place.x, k), sample_of(place.y, k), 2 * m.dx, 2 * m.dy, k_follow_radius, k_follow_radius);
            const std::vector<_peak> peaks = peaks_of(s);
            if (peaks.empty()) {
                m.score = NAN;
                continue;
            }
            m.dx = peaks.front().dx;
            m.dy = peaks.front().dy;
            m.score = peaks.front().score;
            m.sum += m.score;
            m.second = std::fmax(m.second, second_match(s, peaks, peaks.front()));
        }
    }
    // Best first by the sum over the levels: a match that only looks alike at one scale falls behind.
    std::stable_sort(matches.begin(), matches.end(), [](const _followed& a, const _followed& b) {
        const float as = std::isnan(a.score) ? -FLT_MAX : a.sum;
        const float bs = std::isnan(b.score) ? -FLT_MAX : b.sum;
        return as > bs;
    });
    if (matches.empty() || !(matches.front().score >= k_least_match)) {
        place.kind = _place_kind::lost;
        return;
    }
    const _followed& best = matches.front();
    bool ambiguous = best.second >= k_ambiguous * best.score;
    const int k0 = frame_levels.factor[0];
    for (std::size_t n = 1; n < matches.size() && !ambiguous; ++n) {
        const _followed& other = matches[n];
        if (std::isnan(other.score) || std::max(std::abs(other.dx - best.dx), std::abs(other.dy - best.dy)) < 2
            || !(other.sum >= k_ambiguous * best.sum))
            continue;
        // The two may lie far apart: the correlations are taken at a few places between them only.
        // Where the window cannot be compared (out of the plane, or flat), nothing joins the two.
        const int px = sample_of(place.x, k0);
        const int py = sample_of(place.y, k0);
        ambiguous = dips_between(best, other, k_dip * best.score, k_most_dip_steps, [&](int dx, int dy) {
            const float v = window_correlation(
                frame_levels.detail[0], reference_levels.detail[0], px, py, dx, dy, k_level_radius);
            return std::isnan(v) ? -FLT_MAX : v;
        });
    }
    if (ambiguous) {
        place.kind = _place_kind::ambiguous;
        return;
    }
    place.reduced_dx = static_cast<float>(k0 * best.dx);
    place.reduced_dy = static_cast<float>(k0 * best.dy);
    // At full size: the best whole-pixel match near four times what the finest reduced level found,
    // a second one beside it (a pattern finer than that level shows), whether the match is sharp
    // in every direction (along an edge it is not: such a window tells nothing of where along the
    // edge it belongs), and then the match to a fraction of a pixel.
    const _surface s = search_full_size(
        frame, reference, saturation, place.x, place.y, k0 * best.dx, k0 * best.dy, k_full_size_search);
    const std::vector<_peak> peaks = peaks_of(s);
    if (peaks.empty()) {
        place.kind = _place_kind::no_detail;
        return;
    }
    const _peak& top = peaks.front();
    if (second_match(s, peaks, top) >= k_ambiguous * top.score) {
        place.kind = _place_kind::ambiguous;
        return;
    }
    if (!sharp_in_every_direction(s, top)) {
        place.kind = _place_kind::no_detail;
        return;
    }
    const std::optional<_offset> fine = refined_offset(reference, frame, saturation, place.x, place.y,
        static_cast<float>(top.dx), static_cast<float>(top.dy), k_full_size_reach);
    if (!fine) {
        place.kind = _place_kind::no_detail;
        return;
    }
    place.kind = _place_kind::measured;
    place.dx = fine->x;
    place.dy = fine->y;
}

} // namespace qel::hdri::align
