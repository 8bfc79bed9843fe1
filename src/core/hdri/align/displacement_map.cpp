#include "hdri/align/displacement_map.h"

#include "hdri/align/coarse_estimate.h"
#include "hdri/align/subpixel_fit.h"
#include "runtime/threads.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <optional>
#include <random>

namespace qel::hdri::align {

namespace {

// About this many cells make the grid, as near square as the frame allows.
constexpr int k_cells = 260;
// Half the side of the window compared at every reduced level (13 × 13 samples).
constexpr int k_level_radius = 6;
// How far around twice what the coarser level found each finer level looks.
constexpr int k_follow_radius = 4;
// How many of the best matches of the search over the whole reach are followed to finer levels.
constexpr std::size_t k_followed = 4;
// How far, as a share of the best correlation, the correlation must dip between two matches for
// them to count as two.
constexpr float k_dip = 0.2f;
// The least correlation of a match; below it the detail is not where the search looked.
constexpr float k_least_match = 0.5f;
// A second match (a local maximum of the correlation at least two samples from the best) that
// reaches this share of the best makes the place ambiguous.
constexpr float k_ambiguous = 0.9f;
// The least contrast of a window (root mean square of its detail over the mean of its samples).
constexpr float k_least_contrast = 0.01f;
// How far around four times what the finest reduced level found the full-size search looks: that
// level's own uncertainty, and room to see a pattern finer than two of its samples (8 pixels).
constexpr int k_full_size_search = 8;
// How far the refinement to a fraction of a pixel may go from the best whole-pixel match.
constexpr float k_full_size_reach = 1.5f;
// A match is sharp in every direction when the correlation three pixels from it falls, in the
// direction it falls least, by at least this much, and by this share of what it falls in the
// direction it falls most.
constexpr float k_least_fall = 0.001f;
constexpr float k_least_fall_share = 0.03f;

// Correlation of the frame's window of `radius` around (cx, cy) with the reference's around
// (cx + dx, cy + dy), over the pairs inside both planes: not a number when fewer than half the
// window's pairs are inside or either side is flat.
float window_correlation(
    const _channel<float>& frame, const _channel<float>& reference, int cx, int cy, int dx, int dy, int radius)
{
    const int w = frame.width();
    const int h = frame.height();
    const int x0 = std::max({ cx - radius, 0, -dx });
    const int x1 = std::min({ cx + radius, w - 1, w - 1 - dx });
    const int y0 = std::max({ cy - radius, 0, -dy });
    const int y1 = std::min({ cy + radius, h - 1, h - 1 - dy });
    const int side = 2 * radius + 1;
    if (x0 > x1 || y0 > y1 || 2 * (x1 - x0 + 1) * (y1 - y0 + 1) < side * side)
        return NAN;
    float sf = 0, sr = 0, sff = 0, srr = 0, sfr = 0;
    for (int y = y0; y <= y1; ++y) {
        const float* f = frame.row(y);
        const float* r = reference.row(y + dy) + dx;
        for (int x = x0; x <= x1; ++x) {
            sf += f[x];
            sr += r[x];
            sff += f[x] * f[x];
            srr += r[x] * r[x];
            sfr += f[x] * r[x];
        }
    }
    const float n = static_cast<float>((x1 - x0 + 1) * (y1 - y0 + 1));
    const float vf = sff - sf * sf / n;
    const float vr = srr - sr * sr / n;
    if (!(vf > 1e-6f * sff) || !(vr > 1e-6f * srr) || !(vf > 0) || !(vr > 0))
        return NAN;
    return (sfr - sf * sr / n) / std::sqrt(vf * vr);
}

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

// Correlation of the frame's clamped green window of `radius` around (x, y) with the reference's
// around (x + dx, y + dy); not a number when a window leaves its image or either is flat.
float green_correlation(
    const _green_view& frame, const _green_view& reference, float saturation, int x, int y, int dx, int dy, int radius)
{
    if (x - radius < 0 || y - radius < 0 || x + radius >= frame.width || y + radius >= frame.height
        || x + dx - radius < 0 || y + dy - radius < 0 || x + dx + radius >= reference.width
        || y + dy + radius >= reference.height)
        return NAN;
    float sf = 0, sr = 0, sff = 0, srr = 0, sfr = 0;
    for (int j = -radius; j <= radius; ++j)
        for (int i = -radius; i <= radius; ++i) {
            const float f = clamped(frame(x + i, y + j), saturation);
            const float r = clamped(reference(x + dx + i, y + dy + j), saturation);
            sf += f;
            sr += r;
            sff += f * f;
            srr += r * r;
            sfr += f * r;
        }
    const float n = static_cast<float>((2 * radius + 1) * (2 * radius + 1));
    const float vf = sff - sf * sf / n;
    const float vr = srr - sr * sr / n;
    if (!(vf > 1e-6f * sff) || !(vr > 1e-6f * srr) || !(vf > 0) || !(vr > 0))
        return NAN;
    return (sfr - sf * sr / n) / std::sqrt(vf * vr);
}

// The correlations of a search area at one level: displacements (dx, dy) with |dx − cx| ≤ rx and
// |dy − cy| ≤ ry.
struct _surface {
    int cx = 0;
    int cy = 0;
    int rx = 0;
    int ry = 0;
    std::vector<float> scores;

    int columns() const { return 2 * rx + 1; }
    int rows() const { return 2 * ry + 1; }
    float at(int i, int j) const { return scores[static_cast<std::size_t>(j) * columns() + i]; }
};

_surface search_level(
    const _channel<float>& frame, const _channel<float>& reference, int px, int py, int cx, int cy, int rx, int ry)
{
    _surface out { cx, cy, rx, ry, {} };
    out.scores.resize(static_cast<std::size_t>(out.columns()) * out.rows());
    for (int j = 0; j < out.rows(); ++j)
        for (int i = 0; i < out.columns(); ++i)
            out.scores[static_cast<std::size_t>(j) * out.columns() + i]
                = window_correlation(frame, reference, px, py, cx + i - rx, cy + j - ry, k_level_radius);
    return out;
}

// The surface of the full-size windows around frame point (x, y), displacements within ±r of
// (cx, cy).
_surface search_full_size(
    const _green_view& frame, const _green_view& reference, float saturation, int x, int y, int cx, int cy, int r)
{
    _surface out { cx, cy, r, r, {} };
    out.scores.resize(static_cast<std::size_t>(out.columns()) * out.rows());
    for (int j = 0; j < out.rows(); ++j)
        for (int i = 0; i < out.columns(); ++i)
            out.scores[static_cast<std::size_t>(j) * out.columns() + i]
                = green_correlation(frame, reference, saturation, x, y, cx + i - r, cy + j - r, k_fit_radius);
    return out;
}

// A local maximum of a surface: its displacement and correlation.
struct _peak {
    int dx = 0;
    int dy = 0;
    float score = NAN;
};

// The local maxima of the surface (none of the eight neighbours greater), best first.
std::vector<_peak> peaks_of(const _surface& s)
{
    std::vector<_peak> out;
    for (int j = 0; j < s.rows(); ++j)
        for (int i = 0; i < s.columns(); ++i) {
            const float v = s.at(i, j);
            if (std::isnan(v))
                continue;
            bool peak = true;
            for (int b = std::max(j - 1, 0); peak && b <= std::min(j + 1, s.rows() - 1); ++b)
                for (int a = std::max(i - 1, 0); peak && a <= std::min(i + 1, s.columns() - 1); ++a)
                    peak = !(s.at(a, b) > v);
            if (peak)
                out.push_back({ s.cx + i - s.rx, s.cy + j - s.ry, v });
        }
    std::stable_sort(out.begin(), out.end(), [](const _peak& a, const _peak& b) { return a.score > b.score; });
    return out;
}

// Whether the correlation dips between the two peaks of the surface (by at least `dip` below the
// lower one, along the straight line between them): two matches, not one ridge seen twice (an
// edge, which looks alike all along itself).
bool dips_between(const _surface& s, const _peak& a, const _peak& b, float dip)
{
    const int steps = std::max(std::abs(b.dx - a.dx), std::abs(b.dy - a.dy));
    float lowest = std::min(a.score, b.score);
    for (int t = 1; t < steps; ++t) {
        const int dx = a.dx + static_cast<int>(std::lround(static_cast<double>(b.dx - a.dx) * t / steps));
        const int dy = a.dy + static_cast<int>(std::lround(static_cast<double>(b.dy - a.dy) * t / steps));
        const float v = s.at(dx - s.cx + s.rx, dy - s.cy + s.ry);
        if (!std::isnan(v))
            lowest = std::min(lowest, v);
    }
    return lowest <= std::min(a.score, b.score) - dip;
}

// The best second match of a surface whose best peak is `best`: a local maximum two samples or
// more from it, with a dip between them; not a number when there is none.
float second_match(const _surface& s, const std::vector<_peak>& peaks, const _peak& best)
{
    for (const _peak& p : peaks)
        if (std::max(std::abs(p.dx - best.dx), std::abs(p.dy - best.dy)) >= 2
            && dips_between(s, best, p, k_dip * best.score))
            return p.score;
    return NAN;
}

// Whether the correlation falls from the peak in every direction (three pixels away, in the eight
// directions of the grid): not along an edge, where the window looks alike all along it.
bool sharp_in_every_direction(const _surface& s, const _peak& top)
{
    constexpr int d = 3;
    float least = FLT_MAX;
    float most = 0.0f;
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
            if (i == 0 && j == 0)
                continue;
            const int a = top.dx + d * i - s.cx + s.rx;
            const int b = top.dy + d * j - s.cy + s.ry;
            if (a < 0 || b < 0 || a >= s.columns() || b >= s.rows() || std::isnan(s.at(a, b)))
                return false;
            const float fall = top.score - s.at(a, b);
            least = std::min(least, fall);
            most = std::max(most, fall);
        }
    return least >= k_least_fall && least >= k_least_fall_share * most;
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

// Whether the correlation at one level dips between two displacements a and b of the window around
// sample (px, py) (by at least `dip` below `low`, at a few places along the straight line between
// them): two matches, not one ridge (an edge, which looks alike all along itself).
bool dips_along(const _channel<float>& frame, const _channel<float>& reference, int px, int py, const _followed& a,
    const _followed& b, float low, float dip)
{
    const int distance = std::max(std::abs(b.dx - a.dx), std::abs(b.dy - a.dy));
    const int steps = std::min(distance, 16);
    for (int t = 1; t < steps; ++t) {
        const int dx = a.dx + static_cast<int>(std::lround(static_cast<double>(b.dx - a.dx) * t / steps));
        const int dy = a.dy + static_cast<int>(std::lround(static_cast<double>(b.dy - a.dy) * t / steps));
        const float v = window_correlation(frame, reference, px, py, dx, dy, k_level_radius);
        if (!(v > low - dip))
            return true;
    }
    return false;
}

// Measures one place, coarse to fine from level `start`: the few best matches of the search over
// the whole reach are each followed down to the finest reduced level. The place is ambiguous when a
// second match is nearly as good as the best over the levels followed, or a match had one nearly as
// good beside it on the way.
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
        ambiguous = dips_along(frame_levels.detail[0], reference_levels.detail[0], sample_of(place.x, k0),
            sample_of(place.y, k0), best, other, std::min(best.score, other.score), k_dip * best.score);
    }
    if (ambiguous) {
        place.kind = _place_kind::ambiguous;
        return;
    }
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

// Marks the measured places that a homography of the displacements explains, and keeps it. The
// first field is the one through four places whose near places stand for the largest part of the
// frame (a place matched far off in error would pull a fit of all of them, and a textured subject
// moving on its own holds more places than the plainer scene around it); each further fit takes
// the places the last one explained.
void mark_consistent(_displacement_map& map)
{
    std::vector<_place*> measured;
    for (_place& p : map.places)
        if (p.kind == _place_kind::measured)
            measured.push_back(&p);
    map.field = {};
    if (measured.empty())
        return;
    const auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    std::vector<double> deviations;
    const auto deviations_from = [&](const _field& field) {
        deviations.clear();
        for (const _place* p : measured) {
            const auto [fx, fy] = field.at(static_cast<float>(p->x), static_cast<float>(p->y), map.width, map.height);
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
    const double scale = 0.5 * std::max(map.width, map.height);
    map.field.h[2] = median(xs) / scale;
    map.field.h[5] = median(ys) / scale;
    double near = 0;
    // The homography through four places of `pool` (measured places, by their index) whose near
    // places among the pool stand for the largest part of the frame; false when none was fitted.
    const auto first_field = [&](const std::vector<std::size_t>& pool, _field& out) {
        std::mt19937 random(k_field_seed);
        const double apart = 0.125 * std::min(map.width, map.height);
        double most = 0;
        for (int draw = 0; draw < k_field_draws; ++draw) {
            std::vector<const _place*> four;
            for (int tries = 0; four.size() < 4 && tries < 40; ++tries) {
                const _place* p = measured[pool[random() % pool.size()]];
                if (std::all_of(four.begin(), four.end(),
                        [&](const _place* q) { return std::hypot(p->x - q->x, p->y - q->y) >= apart; }))
                    four.push_back(p);
            }
            if (four.size() < 4)
                continue;
            const _field field = fitted_field(four, map.width, map.height, 4);
            if (!field.fitted)
                continue;
            deviations_from(field);
            // The part of the frame the places near it stand for, and how far they spread over it
            // (a subject moving before the scene seldom spreads to its edges), not how many places
            // they are.
            double near_it = 0;
            int left = map.columns;
            int right = -1;
            int top = map.rows;
            int bottom = -1;
            for (const std::size_t n : pool)
                if (deviations[n] <= k_field_tolerance) {
                    const _place& p = *measured[n];
                    near_it += p.area;
                    left = std::min(left, p.column);
                    right = std::max(right, p.column);
                    top = std::min(top, p.row);
                    bottom = std::max(bottom, p.row);
                }
            if (right >= left)
                near_it += static_cast<double>(right - left + 1) * (bottom - top + 1);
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
        std::vector<char> cells(static_cast<std::size_t>(map.columns) * map.rows, 0);
        for (const std::size_t n : pool)
            if (deviations[n] <= k_field_tolerance) {
                out.push_back(n);
                cells[static_cast<std::size_t>(measured[n]->row) * map.columns + measured[n]->column] = 1;
            }
        bool reached[4] = { false, false, false, false };
        for (const std::size_t n : out) {
            const _place& p = *measured[n];
            bool beside = false;
            for (int row = std::max(p.row - 1, 0); row <= std::min(p.row + 1, map.rows - 1); ++row)
                for (int column = std::max(p.column - 1, 0); column <= std::min(p.column + 1, map.columns - 1);
                     ++column)
                    beside = beside
                        || ((row != p.row || column != p.column)
                            && cells[static_cast<std::size_t>(row) * map.columns + column]);
            if (!beside)
                continue;
            reached[0] = reached[0] || p.column == 0;
            reached[1] = reached[1] || p.column == map.columns - 1;
            reached[2] = reached[2] || p.row == 0;
            reached[3] = reached[3] || p.row == map.rows - 1;
        }
        sides = static_cast<int>(std::count(std::begin(reached), std::end(reached), true));
        return out;
    };
    if (measured.size() >= k_least_field_places) {
        std::vector<std::size_t> all(measured.size());
        for (std::size_t n = 0; n < all.size(); ++n)
            all[n] = n;
        first_field(all, map.field);
        // A group that reaches no side of the frame lies inside it: a subject moving before the
        // scene, which may stand for more of the frame than the scene around it where the backdrop
        // is plain (the cells without detail go to the places nearest them, the subject's). The
        // scene is then the group among the other places that reaches sides of the frame, when
        // enough places agree on it.
        int sides = 0;
        const std::vector<std::size_t> first = near_places(map.field, all, sides);
        if (sides == 0) {
            std::vector<std::size_t> rest;
            for (const std::size_t n : all)
                if (std::find(first.begin(), first.end(), n) == first.end())
                    rest.push_back(n);
            _field around;
            int around_sides = 0;
            if (rest.size() >= k_least_field_places && first_field(rest, around)
                && near_places(around, rest, around_sides).size() >= k_least_field_places && around_sides >= 2)
                map.field = around;
        }
        near = k_field_most_tolerance;
    }
    deviations_from(map.field);
    if (near == 0)
        near = std::max(k_field_most_tolerance, 2.0 * median(deviations));
    for (std::size_t n = 0; n < measured.size(); ++n)
        measured[n]->consistent = deviations[n] <= near;
    for (int round = 0; round < 4; ++round) {
        std::vector<const _place*> used;
        for (const _place* p : measured)
            if (p->consistent)
                used.push_back(p);
        const _field field = simplest_field(used, map.width, map.height);
        if (!field.fitted)
            break;
        map.field = field;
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
            = std::clamp(3.0 * 1.4826 * median(agreeing), k_least_field_tolerance, k_field_most_tolerance);
        for (std::size_t n = 0; n < measured.size(); ++n)
            measured[n]->consistent = deviations[n] <= limit;
    }
}

// Whether a place shows detail that the map could match: the cells around it are its part of the
// frame.
bool matchable(const _place& p)
{
    return p.kind == _place_kind::measured || p.kind == _place_kind::ambiguous;
}

// Gives every matchable place the cells of the grid nearer to it than to any other matchable place
// (the first of equals): a cell without one (flat, clipped, or whose place tells nothing) belongs
// to the detail around it.
void assign_areas(_displacement_map& map)
{
    std::vector<_place*> owners;
    for (_place& p : map.places) {
        p.area = 0.0f;
        if (matchable(p))
            owners.push_back(&p);
    }
    if (owners.empty())
        return;
    for (int row = 0; row < map.rows; ++row)
        for (int column = 0; column < map.columns; ++column) {
            _place* nearest = owners.front();
            int least = INT_MAX;
            for (_place* p : owners) {
                const int d = (p->column - column) * (p->column - column) + (p->row - row) * (p->row - row);
                if (d < least) {
                    least = d;
                    nearest = p;
                }
            }
            nearest->area += 1.0f;
        }
}

// Whether a measured place moves otherwise than the camera, beside another that does too.
bool moves_on_its_own(const _displacement_map& map, const _place& p)
{
    const auto apart = [](const _place& q) { return q.kind == _place_kind::measured && !q.consistent; };
    if (!apart(p))
        return false;
    return std::any_of(map.places.begin(), map.places.end(), [&](const _place& q) {
        return &q != &p && apart(q) && std::abs(q.column - p.column) <= 1 && std::abs(q.row - p.row) <= 1;
    });
}

} // namespace

float _displacement_map::camera_share() const
{
    float area = 0.0f;
    for (const _place& p : places)
        if (p.consistent)
            area += p.area;
    return columns * rows > 0 ? area / static_cast<float>(columns * rows) : 0.0f;
}

float _displacement_map::moving_share() const
{
    float area = 0.0f;
    for (const _place& p : places)
        if (moves_on_its_own(*this, p))
            area += p.area;
    return columns * rows > 0 ? area / static_cast<float>(columns * rows) : 0.0f;
}

int _displacement_map::moving_places() const
{
    return static_cast<int>(
        std::count_if(places.begin(), places.end(), [&](const _place& p) { return moves_on_its_own(*this, p); }));
}

int _displacement_map::consistent() const
{
    return static_cast<int>(std::count_if(places.begin(), places.end(), [](const _place& p) { return p.consistent; }));
}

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

int _displacement_map::count(_place_kind kind) const
{
    return static_cast<int>(
        std::count_if(places.begin(), places.end(), [&](const _place& p) { return p.kind == kind; }));
}

bool in_middle_part(float x, float y, int width, int height, int share)
{
    return static_cast<float>(share) * std::fabs(2.0f * x - static_cast<float>(width - 1)) <= static_cast<float>(width)
        && static_cast<float>(share) * std::fabs(2.0f * y - static_cast<float>(height - 1))
        <= static_cast<float>(height);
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
    // The cells keep every window, and the pixel beside it that a gradient reads, in the frame.
    const int margin = k_fit_radius + 2;
    left = std::max(left, margin);
    top = std::max(top, margin);
    right = std::min(right, w - margin);
    bottom = std::min(bottom, h - margin);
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
    mark_consistent(map);
    return map;
}

} // namespace qel::hdri::align
