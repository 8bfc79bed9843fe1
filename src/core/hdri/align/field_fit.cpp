#include "hdri/align/field_fit.h"

#include "hdri/align/place_limits.h"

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
// The refits weigh the places only when the weights leave at least this many places' worth: four
// times the four places that a homography needs, so that no few places carry the field.
constexpr double k_least_weighed_places = 16.0;
// A place of a still scene lies this close to the camera's field: the medians of the places that
// agree on it run from 0.02 px on a sharp frame to under 0.4 px on a noisy one held by hand.
constexpr double k_closely_measured = 0.5;
// The homography stands for the field only when it leaves the places less than this share of the
// affine map's root mean square distance from them, and this many pixels less.
constexpr double k_perspective_share = 0.8;
constexpr double k_perspective_pixels = 0.05;
// How many homographies through four places are drawn for the first field, and from what seed:
// enough that four places of a scene holding a third of the measured places are drawn some dozen
// times.
constexpr int k_field_draws = 2000;
constexpr unsigned k_draw_seed = 86;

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
// affine map without `perspective`; each place weighed by `weights` (all alike when empty); not
// fitted with fewer than `least` places or a system without a single solution.
_field fitted_field(const std::vector<const _place*>& places, int width, int height,
    std::size_t least = k_least_field_places, bool perspective = true, const std::vector<double>& weights = {})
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
        for (std::size_t k = 0; k < places.size(); ++k) {
            const _place* p = places[k];
            const double u = (p->x - n.cx) / n.scale;
            const double v = (p->y - n.cy) / n.scale;
            const double X = (p->x + p->dx - n.cx) / n.scale;
            const double Y = (p->y + p->dy - n.cy) / n.scale;
            const double w = round == 0 ? 1.0 : h[6] * u + h[7] * v + 1.0;
            const double weight = (weights.empty() ? 1.0 : weights[k]) / (w * w);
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

// Root mean square distance of the places from the field, each place weighed by `weights` (all
// alike when empty).
double rms_from(const _field& field, const std::vector<const _place*>& places, int width, int height,
    const std::vector<double>& weights)
{
    double sum = 0;
    double total = 0;
    for (std::size_t k = 0; k < places.size(); ++k) {
        const _place* p = places[k];
        const double weight = weights.empty() ? 1.0 : weights[k];
        const auto [fx, fy] = field.at(static_cast<float>(p->x), static_cast<float>(p->y), width, height);
        sum += weight * ((fx - p->dx) * (fx - p->dx) + (fy - p->dy) * (fy - p->dy));
        total += weight;
    }
    return total > 0 ? std::sqrt(sum / total) : 0.0;
}

// Whether the homography explains the places clearly better than the affine map does.
bool perspective_helps(const _field& affine, const _field& homography, const std::vector<const _place*>& places,
    const std::vector<double>& weights, int width, int height)
{
    const double a = rms_from(affine, places, width, height, weights);
    const double h = rms_from(homography, places, width, height, weights);
    return h < k_perspective_share * a && a - h > k_perspective_pixels;
}

// The field of the places: the homography when its perspective explains them clearly better than
// the affine map does, else the affine map. A shift and turn, or places spread over only part of
// the frame, give perspective terms that are mostly the places' own noise, and those would carry
// it far beyond them. Places stirring about the camera's move (leaves, water) give terms that
// follow their stir, which explain the places they were fitted to better and no other: so the two
// are compared on the places that motions are judged on, fitted to the others, when each half holds
// enough places to fit a homography. Each place weighs by `weights` (all alike when empty).
_field simplest_field(
    const std::vector<const _place*>& places, const std::vector<double>& weights, int width, int height)
{
    const _field affine = fitted_field(places, width, height, k_least_field_places, false, weights);
    const _field homography = fitted_field(places, width, height, k_least_field_places, true, weights);
    if (!homography.fitted)
        return affine;
    if (!affine.fitted)
        return homography;
    std::vector<const _place*> fitted_on;
    std::vector<const _place*> judged_on;
    std::vector<double> fitted_weights;
    std::vector<double> judged_weights;
    for (std::size_t k = 0; k < places.size(); ++k) {
        const bool judged = places[k]->held_out();
        (judged ? judged_on : fitted_on).push_back(places[k]);
        if (!weights.empty())
            (judged ? judged_weights : fitted_weights).push_back(weights[k]);
    }
    const _field half_affine = fitted_field(fitted_on, width, height, k_least_field_places, false, fitted_weights);
    const _field half_homography = fitted_field(fitted_on, width, height, k_least_field_places, true, fitted_weights);
    if (judged_on.size() < k_least_field_places || !half_affine.fitted || !half_homography.fitted)
        return perspective_helps(affine, homography, places, weights, width, height) ? homography : affine;
    return perspective_helps(half_affine, half_homography, judged_on, judged_weights, width, height) ? homography
                                                                                                     : affine;
}

// The weights of the places agreeing on a field, by their distances from it: each weighs by how
// well the field explains it against how closely the best quarter of them is measured (a Cauchy
// weight over that spread, never narrower than a place of still detail is measured to). A place
// stirring a pixel from the camera's move (leaves, water), inside the tolerance a noisy frame
// needs, then pulls the field far less than still places measured to a tenth of a pixel; where
// every place is measured alike the weights are alike. None (the plain fit) when they would leave
// too few places' worth.
std::vector<double> weights_of(std::vector<double> deviations)
{
    if (deviations.empty())
        return {};
    std::vector<double> sorted = deviations;
    const auto quarter = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 4);
    std::nth_element(sorted.begin(), quarter, sorted.end());
    // The refits' weights never narrow below what a place of still detail is measured to.
    const double spread = std::max(*quarter, double(k_place_precision));
    double total = 0;
    for (double& d : deviations) {
        d = 1.0 / (1.0 + (d / spread) * (d / spread));
        total += d;
    }
    return total >= k_least_weighed_places ? deviations : std::vector<double> {};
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
    const double middle_x = median_of(xs);
    const double middle_y = median_of(ys);
    camera.h[2] = middle_x / scale;
    camera.h[5] = middle_y / scale;
    double near = 0;
    // The homography through four places of `pool` (measured places, by their index) whose near
    // places among the pool stand for the largest part of the frame; false when none was fitted.
    const auto first_field = [&](const std::vector<std::size_t>& pool, _field& out) {
        std::mt19937 random(k_draw_seed);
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
        std::vector<double> agreeing;
        for (std::size_t n = 0; n < measured.size(); ++n)
            if (measured[n]->consistent) {
                used.push_back(measured[n]);
                agreeing.push_back(deviations[n]);
            }
        const _field field = simplest_field(used, weights_of(agreeing), width, height);
        if (!field.fitted)
            break;
        camera = field;
        deviations_from(field);
        // Three robust deviations of the places that agree on it: places moving a little on their
        // own (leaves, water) do not widen what counts as agreeing.
        agreeing.clear();
        for (std::size_t n = 0; n < measured.size(); ++n)
            if (measured[n]->consistent)
                agreeing.push_back(deviations[n]);
        if (agreeing.empty())
            break;
        const double limit = std::clamp(robust_limit(agreeing), k_least_field_tolerance, k_field_most_tolerance);
        for (std::size_t n = 0; n < measured.size(); ++n)
            measured[n]->consistent = deviations[n] <= limit;
    }
    // No group agrees closely: too few places lie as near the field as still detail is measured,
    // and the field's places are the smaller part of those measured. Every group is then a patch of
    // a scene that stirs as a whole (leaves, water), which agrees on the camera's move in its middle
    // but on no field, and whose fit, carried beyond the patch, turns and tilts the frame. The
    // camera's move is then the median displacement, a shift.
    if (measured.size() >= k_least_field_places) {
        std::size_t agreeing = 0;
        std::size_t close = 0;
        for (std::size_t n = 0; n < measured.size(); ++n)
            if (measured[n]->consistent) {
                ++agreeing;
                close += deviations[n] <= k_closely_measured ? 1 : 0;
            }
        std::vector<double> from_middle;
        for (const _place* p : measured)
            from_middle.push_back(std::hypot(p->dx - middle_x, p->dy - middle_y));
        if (close < k_least_field_places && 2 * agreeing < measured.size()
            && median_of(from_middle) <= k_stirring_reach) {
            camera = _field {};
            camera.h[2] = middle_x / scale;
            camera.h[5] = middle_y / scale;
            camera.fitted = true;
            deviations_from(camera);
            for (std::size_t n = 0; n < measured.size(); ++n)
                measured[n]->consistent = deviations[n] <= k_field_most_tolerance;
        }
    }
    return camera;
}

} // namespace qel::hdri::align
