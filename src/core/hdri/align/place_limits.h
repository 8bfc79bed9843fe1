#pragma once
// How closely the places of the displacement map are measured, and how far from a motion a place
// may lie and still move with it: the limits that fitting the camera's field and choosing the
// frame's motion share.

#include "hdri/align/median.h"

#include <utility>
#include <vector>

namespace qel::hdri::align {

/// How closely a place of still detail is measured at best, pixels: no place is held to closer
/// than that, and a motion that brings the frame closer by less is none measurably closer.
inline constexpr double k_place_precision = 0.1;

/// How far a scene that stirs (leaves, water) moves its details about where the camera puts them,
/// pixels, for at least half of its places: places matched in error, or on a repeated pattern,
/// lie anywhere.
inline constexpr double k_stirring_reach = 6.0;

/// How far off a motion its places lie at most while they agree on it, from how far they lie:
/// three robust deviations (the median distance scaled to the deviation of a normal spread), so
/// that places moving a little on their own (leaves, water) do not widen what counts as agreeing;
/// `distances` must not be empty.
template <class T> T robust_limit(std::vector<T> distances)
{
    return static_cast<T>(3.0 * 1.4826) * median_of(std::move(distances));
}

} // namespace qel::hdri::align
