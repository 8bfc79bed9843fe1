#pragma once
// Whether the map's places agree on a motion over a fair part of the frame, and when they do not,
// why: the reason the user is told for a frame merged without alignment.

#include "hdri/align/displacement_map.h"
#include "hdri/align/green_view.h"
#include "hdri/align/motion_choice.h"

namespace qel::hdri::align {

// A motion is agreed on when at least this many places, standing for at least this share of the
// frame, agree on it. The still part of a scene whose two thirds stir (leaves, water) covers a
// third of the frame, and its plain and repeating cells go to no group, which leaves a sixth or
// so (the share asked stays a little below that); less is one object among parts that move
// otherwise, not the scene.
inline constexpr int k_least_consistent = 8;
inline constexpr float k_fair_share = 0.15f;

/// Whether a motion is agreed on by enough places over a fair part of the frame.
bool agreed(const _displacement_map& map);

/// The share of the frame's pixels (every fourth of every fourth row) at or near the saturation
/// level.
float clipped_share(const _green_view& frame, float saturation);

/// Why no motion is agreed on, as the map's counts show it (`clipped`: the share clipped_share
/// gives): too few places measured and most of the frame clipped; places that look alike at many
/// places (a repeated pattern) deciding; too few places showing detail to match at all; details
/// found nowhere in the reference; or measured places that move differently.
_alignment_failure refusal(const _displacement_map& map, float clipped);

} // namespace qel::hdri::align
