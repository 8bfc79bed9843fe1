#pragma once
// The limits that the alignment holds its measured places to: how closely a place is measured,
// how far a part that stirs moves its details, and how far off the others a place may lie before it
// is left out.

#include "hdri/align/median.h"

#include <utility>
#include <vector>

namespace qel::hdri::align {

/// Each place is measured to about this many pixels at best, however many agree: no figure read
/// from places is held to closer than that, and two motions whose judgements lie closer are the
/// same as far as the places tell.
inline constexpr float k_place_precision = 0.1f;

/// Leaves and water move their details up to this many pixels about where the camera puts them.
inline constexpr float k_stirring_reach = 6.0f;

/// The robust deviation of a set of distances (each how far a place lies off a fit): 1.4826 times
/// their median, the standard deviation a normal spread of that median has, which a few places
/// measured far off do not pull. `distances` must not be empty.
template <class T> T robust_deviation(std::vector<T> distances)
{
    return T(1.4826) * median_of(std::move(distances));
}

/// The robust limit of a set of distances (each how far a place lies off a fit): three robust
/// standard deviations, 3 × 1.4826 × their median, the deviation a normal spread has. A place
/// further off than that is not one of them. `distances` must not be empty.
template <class T> T robust_limit(std::vector<T> distances)
{
    return T(3) * T(1.4826) * median_of(std::move(distances));
}

} // namespace qel::hdri::align
