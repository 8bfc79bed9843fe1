#pragma once
// Edge-aware (bilateral) averaging of float planes on the CPU and on OpenCL devices.
//
// Each output pixel is the mean of its neighbours weighted by a 2-D Gaussian of the distance and by how
// close their values are to the centre value, exp(−(d / range)²), so that edges survive the smoothing. The
// work runs as a parallel loop over rows on the CPU, or, when the per-operation device settings of
// "convolution.convolve_2d" choose devices, split by vertical offset of the window over those devices:
// OpenCL devices run the kernels convolve_2d / convolve_2d_nolocal, native-CPU entries the same sums on the
// host. A device that fails gives its work back; native-CPU runners finish it, and as a last resort the
// whole plane is computed on the calling thread's parallel loop.

#include "compute/average.h"

#include <cmath>
#include <cstddef>

namespace qel::image {

/// Operation key of the edge-aware convolution in the device settings.
inline constexpr char k_convolve_2d_key[] = "convolution.convolve_2d";

/// The spatial window of radius r: the 1-D Gaussian of radius r (half width R) and the weights
/// K(dy, dx) = g(dy) · g(dx) for dy, dx in −R..R (K(0, 0) = 1).
class _gaussian_2d {
public:
    /// Throws as _gaussian_1d for a bad radius, std::bad_alloc without memory.
    explicit _gaussian_2d(float radius);

    /// The half width R.
    int intradius() const { return r_; }
    /// Side of the window, 2R + 1.
    int side() const { return 2 * r_ + 1; }
    /// sigma of the Gaussian (radius + 0.5).
    float sigma() const { return sigma_; }
    /// Row dy (−R..R) of the window, addressed from its centre: row(dy)[dx] = K(dy, dx) for −R <= dx <= R.
    const float* row(int dy) const { return weights_.data() + static_cast<std::ptrdiff_t>(dy + r_) * side() + r_; }

private:
    int r_;
    float sigma_;
    _buffer<float> weights_;
};

/// The value weights: exp(−(d / range)²) tabulated in N = 185 steps of sqrt(−ln 0.01) / N of d / range,
/// rounded toward zero, and 0 once |d| / range reaches sqrt(−ln 0.01) = 2.145966 (weight below 0.01).
class _range_table {
public:
    /// N + 1 entries for the inverse range x = 1 / range.
    explicit _range_table(float inverse_range);

    /// N (185).
    int steps() const { return n_; }
    /// Entry i, 0 <= i <= N; entry N is 0.
    float value(int i) const { return values_[i]; }
    /// The weight of a value difference d.
    float weight(float d) const
    {
        const float t = std::fabs(d) * scale_;
        return values_[t < static_cast<float>(n_) ? static_cast<int>(t) : n_];
    }

    /// The factor from |d| to the table position.
    float scale() const { return scale_; }
    /// The N + 1 entries.
    const float* values() const { return values_; }

private:
    int n_;
    float scale_;
    float values_[186];
};

/// The bilateral mean around (x, y) of plane p with centre value c: Σ K · rw(v − c) · v / Σ K · rw(v − c) over
/// the window clipped to the plane, where the sample at (x, y) itself is replaced by c with the full centre
/// weight. With c == p(x, y) this is the plain bilateral mean. (x, y) must lie inside the plane. The sums run
/// over four lanes of columns at a time, so they are added in another order than one tap after the other.
float bilateral_at(const _plane& p, int x, int y, const _gaussian_2d& window, const _range_table& table, float c);

/// One row of the sums of one vertical offset: for each column x of the n samples of `centre`, adds
/// Σ K(dy, k − x) · rw(offset[k] − centre[x]) over |k − x| <= R inside the row to den[x], and the same
/// weights times offset[k] to num[x]. window_row is the window's row dy (_gaussian_2d::row).
void offset_row_sums(const float* centre, const float* offset, float* den, float* num, int n, const float* window_row,
    int intradius, const _range_table& table);

/// The bilateral average of source at radius and range into a new plane. Throws as convolve_2d_into.
_plane convolve_2d(const _plane& source, _task_controller& controller, float radius, float range);

/// As convolve_2d, blended by the weight plane: w <= 0 leaves the pixel 0, otherwise
/// (1 − w) · source + w · average.
_plane convolve_2d_masked(
    const _plane& source, _task_controller& controller, float radius, float range, const _plane& weights);

/// The core: the bilateral average of source into destination (same size); with a weight plane, pixels of
/// weight <= 0 keep their destination value and the others become (1 − w) · source + w · average. Throws
/// _nvterror_logic "Assertion 'source.width() == destination.width()'" (and the height's) for planes of
/// different sizes, std::bad_alloc without memory and the controller's cancellation; OpenCL failures never
/// leave it.
void convolve_2d_into(const _plane& source, _task_controller& controller, float radius, float range,
    const _plane* weights, _plane& destination);

/// The CPU path alone: a parallel loop over the rows with bilateral_at, one step of the controller's step
/// counter per row. Same arguments and failures as convolve_2d_into.
void convolve_2d_rows(const _plane& source, _task_controller& controller, float radius, float range,
    const _plane* weights, _plane& destination);

/// Adds the calibrator "convolve_2d" of "convolution.convolve_2d" to the calibrator list.
void register_convolve_2d_calibrator();

} // namespace qel::image
