#include "hdri/align/field_fit.h"

#include "hdri/align/median.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>

namespace qel::hdri::align {

namespace {

// Solves the n × n system a x = b (row-major, a and b overwritten) by elimination with partial
// pivoting; false when it has no single solution.
bool solve(std::vector<double>& a, std::vector<double>& b, int n)
{
    for (int c = 0; c < n; ++c) {
        int pivot = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a[r * n + c]) > std::fabs(a[pivot * n + c]))
                pivot = r;
        if (!(std::fabs(a[pivot * n + c]) > 1e-12))
            return false;
        if (pivot != c) {
            for (int k = 0; k < n; ++k)
                std::swap(a[c * n + k], a[pivot * n + k]);
            std::swap(b[c], b[pivot]);
        }
        for (int r = c + 1; r < n; ++r) {
            const double f = a[r * n + c] / a[c * n + c];
            for (int k = c; k < n; ++k)
                a[r * n + k] -= f * a[c * n + k];
            b[r] -= f * b[c];
        }
    }
    for (int c = n; c-- > 0;) {
        for (int k = c + 1; k < n; ++k)
            b[c] -= a[c * n + k] * b[k];
        b[c] /= a[c * n + c];
    }
    return std::all_of(b.begin(), b.end(), [](double v) { return std::isfinite(v); });
}

// The places near the first field: no more than this many pixels from it. Each further fit takes
// the places within three robust deviations of the places that agreed with the last one, within
// the bounds below.
constexpr double k_field_tolerance = 1.0;
// Places nearer than this to the field always count as consistent: what a place is measured to on
// a noisy or soft frame.
constexpr double k_least_field_tolerance = 0.75;
// Places further than this from the field never count as consistent.
constexpr double k_field_most_tolerance = 1.5;
// A homography (eight terms) is fitted only to this many places or more.
constexpr std::size_t k_least_field_places = 10;
// The homography stands for the field only when it leaves the places less than this share of the
// affine map's root mean square distance from them, and this many pixels less.
constexpr double k_perspective_share = 0.8;
constexpr double k_perspective_pixels = 0.05;
// How many homographies through four places are drawn for the first field, and from what seed:
// enough that four places of a scene holding a third of the measured places are drawn some dozen
// times.
constexpr int k_field_draws = 2000;
constexpr unsigned k_field_seed = 86;

// Frame coordinates about the centre over half the longer side, and back.
struct _normal {
    double cx;
    double cy;
    double scale;
    _normal(int width, int height)
        : cx(0.5 * (width - 1))
        , cy(0.5 * (height - 1))
        , scale(0.5 * std::max(width, height))
    {
    }
};

// The homography fitted to the places by least squares (of the algebraic error, each equation
// weighed again by its denominator so that it comes near the distance in the picture), or the
// affine map without `perspective`; not fitted with fewer than `least` places or a system without
// a single solution.
_field fitted_field(const std::vector<const _place*>& places, int width, int height,
    std::size_t least = k_least_field_places, bool perspective = true)
{
    _field out;
    if (places.size() < least)
        return out;
    const _normal n(width, height);
    const int terms = perspective ? 8 : 6;
    std::array<double, 8> h = out.h;
    for (int round = 0; round < (perspective ? 3 : 1); ++round) {
        std::vector<double> a(static_cast<std::size_t>(terms * terms), 0.0);
        std::vector<double> b(static_cast<std::size_t>(terms), 0.0);
        const auto add = [&](const std::array<double, 8>& row, double rhs, double weight) {
            for (int i = 0; i < terms; ++i) {
                for (int j = 0; j < terms; ++j)
                    a[i * terms + j] += weight * row[i] * row[j];
                b[i] += weight * row[i] * rhs;
            }
        };
        for (const _place* p : places) {
            const double u = (p->x - n.cx) / n.scale;
            const double v = (p->y - n.cy) / n.scale;
            const double X = (p->x + p->dx - n.cx) / n.scale;
            const double Y = (p->y + p->dy - n.cy) / n.scale;
            const double w = round == 0 ? 1.0 : h[6] * u + h[7] * v + 1.0;
            const double weight = 1.0 / (w * w);
            add({ u, v, 1, 0, 0, 0, -u * X, -v * X }, X, weight);
            add({ 0, 0, 0, u, v, 1, -u * Y, -v * Y }, Y, weight);
        }
        if (!solve(a, b, terms))
            return out;
        std::copy(b.begin(), b.end(), h.begin());
    }
    out.h = h;
    out.fitted = true;
    return out;
}

// Root mean square distance of the places from the field.
double rms_from(const _field& field, const std::vector<const _place*>& places, int width, int height)
{
    double sum = 0;
    for (const _place* p : places) {
        const auto [fx, fy] = field.at(static_cast<float>(p->x), static_cast<float>(p->y), width, height);
        sum += (fx - p->dx) * (fx - p->dx) + (fy - p->dy) * (fy - p->dy);
    }
    return places.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(places.size()));
}

// The field of the places: the homography when its perspective explains them clearly better than
// the affine map does, else the affine map. A shift and turn, or places spread over only part of
// the frame, give perspective terms that are mostly the places' own noise, and those would carry
// it far beyond them.
_field simplest_field(const std::vector<const _place*>& places, int width, int height)
{
    const _field affine = fitted_field(places, width, height, k_least_field_places, false);
    const _field homography = fitted_field(places, width, height);
    if (!homography.fitted)
        return affine;
    if (!affine.fitted)
        return homography;
    const double a = rms_from(affine, places, width, height);
    const double h = rms_from(homography, places, width, height);
    return h < k_perspective_share * a && a - h > k_perspective_pixels ? homography : affine;
}

} // namespace

std::pair<float, float> _field::at(float px, float py, int width, int height) const
{
    const _normal n(width, height);
    const double u = (px - n.cx) / n.scale;
    const double v = (py - n.cy) / n.scale;
    const double w = h[6] * u + h[7] * v + 1.0;
    const double X = (h[0] * u + h[1] * v + h[2]) / w;
    const double Y = (h[3] * u + h[4] * v + h[5]) / w;
    return { static_cast<float>(X * n.scale + n.cx - px), static_cast<float>(Y * n.scale + n.cy - py) };
}

// The field marks the measured places that a homography of the displacements explains. The
// first field is the one through four places whose near places stand for the largest part of the
// frame (a place matched far off in error would pull a fit of all of them, and a textured subject
// moving on its own holds more places than the plainer scene around it); each further fit takes
// the places the last one explained.
_field fit_camera_field(std::vector<_place>& places, int width, int height, int columns, int rows)
{
    std::vector<_place*> measured;
    for (_place& p : places)
        if (is_measured(p))
            measured.push_back(&p);
    _field camera;
    if (measured.empty())
        return camera;
    std::vector<double> deviations;
    const auto deviations_from = [&](const _field& field) {
        deviations.clear();
        for (const _place* p : measured) {
            const auto [fx, fy] = field.at(static_cast<float>(p->x), static_cast<float>(p->y), width, height);
            deviations.push_back(std::hypot(fx - p->dx, fy - p->dy));
        }
    };
    // The first field: of the homographies through four places far apart, drawn at random (from a
    // fixed seed, so that a frame always gives the same), the one whose near places stand for the
    // largest part of the frame; the
    // median displacement, a shift, when too few places were measured for that.
    std::vector<double> xs;
    std::vector<double> ys;
    for (const _place* p : measured) {
        xs.push_back(p->dx);
        ys.push_back(p->dy);
    }
    const double scale = 0.5 * std::max(width, height);
    camera.h[2] = median_of(xs) / scale;
    camera.h[5] = median_of(ys) / scale;
    double near = 0;
    // The homography through four places of `pool` (measured places, by their index) whose near
    // places among the pool stand for the largest part of the frame; false when none was fitted.
    const auto first_field = [&](const std::vector<std::size_t>& pool, _field& out) {
        std::mt19937 random(k_field_seed);
        const double apart = 0.125 * std::min(width, height);
        double most = 0;
        // The part of the frame the places of the pool that `near` holds for stand for, and how far
        // they spread over it (a subject moving before the scene seldom spreads to its edges), not
        // how many places they are.
        const auto spread = [&](auto near) {
            double area = 0;
            int left = columns;
            int right = -1;
            int top = rows;
            int bottom = -1;
            for (const std::size_t n : pool)
                if (near(n)) {
                    const _place& p = *measured[n];
                    area += p.area;
                    left = std::min(left, p.column);
                    right = std::max(right, p.column);
                    top = std::min(top, p.row);
                    bottom = std::max(bottom, p.row);
                }
            if (right >= left)
                area += static_cast<double>(right - left + 1) * (bottom - top + 1);
            return area;
        };
        // No draw does better than a field near every place of the pool: the first that does as
        // well is the one kept, so the draws after it need not be made.
        const double whole_pool = spread([](std::size_t) { return true; });
        std::vector<const _place*> four;
        for (int draw = 0; draw < k_field_draws && !(most > 0 && most >= whole_pool); ++draw) {
            four.clear();
            for (int tries = 0; four.size() < 4 && tries < 40; ++tries) {
                const _place* p = measured[pool[random() % pool.size()]];
                if (std::all_of(four.begin(), four.end(),
                        [&](const _place* q) { return std::hypot(p->x - q->x, p->y - q->y) >= apart; }))
                    four.push_back(p);
            }
            if (four.size() < 4)
                continue;
            const _field field = fitted_field(four, width, height, 4);
            if (!field.fitted)
                continue;
            deviations_from(field);
            const double near_it = spread([&](std::size_t n) { return deviations[n] <= k_field_tolerance; });
            if (near_it > most) {
                most = near_it;
                out = field;
            }
        }
        return most > 0;
    };
    // The measured places (by index) near `field` among `pool`, and how many of the frame's sides
    // they reach: hold a place in its outermost cells, beside another near place (a homography
    // through places of two groups passes near a few places scattered over the frame).
    const auto near_places = [&](const _field& field, const std::vector<std::size_t>& pool, int& sides) {
        deviations_from(field);
        std::vector<std::size_t> out;
        std::vector<char> cells(static_cast<std::size_t>(columns) * rows, 0);
        for (const std::size_t n : pool)
            if (deviations[n] <= k_field_tolerance) {
                out.push_back(n);
                cells[static_cast<std::size_t>(measured[n]->row) * columns + measured[n]->column] = 1;
            }
        bool reached[4] = { false, false, false, false };
        for (const std::size_t n : out) {
            const _place& p = *measured[n];
            bool beside = false;
            for (int row = std::max(p.row - 1, 0); row <= std::min(p.row + 1, rows - 1); ++row)
                for (int column = std::max(p.column - 1, 0); column <= std::min(p.column + 1, columns - 1); ++column)
                    beside = beside
                        || ((row != p.row || column != p.column)
                            && cells[static_cast<std::size_t>(row) * columns + column]);
            if (!beside)
                continue;
            reached[0] = reached[0] || p.column == 0;
            reached[1] = reached[1] || p.column == columns - 1;
            reached[2] = reached[2] || p.row == 0;
            reached[3] = reached[3] || p.row == rows - 1;
        }
        sides = static_cast<int>(std::count(std::begin(reached), std::end(reached), true));
        return out;
    };
    if (measured.size() >= k_least_field_places) {
        std::vector<std::size_t> all(measured.size());
        for (std::size_t n = 0; n < all.size(); ++n)
            all[n] = n;
        first_field(all, camera);
        // A group that reaches no side of the frame lies inside it: a subject moving before the
        // scene, which may stand for more of the frame than the scene around it where the backdrop
        // is plain (the cells without detail go to the places nearest them, the subject's). The
        // scene is then the group among the other places that reaches sides of the frame, when
        // enough places agree on it.
        int sides = 0;
        const std::vector<std::size_t> first = near_places(camera, all, sides);
        if (sides == 0) {
            std::vector<std::size_t> rest;
            for (const std::size_t n : all)
                if (std::find(first.begin(), first.end(), n) == first.end())
                    rest.push_back(n);
            _field around;
            int around_sides = 0;
            if (rest.size() >= k_least_field_places && first_field(rest, around)
                && near_places(around, rest, around_sides).size() >= k_least_field_places && around_sides >= 2)
                camera = around;
        }
        near = k_field_most_tolerance;
    }
    deviations_from(camera);
    if (near == 0)
        near = std::max(k_field_most_tolerance, 2.0 * median_of(deviations));
    for (std::size_t n = 0; n < measured.size(); ++n)
        measured[n]->consistent = deviations[n] <= near;
    for (int round = 0; round < 4; ++round) {
        std::vector<const _place*> used;
        for (const _place* p : measured)
            if (p->consistent)
                used.push_back(p);
        const _field field = simplest_field(used, width, height);
        if (!field.fitted)
            break;
        camera = field;
        deviations_from(field);
        // Three robust deviations of the places that agree on it: places moving a little on their
        // own (leaves, water) do not widen what counts as agreeing.
        std::vector<double> agreeing;
        for (std::size_t n = 0; n < measured.size(); ++n)
            if (measured[n]->consistent)
                agreeing.push_back(deviations[n]);
        if (agreeing.empty())
            break;
        const double limit
            = std::clamp(3.0 * 1.4826 * median_of(agreeing), k_least_field_tolerance, k_field_most_tolerance);
        for (std::size_t n = 0; n < measured.size(); ++n)
            measured[n]->consistent = deviations[n] <= limit;
    }
    return camera;
}

} // namespace qel::hdri::align
