#pragma once
// How far the frame's details lie from the reference's, measured at places spread evenly over
// the whole frame: one place in each cell of a grid (the best textured of a few in the cell). At
// each place the frame's detail is looked for in the reference coarse to fine: on reduced copies
// first, as far as any estimate may move a point (40 % of each side, and what a turn of 5° adds
// at the corners), then on finer copies around what the coarser one found, and at full size to a
// fraction of a pixel. A place whose best match has a second one nearly as good (a repeated
// pattern: windows of a facade, a fence, tiles) is ambiguous, one whose window shows no detail
// tells nothing, one whose detail is found nowhere within reach is lost; only measured places
// count when motions are compared and when the distance that their details stay apart is told.
//
// A camera's move between two frames (a shift and turn, a turn about the other axes, a zoom) moves
// the details of a distant scene (of any scene, when the camera turns about its centre) as a
// homography of the plane. The camera's move is the one that the scene agrees on: of the
// homographies through a few measured places, the one whose places cover the largest part of the
// frame and spread the furthest over it (the box they span); a group that reaches no side of the
// frame is a subject inside it, and gives way to the group among the other places that reaches two
// sides or more. Each place stands for the cells of the grid nearer to it
// than to any other place that shows detail to match, so that a textured subject holding many places does not outweigh
// the plainer scene around it (sky and walls hold few). The places that the camera's field explains are consistent; a
// moving object, or a place matched in error, is not.
//
// The places fall into two halves, like the squares of a chess board: motions are refined on one
// half and judged on the other, so that no motion is judged on the windows it was fitted to.

#include "hdri/align/detail_pyramid.h"
#include "hdri/align/green_view.h"
#include "hdri/keypoints.h"

#include <array>
#include <utility>
#include <vector>

namespace qel::hdri::align {

/// What the map knows at one place.
enum class _place_kind {
    measured, ///< the detail lies at (x + dx, y + dy) in the reference
    ambiguous, ///< a second match is nearly as good as the best
    no_detail, ///< the window shows too little detail to tell
    lost, ///< the detail is found nowhere within reach
};

struct _place {
    int x = 0;
    int y = 0;
    int column = 0;
    int row = 0;
    _place_kind kind = _place_kind::no_detail;
    float dx = 0.0f;
    float dy = 0.0f;
    /// A measured place that the smooth field of the map explains.
    bool consistent = false;
    /// How many cells of the grid this place stands for: those nearer to it than to any other
    /// measured or ambiguous place (0 for the other kinds).
    float area = 0.0f;
    /// Whether motions are judged on this place (and not refined on it).
    bool held_out() const { return (column + row) % 2 == 1; }
};

/// A smooth field of displacements: the map of the plane that a camera turned about its centre (and
/// zoomed) gives between two frames, a homography, in coordinates about the frame's centre over
/// half its longer side: (u, v) goes to ((h0 u + h1 v + h2) / w, (h3 u + h4 v + h5) / w),
/// w = h6 u + h7 v + 1. A shift and turn is one such map; a still frame is the identity.
struct _field {
    std::array<double, 8> h { 1, 0, 0, 0, 1, 0, 0, 0 };
    /// Whether the field was fitted (to enough places).
    bool fitted = false;

    /// The displacement at frame point (x, y) of a width × height frame.
    std::pair<float, float> at(float px, float py, int width, int height) const;
};

struct _displacement_map {
    int width = 0;
    int height = 0;
    /// The reach of the search each way, full-size pixels.
    float reach_x = 0.0f;
    float reach_y = 0.0f;
    /// The grid's cells across and down.
    int columns = 0;
    int rows = 0;
    /// One place per cell of the grid that shows a textured place, row by row.
    std::vector<_place> places;

    int count(_place_kind kind) const;
    /// The measured places that the smooth field explains.
    int consistent() const;

    /// The smooth field's displacement at frame point (x, y).
    std::pair<float, float> field_at(float x, float y) const { return field.at(x, y, width, height); }

    /// The share of the frame (0 … 1) that the consistent places stand for: the camera's part.
    float camera_share() const;
    /// The share of the frame that measured places moving otherwise than the camera stand for,
    /// counting only those beside another such place (a part of the scene that moves on its own,
    /// not a place matched in error), and how many such places there are.
    float moving_share() const;
    int moving_places() const;

    /// The smooth field of the consistent places (the median of the displacements, a shift, when
    /// too few were measured to fit a field).
    _field field;
};

/// Whether frame point (x, y) lies in the middle 1/`share` of the width and of the height of a
/// width × height frame; the middle part is the middle half.
bool in_middle_part(float x, float y, int width, int height, int share = 2);

/// The centres of textured windows: in each cell of a `columns` × `rows` grid over the rectangle
/// from (left, top) to (right, bottom) (exclusive; by default the whole frame), the place whose
/// 33 × 33 window shows the most detail in its weaker direction among 4 × 4 places spread over
/// the cell, judged on the pixels below the saturation level's k_unsaturated share; a cell without
/// such a place gives none. Each place comes with its cell (column, row).
std::vector<_place> textured_places(const _green_view& frame, float saturation, int columns, int rows, int left = 0,
    int top = 0, int right = -1, int bottom = -1);

/// Measures the map of `frame` against `reference` (their pyramids built with the same
/// saturation level).
_displacement_map measure_displacements(const _green_view& reference, const _green_view& frame,
    const _detail_pyramid& reference_levels, const _detail_pyramid& frame_levels, float saturation);

} // namespace qel::hdri::align
