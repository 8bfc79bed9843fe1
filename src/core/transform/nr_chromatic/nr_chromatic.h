#pragma once
// Chroma noise reduction ("nr-chromatic"): an edge-preserving smoothing of the chroma planes e and f of a
// working image. Every pixel's new chroma is a weighted mean of its neighbours' chroma; a neighbour's weight
// falls with its distance and with its colour distance
//
//     D² = (0.3·(b' − b))² + (e'·k(b') − e·k(b))² + (f'·k(b') − f·k(b))²,   k(b) = min(1, max(0, b)),
//
// over a square window of half size h = ⌈2r + 0.5⌉. Plane b is read, never written.
//
// Two paths with different weights:
// - the device path spreads the window's row offsets over the OpenCL devices and native CPU slots chosen for
//   "transform.nr-chromatic", with Gaussian weights exp(−(dx² + dy²)/r²)·exp(−D²/(0.01·s)²);
// - the CPU path, a parallel row loop, with polynomial weights (1 − d²/R²)·(1 − D²/T²)² for d² < R², D² < T²,
//   R = r + 1, T = 0.0153·s.
// A pixel whose weights all vanish keeps its chroma. With a mask m, the new chroma is
// (1 − m)·old + m·filtered; where m ≤ 0 (or is not a number) the pixel keeps its chroma exactly.

#include "runtime/channel.h"
#include "transform/device_rows/device_rows.h"

namespace qel {
class _task_controller;
}

namespace qel::image {
class _internal_image;
}

namespace qel::transformation::nr_chromatic {

/// The settings key of the device choice.
inline constexpr const char* k_key = "transform.nr-chromatic";

/// The device path, then the CPU path when the device path could not finish. Throws _nvterror_bad_argument
/// when the mask cannot serve the image (check_mask); cancellation and other failures leave the image
/// untouched.
void run(image::_internal_image& image, _task_controller& controller, float radius, float sigma,
    const _channel<float>* mask);

/// The device path: true when it has written the new e and f; false (the image untouched) when no device is
/// configured for the key, when rows are too wide for the device buffers, or when an item is left unfinished.
bool run_cl(image::_internal_image& image, _task_controller& controller, float radius, float sigma,
    const _channel<float>* mask);

/// The CPU path.
void run_cpu(image::_internal_image& image, _task_controller& controller, float radius, float sigma,
    const _channel<float>* mask);

/// Registers the calibrator "nr-chromatic" with the calibrator list (once, at library start-up).
void register_calibrator();

/// The half window h = ⌈2r + 0.5⌉ of a radius.
int half_window(float radius);

/// For tests: caps the local memory the device path believes a device has (bytes; below 0: no cap).
void limit_local_memory_for_testing(long long bytes);

/// For tests: the number of blocks launched with the local-memory kernel and with the plain one since the
/// last call (both counts are reset).
using _kernel_launches = device_rows::_kernel_launches;
_kernel_launches take_kernel_launches_for_testing();

} // namespace qel::transformation::nr_chromatic
