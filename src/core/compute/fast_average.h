#pragma once
// The edge-aware average at large radii for a fraction of its cost.
//
// The plane is reduced by an integer factor e, the reduced plane is convolved edge-aware at radius / e, and
// the result is brought back to full size: a pixel whose value agrees (within the threshold) with the
// bilinearly expanded reduced plane takes the expanded convolved value; the others, near edges, are
// computed exactly as a bilateral mean over the reduced plane guided by the pixel's own value. The exact
// step runs on the devices chosen for "convolution.convolve_2d_fast" or on the CPU.

#include "compute/average.h"

namespace qel::image {

/// Operation key of the exact step of the fast average in the device settings.
inline constexpr char k_convolve_2d_fast_key[] = "convolution.convolve_2d_fast";

/// The fast edge-aware average into a new plane: factor e = floor(radius / step) when radius > step, else 1.
/// Throws _nvterror_logic for a negative radius, std::bad_alloc without memory and the controller's
/// cancellation.
_plane fast_advanced_average(
    const _plane& source, _task_controller& controller, float radius, float range, float threshold, float step);

/// As fast_advanced_average, then blended with the source by the weight plane (source size): weights of 0
/// or less give the source value, w gives (1 − w) · source + w · average.
_plane fast_advanced_average_masked(const _plane& source, _task_controller& controller, float radius, float range,
    float threshold, float step, const _plane& weights);

/// The full-size step: marks with −1 every pixel of destination (source size) whose value does not agree
/// with the expanded reduced source (|S − expanded Rs| >= threshold) and sets the others to the expanded
/// reduced convolved value; computes the marked pixels, and any with a negative expanded value, exactly on
/// the devices (fast_advanced_opencl) or else on the CPU; then blends by the weight plane when given.
/// reduced_source and reduced_convolved are the plane reduced by factor and its convolution at
/// reduced_radius.
void fast_advanced_into(const _plane& source, _task_controller& controller, const _plane& reduced_source,
    const _plane& reduced_convolved, float reduced_radius, float range, float threshold, int factor,
    const _plane* weights, _plane& destination);

/// Computes every pixel of destination below 0 exactly on the devices of "convolution.convolve_2d_fast"
/// and answers true; answers false, leaving destination unchanged, when there are no devices or they did not
/// finish. Throws _nvterror_logic "Assertion 'source.width() == destination.width()'" (and the height's) for
/// planes of different sizes, and the controller's cancellation.
bool fast_advanced_opencl(const _plane& source, _task_controller& controller, const _plane& reduced_source,
    float reduced_radius, float range, int factor, _plane& destination);

/// Adds the calibrators "convolve_2d" and "convolve_2d_fast" to the calibrator list (library start-up).
void register_fast_advanced_calibrator();

} // namespace qel::image
