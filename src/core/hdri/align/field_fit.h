#pragma once
// The camera's field: the smooth field of displacements that the scene agrees on. A camera's move
// between two frames (a shift and turn, a turn about the other axes, a zoom) moves the details of
// a distant scene (of any scene, when the camera turns about its centre) as a homography of the
// plane. The measured places fall into groups, each the places that one such motion explains:
// each group is drawn from two neighbouring places (which seldom lie on two motions) and grown
// from them, its motion refitted to its own places, until it explains no further place; one more
// is grown from the homography through four places across the frame that the most places lie
// near; groups that one field explains are joined, and a place two groups hold goes to the one
// that explains it more closely, each group's field refitted on the places left to it. The camera's group is the one
// the evidence of the whole frame holds for: above all the share of the frame's border its places hold (a subject
// moving before the scene seldom holds the border all round, the scene around it does, however plain in parts), then
// the cells its own places lie in (a plain region tells nothing of how it moved), each place counted by how closely it
// agrees with its group. Where another group holds comparable evidence, the field says so, with what each of the two
// holds. The places that the camera's field explains are consistent; a moving object or a place matched in error is
// not.

#include "hdri/align/place_measurement.h"

#include <array>
#include <utility>
#include <vector>

namespace qel::hdri::align {

/// What one group of places that agree on a motion holds of the frame.
struct _place_group {
    /// How many measured places the group holds.
    int places = 0;
    /// The share of the grid's cells (0 … 1) that hold a place of the group.
    float cells = 0.0f;
    /// The share of the frame's border (0 … 1) that the group's places hold: its cells along the
    /// border, and the plain stretches of the border between two of them.
    float border = 0.0f;
};

/// A smooth field of displacements: the map of the plane that a camera turned about its centre (and
/// zoomed) gives between two frames, a homography, in coordinates about the frame's centre over
/// half its longer side: (u, v) goes to ((h0 u + h1 v + h2) / w, (h3 u + h4 v + h5) / w),
/// w = h6 u + h7 v + 1. A shift and turn is one such map; a still frame is the identity.
struct _field {
    std::array<double, 8> h { 1, 0, 0, 0, 1, 0, 0, 0 };
    /// Whether the field was fitted (to enough places).
    bool fitted = false;

    /// The group of places the field was taken from (none: no places when it was not).
    _place_group camera;
    /// The group, of those moving otherwise, that the frame's evidence holds for next (none: no
    /// places when there is no other).
    _place_group rival;
    /// Whether the rival holds evidence comparable to the camera's group: the frame then shows two
    /// parts moving differently, and nothing tells which of them the camera's move is.
    bool contested = false;

    /// Whether the field moves every point of the frame alike: a shift.
    bool shift() const { return h[0] == 1 && h[1] == 0 && h[3] == 0 && h[4] == 1 && h[6] == 0 && h[7] == 0; }

    /// The displacement at frame point (x, y) of a width × height frame.
    std::pair<float, float> at(float px, float py, int width, int height) const;
};

/// Fits the camera's field to the measured places of `places` (a `columns` × `rows` grid over a
/// width × height frame) and marks those it explains as consistent. The median of the
/// displacements, a shift, when too few were measured to fit a field, or when no group of places
/// agrees closely on one while most of them lie a few pixels about that median (a scene that stirs
/// as a whole); the identity when none was measured.
_field fit_camera_field(std::vector<_place>& places, int width, int height, int columns, int rows);

} // namespace qel::hdri::align
