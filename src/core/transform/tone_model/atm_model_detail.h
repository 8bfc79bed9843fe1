#pragma once
// Pieces of the tone model's analysis, open to its tests.

#include <array>
#include <climits>
#include <cmath>
#include <vector>

namespace qel::atm_detail {

/// Truncation of a float toward zero as an int, defined for every input: NaN and values whose
/// truncation lies outside the int range give INT_MIN (the value the processor's own conversion gives).
inline int truncate_to_int(float v)
{
    if (!(v >= -2147483648.f && v < 2147483648.f))
        return INT_MIN;
    return static_cast<int>(v);
}

/// A nine-tap kernel over the positions −4 … 4.
using kernel9 = std::array<float, 9>;

/// The normalised Gaussian of sigma 2 (sums to 1).
kernel9 smoothing_kernel();

/// The peak detector: the second derivative of the Gaussian of sigma 1, divided by the (negative) sum of
/// its taps, less the median tap; positive at its centre.
kernel9 peak_kernel();

/// Same-size correlation: v extended by four copies of its first value on the left and of its last on
/// the right, y[j] = Σ k[t] × ext[j + t] in order; the kernel is not mirrored. v is not empty.
std::vector<float> convolve_same(const std::vector<float>& v, const kernel9& k);

/// One level's up-sampled response of length samples: linear between the entries of l at the spacing
/// factor, the last factor entries set to the last response, every entry r turned into sign(r) + 1.
/// Entries reached by neither stay 0 before the sign step (so they become 1).
std::vector<float> upsample_signs(const std::vector<float>& l, int factor, int samples);

} // namespace qel::atm_detail
