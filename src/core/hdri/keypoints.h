#pragma once
// Keypoints of a bracket frame: a few well-spread, strongly textured points of the green
// channel that the plane-motion aligner matches against the reference frame.
//
// The green channel is reduced by 4, one level of a lifting wavelet is taken, and the
// magnitude of its diagonal-detail band, reduced by 2 more, forms a search grid whose cells
// cover 16 × 16 pixels. Cells that are not isolated are cleared; the strongest cells are
// then taken one by one (at most 40) while their surroundings are damped, and each is
// finally moved to the strongest corner response of its 17 × 17 pixel neighbourhood.

#include "image/bitmap_image.h"
#include "runtime/channel.h"
#include "runtime/task_controller.h"

#include <vector>

namespace qel::utils {

/// One level of the lifting wavelet on n samples of a line, in place: `line` is the first
/// sample and `stride` the distance between samples (1 for a row, the plane width for a
/// column). Afterwards the line holds the (n + 1) / 2 approximation samples followed by the
/// n / 2 detail samples. `work` is a scratch buffer that grows to n + 20 samples and may be
/// reused from line to line. Lines of fewer than 2 samples are left unchanged.
void wavelet_forward(float* line, int stride, int n, std::vector<float>& work);

/// The inverse of wavelet_forward: the line holds (n + 1) / 2 approximation samples followed by n / 2 detail
/// samples and gets back the samples they were made from, up to rounding. Same arguments and scratch buffer.
void wavelet_inverse(float* line, int stride, int n, std::vector<float>& work);

} // namespace qel::utils

namespace qel::hdri {

/// A point of a frame in full-resolution pixels: x the column, y the row.
struct _keypoint {
    int x = 0;
    int y = 0;
    friend bool operator==(const _keypoint&, const _keypoint&) = default;
};

/// The largest number of keypoints one frame gives.
inline constexpr int k_max_keypoints = 40;

/// Whether find_keypoints accepts an image of width × height: at least 636 pixels each way,
/// so that its search grid (one cell per 16 × 16 pixels) is at least 40 cells each way.
bool can_find_keypoints(int width, int height);

/// Keypoints of the green channel (index 1) of a float RGB bitmap, strongest first, at most
/// k_max_keypoints. Throws _nvterror_logic "Assertion '( width >= 16 ) && ( height >= 16 )'"
/// for a smaller image and "Assertion 'radius > 1'" when the image is below 636 pixels in
/// either direction; _nvterror_logic when the bitmap has fewer than three channels;
/// std::bad_alloc when a working plane cannot be had. Reports progress to `controller`
/// (a cancellation passes through).
std::vector<_keypoint> find_keypoints(const image::_bitmap_image_common<float>& image, _task_controller& controller);

/// Keypoints of one plane, as find_keypoints.
std::vector<_keypoint> find_channel_keypoints(const _channel<float>& plane, _task_controller& controller);

/// Takes the strongest cell of the search grid `grid` outside its top, bottom and left
/// margins of radius = min(height / 20, width / 20) cells and damps its surroundings (each
/// cell within Chebyshev distance d < radius is multiplied by d / radius, the cell itself
/// becomes 0). Returns {-1, -1} and leaves the grid unchanged when no cell there is above the
/// smallest normal float. Throws _nvterror_logic "Assertion 'radius > 1'" for a grid
/// narrower or lower than 40 cells.
_keypoint take_strongest_point(_channel<float>& grid);

/// Clears every cell of the search grid whose 15 × 15 surroundings (the cell itself and
/// the cells within Chebyshev distance 7 that the grid holds) have more than 56 cells
/// above 20 % of its own value: such a response is part of a textured area, not a point.
/// Every cell is judged on the grid as it was before any was cleared.
void clear_crowded_cells(_channel<float>& grid);

/// The pixel of `plane` with the strongest corner response (the magnitude of the discrete
/// Laplacian, |8 · centre − sum of the 8 neighbours|) within 8 pixels of the corner
/// (16 · cell.x, 16 · cell.y) of a search-grid cell, the first in row order on a tie.
/// Pixels on the plane's border are not searched; with none left the corner itself,
/// clamped into the plane, is returned.
_keypoint refine_keypoint(const _channel<float>& plane, _keypoint cell);

/// A plane of (width / k) × (height / k) (integer divisions) whose samples are the means of
/// the k × k blocks of `plane`; rows and columns beyond the last full block are dropped.
/// Throws _nvterror_logic for k < 1; reports one step per output row to `controller`.
_channel<float> box_reduce(const _channel<float>& plane, int k, _task_controller& controller);

} // namespace qel::hdri
