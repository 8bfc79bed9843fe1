#pragma once
// Brightness noise reduction ("nr-brightness"): an edge-preserving (bilateral) smoothing of plane b of a
// working image. Every pixel's new b is a weighted mean of the b values in its square window of half size
// n = ⌈2r + 0.5⌉ (clipped at the borders); a neighbour's weight falls with its distance d and with its
// brightness difference s − c. Planes e and f are never written.
//
// Two paths with different weights:
// - the device path spreads the window's row offsets over the OpenCL devices and native CPU slots chosen for
//   "transform.nr-brightness", with Gaussian weights exp(−d²/r²)·exp(−0.09·(s − c)²/(0.01·σ)²) (the native
//   slots look both factors up in tables of exp(−i/64));
// - the CPU path, a parallel row loop, with compact weights (1 − d²/E)·(1 − t/F)² for d² < E and t < F, where
//   E = (r + 1)², F = (0.0153·σ)² and t = 0.09·(s − c)².
// A pixel whose weights sum to 0 (a sigma so small that its limit rounds to 0, or a value that is not a
// number) keeps its value. With a mask m, the new b is (1 − m)·old + m·filtered; where m ≤ 0 (or is not a
// number) the pixel keeps its value exactly.

#include "runtime/channel.h"
#include "transform/device_rows/device_rows.h"

#include <memory>

namespace qel {
class _task_controller;
}

namespace qel::image {
class _internal_image;
}

namespace qel::transformation::nr_brightness {

/// The settings key of the device choice.
inline constexpr const char* k_key = "transform.nr-brightness";

/// The device path, then the CPU path when the device path could not finish. Throws _nvterror_bad_argument
/// when the mask cannot serve the image (check_mask); cancellation passes to the caller with plane b
/// untouched.
void run(image::_internal_image& image, _task_controller& controller, float radius, float sigma,
    const _channel<float>* mask);

/// The device path: true when it has written the new b; false (the image untouched) when no device is
/// configured for the key, when rows are too wide for the device buffers, when the image has fewer rows than
/// the half window, or when an item is left unfinished.
bool run_opencl(image::_internal_image& image, _task_controller& controller, float radius, float sigma,
    const _channel<float>* mask);

/// The CPU path; always filters plane b. Cancellation leaves plane b untouched.
void run_cpu(image::_internal_image& image, _task_controller& controller, float radius, float sigma,
    const _channel<float>* mask);

/// The half window n = ⌈2r + 0.5⌉ of a radius; radii beyond any image give a large n rather than overflow.
int half_window(float radius);

/// The image the calibrator times: size × size, bnoise −30, b at column j of row i = i·j/size², e = f = 0.
std::unique_ptr<image::_internal_image> make_calibration_image(int size);

/// Registers the calibrator "nr-brightness" with the calibrator list (once, at library start-up).
void register_calibrator();

/// For tests: caps the local memory the device path believes a device has (bytes; below 0: no cap).
void limit_local_memory_for_testing(long long bytes);

/// For tests: the number of blocks launched with the local-memory kernel and with the plain one since the
/// last call (both counts are reset).
using _kernel_launches = device_rows::_kernel_launches;
_kernel_launches take_kernel_launches_for_testing();

} // namespace qel::transformation::nr_brightness
