#pragma once
// How far the frame's details lie from the reference's, measured at places spread evenly over
// the whole frame: one place in each cell of a grid (the best textured of a few in the cell), each
// measured on its own (place_measurement.h), as far as any estimate may move a point (40 % of each
// side, and what a turn of 5° adds at the corners); only measured places count when motions are
// compared and when the distance that their details stay apart is told.
//
// The camera's move is the one that the scene agrees on (field_fit.h). Each place stands for the
// cells of the grid nearer to it than to any other place that shows detail to match, so that a
// textured subject holding many places does not outweigh the plainer scene around it (sky and
// walls hold few).
//
// The places fall into two halves, like the squares of a chess board: motions are refined on the
// windows of one half only. The other half is held out: the field's perspective must explain it
// (field_fit.h), and where no field could be fitted the motions are judged on it, so that no motion
// is judged on the windows it was fitted to.

#include "hdri/align/detail_pyramid.h"
#include "hdri/align/field_fit.h"
#include "hdri/align/green_view.h"
#include "hdri/align/place_measurement.h"
#include "hdri/keypoints.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace qel::hdri::align {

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
    /// The share of the frame that the part moving on its own covers: the cells of its places
    /// (those of moving_places) and the cells between them along a row or a column that no place
    /// of the camera's part lies nearest to. A place moves on its own when it lies clearly off the
    /// camera's field (by more than a place measured a little off or a field not quite fitted
    /// leaves), beside another that moves with it (a part of the scene that moves, not a place
    /// matched in error).
    float moving_share() const;
    /// The cells of the grid, row by row, where the camera's part of the frame is known: those
    /// whose nearest place (as camera_share counts them) moves with the camera and has no place
    /// beside it that moves otherwise. A part that stirs (leaves, water) holds places that agree
    /// with the camera's field by chance, among places that do not: they tell nothing of where the
    /// camera put that part.
    std::vector<char> camera_cells() const;
    /// How many places the part moving on its own holds: those measured moving on their own, and
    /// those beside them that only the reduced copies found (at full size mostly clipped, say),
    /// lying off the camera's field by the same motion as far as their coarser precision tells.
    int moving_places() const;

    /// How many places `where` holds for.
    template <class Where> int count_where(Where where) const
    {
        return static_cast<int>(std::count_if(places.begin(), places.end(), where));
    }
    /// The share of the frame (0 … 1) that the places `where` holds for stand for.
    template <class Where> float share_where(Where where) const
    {
        float area = 0.0f;
        for (const _place& p : places)
            if (where(p))
                area += p.area;
        return columns * rows > 0 ? area / static_cast<float>(columns * rows) : 0.0f;
    }

    /// The smooth field of the consistent places (the median of the displacements, a shift, when
    /// too few were measured to fit a field or when the scene stirs as a whole: field_fit.h).
    _field field;
};

/// Whether frame point (x, y) lies in the middle 1/`share` of the width and of the height of a
/// width × height frame; the middle part is the middle half.
bool in_middle_part(float x, float y, int width, int height, int share = 2);
/// Whether place `p` of `map` lies in the middle 1/`share` of the frame (1: anywhere in it).
bool in_middle_part(const _displacement_map& map, const _place& p, int share);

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
