#pragma once
// The rigid motion in the image plane that a set of matched points gives, and what follows from
// a motion: where it puts a point, how far apart two motions put the frame's corners, and the
// aligner that undoes it.
//
// The motion model (θ, tx, ty) maps a frame point (x, y) to the reference point
//     x' =  x·cos θ + y·sin θ + tx
//     y' = −x·sin θ + y·cos θ + ty

#include "hdri/align/aligners.h"

#include <memory>
#include <utility>
#include <vector>

namespace qel::hdri {

/// One matched keypoint: (x, y) in the frame, (dx, dy) to the matching position in the
/// reference, and the window cost of that match.
struct _movement {
    int x = 0;
    int y = 0;
    int dx = 0;
    int dy = 0;
    float cost = 0.0f;
};

/// A fitted motion (θ in radians).
struct _plane_motion {
    float tx = 0.0f;
    float ty = 0.0f;
    float theta = 0.0f;
};

/// The rigid motion that best explains `movements` (closed form for small angles, else an
/// angle search over −5° … +4.99°). Zero motion for an empty list.
_plane_motion fit_plane_motion(const std::vector<_movement>& movements);

/// Root-mean-square residual in pixels of `movements` under `motion`; 0 for an empty list.
float motion_rms_error(const std::vector<_movement>& movements, const _plane_motion& motion);

/// Removes outliers one by one while the fit leaves an RMS above 0.5 pixel. Throws
/// _nvterror_runtime "Keypoints list optimization error." when fewer than three remain.
void optimize_movements(std::vector<_movement>& movements);

} // namespace qel::hdri

namespace qel::hdri::align {

/// Outlier removal as optimize_movements; false (instead of the error) when fewer than three
/// movements remain.
bool remove_outliers(std::vector<_movement>& movements);

/// Throws _nvterror_runtime "Keypoints list optimization error." (translated) from `line`.
[[noreturn]] void throw_optimization_error(int line);

/// The aligner that undoes the motion (it stores the inverse transform) for a width × height
/// reference.
std::unique_ptr<_align_images_plane_motion> undoing(const _plane_motion& motion, int width, int height);

/// Where the motion puts frame point (x, y) in the reference.
std::pair<float, float> moved(const _plane_motion& m, float x, float y);

/// Where the motion puts a frame point, as a whole-pixel displacement.
std::pair<int, int> displacement(const _plane_motion& m, int x, int y);

/// How far apart, at most, the two motions put a corner of a width × height frame.
float corner_distance(const _plane_motion& a, const _plane_motion& b, int width, int height);

/// The rigid motion that turns a width × height frame by `degrees` about its centre and then
/// moves the centre by (dx, dy).
_plane_motion turned_about_centre(int width, int height, float dx, float dy, float degrees);

/// A point of the frame and where its detail lies in the reference (full-size pixels).
struct _point_pair {
    float x = 0.0f;
    float y = 0.0f;
    float to_x = 0.0f;
    float to_y = 0.0f;
};

/// The shift and turn that lays the points onto where their detail lies with the least sum of
/// squared distances (exact least squares, any angle); zero motion for no pair, a shift for one.
_plane_motion least_squares_motion(const std::vector<_point_pair>& pairs);

} // namespace qel::hdri::align
