#include "hdri/align/displacement_map.h"

#include "hdri/align/coarse_estimate.h"
#include "hdri/align/subpixel_fit.h"
#include "runtime/threads.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>

namespace qel::hdri::align {

namespace {

// About this many cells make the grid, as near square as the frame allows.
constexpr int k_cells = 260;
// The grid keeps every window of its places, and the pixel beside it that a gradient reads, this
// far inside the frame.
constexpr int k_grid_margin = k_fit_radius + 2;

// For each cell of the grid, row by row, the index of the matchable place nearest to it (the first
// of equals), or -1 when the map holds none.
std::vector<int> nearest_places(const _displacement_map& map)
{
    std::vector<int> owners;
    for (std::size_t n = 0; n < map.places.size(); ++n)
        if (matchable(map.places[n]))
            owners.push_back(static_cast<int>(n));
    std::vector<int> nearest(static_cast<std::size_t>(map.columns) * map.rows, -1);
    if (owners.empty())
        return nearest;
    for (int row = 0; row < map.rows; ++row)
        for (int column = 0; column < map.columns; ++column) {
            int least = INT_MAX;
            for (const int n : owners) {
                const _place& p = map.places[n];
                const int d = (p.column - column) * (p.column - column) + (p.row - row) * (p.row - row);
                if (d < least) {
                    least = d;
                    nearest[static_cast<std::size_t>(row) * map.columns + column] = n;
                }
            }
        }
    return nearest;
}

// Gives every matchable place the cells of the grid nearer to it than to any other matchable place
// (the first of equals): a cell without one (flat, clipped, or whose place tells nothing) belongs
// to the detail around it.
void assign_areas(_displacement_map& map)
{
    for (_place& p : map.places)
        p.area = 0.0f;
    for (const int n : nearest_places(map))
        if (n >= 0)
            map.places[n].area += 1.0f;
}

// A place moves on its own only when its detail lies at least this many pixels from where the
// camera's field puts it: a place measured a little off (noise in a dark frame, a window at the
// edge of a clipped area) or a field that does not quite follow a camera held by hand leaves up to
// about two pixels, and those places, still as they are, point every which way.
constexpr float k_own_motion = 3.0f;
// Two places beside each other move together when their displacements lie within this many
// pixels of each other: a subject moving as one, seen through a camera that turns and zooms a
// little, keeps its neighbouring places far closer than that.
constexpr float k_moving_together = 2.0f;

// Whether a measured place moves otherwise than the camera, clearly beyond what its own precision
// and the field's explain.
bool departs(const _displacement_map& map, const _place& p)
{
    if (!moves_otherwise(p))
        return false;
    const auto [fx, fy] = map.field_at(static_cast<float>(p.x), static_cast<float>(p.y));
    return std::hypot(p.dx - fx, p.dy - fy) >= k_own_motion;
}

// Whether a measured place moves on its own: it departs from the camera's field, and so does a
// place beside it, by the same motion (a part of the scene that moves, not a place matched in
// error, whose neighbours, if they depart at all, go elsewhere).
bool moves_on_its_own(const _displacement_map& map, const _place& p)
{
    if (!departs(map, p))
        return false;
    return std::any_of(map.places.begin(), map.places.end(), [&](const _place& q) {
        return &q != &p && std::abs(q.column - p.column) <= 1 && std::abs(q.row - p.row) <= 1
            && std::hypot(q.dx - p.dx, q.dy - p.dy) <= k_moving_together && departs(map, q);
    });
}

// A place that only the reduced copies found lies up to this many pixels from where its detail
// truly is: half a sample of the finest reduced copy (4 pixels) each way.
constexpr float k_reduced_precision = 3.0f;

// Whether a place that the reduced copies found without doubt, but that was not measured at full
// size, moves with a part that moves on its own: it lies clearly off the camera's field, beside a
// place that moves on its own, by that place's motion as far as its precision tells. A subject's
// bright windows are mostly clipped at full size in the brighter frames, and its edges look
// alike along themselves there: only its most textured places are measured, while the reduced
// copies still see where the rest of it went.
bool moves_with_a_moving_part(const _displacement_map& map, const _place& p)
{
    if (matchable(p) || std::isnan(p.reduced_dx) || std::isnan(p.reduced_dy))
        return false;
    const auto [fx, fy] = map.field_at(static_cast<float>(p.x), static_cast<float>(p.y));
    if (std::hypot(p.reduced_dx - fx, p.reduced_dy - fy) < k_own_motion + k_reduced_precision)
        return false;
    return std::any_of(map.places.begin(), map.places.end(), [&](const _place& q) {
        return std::abs(q.column - p.column) <= 1 && std::abs(q.row - p.row) <= 1
            && std::hypot(q.dx - p.reduced_dx, q.dy - p.reduced_dy) <= k_moving_together + k_reduced_precision
            && moves_on_its_own(map, q);
    });
}

// Whether a place belongs to the part of the frame that moves on its own: measured moving on its
// own, or found only by the reduced copies beside such a place, moving with it.
bool in_moving_part(const _displacement_map& map, const _place& p)
{
    return moves_on_its_own(map, p) || moves_with_a_moving_part(map, p);
}

} // namespace

float _displacement_map::camera_share() const
{
    return share_where(moves_with_the_camera);
}

float _displacement_map::moving_share() const
{
    if (columns <= 0 || rows <= 0)
        return 0.0f;
    const auto cell = [&](int column, int row) { return static_cast<std::size_t>(row) * columns + column; };
    std::vector<char> own(static_cast<std::size_t>(columns) * rows, 0);
    for (const _place& p : places)
        if (in_moving_part(*this, p))
            own[cell(p.column, p.row)] = 1;
    // A cell lies within the part when a cell of it lies on each side of it along its row or along
    // its column: the part's flat or clipped inside, between its textured places. Beyond its
    // outermost places nothing tells that the scene moves: the plain ground around a subject (sky,
    // a wall) lies nearer to the subject's places than to any other only because it holds none.
    std::vector<int> left(static_cast<std::size_t>(rows), columns);
    std::vector<int> right(static_cast<std::size_t>(rows), -1);
    std::vector<int> top(static_cast<std::size_t>(columns), rows);
    std::vector<int> bottom(static_cast<std::size_t>(columns), -1);
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            if (own[cell(column, row)]) {
                left[row] = std::min(left[row], column);
                right[row] = std::max(right[row], column);
                top[column] = std::min(top[column], row);
                bottom[column] = std::max(bottom[column], row);
            }
    const std::vector<int> nearest = nearest_places(*this);
    int covered = 0;
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            if (own[cell(column, row)]) {
                ++covered;
                continue;
            }
            const int n = nearest[cell(column, row)];
            // A cell whose nearest place moves with the camera shows the still scene, even there.
            if (n >= 0 && moves_with_the_camera(places[n]))
                continue;
            const bool within
                = (left[row] < column && column < right[row]) || (top[column] < row && row < bottom[column]);
            // The part's edge lies somewhere between its outermost places and the detail beyond:
            // a cell beside one of its places, nearer to a place of it than to any other, is as
            // likely its as not.
            const bool beside = n >= 0 && own[cell(places[n].column, places[n].row)]
                && std::abs(places[n].column - column) <= 1 && std::abs(places[n].row - row) <= 1;
            if (within || beside)
                ++covered;
        }
    return static_cast<float>(covered) / static_cast<float>(columns * rows);
}

std::vector<char> _displacement_map::camera_cells() const
{
    std::vector<char> out(static_cast<std::size_t>(std::max(columns, 0)) * std::max(rows, 0), 0);
    if (out.empty())
        return out;
    // Which cells hold a place that moves otherwise than the camera.
    std::vector<char> otherwise(out.size(), 0);
    for (const _place& p : places)
        if (moves_otherwise(p))
            otherwise[static_cast<std::size_t>(p.row) * columns + p.column] = 1;
    const auto beside_otherwise = [&](const _place& p) {
        for (int row = std::max(p.row - 1, 0); row <= std::min(p.row + 1, rows - 1); ++row)
            for (int column = std::max(p.column - 1, 0); column <= std::min(p.column + 1, columns - 1); ++column)
                if (otherwise[static_cast<std::size_t>(row) * columns + column])
                    return true;
        return false;
    };
    const std::vector<int> nearest = nearest_places(*this);
    for (std::size_t k = 0; k < out.size(); ++k) {
        const int n = nearest[k];
        out[k] = n >= 0 && moves_with_the_camera(places[n]) && !beside_otherwise(places[n]);
    }
    return out;
}

int _displacement_map::moving_places() const
{
    return count_where([&](const _place& p) { return in_moving_part(*this, p); });
}

int _displacement_map::consistent() const
{
    return count_where(moves_with_the_camera);
}

int _displacement_map::count(_place_kind kind) const
{
    return count_where([&](const _place& p) { return p.kind == kind; });
}

bool in_middle_part(float x, float y, int width, int height, int share)
{
    return static_cast<float>(share) * std::fabs(2.0f * x - static_cast<float>(width - 1)) <= static_cast<float>(width)
        && static_cast<float>(share) * std::fabs(2.0f * y - static_cast<float>(height - 1))
        <= static_cast<float>(height);
}

bool in_middle_part(const _displacement_map& map, const _place& p, int share)
{
    return share == 1 || in_middle_part(static_cast<float>(p.x), static_cast<float>(p.y), map.width, map.height, share);
}

std::vector<_place> textured_places(
    const _green_view& frame, float saturation, int columns, int rows, int left, int top, int right, int bottom)
{
    const int w = frame.width;
    const int h = frame.height;
    if (right < 0)
        right = w;
    if (bottom < 0)
        bottom = h;
    const _green_view& fv = frame;
    const float limit = k_unsaturated * saturation;
    left = std::max(left, k_grid_margin);
    top = std::max(top, k_grid_margin);
    right = std::min(right, w - k_grid_margin);
    bottom = std::min(bottom, h - k_grid_margin);
    const int cw = (right - left) / columns;
    const int ch = (bottom - top) / rows;
    if (cw <= 0 || ch <= 0)
        return {};
    std::vector<_place> best(static_cast<std::size_t>(columns) * rows, _place { -1, -1 });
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
                    // Every second pixel is enough to tell detail from flat.
                    for (int j = -k_fit_radius + 1; j < k_fit_radius; j += 2)
                        for (int i = -k_fit_radius + 1; i < k_fit_radius; i += 2) {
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
                        best[k] = { x, y, k % columns, k / columns };
                    }
                }
        }
    });
    std::vector<_place> places;
    for (const _place& p : best)
        if (p.x >= 0)
            places.push_back(p);
    return places;
}

_displacement_map measure_displacements(const _green_view& reference, const _green_view& frame,
    const _detail_pyramid& reference_levels, const _detail_pyramid& frame_levels, float saturation)
{
    _displacement_map map;
    map.width = frame.width;
    map.height = frame.height;
    // Every move an estimate may make: the coarse search's share of each side, and what its
    // largest turn about the centre adds at the corners.
    const float corner_turn = 0.5f * std::hypot(static_cast<float>(map.width), static_cast<float>(map.height))
        * k_largest_turn_degrees / 180.0f * 3.1415927f;
    map.reach_x = static_cast<float>(k_coarse_reach) * static_cast<float>(map.width) + corner_turn;
    map.reach_y = static_cast<float>(k_coarse_reach) * static_cast<float>(map.height) + corner_turn;

    const double aspect = static_cast<double>(map.width) / std::max(map.height, 1);
    const int columns = std::max(4, static_cast<int>(std::lround(std::sqrt(k_cells * aspect))));
    const int rows = std::max(4, static_cast<int>(std::lround(static_cast<double>(k_cells) / columns)));
    map.columns = columns;
    map.rows = rows;
    map.places = textured_places(frame, saturation, columns, rows);

    const std::size_t start = level_for(frame_levels, 64);
    threads::parallel_for(0, static_cast<int>(map.places.size()), [&](int from, int to) {
        for (int n = from; n < to; ++n)
            measure_place(map.places[n], reference, frame, reference_levels, frame_levels, saturation, start,
                map.reach_x, map.reach_y);
    });
    assign_areas(map);
    map.field = fit_camera_field(map.places, map.width, map.height, map.columns, map.rows);
    return map;
}

} // namespace qel::hdri::align
