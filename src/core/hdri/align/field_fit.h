#pragma once
// The camera's field: the smooth field of displacements that the scene agrees on. A camera's move
// between two frames (a shift and turn, a turn about the other axes, a zoom) moves the details of
// a distant scene (of any scene, when the camera turns about its centre) as a homography of the
// plane. Of the homographies through a few measured places, the camera's is the one whose places
// cover the largest part of the frame and spread the furthest over it (the box they span), so that
// a textured subject holding many places does not outweigh the plainer scene around it; a group that
// reaches no side of the frame is a subject inside it, and gives way to the group among the other
// places that reaches two sides or more. The places
// that the camera's field explains are consistent, a moving object or a place matched in error is
// not.

#include "hdri/align/place_measurement.h"

#include <array>
#include <utility>
#include <vector>

namespace qel::hdri::align {

/// A smooth field of displacements: the map of the plane that a camera turned about its centre (and
/// zoomed) gives between two frames, a homography, in coordinates about the frame's centre over
/// half its longer side: (u, v) goes to ((h0 u + h1 v + h2) / w, (h3 u + h4 v + h5) / w),
/// w = h6 u + h7 v + 1. A shift and turn is one such map; a still frame is the identity.
struct _field {
    std::array<double, 8> h { 1, 0, 0, 0, 1, 0, 0, 0 };
    /// Whether the field was fitted (to enough places).
    bool fitted = false;

    /// Whether the field moves every point of the frame alike: a shift.
    bool shift() const { return h[0] == 1 && h[1] == 0 && h[3] == 0 && h[4] == 1 && h[6] == 0 && h[7] == 0; }

    /// The displacement at frame point (x, y) of a width × height frame.
    std::pair<float, float> at(float px, float py, int width, int height) const;
};

/// Fits the camera's field to the measured places of `places` (a `columns` × `rows` grid over a
/// width × height frame, each place with its area) and marks those it explains as consistent. The
/// median of the displacements, a shift, when too few were measured to fit a field, or when no
/// group of places agrees closely on one while most of them lie a few pixels about that median (a
/// scene that stirs as a whole); the identity when none was measured.
_field fit_camera_field(std::vector<_place>& places, int width, int height, int columns, int rows);

} // namespace qel::hdri::align
