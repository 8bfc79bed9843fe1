#include "hdri/align/motion_figure.h"

#include "hdri/align/median.h"
#include "hdri/align/motion_judge.h"
#include "hdri/align/motion_refusal.h"
#include "hdri/align/place_limits.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace qel::hdri::align {

namespace {

// Whether `places` spread over at least half of the rows and half of the columns of the map's
// grid (from the first they lie in to the last).
bool spread_over_half(const _displacement_map& map, const std::vector<const _place*>& places)
{
    int left = map.columns;
    int right = -1;
    int top = map.rows;
    int bottom = -1;
    for (const _place* p : places) {
        left = std::min(left, p->column);
        right = std::max(right, p->column);
        top = std::min(top, p->row);
        bottom = std::max(bottom, p->row);
    }
    return 2 * (right - left + 1) >= map.columns && 2 * (bottom - top + 1) >= map.rows;
}

// Whether a part of the frame stirs about the camera's move (leaves, water): at least
// k_least_consistent places move otherwise than the camera's field, but no further from it than a
// stir moves them. Its places that the field still explains, by chance, pull the field's tilt.
bool stirs(const _displacement_map& map)
{
    const int stirring = map.count_where([&](const _place& p) {
        if (!moves_otherwise(p))
            return false;
        const auto [fx, fy] = map.field_at(static_cast<float>(p.x), static_cast<float>(p.y));
        return std::hypot(p.dx - fx, p.dy - fy) <= k_stirring_reach;
    });
    return stirring >= k_least_consistent;
}

// A part of the picture (near the edges, in the middle) holding fewer of the camera's places than
// this tells too little on its own: one place measured off, or one whose window reaches over into a
// part that stirs, would make its figure.
constexpr std::size_t k_least_told_places = 3;

// The largest of `values` once the tenth that lie furthest are left out, so that no one place
// measured a little off makes the figure; `values` must not be empty.
float robust_largest(std::vector<float> values)
{
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(9 * (values.size() - 1) / 10);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

// The camera's places that the distance told is read at: the consistent places in the cells where
// the camera's part of the frame is known (map.camera_cells; all consistent places when there are
// none), but for those further from the camera's field than three robust deviations of them all
// (a place whose window reaches over into a part that stirs is measured a few tenths off).
std::vector<const _place*> told_places(const _displacement_map& map)
{
    const std::vector<char> known = map.camera_cells();
    const bool any_known = std::find(known.begin(), known.end(), 1) != known.end();
    std::vector<const _place*> places;
    std::vector<float> deviations;
    for (const _place& p : map.places)
        if (p.consistent && (!any_known || known[static_cast<std::size_t>(p.row) * map.columns + p.column])) {
            const auto [fx, fy] = map.field_at(static_cast<float>(p.x), static_cast<float>(p.y));
            places.push_back(&p);
            deviations.push_back(std::hypot(p.dx - fx, p.dy - fy));
        }
    if (places.empty())
        return places;
    const float limit = std::max(robust_limit(deviations), k_place_precision);
    std::vector<const _place*> out;
    for (std::size_t n = 0; n < places.size(); ++n)
        if (deviations[n] <= limit)
            out.push_back(places[n]);
    return out;
}

// How far the camera's field may lie off the truth where it is carried beyond the camera's told
// places `places` (not empty): twice the standard error of the field fitted to them (their robust
// deviation about it, 1.4826 times the median distance, over the square root of how many there are;
// a place's precision at least), as many times over as the frame is wider or taller than the part
// of the grid they span (a tilt fitted over a band of a third of the frame moves its far side three
// times as much as the band). Never less than a visible pixel: the field beyond its places is
// trusted only where it tells details visibly further apart than the places do (places that stir,
// explained by the field by chance, tilt it by a few tenths where it is carried).
float carried_error(const _displacement_map& map, const std::vector<const _place*>& places)
{
    int left = map.columns;
    int right = -1;
    int top = map.rows;
    int bottom = -1;
    std::vector<float> deviations;
    for (const _place* p : places) {
        left = std::min(left, p->column);
        right = std::max(right, p->column);
        top = std::min(top, p->row);
        bottom = std::max(bottom, p->row);
        const auto [fx, fy] = map.field_at(static_cast<float>(p->x), static_cast<float>(p->y));
        deviations.push_back(std::hypot(p->dx - fx, p->dy - fy));
    }
    const float carried = std::max(static_cast<float>(map.columns) / static_cast<float>(right - left + 1),
        static_cast<float>(map.rows) / static_cast<float>(bottom - top + 1));
    const float error = 2.0f * robust_deviation(std::move(deviations)) / std::sqrt(static_cast<float>(places.size()));
    return std::max(k_visible_apart, std::max(error, k_place_precision) * carried);
}

// The largest distance the camera's field tells between where `m` and the field put the frame's
// points, over a grid reaching its corners (those `m` keeps in the frame), near the edges and in
// the middle half.
std::pair<float, float> field_figures(const _displacement_map& map, const _plane_motion& m)
{
    float edges = 0.0f;
    float middle = 0.0f;
    const float w = static_cast<float>(map.width - 1);
    const float h = static_cast<float>(map.height - 1);
    constexpr int k_grid = 48;
    for (int j = 0; j <= k_grid; ++j)
        for (int i = 0; i <= k_grid; ++i) {
            const float x = w * static_cast<float>(i) / k_grid;
            const float y = h * static_cast<float>(j) / k_grid;
            const auto [X, Y] = moved(m, x, y);
            if (!(X >= 0.0f && Y >= 0.0f && X <= w && Y <= h))
                continue;
            const auto [fx, fy] = map.field_at(x, y);
            const float apart = std::hypot(X - (x + fx), Y - (y + fy));
            float& most = in_middle_part(X, Y, map.width, map.height) ? middle : edges;
            most = std::max(most, apart);
        }
    return { edges, middle };
}

} // namespace

_alignment_residue residue_of(const _displacement_map& map, const _plane_motion& m)
{
    _alignment_residue out;
    const std::vector<const _place*> places = told_places(map);
    std::vector<float> edges;
    std::vector<float> middle;
    for (const _place* p : places) {
        const auto [X, Y] = moved(m, static_cast<float>(p->x), static_cast<float>(p->y));
        (in_middle_part(X, Y, map.width, map.height) ? middle : edges).push_back(distance_apart(*p, m));
    }
    if (edges.empty() && middle.empty())
        return out;
    const auto [field_edges, field_middle] = field_figures(map, m);
    if (map.field.shift() || spread_over_half(map, places) || !stirs(map)) {
        out.edges = field_edges;
        out.middle = field_middle;
    } else {
        std::vector<float> all = edges;
        all.insert(all.end(), middle.begin(), middle.end());
        const float anywhere = robust_largest(std::move(all));
        out.edges = edges.size() < k_least_told_places ? anywhere : robust_largest(edges);
        out.middle = middle.size() < k_least_told_places ? anywhere : robust_largest(middle);
        // Where the field, carried beyond the places, tells the details further apart than the
        // places do by more than it may be off there (a camera turned by hand moves the corners
        // furthest, where the places seldom lie), the field's figure is told.
        const float error = carried_error(map, places);
        if (field_edges > out.edges + error)
            out.edges = field_edges;
        if (field_middle > out.middle + error)
            out.middle = field_middle;
    }
    if (!edges.empty())
        out.edges_typical = std::min(median_of(std::move(edges)), out.edges);
    if (!middle.empty())
        out.middle_typical = std::min(median_of(std::move(middle)), out.middle);
    return out;
}

} // namespace qel::hdri::align
