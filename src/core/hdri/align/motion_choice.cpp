#include "hdri/align/motion_choice.h"

#include "hdri/align/coarse_estimate.h"
#include "hdri/align/detail_pyramid.h"
#include "hdri/align/displacement_map.h"
#include "hdri/align/green_view.h"
#include "hdri/align/keypoint_estimate.h"
#include "hdri/align/median.h"
#include "hdri/align/motion_fit.h"
#include "hdri/align/subpixel_fit.h"
#include "hdri/keypoints.h"
#include "runtime/nvterror.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace qel::hdri::align {

namespace {

// Two motions that put no corner of the frame further apart than this many pixels are the same:
// the keypoints' estimate stands as it is when its refined form lies that near it.
constexpr float k_same_motion = 0.3f;
// With fewer keypoints than this (dense texture such as foliage has few or none), the places of
// the map are matched as well.
constexpr std::size_t k_few_keypoints = 12;
// A motion under which the frame's details stay this close to the reference's (judged) leaves
// nothing to gain: frames that moved only in the plane come out within a tenth of that.
constexpr float k_holds = 0.5f;
// A motion is agreed on when at least this many places, standing for at least this share of the
// frame, agree on it. The still part of a scene whose two thirds stir (leaves, water) covers a
// third of the frame, and its plain and repeating cells go to no group, which leaves a sixth or
// so (the share asked stays a little below that); less is one object among parts that move
// otherwise, not the scene.
constexpr int k_least_consistent = 8;
constexpr float k_fair_share = 0.15f;
// The share of the frame from which the camera's places tell its field in the middle of it.
constexpr float k_known_middle_share = 0.5f;
// The camera's places that a judgement counts: those no motion was refined on when this many
// are, else all of them.
constexpr std::size_t k_least_held_out = 6;
// Two judgements are the same as far as the places tell when they lie within this many standard
// errors of the camera's places' agreement with its field (how far a place lies off the field, over
// the square root of how many places tell it): a difference twice the error of the places' own
// mean seldom comes by chance.
constexpr float k_tie_errors = 2.0f;
// ... and never below this many pixels: each place is measured to about a tenth of a pixel, however
// many agree, and a frame a twentieth of a pixel off is one nothing can lay measurably closer.
constexpr float k_measurably_closer = 0.1f;
// The search over the whole frame, coarse to fine, is left out when the keypoints' estimate is
// judged within this many pixels, and this share, of the best of the shift and turn nearest the
// map: that search would find the same move again.
constexpr float k_search_slack_pixels = 0.1f;
constexpr float k_search_slack_share = 0.1f;
// A part that moves on its own is told when it stands for at least this share of the frame and
// holds at least this many places. Its places depart from the camera's field by one motion in pairs
// at least, and a pair alone may still be two windows of a pattern matched a period off; a third
// moving with them makes it a part of the scene. A small subject seldom shows more: its plain and
// bright windows clip white or look alike in the brighter frames.
constexpr float k_told_moving_share = 0.02f;
constexpr int k_told_moving_places = 3;
// The share of the frame's pixels, at or above the saturation level's k_unsaturated share, from
// which a frame without enough detail is told as clipped.
constexpr float k_mostly_clipped = 0.5f;
// How far the refinement over the middle part may take a motion from where it started (pixels at
// a corner of the frame, for the middle half; twice as far for the middle quarter): its windows
// tell the turn less closely than those of the whole frame, which moves the corners further.
constexpr float k_middle_refinement_reach = 6.0f;
// The shares of the width and of the height that the middle fits try in turn: the middle half,
// then (when nothing laid onto the half lies nearer its place than the frame where it is) the
// middle quarter.
constexpr int k_middle_shares[] = { 2, 4 };
// With fewer places than this in the middle part, an estimate's own matches there help out.
constexpr std::size_t k_few_middle_places = 8;

// Which candidate a tie goes to, first to last: "in place"; the shift and turn nearest the camera's
// field over the part of the frame motions are judged on (the field is fitted to all of the
// camera's places, and that shift and turn weighs every part of it alike); the keypoints' estimate as found;
// estimates refined on the frame's windows over its middle part, then over the whole of it (a
// frame that no motion lays onto the reference everywhere is laid where its subject mostly is);
// the shift and turn nearest the map's displacements, over the middle part, then over the whole
// (the map's places, each measured on its own, tell a little less closely than a fit of many
// windows together).
enum class _rank { in_place, field, as_found, refined_in_middle, refined, nearest_in_middle, nearest };

struct _candidate {
    std::string name;
    _rank rank;
    _plane_motion motion;
    float judged = NAN;
};

// How far apart the frame's detail at a measured place stays from the reference's under `m`.
float distance_apart(const _place& p, const _plane_motion& m)
{
    const auto [X, Y] = moved(m, static_cast<float>(p.x), static_cast<float>(p.y));
    return std::hypot(X - (static_cast<float>(p.x) + p.dx), Y - (static_cast<float>(p.y) + p.dy));
}

// The part of the frame that motions are judged over, as the middle 1/share of its width and
// height. The middle half when the camera's places stand for at least half of the frame, so that
// the field is known there, and no part of the frame moves on its own: a frame that no shift and
// turn lays onto the reference everywhere (a camera held by hand turns about the other axes and
// zooms a little) is laid where its subject mostly is, since the whole scene moved with the camera.
// Else the whole frame. With too few of the camera's places, the scene that agrees on the camera's
// move may lie only around a middle that moves on its own (leaves, water). With a part moving on
// its own, the subject is that part, or stands in front of it: it is left to the ghost reduction,
// the field under it is only what the scene around it tells, and the frame is laid by that scene,
// which reaches to the edges, so its edges must come home as well as its middle.
int judged_share(const _displacement_map& map)
{
    return map.camera_share() >= k_known_middle_share && map.moving_places() == 0 ? 2 : 1;
}

// The share of the way across the frame of point `n` of a grid of `steps` steps over its middle
// 1/`share`.
float grid_point(int n, int steps, int share)
{
    const float span = 1.0f / static_cast<float>(share);
    return 0.5f * (1.0f - span) + span * static_cast<float>(n) / static_cast<float>(steps);
}

// The points of a grid of `steps` steps each way over the part of the frame judged_share gives
// that the camera's field keeps in the frame, each with where the field takes it.
std::vector<_point_pair> field_grid(const _displacement_map& map, int steps)
{
    const int share = judged_share(map);
    const float w = static_cast<float>(map.width - 1);
    const float h = static_cast<float>(map.height - 1);
    std::vector<_point_pair> out;
    for (int j = 0; j <= steps; ++j)
        for (int i = 0; i <= steps; ++i) {
            const float x = w * grid_point(i, steps, share);
            const float y = h * grid_point(j, steps, share);
            const auto [fx, fy] = map.field_at(x, y);
            if (x + fx >= 0.0f && y + fy >= 0.0f && x + fx <= w && y + fy <= h)
                out.push_back({ x, y, x + fx, y + fy });
        }
    return out;
}

// How far apart two judgements over the camera's field may lie and still be the same, as the
// camera's places `places` tell it: the root mean square of how far each lies off the field, over
// the square root of how many there are, k_tie_errors times; never below k_measurably_closer.
float tie_margin(const _displacement_map& map, const std::vector<const _place*>& places)
{
    if (places.empty())
        return k_measurably_closer;
    double sum = 0.0;
    for (const _place* p : places) {
        const auto [fx, fy] = map.field_at(static_cast<float>(p->x), static_cast<float>(p->y));
        const double off = std::hypot(p->dx - fx, p->dy - fy);
        sum += off * off;
    }
    const double n = static_cast<double>(places.size());
    const float error = static_cast<float>(std::sqrt(sum / n) / std::sqrt(n));
    return std::max(k_measurably_closer, k_tie_errors * error);
}

// The judge of one frame's motions, set up once from its map. A judgement is the root mean square
// of the distances the frame's details stay from the reference's under a motion, as the camera's
// field tells them over a grid spread evenly over the part of the frame judged_share gives (where
// the field keeps the frame's points in it). Every part of it weighs alike, however much detail it
// holds, and a shift that brings the centre home under a zoom counts even though it moves the
// details further out as much one way as the other. Without a field, the same over the camera's
// places as measured (those no motion was refined on, or all of them when too few of those show),
// each weighed by the part of the frame it stands for; not a number without either.
class _judge {
public:
    explicit _judge(const _displacement_map& map)
        : field_(map.field.fitted)
    {
        std::vector<const _place*> held_out;
        for (const _place& p : map.places) {
            if (p.consistent)
                places_.push_back(&p);
            if (judged_on(p))
                held_out.push_back(&p);
        }
        if (held_out.size() >= k_least_held_out)
            places_ = std::move(held_out);
        if (field_) {
            grid_ = field_grid(map, 24);
            tie_ = tie_margin(map, places_);
            places_.clear();
        }
    }

    /// How far apart two judgements may lie and still be the same, pixels.
    float tie() const { return tie_; }

    /// The judgement of `m`, pixels.
    float operator()(const _plane_motion& m) const
    {
        double sum = 0.0;
        double weights = 0.0;
        if (field_) {
            for (const _point_pair& g : grid_) {
                const auto [X, Y] = moved(m, g.x, g.y);
                const double d = std::hypot(X - g.to_x, Y - g.to_y);
                sum += d * d;
                weights += 1.0;
            }
        } else {
            for (const _place* p : places_) {
                const double weight = std::max(p->area, 1.0f);
                const double d = distance_apart(*p, m);
                sum += weight * d * d;
                weights += weight;
            }
        }
        return weights > 0.0 ? static_cast<float>(std::sqrt(sum / weights)) : NAN;
    }

private:
    bool field_;
    /// With a field: the grid's points that the field keeps in the frame, each with where the
    /// field takes it.
    std::vector<_point_pair> grid_;
    /// Without one: the camera's places judged on.
    std::vector<const _place*> places_;
    float tie_ = k_measurably_closer;
};

// The judge step: every candidate judged.
void judge(std::vector<_candidate>& candidates, const _judge& judged)
{
    for (_candidate& c : candidates)
        c.judged = judged(c.motion);
}

// The smallest judgement of the candidates from `first` up to `end`; not a number when none of
// them could be judged.
float best_judged(const std::vector<_candidate>& candidates, std::size_t first, std::size_t end)
{
    float best = NAN;
    for (std::size_t n = first; n < end && n < candidates.size(); ++n)
        if (!std::isnan(candidates[n].judged) && (std::isnan(best) || candidates[n].judged < best))
            best = candidates[n].judged;
    return best;
}

// The tie rule. Every candidate judged within `tie` pixels of the smallest judgement ties
// with the best; of those, the one first by rank (_rank: "in place" first) wins, and of two of the
// same rank the one added first. The size of the list when none could be judged.
std::size_t choose(const std::vector<_candidate>& candidates, float tie)
{
    const float best = best_judged(candidates, 0, candidates.size());
    if (std::isnan(best))
        return candidates.size();
    std::size_t chosen = candidates.size();
    for (std::size_t n = 0; n < candidates.size(); ++n)
        if (candidates[n].judged <= best + tie
            && (chosen == candidates.size() || candidates[n].rank < candidates[chosen].rank))
            chosen = n;
    return chosen;
}

// The shift and turn nearest the displacements of the consistent places that motions are refined
// on, within the middle 1/`share` of the frame (1: all of it); nothing with fewer than two.
std::optional<_plane_motion> nearest_to_map(const _displacement_map& map, int share)
{
    std::vector<_point_pair> pairs;
    for (const _place& p : map.places) {
        const float x = static_cast<float>(p.x);
        const float y = static_cast<float>(p.y);
        // The field explains measured places only: of these, refined_on leaves out the held-out half.
        if (p.consistent && refined_on(p) && in_middle_part(map, p, share))
            pairs.push_back({ x, y, x + p.dx, y + p.dy });
    }
    if (pairs.size() < 2)
        return std::nullopt;
    return least_squares_motion(pairs);
}

// The shift and turn nearest the camera's field over the part of the frame motions are judged
// on: least squares over a grid spread evenly over the points there that the field keeps in
// the frame, so that no part of the picture weighs more for holding more detail; nothing without a
// fitted field.
std::optional<_plane_motion> nearest_to_field(const _displacement_map& map)
{
    if (!map.field.fitted)
        return std::nullopt;
    const std::vector<_point_pair> pairs = field_grid(map, 32);
    if (pairs.size() < 2)
        return std::nullopt;
    return least_squares_motion(pairs);
}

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

// Leaves and water move their details up to this many pixels about where the camera puts them.
constexpr float k_stirring_reach = 6.0f;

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

// Each place is measured to about this many pixels at best: the places told from are never held to
// closer than that.
constexpr float k_place_precision = 0.1f;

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
    const float limit = std::max(3.0f * 1.4826f * median_of(deviations), k_place_precision);
    std::vector<const _place*> out;
    for (std::size_t n = 0; n < places.size(); ++n)
        if (deviations[n] <= limit)
            out.push_back(places[n]);
    return out;
}

// How far apart the frame's details stay under `m`, at the camera's places (told_places). The
// largest is read off the camera's field (the one the choice is judged by: a moving subject, or a
// place measured a little off, is not told as the camera's; and it reaches the corners, where
// places seldom lie) over the part of the picture the frame covers, unless the camera's places
// spread over less than half of the frame's width or of its height while a part of it stirs
// (stirs) and the field is no shift (the same everywhere): a field fitted to a band or a patch of
// the frame, and pulled by the stirring places it explains by chance, tilts by a few tenths of a
// pixel where it is carried over the rest. The largest is then the robust largest at the
// camera's places, as measured (a part of the picture that holds too few of them is told that of
// them all). Both near the edges and in the middle half of the picture; the typical distance is
// the median at those places, as measured.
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
    if (map.field.shift() || spread_over_half(map, places) || !stirs(map)) {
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
                float& most = in_middle_part(X, Y, map.width, map.height) ? out.middle : out.edges;
                most = std::max(most, apart);
            }
    } else {
        std::vector<float> all = edges;
        all.insert(all.end(), middle.begin(), middle.end());
        const float anywhere = robust_largest(std::move(all));
        out.edges = edges.size() < k_least_told_places ? anywhere : robust_largest(edges);
        out.middle = middle.size() < k_least_told_places ? anywhere : robust_largest(middle);
    }
    if (!edges.empty())
        out.edges_typical = std::min(median_of(std::move(edges)), out.edges);
    if (!middle.empty())
        out.middle_typical = std::min(median_of(std::move(middle)), out.middle);
    return out;
}

std::string in_words(const _displacement_map& map)
{
    char text[240];
    std::snprintf(text, sizeof text,
        "places: %d measured (%d consistent), %d ambiguous, %d without detail, %d lost; the camera's part %.0f %% of "
        "the frame, moving on its own %.0f %% (%d places)",
        map.count(_place_kind::measured), map.consistent(), map.count(_place_kind::ambiguous),
        map.count(_place_kind::no_detail), map.count(_place_kind::lost), 100.0 * map.camera_share(),
        100.0 * map.moving_share(), map.moving_places());
    return text;
}

std::string in_words(const std::vector<_candidate>& candidates, std::size_t chosen, float tie)
{
    char within[64];
    std::snprintf(within, sizeof within, "judgements within %.2f px tie: ", static_cast<double>(tie));
    std::string out = within;
    for (std::size_t n = 0; n < candidates.size(); ++n) {
        char text[160];
        std::snprintf(text, sizeof text, "%s%s %.2f px%s", n ? "; " : "", candidates[n].name.c_str(),
            static_cast<double>(candidates[n].judged), n == chosen ? " (taken)" : "");
        out += text;
    }
    return out;
}

std::vector<_keypoint> positions(const std::vector<_place>& places)
{
    std::vector<_keypoint> out;
    for (const _place& p : places)
        out.push_back({ p.x, p.y });
    return out;
}

// The places that motions are refined on (the textured places of the map that motions are not
// judged on, whatever the map found there but a place measured moving otherwise than the camera:
// the refinement leaves out windows that match far worse than the others, but not a subject that
// holds most of them), within the middle 1/`share` of the frame (1: all of it).
std::vector<_keypoint> refinement_places(const _displacement_map& map, int share)
{
    std::vector<_keypoint> out;
    for (const _place& p : map.places)
        if (refined_on(p) && in_middle_part(map, p, share))
            out.push_back({ p.x, p.y });
    return out;
}

// The frame's keypoints: of its green channel, or of its green samples kept on their own.
std::vector<_keypoint> keypoints_of(const _green_view& frame, const _raster* raster, _task_controller& controller)
{
    if (raster)
        return find_keypoints(*raster, controller);
    _channel<float> green(frame.width, frame.height);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            green.row(y)[x] = frame(x, y);
    return find_channel_keypoints(green, controller);
}

// What every estimate of one frame works with.
struct _context {
    const _green_view& reference;
    const _green_view& frame;
    float saturation;
    const _displacement_map& map;
    /// The keypoints of the frame (with the places of the map when there are few).
    std::vector<_keypoint> matched;
    /// The places that motions are refined on over the whole frame.
    std::vector<_keypoint> whole;
};

// The motions a frame may be laid by, "in place" first, as they are made. Which are made follows
// from how those made before them are judged (the search stops at a motion that holds), so the
// making asks the judge; the judgements the choice is made on are the judge step's (judge).
class _candidate_list {
public:
    explicit _candidate_list(const _judge& judged)
        : judged_(judged)
    {
        add("in place", _rank::in_place, {});
    }

    void add(std::string name, _rank rank, const _plane_motion& m) { list_.push_back({ std::move(name), rank, m }); }

    /// Whether a motion judged `judged` lays the frame onto the reference everywhere, as near as
    /// anything can: within k_holds even when it is as much further as the places' error, beyond
    /// the tenth of a pixel every place is measured to, lets it be (a scene whose larger part stirs
    /// leaves few of the camera's places, each less sure, and a motion judged just within k_holds
    /// there may lie a pixel off at the edges).
    bool holds(float judged) const { return judged + (judged_.tie() - k_measurably_closer) <= k_holds; }

    /// Whether a motion lays the frame onto the reference everywhere, as near as anything can.
    bool one_holds() const
    {
        return std::any_of(
            list_.begin() + 1, list_.end(), [this](const _candidate& c) { return holds(judged_(c.motion)); });
    }

    /// Whether the best of the candidates from `first` up to `end` ties with or beats the best of those
    /// from `end` on (false when either part holds none that could be judged).
    bool earlier_as_good(std::size_t first, std::size_t end) const
    {
        const std::vector<_candidate> all = judged();
        const float earlier = best_judged(all, first, end);
        const float later = best_judged(all, end, all.size());
        return !std::isnan(earlier) && !std::isnan(later)
            && earlier <= later * (1.0f + k_search_slack_share) + k_search_slack_pixels;
    }

    /// Whether the choice made now would leave the frame in place.
    bool in_place_so_far() const { return choose(judged(), judged_.tie()) == 0; }

    std::size_t size() const { return list_.size(); }

    /// The candidates made, not yet judged.
    std::vector<_candidate> made() && { return std::move(list_); }

private:
    std::vector<_candidate> judged() const
    {
        std::vector<_candidate> all = list_;
        judge(all, judged_);
        return all;
    }

    const _judge& judged_;
    std::vector<_candidate> list_;
};

// The estimate matched afresh around itself until it settles, then refined over the places motions
// are refined on and the matches that agree with it; `refined` says whether the refinement held.
_estimate settled(const _context& c, _estimate e, bool& refined)
{
    e = rematched_until_settled(c.reference, c.frame, c.saturation, c.matched, std::move(e));
    std::vector<_keypoint> windows = c.whole;
    for (const _movement& m : e.kept)
        windows.push_back({ m.x, m.y });
    const std::optional<_plane_motion> fine
        = refined_to_subpixel(c.reference, c.frame, c.saturation, windows, e.motion);
    refined = fine.has_value();
    if (fine)
        e.motion = *fine;
    return e;
}

// The keypoints' estimate, as found and refined. It stands as it is when the frame lies where it
// puts it: every frame it aligns well comes out exactly as it gives it. True when its matches lie at
// the edge of its reach, where they may stand for a move beyond it.
bool add_keypoint_estimate(
    const _context& c, const _estimate& found, _candidate_list& motions, std::vector<_estimate>& starts)
{
    bool refined = false;
    _estimate e = settled(c, found, refined);
    const bool at_edge = at_edge_of_reach(found);
    if (refined && !at_edge && corner_distance(e.motion, found.motion, c.frame.width, c.frame.height) <= k_same_motion)
        motions.add("keypoints", _rank::as_found, found.motion);
    motions.add("keypoints refined", _rank::refined, e.motion);
    starts.push_back(std::move(e));
    return at_edge;
}

// The coarse-to-fine estimate, refined; nothing when it finds no consistent motion.
void add_coarse_estimate(const _context& c, const _detail_pyramid& reference_levels,
    const _detail_pyramid& frame_levels, _candidate_list& motions, std::vector<_estimate>& starts,
    bool& short_of_memory, _task_controller& controller)
{
    try {
        bool refined = false;
        _estimate e = settled(c,
            estimate_large(c.reference, c.frame, reference_levels, frame_levels, c.saturation, c.matched, controller),
            refined);
        motions.add("coarse to fine", _rank::refined, e.motion);
        starts.push_back(std::move(e));
    } catch (const _nvterror_cancelled&) {
        throw;
    } catch (const std::bad_alloc&) {
        short_of_memory = true;
    } catch (const std::exception&) {
    }
}

// The shift and turn nearest the map's displacements, refined on the frame's windows: the map
// reaches every move an estimate may make, and the refinement lays the frame more closely than the
// map's places, each measured on its own, tell.
void add_nearest_to_map(const _context& c, _candidate_list& motions, std::vector<_estimate>& starts)
{
    const std::optional<_plane_motion> nearest = nearest_to_map(c.map, 1);
    if (!nearest)
        return;
    const std::optional<_plane_motion> fine
        = refined_to_subpixel(c.reference, c.frame, c.saturation, c.whole, *nearest, k_middle_refinement_reach);
    if (fine)
        motions.add("nearest to the map, refined", _rank::refined, *fine);
    else
        motions.add("nearest to the map", _rank::nearest, *nearest);
    starts.push_back({ fine ? *fine : *nearest, {}, 0 });
}

// The shift and turn nearest the camera's field where motions are judged, as it is: it weighs the parts
// of the picture otherwise than the estimates refined on the frame's windows, but reaches no move
// they do not.
void add_nearest_to_field(const _context& c, _candidate_list& motions)
{
    if (const std::optional<_plane_motion> field = nearest_to_field(c.map))
        motions.add("nearest to the field", _rank::field, *field);
}

// No motion lays the frame onto the reference everywhere (a camera held by hand also turns about
// the other two axes and zooms a little, which no shift and turn follows everywhere): each start is
// laid onto the reference over the middle part of the frame, where the subject mostly is and a
// shift and turn brings it closest; so are the shift and turn nearest the map's displacements
// there, and the frame where it is. The middle half first; the middle quarter only when nothing
// laid onto the half lies nearer its place than the frame where it is.
void add_middle_fits(const _context& c, _candidate_list& motions, std::vector<_estimate> starts)
{
    starts.push_back({});
    for (const int share : k_middle_shares) {
        const std::vector<_keypoint> middle = refinement_places(c.map, share);
        const float reach = k_middle_refinement_reach * static_cast<float>(share) / 2.0f;
        const std::string part = share == 2 ? "middle half" : "middle quarter";
        std::vector<_estimate> from = starts;
        const std::optional<_plane_motion> nearest = nearest_to_map(c.map, share);
        if (nearest)
            from.push_back({ *nearest, {}, 0 });
        bool any = false;
        for (std::size_t n = 0; n < from.size(); ++n) {
            std::vector<_keypoint> windows = middle;
            if (windows.size() < k_few_middle_places)
                for (const _movement& m : from[n].kept)
                    if (in_middle_part(
                            static_cast<float>(m.x), static_cast<float>(m.y), c.frame.width, c.frame.height, share))
                        windows.push_back({ m.x, m.y });
            if (windows.size() < 3)
                continue;
            if (const std::optional<_plane_motion> fine
                = refined_to_subpixel(c.reference, c.frame, c.saturation, windows, from[n].motion, reach)) {
                motions.add(part + " from start " + std::to_string(n + 1), _rank::refined_in_middle, *fine);
                any = true;
            }
        }
        if (!any && nearest)
            motions.add("nearest to the map in the " + part, _rank::nearest_in_middle, *nearest);
        if (!motions.in_place_so_far())
            break;
    }
}

// Whether a motion is agreed on by enough places over a fair part of the frame.
bool agreed(const _displacement_map& map)
{
    return map.consistent() >= k_least_consistent && map.camera_share() >= k_fair_share;
}

// The share of the frame's pixels (every fourth of every fourth row) at or near the saturation
// level.
float clipped_share(const _green_view& frame, float saturation)
{
    const float limit = k_unsaturated * saturation;
    long long clipped = 0;
    long long all = 0;
    for (int y = 0; y < frame.height; y += 4)
        for (int x = 0; x < frame.width; x += 4) {
            ++all;
            if (!(frame(x, y) < limit))
                ++clipped;
        }
    return all > 0 ? static_cast<float>(clipped) / static_cast<float>(all) : 0.0f;
}

// Why no motion is agreed on, as the map's counts show it: too few places measured and most of the
// frame clipped; places that look alike at many places (a repeated pattern) deciding; too few
// places showing detail to match at all; details found nowhere in the reference; or measured
// places that move differently.
_alignment_failure refusal(const _displacement_map& map, float clipped)
{
    const int measured = map.count(_place_kind::measured);
    const int ambiguous = map.count(_place_kind::ambiguous);
    const int lost = map.count(_place_kind::lost);
    if (measured < k_least_consistent && clipped >= k_mostly_clipped)
        return _alignment_failure::clipped;
    if (ambiguous >= k_least_consistent && ambiguous >= measured && ambiguous >= lost)
        return _alignment_failure::no_match;
    if (measured + ambiguous + lost < k_least_consistent)
        return _alignment_failure::no_detail;
    if (lost > measured)
        return _alignment_failure::not_found;
    return _alignment_failure::moves_apart;
}

// What the measurement of a frame gives: its keypoints and the keypoints' estimate (none when they
// agree on no motion within their reach), the reduced copies of both images, and the displacement
// map (none when either image shows no detail at the checking level).
struct _measurement {
    std::vector<_keypoint> points;
    std::optional<_estimate> by_keypoints;
    _detail_pyramid reference_levels;
    _detail_pyramid frame_levels;
    std::optional<_displacement_map> map;
};

// Measures the frame against the reference: its keypoints and their estimate, then the map.
// `short_of_memory` is set when the keypoints' estimate ran out of memory.
_measurement measure(const _green_view& reference, const _green_view& frame, const _raster* frame_raster,
    float saturation, bool& short_of_memory, _task_controller& controller)
{
    _measurement m;
    {
        _task_controller_scaled first(controller, 0.0, 0.4);
        {
            _task_controller_scaled stage(first, 0.0, 0.5);
            m.points = keypoints_of(frame, frame_raster, stage);
        }
        try {
            m.by_keypoints = keypoint_estimate(reference, frame, saturation, m.points, first);
        } catch (const _nvterror_cancelled&) {
            throw;
        } catch (const std::bad_alloc&) {
            short_of_memory = true;
        } catch (const std::exception&) {
            // No consistent motion within its reach: the other estimates follow.
        }
    }
    m.reference_levels = build_pyramid(reference, saturation);
    m.frame_levels = build_pyramid(frame, saturation);
    // A frame whose detail at the checking level is all flat cannot be matched.
    const std::size_t level = check_level(m.frame_levels);
    if (flat(m.frame_levels.detail[level]) || flat(m.reference_levels.detail[level]))
        return m;
    m.map = measure_displacements(reference, frame, m.reference_levels, m.frame_levels, saturation);
    controller.set_progress(0.5f);
    return m;
}

// The map's places grouped: whether the camera's group agrees on a motion over enough of the frame
// (when not, the share of the frame that is clipped goes into `out` for the reason), and the part
// moving on its own, told when it is large enough to see.
bool grouped(const _displacement_map& map, const _green_view& frame, float saturation, _frame_alignment& out)
{
    if (!agreed(map)) {
        out.clipped_share = clipped_share(frame, saturation);
        return false;
    }
    if (map.moving_places() >= k_told_moving_places && map.moving_share() >= k_told_moving_share)
        out.moving_share = map.moving_share();
    return true;
}

// The candidates, in this order: "in place" and the keypoints' estimate; when neither holds, the
// shift and turn nearest the map; the search coarse to fine when no motion holds yet and the
// keypoints lay the frame less closely than that shift and turn, or whenever their matches lie at
// the edge of their reach; when neither of the first two held, the shift and turn nearest the
// camera's field; and while no motion holds, the fits over the middle of the frame (whether a later
// one is needed follows from how `judged` judges those before it).
std::vector<_candidate> candidates(const _green_view& reference, const _green_view& frame, float saturation,
    const _measurement& m, const _judge& judged, bool& short_of_memory, _task_controller& controller)
{
    const _displacement_map& map = *m.map;
    _context c { reference, frame, saturation, map, m.points, refinement_places(map, 1) };
    if (m.points.size() < k_few_keypoints) {
        const std::vector<_keypoint> all_places = positions(map.places);
        c.matched.insert(c.matched.end(), all_places.begin(), all_places.end());
    }
    _candidate_list motions(judged);
    // The estimates refined over the whole frame, from which the middle fits start.
    std::vector<_estimate> starts;
    const bool beyond_keypoint_reach = m.by_keypoints && add_keypoint_estimate(c, *m.by_keypoints, motions, starts);
    const std::size_t after_keypoints = motions.size();
    const bool none_holds = !motions.one_holds();
    if (none_holds)
        add_nearest_to_map(c, motions, starts);
    controller.set_progress(0.55f);
    // The search over the whole frame, coarse to fine, finds a move the keypoints could not
    // reach or did not find. When their estimate lays the frame as closely as the shift and turn
    // nearest the map (which reaches every move), it would find that same move again. The shift
    // and turn nearest the camera's field is judged after this: it differs from the others by
    // how it weighs the picture's parts, not by a move they could not reach, and taking it into
    // account would search again wherever a zoom or a tilt leaves the two apart.
    const bool keypoints_as_good_as_map = after_keypoints > 1 && motions.earlier_as_good(1, after_keypoints);
    if ((!motions.one_holds() && !keypoints_as_good_as_map) || beyond_keypoint_reach) {
        _task_controller_scaled second(controller, 0.55, 0.9);
        add_coarse_estimate(c, m.reference_levels, m.frame_levels, motions, starts, short_of_memory, second);
    }
    if (none_holds)
        add_nearest_to_field(c, motions);
    controller.set_progress(0.9f);
    if (!motions.one_holds())
        add_middle_fits(c, motions, std::move(starts));
    return std::move(motions).made();
}

// What the frame is merged with, and what is told of it: the aligner of the motion chosen (the
// identity when the frame is left in place), how well it matches, and how far apart its details
// stay.
void tell(_frame_alignment& out, const _measurement& m, const _plane_motion& motion, bool in_place, int w, int h)
{
    out.left_in_place = in_place;
    out.aligner = in_place ? create_identity_alignment() : undoing(motion, w, h);
    out.score = match_score(m.reference_levels, m.frame_levels, *undoing(motion, w, h));
    out.residue = residue_of(*m.map, motion);
}

// Aligns one frame: measure → group → candidates → judge → choose → tell.
_frame_alignment align_on(const _green_view& reference, const _green_view& frame, const _raster* frame_raster,
    float saturation, _task_controller& controller)
{
    _frame_alignment out;
    const auto give_up = [&](_alignment_failure why) {
        out.aligner = create_identity_alignment();
        out.failure = why;
        return std::move(out);
    };
    if (!can_find_keypoints(frame.width, frame.height))
        return give_up(_alignment_failure::too_small);

    bool short_of_memory = false;
    const auto refused = [&](const _displacement_map& map, float clipped) {
        return give_up(short_of_memory ? _alignment_failure::out_of_memory : refusal(map, clipped));
    };
    try {
        const _measurement m = measure(reference, frame, frame_raster, saturation, short_of_memory, controller);
        if (!m.map)
            return give_up(_alignment_failure::no_detail);
        out.judgement = in_words(*m.map);
        if (!grouped(*m.map, frame, saturation, out))
            return refused(*m.map, out.clipped_share);
        const _judge judged(*m.map);
        std::vector<_candidate> motions
            = candidates(reference, frame, saturation, m, judged, short_of_memory, controller);
        judge(motions, judged);
        const std::size_t chosen = choose(motions, judged.tie());
        out.judgement += "; " + in_words(motions, chosen, judged.tie());
        if (chosen == motions.size())
            return refused(*m.map, 0.0f);
        tell(out, m, motions[chosen].motion, chosen == 0, frame.width, frame.height);
    } catch (const _nvterror_cancelled&) {
        throw;
    } catch (const std::bad_alloc&) {
        return give_up(_alignment_failure::out_of_memory);
    } catch (const std::exception& e) {
        // Whatever else stops the estimation leaves the frame as it is and the merge goes on; the
        // reason says so rather than blaming the frame's content, and the log keeps the error.
        out.judgement += std::string(out.judgement.empty() ? "" : "; ") + "stopped by an error: " + e.what();
        return give_up(_alignment_failure::stopped);
    }
    controller.set_progress(1.0f);
    return out;
}

} // namespace

} // namespace qel::hdri::align

namespace qel::hdri {

_frame_alignment align_frame(
    const _raster& reference, const _raster& frame, float saturation, _task_controller& controller)
{
    align::check_pair(reference, frame);
    return align::align_on(align::_green_view(reference), align::_green_view(frame), &frame, saturation, controller);
}

_frame_alignment align_frame(const _channel<float>& reference_green, const _channel<float>& frame_green,
    float saturation, _task_controller& controller)
{
    QEL_ASSERT(reference_green.width() == frame_green.width());
    QEL_ASSERT(reference_green.height() == frame_green.height());
    return align::align_on(
        align::_green_view(reference_green), align::_green_view(frame_green), nullptr, saturation, controller);
}

} // namespace qel::hdri
