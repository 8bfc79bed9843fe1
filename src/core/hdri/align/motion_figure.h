#pragma once
// What the user is told of a frame under the motion it is merged with: how far apart its details
// stay from the reference's, near the edges and in the middle, read where the camera's part of the
// frame is known.

#include "hdri/align/displacement_map.h"
#include "hdri/align/motion_choice.h"
#include "hdri/align/motion_fit.h"

namespace qel::hdri::align {

/// How far apart the frame's details stay under `m`, at the camera's places (told_places). The
/// largest is read off the camera's field (the one the choice is judged by: a moving subject, or a
/// place measured a little off, is not told as the camera's; and it reaches the corners, where
/// places seldom lie) over the part of the picture the frame covers, unless the camera's places
/// spread over less than half of the frame's width or of its height while a part of it stirs
/// (stirs) and the field is no shift (the same everywhere): a field fitted to a band or a patch of
/// the frame, and pulled by the stirring places it explains by chance, tilts by a few tenths of a
/// pixel where it is carried over the rest. The largest is then the robust largest at the
/// camera's places, as measured (a part of the picture that holds too few of them is told that of
/// them all), unless the field tells more there by more than it may be off where it is carried
/// beyond those places (a visible pixel at least): a camera turned by hand moves the corners,
/// where the places seldom lie, furthest. Both near the edges and in the middle half of the picture; the typical
/// distance is the median at those places, as measured.
_alignment_residue residue_of(const _displacement_map& map, const _plane_motion& m);

} // namespace qel::hdri::align
