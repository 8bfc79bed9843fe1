#include "hdri/align/field_fit.h"

#include "hdri/align/median.h"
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

// A group's motion first takes the places no more than this many pixels from the motion through
// its two places; each refit then takes the places within three robust deviations of those that
// agreed with the last one, within the bounds below.
constexpr double k_field_tolerance = 1.0;
// Places nearer than this to the field always count as consistent: what a place is measured to on
// a noisy or soft frame.
constexpr double k_least_field_tolerance = 0.75;
// Places further than this from the field never count as consistent.
constexpr double k_field_most_tolerance = 1.5;
// A homography (eight terms) is fitted only to this many places or more; fewer are fitted a shift,
// turn and zoom.
constexpr std::size_t k_least_field_places = 10;
// The refits weigh the places only when the weights leave at least this many places' worth: four
// times the four places that a homography needs, so that no few places carry the field.
constexpr double k_least_weighed_places = 16.0;
// A place of a still scene lies this close to the camera's field: the medians of the places that
// agree on it run from 0.02 px on a sharp frame to under 0.4 px on a noisy one held by hand.
constexpr double k_closely_measured = 0.5;
// A fuller field (the affine map over a shift, turn and zoom, the homography over the affine map)
// stands for the field only when it leaves the places less than this share of the simpler one's
// root mean square distance from them, and this many pixels less.
constexpr double k_perspective_share = 0.8;
constexpr double k_perspective_pixels = 0.05;
// The two places a group is drawn from lie this many cells apart at least (along a row, a column or
// a diagonal of the grid), far enough apart that their places' noise leaves the turn between them
// known; each place is drawn with this many of its nearest partners beyond that, near enough that
// both seldom lie on two motions.
constexpr int k_draw_nearest = 2;
constexpr int k_draw_partners = 12;
// A draw is judged by how many places agree on its motion within this many cells more than the
// two places lie apart.
constexpr int k_draw_support = 3;
// An affine map (six terms) is fitted to a growing group from this many places on.
constexpr std::size_t k_least_affine_places = 5;
// A group holds at least this many places: three places that move together make a part of the
// scene, fewer may be windows matched in error.
constexpr std::size_t k_least_group_places = 3;
// How many times a group's motion is refitted to its places at most while it grows.
constexpr int k_growing_rounds = 40;
// How many groups are grown at most: every part of a frame that moves on its own, and the patches
// of a scene that stirs, stay far fewer.
constexpr std::size_t k_most_groups = 64;
// What tells the scene from a subject moving before it is mostly how much of the frame's border
// its places hold: a subject, however textured, seldom holds it all round, while a scene, however
// plain in places, does. The cells holding a group's places weigh this much against the border,
// enough to decide between groups holding the border alike.
constexpr double k_cells_weight = 0.1;
// How many homographies through four places far apart across the frame are drawn, besides the
// draws among neighbours: the one most places lie near is grown as one more group.
constexpr int k_wide_draws = 500;
// A place that two groups hold goes to the smaller only when it lies nearer its field than this
// share of its distance from the larger's field.
constexpr double k_clearly_closer = 0.5;
// A place agreeing with its group within this many times as closely as the best quarter of the
// frame's places agree with theirs is as good evidence as any: the places of one motion, measured
// alike, nearly all lie within three times the distance of their best quarter.
constexpr double k_loose_agreement = 3.0;
// Two groups are joined only when the field through both leaves their places no further from it, at
// the median, than this many times as far as their own fields do (and a tenth of a pixel): a part
// moving a few pixels on its own, which a fuller field bends to take in, leaves them further.
constexpr double k_joined_spread = 1.5;
// Two groups hold comparable evidence when the weaker holds at least this share of the stronger's
// border and of its cells: a group whose own places lie in clearly more of the frame's cells is the
// stronger, however alike the border both hold.
constexpr double k_comparable_evidence = 0.95;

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

// The shift, turn and zoom that takes place a to where its detail lies, and place b likewise:
// (u, v) goes to (c u - s v + tx, s u + c v + ty); not fitted when the two lie at one point.
_field through_two(const _place& a, const _place& b, int width, int height)
{
    _field out;
    const _normal n(width, height);
    const double ua = (a.x - n.cx) / n.scale;
    const double va = (a.y - n.cy) / n.scale;
    const double ub = (b.x - n.cx) / n.scale;
    const double vb = (b.y - n.cy) / n.scale;
    const double Xa = (a.x + a.dx - n.cx) / n.scale;
    const double Ya = (a.y + a.dy - n.cy) / n.scale;
    const double Xb = (b.x + b.dx - n.cx) / n.scale;
    const double Yb = (b.y + b.dy - n.cy) / n.scale;
    const double du = ub - ua;
    const double dv = vb - va;
    const double length = du * du + dv * dv;
    if (!(length > 0))
        return out;
    // (c + i s) = (dX + i dY) / (du + i dv)
    const double c = ((Xb - Xa) * du + (Yb - Ya) * dv) / length;
    const double s = ((Yb - Ya) * du - (Xb - Xa) * dv) / length;
    out.h = { c, -s, Xa - c * ua + s * va, s, c, Ya - s * ua - c * va, 0, 0 };
    out.fitted = true;
    return out;
}

// The shift, turn and zoom nearest the places by least squares; not fitted with fewer than two.
_field fitted_similarity(
    const std::vector<const _place*>& places, int width, int height, const std::vector<double>& weights = {})
{
    _field out;
    if (places.size() < 2)
        return out;
    const _normal n(width, height);
    std::vector<double> a(16, 0.0);
    std::vector<double> b(4, 0.0);
    const auto add = [&](const std::array<double, 4>& row, double rhs, double weight) {
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j)
                a[static_cast<std::size_t>(i * 4 + j)] += weight * row[i] * row[j];
            b[static_cast<std::size_t>(i)] += weight * row[i] * rhs;
        }
    };
    for (std::size_t k = 0; k < places.size(); ++k) {
        const _place* p = places[k];
        const double weight = weights.empty() ? 1.0 : weights[k];
        const double u = (p->x - n.cx) / n.scale;
        const double v = (p->y - n.cy) / n.scale;
        add({ u, -v, 1, 0 }, (p->x + p->dx - n.cx) / n.scale, weight);
        add({ v, u, 0, 1 }, (p->y + p->dy - n.cy) / n.scale, weight);
    }
    if (!solve(a, b, 4))
        return out;
    out.h = { b[0], -b[1], b[2], b[1], b[0], b[3], 0, 0 };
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

// Whether the fuller field explains the places clearly better than the simpler one does.
bool helps(const _field& simpler, const _field& fuller, const std::vector<const _place*>& places,
    const std::vector<double>& weights, int width, int height)
{
    const double a = rms_from(simpler, places, width, height, weights);
    const double h = rms_from(fuller, places, width, height, weights);
    return h < k_perspective_share * a && a - h > k_perspective_pixels;
}

// The field of the places, the simplest that explains them: a shift, turn and zoom; the affine map
// when it explains them clearly better; the homography when its perspective explains them clearly
// better than that. A shift and turn, or places spread over only part of the frame, give terms
// beyond it that are mostly the places' own noise, and those would carry it far beyond them.
// Places stirring about the camera's move (leaves, water) give terms that follow their stir, which
// explain the places they were fitted to better and no other: so each is compared with the simpler
// on the places that motions are judged on, fitted to the others, when each half holds enough
// places to fit a homography. Each place weighs by `weights` (all alike when empty).
_field simplest_field(
    const std::vector<const _place*>& places, const std::vector<double>& weights, int width, int height)
{
    const _field similarity = fitted_similarity(places, width, height, weights);
    const _field affine = fitted_field(places, width, height, k_least_field_places, false, weights);
    const _field homography = fitted_field(places, width, height, k_least_field_places, true, weights);
    if (!affine.fitted)
        return homography.fitted ? homography : similarity;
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
    const _field half_similarity = fitted_similarity(fitted_on, width, height, fitted_weights);
    const _field half_affine = fitted_field(fitted_on, width, height, k_least_field_places, false, fitted_weights);
    const _field half_homography = fitted_field(fitted_on, width, height, k_least_field_places, true, fitted_weights);
    const bool halves = judged_on.size() >= k_least_field_places && half_similarity.fitted && half_affine.fitted;
    const bool affine_helps = halves ? helps(half_similarity, half_affine, judged_on, judged_weights, width, height)
                                     : helps(similarity, affine, places, weights, width, height);
    const _field& simpler = affine_helps || !similarity.fitted ? affine : similarity;
    if (!homography.fitted)
        return simpler;
    const bool perspective_helps = halves && half_homography.fitted
        ? helps(half_affine, half_homography, judged_on, judged_weights, width, height)
        : helps(affine, homography, places, weights, width, height);
    return perspective_helps ? homography : simpler;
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
    const double spread = std::max(*quarter, k_place_precision);
    double total = 0;
    for (double& d : deviations) {
        d = 1.0 / (1.0 + (d / spread) * (d / spread));
        total += d;
    }
    return total >= k_least_weighed_places ? deviations : std::vector<double> {};
}

// How far each of `places` lies from `field`, pixels.
std::vector<double> distances_from(const _field& field, const std::vector<_place*>& places, int width, int height)
{
    std::vector<double> out;
    out.reserve(places.size());
    for (const _place* p : places) {
        const auto [fx, fy] = field.at(static_cast<float>(p->x), static_cast<float>(p->y), width, height);
        const double ex = fx - p->dx;
        const double ey = fy - p->dy;
        out.push_back(std::sqrt(ex * ex + ey * ey));
    }
    return out;
}

// The places of `measured` whose distances lie within `limit`, by their index.
std::vector<std::size_t> within(const std::vector<double>& distances, double limit)
{
    std::vector<std::size_t> out;
    for (std::size_t n = 0; n < distances.size(); ++n)
        if (distances[n] <= limit)
            out.push_back(n);
    return out;
}

// Three robust deviations of the members' distances, within the bounds of a place's tolerance.
double agreeing_limit(const std::vector<double>& distances, const std::vector<std::size_t>& members)
{
    std::vector<double> agreeing;
    for (const std::size_t n : members)
        agreeing.push_back(distances[n]);
    if (agreeing.empty())
        return k_field_tolerance;
    return std::clamp(robust_limit(std::move(agreeing)), k_least_field_tolerance, k_field_most_tolerance);
}

// One group of places that agree on a motion of their own.
struct _group {
    _field field;
    /// Its places, by their index among the measured places.
    std::vector<std::size_t> members;
    _place_group held;
    /// The evidence the frame holds for the group: the share of the border its places hold, and
    /// k_cells_weight of the share of the cells they lie in, each place weighed by how closely it
    /// agrees with the group's motion.
    double evidence = 0;
    /// The two parts of the evidence: the border its places hold, and the cells they lie in, each
    /// place weighed by how closely it agrees.
    double border_held = 0;
    double cells_held = 0;
};

// The frame's measured places, and how the groups are drawn, grown and compared on them.
class _grouping {
public:
    _grouping(std::vector<_place*> measured, int width, int height, int columns, int rows)
        : measured_(std::move(measured))
        , width_(width)
        , height_(height)
        , columns_(columns)
        , rows_(rows)
        , cells_(static_cast<std::size_t>(columns) * rows, -1)
    {
        for (std::size_t n = 0; n < measured_.size(); ++n)
            cells_[static_cast<std::size_t>(measured_[n]->row) * columns_ + measured_[n]->column] = static_cast<int>(n);
    }

    /// Draws groups from pairs of neighbouring places and grows each on the places it explains,
    /// until every place lies in a group or has been drawn from.
    std::vector<_group> groups() const
    {
        std::vector<_group> out;
        std::vector<char> grouped(measured_.size(), 0);
        for (std::size_t seed = 0; seed < measured_.size() && out.size() < k_most_groups; ++seed) {
            if (grouped[seed])
                continue;
            grouped[seed] = 1;
            const _field drawn = best_draw(seed);
            if (!drawn.fitted)
                continue;
            // A draw whose places mostly lie in a group already found is that group's motion.
            const std::vector<std::size_t> near
                = within(distances_from(drawn, measured_, width_, height_), k_field_tolerance);
            if (near.size() < k_least_group_places || mostly_found(near, out))
                continue;
            _group g = grown(drawn);
            if (g.members.size() < k_least_group_places || mostly_found(g.members, out))
                continue;
            for (const std::size_t n : g.members)
                grouped[n] = 1;
            out.push_back(std::move(g));
        }
        // One more group from across the frame, unless it is one already found.
        if (const _field wide = widest_draw(); wide.fitted) {
            _group g = grown(wide);
            if (g.members.size() >= k_least_field_places
                && std::none_of(out.begin(), out.end(), [&](const _group& o) { return o.members == g.members; }))
                out.push_back(std::move(g));
        }
        merge(out);
        settle(out);
        hold(out);
        return out;
    }

    // Of the homographies through four places far apart across the frame, drawn at random (from a
    // fixed start, so that a frame always gives the same), the one the most places lie near: where
    // the camera's move bends the scene by more than a neighbourhood's motion follows, a draw across
    // the frame finds its field whole.
    _field widest_draw() const
    {
        _field best;
        if (measured_.size() < k_least_field_places)
            return best;
        std::mt19937 random;
        const double apart = 0.125 * std::min(width_, height_);
        std::size_t most = 0;
        std::vector<const _place*> four;
        for (int draw = 0; draw < k_wide_draws; ++draw) {
            four.clear();
            for (int tries = 0; four.size() < 4 && tries < 40; ++tries) {
                const _place* p = measured_[random() % measured_.size()];
                if (std::all_of(four.begin(), four.end(),
                        [&](const _place* q) { return std::hypot(p->x - q->x, p->y - q->y) >= apart; }))
                    four.push_back(p);
            }
            if (four.size() < 4)
                continue;
            const _field field = fitted_field(four, width_, height_, 4);
            if (!field.fitted)
                continue;
            const std::size_t near
                = within(distances_from(field, measured_, width_, height_), k_field_tolerance).size();
            if (near > most) {
                most = near;
                best = field;
            }
        }
        return best;
    }

    // Gives each place that several groups hold to the largest of them, unless another explains it
    // clearly closer, and refits each group's field on the places left to it, until they no longer
    // change: a field bent by the places of a part moving a few pixels on its own leaves them to
    // the part's own group, which explains them several times more closely, and comes back to its
    // own places; a patch of a scene that stirs, whose field passes as near a still place as the
    // still scene's by chance, takes none of the still scene's places.
    void settle(std::vector<_group>& groups) const
    {
        for (int round = 0; round < 4 && groups.size() > 1; ++round) {
            std::vector<std::vector<double>> d;
            for (const _group& g : groups)
                d.push_back(distances_from(g.field, measured_, width_, height_));
            std::vector<std::vector<std::size_t>> members(groups.size());
            for (std::size_t n = 0; n < measured_.size(); ++n) {
                std::size_t best = groups.size();
                for (std::size_t g = 0; g < groups.size(); ++g) {
                    if (!std::binary_search(groups[g].members.begin(), groups[g].members.end(), n))
                        continue;
                    if (best == groups.size()) {
                        best = g;
                        continue;
                    }
                    // The larger group keeps the place unless the other explains it clearly closer.
                    const bool larger = groups[g].members.size() > groups[best].members.size();
                    if (larger ? !(d[best][n] < k_clearly_closer * d[g][n]) : d[g][n] < k_clearly_closer * d[best][n])
                        best = g;
                }
                if (best < groups.size())
                    members[best].push_back(n);
            }
            bool changed = false;
            for (std::size_t g = 0; g < groups.size(); ++g) {
                if (members[g] == groups[g].members)
                    continue;
                changed = true;
                groups[g].members = std::move(members[g]);
                const _field refitted = fullest_field(places_of(groups[g].members));
                if (refitted.fitted)
                    groups[g].field = refitted;
            }
            std::erase_if(groups, [](const _group& g) { return g.members.size() < k_least_group_places; });
            if (!changed)
                break;
        }
    }

    /// The places of a group as pointers.
    std::vector<const _place*> places_of(const std::vector<std::size_t>& members) const
    {
        std::vector<const _place*> out;
        for (const std::size_t n : members)
            out.push_back(measured_[n]);
        return out;
    }

private:
    // Of the motions through place `seed` and each of its partners (the measured places
    // k_draw_nearest cells from it or further, the nearest first, ring by ring of the grid until
    // k_draw_partners are found: where the scene's detail is sparse, its nearest places lie
    // further apart), the one that the most places around it lie near.
    _field best_draw(std::size_t seed) const
    {
        const _place& a = *measured_[seed];
        _field best;
        int most = 0;
        int partners = 0;
        const int furthest = std::max(columns_, rows_);
        for (int ring = k_draw_nearest; ring <= furthest && partners < k_draw_partners; ++ring)
            for (int row = a.row - ring; row <= a.row + ring; ++row)
                for (int column = a.column - ring; column <= a.column + ring; ++column) {
                    if (std::max(std::abs(a.column - column), std::abs(a.row - row)) != ring || row < 0 || row >= rows_
                        || column < 0 || column >= columns_)
                        continue;
                    const int n = at_cell(column, row);
                    if (n < 0)
                        continue;
                    ++partners;
                    const _field drawn = through_two(a, *measured_[static_cast<std::size_t>(n)], width_, height_);
                    if (!drawn.fitted)
                        continue;
                    const int near = near_around(drawn, a, ring + k_draw_support - k_draw_nearest);
                    if (near > most) {
                        most = near;
                        best = drawn;
                    }
                }
        return best;
    }

    // How many places within `reach` cells of place `a` lie within k_field_tolerance of `drawn`:
    // how well the neighbourhood the draw was made in agrees on it.
    int near_around(const _field& drawn, const _place& a, int reach) const
    {
        int near = 0;
        for (int row = std::max(a.row - reach, 0); row <= std::min(a.row + reach, rows_ - 1); ++row)
            for (int column = std::max(a.column - reach, 0); column <= std::min(a.column + reach, columns_ - 1);
                 ++column) {
                const int n = at_cell(column, row);
                if (n < 0)
                    continue;
                const _place& p = *measured_[static_cast<std::size_t>(n)];
                const auto [fx, fy] = drawn.at(static_cast<float>(p.x), static_cast<float>(p.y), width_, height_);
                const double ex = fx - p.dx;
                const double ey = fy - p.dy;
                near += ex * ex + ey * ey <= k_field_tolerance * k_field_tolerance ? 1 : 0;
            }
        return near;
    }

    // The measured place in cell (column, row), by its index; -1 when there is none.
    int at_cell(int column, int row) const { return cells_[static_cast<std::size_t>(row) * columns_ + column]; }

    // The group of the places that `drawn` explains, its motion refitted to its own places (a
    // shift, turn and zoom while they are few, then the field of simplest_field) and the places
    // taken again, until they no longer change.
    _group grown(const _field& drawn) const
    {
        _group g;
        g.field = drawn;
        double limit = k_field_tolerance;
        for (int round = 0; round < k_growing_rounds; ++round) {
            std::vector<double> d = distances_from(g.field, measured_, width_, height_);
            std::vector<std::size_t> members = within(d, limit);
            if (round > 0 && members == g.members)
                break;
            g.members = std::move(members);
            const std::vector<const _place*> own = places_of(g.members);
            const _field refitted = fullest_field(own);
            if (!refitted.fitted)
                break;
            g.field = refitted;
            d = distances_from(g.field, measured_, width_, height_);
            limit = agreeing_limit(d, g.members);
        }
        return g;
    }

    // The fullest field that `places` tell: a shift, turn and zoom through a few, the affine map
    // through some more, the homography through enough for it. A group grows by the places its
    // field reaches, and a camera held by hand moves a scene by a homography that no simpler field
    // follows far.
    _field fullest_field(const std::vector<const _place*>& places) const
    {
        if (places.size() < k_least_affine_places)
            return fitted_similarity(places, width_, height_);
        if (places.size() < k_least_field_places)
            return fitted_field(places, width_, height_, k_least_affine_places, false);
        return fitted_field(places, width_, height_, k_least_field_places, true);
    }

    // Joins groups that are parts of one motion: where the field moves the scene by more than the
    // groups' first fields follow, each grows only as far as its own field reaches. Two groups are
    // one when the fullest field through the places of both leaves them all within the agreeing
    // limit; the joined group is grown again from that field.
    void merge(std::vector<_group>& groups) const
    {
        std::stable_sort(groups.begin(), groups.end(),
            [](const _group& a, const _group& b) { return a.members.size() > b.members.size(); });
        for (std::size_t i = 0; i < groups.size(); ++i)
            for (std::size_t j = i + 1; j < groups.size(); ++j) {
                std::vector<std::size_t> both = groups[i].members;
                both.insert(both.end(), groups[j].members.begin(), groups[j].members.end());
                std::sort(both.begin(), both.end());
                both.erase(std::unique(both.begin(), both.end()), both.end());
                const _field field = fullest_field(places_of(both));
                if (!field.fitted)
                    continue;
                const std::vector<double> d = distances_from(field, measured_, width_, height_);
                const double limit = agreeing_limit(d, both);
                if (!std::all_of(both.begin(), both.end(), [&](std::size_t n) { return d[n] <= limit; })
                    || middle_distance(d, both)
                        > k_joined_spread * std::max(middle_distance(groups[i]), middle_distance(groups[j]))
                            + k_place_precision)
                    continue;
                _group joined = grown(field);
                if (joined.members.size() < both.size())
                    continue;
                groups[i] = std::move(joined);
                groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(j));
                j = i;
            }
    }

    // The median distance of `members` from a field, given the distances of all places from it.
    static double middle_distance(const std::vector<double>& distances, const std::vector<std::size_t>& members)
    {
        std::vector<double> own;
        for (const std::size_t n : members)
            own.push_back(distances[n]);
        return own.empty() ? 0.0 : median_of(std::move(own));
    }

    // The median distance of a group's places from its field.
    double middle_distance(const _group& g) const
    {
        return middle_distance(distances_from(g.field, measured_, width_, height_), g.members);
    }

    // Whether most of `members` lie in one of `groups`.
    static bool mostly_found(const std::vector<std::size_t>& members, const std::vector<_group>& groups)
    {
        for (const _group& g : groups) {
            std::size_t shared = 0;
            for (const std::size_t n : members)
                shared += std::binary_search(g.members.begin(), g.members.end(), n) ? 1 : 0;
            if (2 * shared > members.size())
                return true;
        }
        return false;
    }

    // What each group holds of the frame: the cells of its places, and the frame's border. A place
    // in the outermost two cells of a side holds the border there. A plain stretch of the border
    // (where no group's place holds it) is the group's that holds both its ends; between two
    // groups, each holds the half beside it. For the evidence, each place counts by how closely it
    // agrees with its group against how closely the best quarter of the frame's places agree with
    // theirs: in full within k_loose_agreement times that, less as the square of how much further
    // it lies. A group of places that a motion explains only loosely (a patch of a scene that
    // stirs, whose places lie anywhere within the tolerance) weighs less than one that a motion
    // explains as closely as its places are measured.
    void hold(std::vector<_group>& groups) const
    {
        // How closely places agree with their groups is read on the groups that hold enough places
        // for a field: a group of a few places fits its shift, turn and zoom all but exactly.
        const bool any_large = std::any_of(
            groups.begin(), groups.end(), [](const _group& g) { return g.members.size() >= k_least_field_places; });
        std::vector<std::vector<double>> off(groups.size());
        std::vector<double> closest(measured_.size(), -1.0);
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const std::vector<double> d = distances_from(groups[g].field, measured_, width_, height_);
            const bool telling = !any_large || groups[g].members.size() >= k_least_field_places;
            for (const std::size_t n : groups[g].members) {
                off[g].push_back(d[n]);
                if (telling)
                    closest[n] = closest[n] < 0 ? d[n] : std::min(closest[n], d[n]);
            }
        }
        std::erase_if(closest, [](double d) { return d < 0; });
        // How closely the best quarter of the places agree with their groups.
        double spread = k_place_precision;
        if (!closest.empty()) {
            const auto quarter = closest.begin() + static_cast<std::ptrdiff_t>(closest.size() / 4);
            std::nth_element(closest.begin(), quarter, closest.end());
            spread = std::max(*quarter, k_place_precision);
        }
        const int perimeter = 2 * (columns_ + rows_);
        const auto at = [&](int k) { return static_cast<std::size_t>(((k % perimeter) + perimeter) % perimeter); };
        // Positions along the border, clockwise from the top left: the top side's columns, the
        // right side's rows, the bottom side's columns and the left side's rows; each with the
        // weight of the group's place that holds it (0: none).
        std::vector<std::vector<double>> held(
            groups.size(), std::vector<double>(static_cast<std::size_t>(perimeter), 0.0));
        std::vector<char> any(static_cast<std::size_t>(perimeter), 0);
        std::vector<double> weights(groups.size(), 0.0);
        for (std::size_t g = 0; g < groups.size(); ++g)
            for (std::size_t k = 0; k < groups[g].members.size(); ++k) {
                const _place& p = *measured_[groups[g].members[k]];
                const double loose = off[g][k] / (k_loose_agreement * spread);
                const double weight = loose <= 1.0 ? 1.0 : 1.0 / (loose * loose);
                weights[g] += weight;
                const auto mark = [&](int position) {
                    held[g][at(position)] = std::max(held[g][at(position)], weight);
                    any[at(position)] = 1;
                };
                if (p.row <= 1)
                    mark(p.column);
                if (p.column >= columns_ - 2)
                    mark(columns_ + p.row);
                if (p.row >= rows_ - 2)
                    mark(columns_ + rows_ + (columns_ - 1 - p.column));
                if (p.column <= 1)
                    mark(2 * columns_ + rows_ + (rows_ - 1 - p.row));
            }
        const double cells = static_cast<double>(columns_) * rows_;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            double border = 0;
            double weighed_border = 0;
            for (int k = 0; k < perimeter; ++k) {
                border += held[g][at(k)] > 0 ? 1.0 : 0.0;
                weighed_border += held[g][at(k)];
            }
            // The plain stretches, each from the position after a held one.
            for (int k = 0; k < perimeter; ++k) {
                if (any[at(k)] || !any[at(k - 1)])
                    continue;
                int end = k;
                while (end < k + perimeter && !any[at(end)])
                    ++end;
                const double length = end - k;
                const double before = held[g][at(k - 1)];
                const double after = held[g][at(end)];
                if (before > 0 && after > 0) {
                    border += length;
                    weighed_border += 0.5 * (before + after) * length;
                } else if (before > 0 || after > 0) {
                    border += 0.5 * length;
                    weighed_border += 0.5 * (before + after) * length;
                }
            }
            groups[g].held.places = static_cast<int>(groups[g].members.size());
            groups[g].held.cells = static_cast<float>(static_cast<double>(groups[g].members.size()) / cells);
            groups[g].held.border = static_cast<float>(border / perimeter);
            groups[g].border_held = weighed_border / perimeter;
            groups[g].cells_held = weights[g] / cells;
            groups[g].evidence = groups[g].border_held + k_cells_weight * groups[g].cells_held;
        }
    }

    std::vector<_place*> measured_;
    int width_;
    int height_;
    int columns_;
    int rows_;
    /// For each cell of the grid, row by row, its measured place by index (-1: none).
    std::vector<int> cells_;
};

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

// Draw, refine, compare: the groups of places that agree on a motion of their own are drawn and
// grown (_grouping); the camera's is the one the frame's evidence holds for most, and its field is
// refitted on its places, each weighed by how well it agrees.
_field fit_camera_field(std::vector<_place>& places, int width, int height, int columns, int rows)
{
    std::vector<_place*> measured;
    for (_place& p : places)
        if (is_measured(p))
            measured.push_back(&p);
    _field camera;
    if (measured.empty())
        return camera;
    // The median displacement, a shift: the camera's move where no field can be fitted.
    std::vector<double> xs;
    std::vector<double> ys;
    for (const _place* p : measured) {
        xs.push_back(p->dx);
        ys.push_back(p->dy);
    }
    const double scale = 0.5 * std::max(width, height);
    const double middle_x = median_of(xs);
    const double middle_y = median_of(ys);
    const auto median_shift = [&] {
        _field shift;
        shift.h[2] = middle_x / scale;
        shift.h[5] = middle_y / scale;
        return shift;
    };
    camera = median_shift();
    std::vector<double> distances = distances_from(camera, measured, width, height);
    std::vector<std::size_t> agreeing = within(distances, std::max(k_field_most_tolerance, 2.0 * median_of(distances)));

    // Draw and grow the groups, and compare them.
    if (measured.size() >= k_least_field_places) {
        const _grouping grouping(measured, width, height, columns, rows);
        std::vector<_group> groups = grouping.groups();
        std::stable_sort(
            groups.begin(), groups.end(), [](const _group& a, const _group& b) { return a.evidence > b.evidence; });
        if (!groups.empty()) {
            camera = groups[0].field;
            camera.fitted = true;
            camera.camera = groups[0].held;
            if (groups.size() > 1) {
                camera.rival = groups[1].held;
                camera.contested = groups[1].border_held >= k_comparable_evidence * groups[0].border_held
                    && groups[1].cells_held >= k_comparable_evidence * groups[0].cells_held;
            }
            distances = distances_from(camera, measured, width, height);
            agreeing = groups[0].members;
        }
    }

    // Refine the camera's field on its places, each weighed by how well it agrees.
    for (int round = 0; round < 4; ++round) {
        std::vector<const _place*> used;
        std::vector<double> apart;
        for (const std::size_t n : agreeing) {
            used.push_back(measured[n]);
            apart.push_back(distances[n]);
        }
        _field field = simplest_field(used, weights_of(apart), width, height);
        if (!field.fitted)
            break;
        field.camera = camera.camera;
        field.rival = camera.rival;
        field.contested = camera.contested;
        camera = field;
        distances = distances_from(camera, measured, width, height);
        if (agreeing.empty())
            break;
        const double limit = agreeing_limit(distances, agreeing);
        agreeing = within(distances, limit);
    }
    // No group agrees closely: too few places lie as near the field as still detail is measured,
    // and the field's places are the smaller part of those measured. Every group is then a patch of
    // a scene that stirs as a whole (leaves, water), which agrees on the camera's move in its middle
    // but on no field, and whose fit, carried beyond the patch, turns and tilts the frame. The
    // camera's move is then the median displacement, a shift.
    if (measured.size() >= k_least_field_places) {
        const auto close = static_cast<std::size_t>(std::count_if(
            agreeing.begin(), agreeing.end(), [&](std::size_t n) { return distances[n] <= k_closely_measured; }));
        std::vector<double> from_middle;
        for (const _place* p : measured)
            from_middle.push_back(std::hypot(p->dx - middle_x, p->dy - middle_y));
        if (close < k_least_field_places && 2 * agreeing.size() < measured.size()
            && median_of(from_middle) <= k_stirring_reach) {
            const _field fitted = camera;
            camera = median_shift();
            camera.fitted = true;
            camera.camera = fitted.camera;
            camera.rival = fitted.rival;
            camera.contested = fitted.contested;
            distances = distances_from(camera, measured, width, height);
            agreeing = within(distances, k_field_most_tolerance);
        }
    }
    for (_place* p : measured)
        p->consistent = false;
    for (const std::size_t n : agreeing)
        measured[n]->consistent = true;
    return camera;
}

} // namespace qel::hdri::align
