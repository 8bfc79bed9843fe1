#include "hdri/align/motion_candidates.h"

#include "hdri/align/coarse_estimate.h"
#include "hdri/align/motion_fit.h"
#include "hdri/align/place_limits.h"
#include "hdri/align/subpixel_fit.h"
#include "runtime/nvterror.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <string>
#include <utility>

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
// The search over the whole frame, coarse to fine, is left out when the keypoints' estimate is
// judged within this many pixels, and this share, of the best of the shift and turn nearest the
// map: that search would find the same move again.
constexpr float k_search_slack_pixels = 0.1f;
constexpr float k_search_slack_share = 0.1f;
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
    bool holds(float judged) const { return judged + (judged_.tie() - k_place_precision) <= k_holds; }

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
    bool in_place_so_far() const { return choose(judged(), judged_) == 0; }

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

} // namespace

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

} // namespace qel::hdri::align
