#include "hdri/align/motion_judge.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <utility>

namespace qel::hdri::align {

namespace {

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
// ... and never below the tenth of a pixel each place is measured to (k_place_precision), however
// many agree: a frame a twentieth of a pixel off is one nothing can lay measurably closer.

// The share of the way across the frame of point `n` of a grid of `steps` steps over its middle
// 1/`share`.
float grid_point(int n, int steps, int share)
{
    const float span = 1.0f / static_cast<float>(share);
    return 0.5f * (1.0f - span) + span * static_cast<float>(n) / static_cast<float>(steps);
}

// How far apart two judgements over the camera's field may lie and still be the same, as the
// camera's places `places` tell it: the root mean square of how far each lies off the field, over
// the square root of how many there are, k_tie_errors times; never below k_place_precision.
float tie_margin(const _displacement_map& map, const std::vector<const _place*>& places)
{
    if (places.empty())
        return k_place_precision;
    double sum = 0.0;
    for (const _place* p : places) {
        const auto [fx, fy] = map.field_at(static_cast<float>(p->x), static_cast<float>(p->y));
        const double off = std::hypot(p->dx - fx, p->dy - fy);
        sum += off * off;
    }
    const double n = static_cast<double>(places.size());
    const float error = static_cast<float>(std::sqrt(sum / n) / std::sqrt(n));
    return std::max(k_place_precision, k_tie_errors * error);
}

} // namespace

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

_judge::_judge(const _displacement_map& map)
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

float _judge::operator()(const _plane_motion& m) const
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

float _judge::difference(const _plane_motion& a, const _plane_motion& b) const
{
    double sum = 0.0;
    double weights = 0.0;
    const auto add = [&](float x, float y, double weight) {
        const auto [ax, ay] = moved(a, x, y);
        const auto [bx, by] = moved(b, x, y);
        const double d = std::hypot(ax - bx, ay - by);
        sum += weight * d * d;
        weights += weight;
    };
    if (field_) {
        for (const _point_pair& g : grid_)
            add(g.x, g.y, 1.0);
    } else {
        for (const _place* p : places_)
            add(static_cast<float>(p->x), static_cast<float>(p->y), std::max(p->area, 1.0f));
    }
    return weights > 0.0 ? static_cast<float>(std::sqrt(sum / weights)) : NAN;
}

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

std::size_t choose(const std::vector<_candidate>& candidates, const _judge& judged)
{
    std::size_t best = candidates.size();
    for (std::size_t n = 0; n < candidates.size(); ++n)
        if (!std::isnan(candidates[n].judged)
            && (best == candidates.size() || candidates[n].judged < candidates[best].judged))
            best = n;
    if (best == candidates.size())
        return best;
    std::size_t chosen = candidates.size();
    for (std::size_t n = 0; n < candidates.size(); ++n)
        if ((n == best || judged.difference(candidates[n].motion, candidates[best].motion) <= judged.tie())
            && (chosen == candidates.size() || candidates[n].rank < candidates[chosen].rank))
            chosen = n;
    return chosen;
}

std::string in_words(const std::vector<_candidate>& candidates, std::size_t chosen, float tie)
{
    char within[64];
    std::snprintf(within, sizeof within, "motions within %.2f px of each other tie: ", static_cast<double>(tie));
    std::string out = within;
    for (std::size_t n = 0; n < candidates.size(); ++n) {
        char text[160];
        std::snprintf(text, sizeof text, "%s%s %.2f px%s", n ? "; " : "", candidates[n].name.c_str(),
            static_cast<double>(candidates[n].judged), n == chosen ? " (taken)" : "");
        out += text;
    }
    return out;
}

} // namespace qel::hdri::align
