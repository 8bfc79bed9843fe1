#pragma once
// Bilinear enlargement of one plane, shared by the tests and the benchmarks that make large
// scenes out of the small real photographs of the test data.

#include "runtime/channel.h"

#include <algorithm>

namespace nvt_test {

/// Fills `to` with `from` enlarged bilinearly, corner pixels onto corner pixels. Both planes
/// must be at least 2 × 2.
inline void enlarge_bilinear(const qel::_channel<float>& from, qel::_channel<float>& to)
{
    const int sw = from.width();
    const int sh = from.height();
    const float sx = static_cast<float>(sw - 1) / static_cast<float>(to.width() - 1);
    const float sy = static_cast<float>(sh - 1) / static_cast<float>(to.height() - 1);
    for (int y = 0; y < to.height(); ++y) {
        const float fy = static_cast<float>(y) * sy;
        const int y0 = std::min(static_cast<int>(fy), sh - 2);
        const float wy = fy - static_cast<float>(y0);
        const float* r0 = from.row(y0);
        const float* r1 = from.row(y0 + 1);
        float* out = to.row(y);
        for (int x = 0; x < to.width(); ++x) {
            const float fx = static_cast<float>(x) * sx;
            const int x0 = std::min(static_cast<int>(fx), sw - 2);
            const float wx = fx - static_cast<float>(x0);
            const float top = r0[x0] + (r0[x0 + 1] - r0[x0]) * wx;
            const float bottom = r1[x0] + (r1[x0 + 1] - r1[x0]) * wx;
            out[x] = top + (bottom - top) * wy;
        }
    }
}

} // namespace nvt_test
