#pragma once
// The measurement of one place of the displacement map: where the frame's detail around it lies in
// the reference. The detail is looked for coarse to fine: on reduced copies first, as far as any
// estimate may move a point, then on finer copies around what the coarser one found, and at full
// size to a fraction of a pixel. A place whose best match has a second one nearly as good (a
// repeated pattern: windows of a facade, a fence, tiles) is ambiguous, one whose window shows no
// detail tells nothing, one whose detail is found nowhere within reach is lost.

#include "hdri/align/detail_pyramid.h"
#include "hdri/align/green_view.h"

#include <cmath>
#include <cstddef>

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
    /// Where the reduced copies put the detail, in full-size pixels, when they found it without
    /// doubt (whatever the full-size step then made of it; a window mostly clipped at full size,
    /// say, cannot be measured there): known to a sample of the finest reduced copy. Not a number
    /// when they did not.
    float reduced_dx = NAN;
    float reduced_dy = NAN;
    /// Whether the place is held out of the refinement of motions (the field's perspective is
    /// checked on it, and motions are judged on it where no field was fitted).
    bool held_out() const { return (column + row) % 2 == 1; }
};

// What a place tells, as the map and the choice of a motion sort the places.

/// Whether the place's detail was found in the reference without doubt.
inline bool is_measured(const _place& p)
{
    return p.kind == _place_kind::measured;
}

/// Whether the place shows detail that the map could match, with or without doubt: the cells
/// around it are its part of the frame.
inline bool matchable(const _place& p)
{
    return p.kind == _place_kind::measured || p.kind == _place_kind::ambiguous;
}

/// Whether a measured place moves with the camera: the camera's field explains it (consistent).
inline bool moves_with_the_camera(const _place& p)
{
    return p.consistent;
}

/// Whether a measured place moves otherwise than the camera: the camera's field does not explain
/// it (a part of the scene moving on its own, or a place matched in error).
inline bool moves_otherwise(const _place& p)
{
    return is_measured(p) && !moves_with_the_camera(p);
}

/// Whether motions are refined on the place's window: one of the half not held out, unless it was
/// measured moving otherwise than the camera (a window that matches far worse than the others is
/// left out by the refinement itself, but a subject that holds most of them would not be).
inline bool refined_on(const _place& p)
{
    return !p.held_out() && !moves_otherwise(p);
}

/// Whether the place is one of the camera's that motions are judged on where no field was fitted:
/// explained by the camera's field, and held out of the refinement.
inline bool judged_on(const _place& p)
{
    return moves_with_the_camera(p) && p.held_out();
}

/// Measures `place` of `frame` against `reference` (their pyramids built with the same saturation
/// level), coarse to fine from level `start`, looking as far as `reach_x`, `reach_y` full-size
/// pixels each way: sets its kind and, when measured, its displacement.
void measure_place(_place& place, const _green_view& reference, const _green_view& frame,
    const _detail_pyramid& reference_levels, const _detail_pyramid& frame_levels, float saturation, std::size_t start,
    float reach_x, float reach_y);

} // namespace qel::hdri::align
