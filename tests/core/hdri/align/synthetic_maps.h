#pragma once
// Displacement maps made up from a known camera and a known scene, for the choice of the camera's
// field (fit_camera_field). The grid and its places are laid as the real map lays them over a frame
// of the same size (about 260 cells as near square as the frame allows, a margin of the window's
// radius, each place at one of 4 × 4 spots of its cell), and each place is what the measurement
// would have made of it:
// - the scene's detail lies where the camera puts it: a shift, a turn in the plane, a zoom and the
//   perspective of a camera turned by hand (support/camera_turn.h), measured with some noise;
// - a subject moving on its own adds its motion to the camera's;
// - a part of the scene that stirs (leaves, water) puts its details up to a few pixels about where
//   the camera puts them, each its own way;
// - a plain region (sky, a wall) shows no detail to match (its places tell nothing), a clipped one
//   gives no place at all;
// - a textured cell is measured with the texture's chance, else ambiguous (a second match nearly
//   as good), lost, or showing too little detail; a few measured places are matched in error (a
//   period of a pattern off, or anywhere within reach);
// - a part that repeats (a facade) holds mostly ambiguous places, and some measured a period off;
// - each matchable place stands for the cells of the grid nearer to it than to any other.
// The truth of a map is the camera's homography: the camera's field is judged against it over the
// scene's cells, never against anything the code under test computes.
//
// Use: make_map(plan) for a map of one's own (map_plan), make_map(random_plan(seed)) for one of the
// sweep's; judged(m) fits the camera's field to a copy of its places and says whether it passes
// (judgement), judged(m, field, places) judges a field fitted otherwise.

#include "hdri/align/field_fit.h"
#include "hdri/align/place_measurement.h"
#include "hdri/align/subpixel_fit.h"
#include "support/camera_turn.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace nvt_test::maps {

using qel::hdri::align::_field;
using qel::hdri::align::_place;
using qel::hdri::align::_place_kind;

/// A rectangle of the frame in shares of its width and height (0 … 1).
struct box {
    double left = 0;
    double top = 0;
    double right = 1;
    double bottom = 1;

    bool holds(double fx, double fy) const { return fx >= left && fx < right && fy >= top && fy < bottom; }
    double area() const { return std::max(right - left, 0.0) * std::max(bottom - top, 0.0); }
    bool overlaps(const box& o) const { return left < o.right && o.left < right && top < o.bottom && o.top < bottom; }
};

/// A part of the scene that moves on its own by (mx, my) pixels, its textured cells measured with
/// the chance `texture`.
struct subject {
    box where;
    double mx = 0;
    double my = 0;
    double texture = 0.6;
};

/// A part of the scene that shows no detail: flat (its places tell nothing) or clipped (it gives no
/// place at all).
struct plain_part {
    box where;
    bool clipped = false;
};

/// A part of the scene whose details stir up to `reach` pixels about where the camera puts them.
struct stirring {
    box where;
    double reach = 3;
};

/// A part of the scene that repeats (the windows of a facade, a fence, tiles): its textured cells are
/// ambiguous with the chance `ambiguous`, and a measured place of it lies a period (px, py) off with
/// the chance `off`, all by the same period.
struct pattern {
    box where;
    double px = 16;
    double py = 0;
    double ambiguous = 0.7;
    double off = 0.1;
};

/// What a map is made of.
struct map_plan {
    int width = 3000;
    int height = 2000;
    /// The camera: turned by hand (about its centre, focal length `focal_share` × the width), then
    /// shifted by (tx, ty) pixels.
    camera_turn turn {};
    double focal_share = 2.0 / 3.0;
    double tx = 0;
    double ty = 0;
    std::vector<subject> subjects;
    std::vector<plain_part> plains;
    std::vector<stirring> stirs;
    std::vector<pattern> patterns;
    /// The chance that a textured cell of the scene is measured.
    double texture = 0.6;
    /// The chance that a textured cell is ambiguous, and that one shows its detail nowhere in reach.
    double ambiguous = 0.02;
    double lost = 0.01;
    /// The chance that a measured place was matched in error.
    double wrong = 0.0;
    /// The root mean square distance of a measured place from where its detail truly lies, pixels.
    double noise = 0.1;
    /// The seed of the map's own draws (which cells are measured, the noise).
    unsigned seed = 1;
};

/// Who a point of the frame belongs to: the scene, or subject n.
constexpr int k_scene = -1;

/// A made-up map and its truth.
struct synthetic_map {
    map_plan plan;
    int columns = 0;
    int rows = 0;
    std::vector<_place> places;
    /// The camera's map from a pixel of the frame to the pixel of the reference that shows the same.
    homography camera;
    /// For each cell of the grid, row by row: whose its centre is (k_scene or a subject's index).
    std::vector<int> cell_owner;
    /// For each place: whose it is, and whether it was matched in error or lies in a stirring part.
    std::vector<int> place_owner;
    std::vector<char> place_wrong;
    std::vector<char> place_stirs;

    /// The camera's displacement at frame point (x, y).
    std::pair<double, double> truth_at(double x, double y) const
    {
        const auto [X, Y] = camera(x, y);
        return { X - x, Y - y };
    }
    /// The centre of cell (column, row).
    std::pair<double, double> cell_centre(int column, int row) const
    {
        const int margin = qel::hdri::align::k_fit_radius + 2;
        const double cw = (plan.width - 2 * margin) / columns;
        const double ch = (plan.height - 2 * margin) / rows;
        return { margin + (column + 0.5) * cw, margin + (row + 0.5) * ch };
    }
    /// The measured places of the scene that tell where the camera put it: neither matched in error
    /// nor stirring.
    std::vector<const _place*> scene_places() const
    {
        std::vector<const _place*> out;
        for (std::size_t n = 0; n < places.size(); ++n)
            if (places[n].kind == _place_kind::measured && place_owner[n] == k_scene && !place_wrong[n]
                && !place_stirs[n])
                out.push_back(&places[n]);
        return out;
    }
};

namespace detail {

/// The grid the map lays over a width × height frame: about this many cells, as near square as
/// the frame allows.
constexpr int k_cells = 260;

inline std::pair<int, int> grid_of(int width, int height)
{
    const double aspect = static_cast<double>(width) / std::max(height, 1);
    const int columns = std::max(4, static_cast<int>(std::lround(std::sqrt(k_cells * aspect))));
    const int rows = std::max(4, static_cast<int>(std::lround(static_cast<double>(k_cells) / columns)));
    return { columns, rows };
}

inline int owner_of(const map_plan& plan, double x, double y)
{
    const double fx = x / plan.width;
    const double fy = y / plan.height;
    for (std::size_t n = 0; n < plan.subjects.size(); ++n)
        if (plan.subjects[n].where.holds(fx, fy))
            return static_cast<int>(n);
    return k_scene;
}

template <class Parts> bool in_any(const Parts& parts, double fx, double fy)
{
    return std::any_of(parts.begin(), parts.end(), [&](const auto& p) { return p.where.holds(fx, fy); });
}

// Each matchable place stands for the cells of the grid nearer to it than to any other matchable
// place, the first of equals (in the order of the places, row by row).
inline void assign_areas(std::vector<_place>& places, int columns, int rows)
{
    std::vector<std::size_t> owners;
    for (std::size_t n = 0; n < places.size(); ++n) {
        places[n].area = 0.0f;
        if (places[n].kind == _place_kind::measured || places[n].kind == _place_kind::ambiguous)
            owners.push_back(n);
    }
    if (owners.empty())
        return;
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            int least = INT_MAX;
            std::size_t nearest = owners.front();
            for (const std::size_t n : owners) {
                const int d = (places[n].column - column) * (places[n].column - column)
                    + (places[n].row - row) * (places[n].row - row);
                if (d < least) {
                    least = d;
                    nearest = n;
                }
            }
            places[nearest].area += 1.0f;
        }
}

} // namespace detail

/// The camera's homography of `plan` over pixel coordinates of the frame.
inline homography camera_of(const map_plan& plan)
{
    const homography view = turned_view(plan.turn, plan.focal_share * plan.width);
    const double cx = 0.5 * (plan.width - 1);
    const double cy = 0.5 * (plan.height - 1);
    const homography to_centre { { 1, 0, -cx, 0, 1, -cy, 0, 0, 1 } };
    const homography back { { 1, 0, cx + plan.tx, 0, 1, cy + plan.ty, 0, 0, 1 } };
    return back.after(view).after(to_centre);
}

/// Makes the map that `plan` describes.
inline synthetic_map make_map(const map_plan& plan)
{
    synthetic_map out;
    out.plan = plan;
    std::tie(out.columns, out.rows) = detail::grid_of(plan.width, plan.height);
    out.camera = camera_of(plan);
    std::mt19937 random(plan.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> gauss(0.0, plan.noise / std::numbers::sqrt2);
    const int margin = qel::hdri::align::k_fit_radius + 2;
    const int cw = (plan.width - 2 * margin) / out.columns;
    const int ch = (plan.height - 2 * margin) / out.rows;
    // The farthest a place matched in error lies: the search's reach, 40 % of each side.
    const double reach_x = 0.4 * plan.width;
    const double reach_y = 0.4 * plan.height;
    for (int row = 0; row < out.rows; ++row)
        for (int column = 0; column < out.columns; ++column) {
            const auto [cx, cy] = out.cell_centre(column, row);
            out.cell_owner.push_back(detail::owner_of(plan, cx, cy));
            // The place: at one of 4 × 4 spots of its cell, as the best textured of them would be.
            const int a = static_cast<int>(random() % 4);
            const int b = static_cast<int>(random() % 4);
            _place p { margin + column * cw + (2 * a + 1) * cw / 8, margin + row * ch + (2 * b + 1) * ch / 8, column,
                row };
            const double fx = static_cast<double>(p.x) / plan.width;
            const double fy = static_cast<double>(p.y) / plan.height;
            const int owner = detail::owner_of(plan, p.x, p.y);
            bool flat = false;
            bool clipped = false;
            if (owner == k_scene)
                for (const plain_part& q : plan.plains)
                    if (q.where.holds(fx, fy)) {
                        clipped = clipped || q.clipped;
                        flat = true;
                    }
            if (clipped)
                continue;
            const pattern* repeats = nullptr;
            if (owner == k_scene)
                for (const pattern& q : plan.patterns)
                    if (q.where.holds(fx, fy))
                        repeats = &q;
            {
                const double texture = owner == k_scene ? plan.texture : plan.subjects[owner].texture;
                const double u = unit(random);
                bool wrong = false;
                bool stirs = false;
                if (flat)
                    p.kind = _place_kind::no_detail;
                else if (u < (repeats ? repeats->ambiguous : plan.ambiguous))
                    p.kind = _place_kind::ambiguous;
                else if (u < plan.ambiguous + plan.lost)
                    p.kind = _place_kind::lost;
                else if (unit(random) < texture) {
                    p.kind = _place_kind::measured;
                    auto [dx, dy] = out.truth_at(p.x, p.y);
                    if (owner != k_scene) {
                        dx += plan.subjects[owner].mx;
                        dy += plan.subjects[owner].my;
                    } else
                        for (const stirring& s : plan.stirs)
                            if (s.where.holds(fx, fy)) {
                                const double r = s.reach * std::sqrt(unit(random));
                                const double angle = 2 * std::numbers::pi * unit(random);
                                dx += r * std::cos(angle);
                                dy += r * std::sin(angle);
                                stirs = true;
                                break;
                            }
                    if (repeats && unit(random) < repeats->off) {
                        wrong = true;
                        dx += repeats->px;
                        dy += repeats->py;
                    } else if (unit(random) < plan.wrong) {
                        wrong = true;
                        if (unit(random) < 0.5) {
                            // A period of a pattern off.
                            const double period = 8 + 56 * unit(random);
                            (unit(random) < 0.5 ? dx : dy) += unit(random) < 0.5 ? period : -period;
                        } else {
                            dx = reach_x * (2 * unit(random) - 1);
                            dy = reach_y * (2 * unit(random) - 1);
                        }
                    }
                    p.dx = static_cast<float>(dx + gauss(random));
                    p.dy = static_cast<float>(dy + gauss(random));
                    // The reduced copies found it to a sample of the finest of them (4 pixels).
                    p.reduced_dx = 4.0f * std::round(p.dx / 4.0f);
                    p.reduced_dy = 4.0f * std::round(p.dy / 4.0f);
                } else
                    p.kind = _place_kind::no_detail;
                out.places.push_back(p);
                out.place_owner.push_back(owner);
                out.place_wrong.push_back(wrong);
                out.place_stirs.push_back(stirs);
            }
        }
    detail::assign_areas(out.places, out.columns, out.rows);
    return out;
}

/// The cells of the frame's border that `owner` holds (by their centres).
inline int border_cells(const synthetic_map& m, int owner)
{
    int n = 0;
    for (int row = 0; row < m.rows; ++row)
        for (int column = 0; column < m.columns; ++column)
            if ((row == 0 || row == m.rows - 1 || column == 0 || column == m.columns - 1)
                && m.cell_owner[static_cast<std::size_t>(row) * m.columns + column] == owner)
                ++n;
    return n;
}

/// Whether the scene holds more of the frame's border than any subject.
inline bool scene_holds_the_border(const synthetic_map& m)
{
    const int scene = border_cells(m, k_scene);
    for (std::size_t n = 0; n < m.plan.subjects.size(); ++n)
        if (border_cells(m, static_cast<int>(n)) >= scene)
            return false;
    return true;
}

/// The distances, pixels, between the displacements of `field` (a map from a frame point to its
/// displacement) and the truth at the centres of the cells `owner` holds (the scene's camera, or a
/// subject's motion added to it).
template <class Field> std::vector<double> errors_over(const synthetic_map& m, const Field& field, int owner)
{
    std::vector<double> out;
    for (int row = 0; row < m.rows; ++row)
        for (int column = 0; column < m.columns; ++column) {
            if (m.cell_owner[static_cast<std::size_t>(row) * m.columns + column] != owner)
                continue;
            const auto [x, y] = m.cell_centre(column, row);
            const auto [fx, fy] = field(x, y);
            auto [tx, ty] = m.truth_at(x, y);
            if (owner != k_scene) {
                tx += m.plan.subjects[owner].mx;
                ty += m.plan.subjects[owner].my;
            }
            out.push_back(std::hypot(fx - tx, fy - ty));
        }
    return out;
}

/// The largest of errors_over.
template <class Field> double largest_error(const synthetic_map& m, const Field& field, int owner = k_scene)
{
    const std::vector<double> e = errors_over(m, field, owner);
    return e.empty() ? 0.0 : *std::max_element(e.begin(), e.end());
}

/// The median of errors_over (infinite where `owner` holds no cell).
template <class Field> double median_error(const synthetic_map& m, const Field& field, int owner = k_scene)
{
    std::vector<double> e = errors_over(m, field, owner);
    if (e.empty())
        return INFINITY;
    const auto middle = e.begin() + static_cast<std::ptrdiff_t>(e.size() / 2);
    std::nth_element(e.begin(), middle, e.end());
    return *middle;
}

/// The displacements of a field of the code under test, as largest_error reads them.
inline auto displacements_of(const _field& field, const synthetic_map& m)
{
    return [&field, &m](double x, double y) {
        const auto [dx, dy] = field.at(static_cast<float>(x), static_cast<float>(y), m.plan.width, m.plan.height);
        return std::pair<double, double> { dx, dy };
    };
}

namespace detail {

// Solves the n × n system a x = b by elimination with partial pivoting; false when singular.
inline bool solve(std::vector<double>& a, std::vector<double>& b, int n)
{
    for (int c = 0; c < n; ++c) {
        int pivot = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a[r * n + c]) > std::fabs(a[pivot * n + c]))
                pivot = r;
        if (!(std::fabs(a[pivot * n + c]) > 1e-12))
            return false;
        for (int k = 0; k < n; ++k)
            std::swap(a[c * n + k], a[pivot * n + k]);
        std::swap(b[c], b[pivot]);
        for (int r = 0; r < n; ++r) {
            if (r == c)
                continue;
            const double f = a[r * n + c] / a[c * n + c];
            for (int k = 0; k < n; ++k)
                a[r * n + k] -= f * a[c * n + k];
            b[r] -= f * b[c];
        }
    }
    for (int c = 0; c < n; ++c)
        b[c] /= a[c * n + c];
    return true;
}

} // namespace detail

/// The least-squares map through the places `ps` (each from (x, y) to (x + dx, y + dy)): the
/// homography (the algebraic error, weighed again by its denominator a few times), or the affine map
/// without `perspective`; the identity when the places do not fix it. Coordinates are taken about
/// the frame's centre over half its longer side, so the system stays well conditioned.
inline homography least_squares_map(const std::vector<const _place*>& ps, const synthetic_map& m, bool perspective)
{
    const double cx = 0.5 * (m.plan.width - 1);
    const double cy = 0.5 * (m.plan.height - 1);
    const double s = 0.5 * std::max(m.plan.width, m.plan.height);
    const int terms = perspective ? 8 : 6;
    std::array<double, 8> h { 1, 0, 0, 0, 1, 0, 0, 0 };
    if (ps.size() < static_cast<std::size_t>(terms / 2 + 1))
        return {};
    for (int round = 0; round < (perspective ? 4 : 1); ++round) {
        std::vector<double> a(static_cast<std::size_t>(terms * terms), 0.0);
        std::vector<double> b(static_cast<std::size_t>(terms), 0.0);
        const auto add = [&](const std::array<double, 8>& row, double rhs, double weight) {
            for (int i = 0; i < terms; ++i) {
                for (int j = 0; j < terms; ++j)
                    a[i * terms + j] += weight * row[i] * row[j];
                b[i] += weight * row[i] * rhs;
            }
        };
        for (const _place* p : ps) {
            const double u = (p->x - cx) / s;
            const double v = (p->y - cy) / s;
            const double X = (p->x + p->dx - cx) / s;
            const double Y = (p->y + p->dy - cy) / s;
            const double w = round == 0 ? 1.0 : h[6] * u + h[7] * v + 1.0;
            add({ u, v, 1, 0, 0, 0, -u * X, -v * X }, X, 1.0 / (w * w));
            add({ 0, 0, 0, u, v, 1, -u * Y, -v * Y }, Y, 1.0 / (w * w));
        }
        if (!detail::solve(a, b, terms))
            return {};
        std::copy(b.begin(), b.end(), h.begin());
    }
    // Back to pixels: p → T⁻¹ H T p with T p = (p − c) / s.
    const homography t { { 1 / s, 0, -cx / s, 0, 1 / s, -cy / s, 0, 0, 1 } };
    const homography t_inverse { { s, 0, cx, 0, s, cy, 0, 0, 1 } };
    const homography normal { { h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], 1 } };
    return t_inverse.after(normal).after(t);
}

/// The best that the scene's own places tell of the camera over the scene's cells: the smaller
/// largest error of the least-squares homography and affine map through exactly the places that
/// truly show where the camera put the scene (what a fit that knew the groups would reach, the
/// places' noise carried over the frame). Infinite with too few places.
inline double best_told(const synthetic_map& m)
{
    const std::vector<const _place*> ps = m.scene_places();
    if (ps.size() < 4)
        return INFINITY;
    double best = INFINITY;
    for (const bool perspective : { true, false }) {
        const homography h = least_squares_map(ps, m, perspective);
        best = std::min(best, largest_error(m, [&](double x, double y) {
            const auto [X, Y] = h(x, y);
            return std::pair { X - x, Y - y };
        }));
    }
    return best;
}

/// A box of `share` of the frame placed as `mode` says: 0 a band along edge `edge` (left, right,
/// top, bottom), 1 in corner `edge`, 2 touching edge `edge`, 3 anywhere; `aspect` (its width over
/// its height, in shares of the frame's) and `where_along` (0 … 1) place the last three.
inline box placed_box(double share, int mode, int edge, double aspect, double where_along, double where_across)
{
    if (mode == 0) {
        switch (edge) {
        case 0:
            return { 0, 0, share, 1 };
        case 1:
            return { 1 - share, 0, 1, 1 };
        case 2:
            return { 0, 0, 1, share };
        default:
            return { 0, 1 - share, 1, 1 };
        }
    }
    double w = std::sqrt(share * aspect);
    double h = share / w;
    if (w > 1) {
        w = 1;
        h = share;
    }
    if (h > 1) {
        h = 1;
        w = share;
    }
    double left = where_along * (1 - w);
    double top = where_across * (1 - h);
    if (mode == 1) {
        left = edge % 2 == 0 ? 0 : 1 - w;
        top = edge / 2 == 0 ? 0 : 1 - h;
    } else if (mode == 2) {
        if (edge == 0)
            left = 0;
        else if (edge == 1)
            left = 1 - w;
        else if (edge == 2)
            top = 0;
        else
            top = 1 - h;
    }
    return { left, top, left + w, top + h };
}

/// A map of the sweep's space, drawn from `seed`: a frame of one of several sizes and aspects; a
/// camera shifted up to 300 px (a tenth of the longer side on smaller frames), turned up to 1°
/// about each axis (the perspective of a camera held by hand) and zoomed up to 1 %; no, one or two
/// subjects of 3–45 % each (50 % together at most) anywhere, along an edge or in a corner, moved
/// 3–250 px (a twelfth of the longer side at most), up to 5 times as textured as the scene, the
/// scene always holding more of the frame's border than any of them; plain or clipped parts of up
/// to 70 % of the frame; place noise of 0.05–0.5 px, some ambiguous, lost and wrongly matched
/// places.
inline map_plan random_plan(unsigned seed)
{
    std::seed_seq sequence { seed, 0x5eedu };
    std::mt19937 random(sequence);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto between = [&](double a, double b) { return a + (b - a) * unit(random); };
    const auto log_between = [&](double a, double b) { return a * std::exp(std::log(b / a) * unit(random)); };
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    constexpr std::array<std::pair<int, int>, 9> k_sizes { { { 3000, 2000 }, { 2000, 3000 }, { 4000, 3000 },
        { 6000, 4000 }, { 1920, 1080 }, { 3000, 3000 }, { 1200, 800 }, { 800, 1200 }, { 640, 427 } } };
    map_plan plan;
    std::tie(plan.width, plan.height) = k_sizes[static_cast<std::size_t>(pick(static_cast<int>(k_sizes.size())))];
    const double longer = std::max(plan.width, plan.height);
    plan.turn = { between(-1, 1), between(-1, 1), between(-1, 1), between(-0.01, 0.01) };
    plan.focal_share = between(0.6, 1.2);
    const double shift = between(0, std::min(300.0, 0.1 * longer));
    const double heading = between(0, 2 * std::numbers::pi);
    plan.tx = shift * std::cos(heading);
    plan.ty = shift * std::sin(heading);
    plan.texture = between(0.15, 0.9);
    plan.noise = between(0.05, 0.5);
    plan.ambiguous = between(0, 0.15);
    plan.lost = between(0, 0.05);
    plan.wrong = between(0, 0.03);
    plan.seed = static_cast<unsigned>(random());

    // Plain parts: none a quarter of the time, else up to 70 % of the frame.
    if (unit(random) >= 0.25) {
        const double share = between(0.05, 0.7);
        const bool clipped = unit(random) < 0.25;
        const int mode = pick(4);
        if (mode == 0)
            plan.plains.push_back({ placed_box(share, 0, 2, 1, 0, 0), clipped }); // a sky
        else if (mode == 1)
            plan.plains.push_back({ placed_box(share, 0, pick(4), 1, 0, 0), clipped });
        else if (mode == 2)
            plan.plains.push_back(
                { placed_box(share, 3, 0, log_between(0.3, 3), unit(random), unit(random)), clipped });
        else
            for (int k = 0; k < 2; ++k)
                plan.plains.push_back(
                    { placed_box(share / 2, 2 + pick(2), pick(4), log_between(0.3, 3), unit(random), unit(random)),
                        clipped });
    }

    // A part that repeats, a quarter of the time: 5–20 % of the frame.
    if (unit(random) < 0.25) {
        pattern q;
        q.where = placed_box(between(0.05, 0.2), 2 + pick(2), pick(4), log_between(0.3, 3), unit(random), unit(random));
        const double period = (unit(random) < 0.5 ? 1 : -1) * between(8, 64);
        const bool across = unit(random) < 0.5;
        q.px = across ? period : 0;
        q.py = across ? 0 : period;
        q.ambiguous = between(0.5, 0.9);
        q.off = between(0, 0.2);
        plan.patterns.push_back(q);
    }

    const int count = pick(3);
    const double reach = std::min(250.0, longer / 12);
    for (int attempt = 0; attempt < 200; ++attempt) {
        plan.subjects.clear();
        double left = 0.5;
        bool apart = true;
        for (int n = 0; n < count; ++n) {
            const double share = between(0.03, std::min(0.45, left));
            left -= share;
            subject q;
            q.where = placed_box(share, pick(4), pick(4), log_between(0.3, 3), unit(random), unit(random));
            const double move = log_between(3, reach);
            const double towards = between(0, 2 * std::numbers::pi);
            q.mx = move * std::cos(towards);
            q.my = move * std::sin(towards);
            q.texture = std::min(0.95, log_between(0.5, 5) * plan.texture);
            apart = apart && std::none_of(plan.subjects.begin(), plan.subjects.end(), [&](const subject& o) {
                return o.where.overlaps(q.where);
            });
            plan.subjects.push_back(q);
        }
        if (apart && scene_holds_the_border(make_map(plan)))
            return plan;
    }
    plan.subjects.clear();
    return plan;
}

/// How closely the camera's field must follow the truth over the scene's cells, pixels: the bar,
/// unless the scene's own places cannot tell it that closely (their noise carried over the frame,
/// best_told), then that plus this slack.
constexpr double k_field_bar = 0.5;
constexpr double k_field_slack = 0.1;
/// A motion is agreed on (and the frame aligned by it) when at least this many places, standing for
/// at least this share of the frame, agree on it; else the frame is refused.
constexpr int k_agreed_places = 8;
constexpr double k_agreed_share = 0.15;
/// The scene tells the camera's field only with this many places of its own at least, standing for
/// the agreed share: with fewer, a refusal is its true reason.
constexpr int k_telling_places = 10;

/// A field follows a subject's motion instead of the camera's when over half of the subject's cells
/// it lies within this many pixels of it.
constexpr double k_on_subject = 1.0;

/// What the choice of the camera's field made of a map, against its truth.
struct judgement {
    bool fitted = false; ///< a field was fitted
    /// A field was fitted, no other part of the frame holds comparable evidence (the frame is
    /// then refused), and enough places agree on it.
    bool agreed = false;
    int consistent = 0; ///< the places marked consistent with it
    double share = 0; ///< the share of the frame they stand for
    double error = INFINITY; ///< the largest distance from the truth over the scene's cells
    double best = INFINITY; ///< what the scene's own places can tell at best (best_told)
    int scene_places = 0; ///< the scene's measured places that tell where the camera put it
    double scene_share = 0; ///< the share of the frame those stand for
    bool scene_short = false; ///< too few of them to tell the camera: a refusal is right
    int on_subject = -1; ///< the subject whose motion the field follows instead, or -1
    /// The evidence each group holds, for the record: the measured places of the most measured
    /// subject, and the places of the frame's outermost cells measured on the scene and on that
    /// subject.
    int subject_places = 0;
    int scene_border = 0;
    int subject_border = 0;
    bool pass = false;

    double bar() const { return std::max(k_field_bar, best + k_field_slack); }
    /// What went wrong, in a word or two: "refused", "on a subject", "off" (neither motion);
    /// empty when it passed.
    std::string fault() const
    {
        if (pass)
            return {};
        if (!agreed)
            return "refused";
        if (on_subject >= 0)
            return "on a subject";
        return scene_short ? "off, scene short" : "off";
    }
};

/// Judges `field`, fitted to `places` (the map's places as the fit left them, consistency marked),
/// against the truth of `m`.
inline judgement judged(const synthetic_map& m, const _field& field, const std::vector<_place>& places)
{
    judgement j;
    const double cells = static_cast<double>(m.columns) * m.rows;
    double area = 0;
    for (const _place& p : places)
        if (p.consistent) {
            ++j.consistent;
            area += p.area;
        }
    j.share = area / cells;
    j.fitted = field.fitted;
    j.agreed = field.fitted && !field.contested && j.consistent >= k_agreed_places && j.share >= k_agreed_share;
    const std::vector<const _place*> scene = m.scene_places();
    j.scene_places = static_cast<int>(scene.size());
    double scene_area = 0;
    for (const _place* p : scene)
        scene_area += p->area;
    j.scene_share = scene_area / cells;
    j.scene_short = j.scene_places < k_telling_places || j.scene_share < k_agreed_share;
    std::vector<int> measured(m.plan.subjects.size(), 0);
    std::vector<int> border(m.plan.subjects.size(), 0);
    for (std::size_t n = 0; n < m.places.size(); ++n) {
        const _place& p = m.places[n];
        if (p.kind != _place_kind::measured || m.place_wrong[n])
            continue;
        const bool outermost = p.column == 0 || p.row == 0 || p.column == m.columns - 1 || p.row == m.rows - 1;
        if (m.place_owner[n] == k_scene)
            j.scene_border += outermost;
        else {
            ++measured[static_cast<std::size_t>(m.place_owner[n])];
            border[static_cast<std::size_t>(m.place_owner[n])] += outermost;
        }
    }
    for (std::size_t k = 0; k < measured.size(); ++k)
        if (measured[k] > j.subject_places) {
            j.subject_places = measured[k];
            j.subject_border = border[k];
        }
    j.best = best_told(m);
    j.error = largest_error(m, displacements_of(field, m));
    for (std::size_t n = 0; n < m.plan.subjects.size() && j.on_subject < 0; ++n)
        if (median_error(m, displacements_of(field, m), static_cast<int>(n)) <= k_on_subject)
            j.on_subject = static_cast<int>(n);
    j.pass = j.agreed ? j.error <= j.bar() : j.scene_short;
    return j;
}

/// Fits the camera's field to a copy of `m`'s places, and judges it.
inline judgement judged(const synthetic_map& m)
{
    std::vector<_place> places = m.places;
    const _field field = qel::hdri::align::fit_camera_field(places, m.plan.width, m.plan.height, m.columns, m.rows);
    return judged(m, field, places);
}

/// The field of the code under test that a homography over pixel coordinates of a width × height
/// frame is (_field's coordinates lie about the frame's centre over half its longer side).
inline _field field_of(const homography& h, int width, int height)
{
    const double cx = 0.5 * (width - 1);
    const double cy = 0.5 * (height - 1);
    const double s = 0.5 * std::max(width, height);
    const homography t { { 1 / s, 0, -cx / s, 0, 1 / s, -cy / s, 0, 0, 1 } };
    const homography t_inverse { { s, 0, cx, 0, s, cy, 0, 0, 1 } };
    const homography n = t.after(h).after(t_inverse);
    _field out;
    for (int k = 0; k < 8; ++k)
        out.h[static_cast<std::size_t>(k)] = n.m[static_cast<std::size_t>(k)] / n.m[8];
    out.fitted = true;
    return out;
}

/// A few words on the map, for a failure's message.
inline std::string described(const synthetic_map& m)
{
    std::ostringstream s;
    const map_plan& c = m.plan;
    s.setf(std::ios::fixed);
    s.precision(2);
    s << c.width << "x" << c.height << " grid " << m.columns << "x" << m.rows << ", camera shift (" << c.tx << ", "
      << c.ty << ") tilt " << c.turn.tilt << " pan " << c.turn.pan << " roll " << c.turn.roll << " zoom "
      << 100 * c.turn.zoom << "% focal " << c.focal_share << "w; scene texture " << c.texture << ", noise " << c.noise
      << " px, ambiguous " << c.ambiguous << ", wrong " << c.wrong << ", " << m.scene_places().size()
      << " scene places";
    for (const subject& q : c.subjects)
        s << "; subject [" << q.where.left << "," << q.where.top << "," << q.where.right << "," << q.where.bottom
          << "] " << 100 * q.where.area() << "% moved (" << q.mx << ", " << q.my << ") texture " << q.texture;
    for (const plain_part& q : c.plains)
        s << "; " << (q.clipped ? "clipped" : "plain") << " [" << q.where.left << "," << q.where.top << ","
          << q.where.right << "," << q.where.bottom << "]";
    for (const pattern& q : c.patterns)
        s << "; repeating by (" << q.px << ", " << q.py << ") [" << q.where.left << "," << q.where.top << ","
          << q.where.right << "," << q.where.bottom << "] ambiguous " << q.ambiguous << " off " << q.off;
    for (const stirring& q : c.stirs)
        s << "; stirring " << q.reach << " px [" << q.where.left << "," << q.where.top << "," << q.where.right << ","
          << q.where.bottom << "]";
    return s.str();
}

} // namespace nvt_test::maps
