#pragma once
// The judge of a frame's motions and the choice among them. A judgement is the root mean square of
// the distances the frame's details stay apart under a motion, as the camera's field (fitted over
// the whole frame) tells them evenly over its middle half, where the subject mostly is (over the
// whole frame when the camera's places stand for less than half of it or a part of it moves on its
// own, since the frame is then laid by the scene around that part). Of the candidates that differ
// from the one judged smallest by no more than the places' precision tells (twice the standard
// error of the camera's places about its field, a tenth of a pixel at least; the difference is what
// the two motions change over the same points), the first by rank wins: "in place", then the shift
// and turn nearest the camera's field.

#include "hdri/align/displacement_map.h"
#include "hdri/align/motion_fit.h"
#include "hdri/align/place_limits.h"

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace qel::hdri::align {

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

/// How far apart the frame's detail at a measured place stays from the reference's under `m`.
float distance_apart(const _place& p, const _plane_motion& m);

/// The part of the frame that motions are judged over, as the middle 1/share of its width and
/// height (judged_share in motion_judge.cpp says when which).
int judged_share(const _displacement_map& map);

/// The points of a grid of `steps` steps each way over the part of the frame judged_share gives
/// that the camera's field keeps in the frame, each with where the field takes it.
std::vector<_point_pair> field_grid(const _displacement_map& map, int steps);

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
    explicit _judge(const _displacement_map& map);

    /// How far apart two judgements may lie and still be the same, pixels.
    float tie() const { return tie_; }

    /// The judgement of `m`, pixels.
    float operator()(const _plane_motion& m) const;

    /// What two motions change between them, pixels: the root mean square of how far apart they
    /// put the points a judgement is read at (the same points, weighed alike). Two motions whose
    /// difference lies within tie() are the same as far as the places tell.
    float difference(const _plane_motion& a, const _plane_motion& b) const;

private:
    bool field_;
    /// With a field: the grid's points that the field keeps in the frame, each with where the
    /// field takes it.
    std::vector<_point_pair> grid_;
    /// Without one: the camera's places judged on.
    std::vector<const _place*> places_;
    float tie_ = k_place_precision;
};

/// The judge step: every candidate judged.
void judge(std::vector<_candidate>& candidates, const _judge& judged);

/// The smallest judgement of the candidates from `first` up to `end`; not a number when none of
/// them could be judged.
float best_judged(const std::vector<_candidate>& candidates, std::size_t first, std::size_t end);

/// The tie rule. The candidate judged smallest is the best; a candidate ties with it when what the
/// two motions change (judged.difference) lies within judged.tie(): two motions that differ by more
/// than the places' precision are told apart, however close their judgements (under a zoom, a
/// shift of a pixel adds little to a judgement of several pixels, yet brings the middle home). Of
/// the candidates that tie, the one first by rank (_rank: "in place" first) wins, and of two of the
/// same rank the one added first. The size of the list when none could be judged.
std::size_t choose(const std::vector<_candidate>& candidates, const _judge& judged);

/// The motions judged, the margin of a tie (of what two motions change) and which was taken, in
/// words for the log.
std::string in_words(const std::vector<_candidate>& candidates, std::size_t chosen, float tie);

} // namespace qel::hdri::align
