/*
 * Converts pixels in place between white-relative XYZ and encoded Lab, and limits encoded L. Both
 * directions pass the three components through a scalar curve, lab_f forwards and lab_g back, with
 * a linear segment near black. Scaling by the white has to happen outside these loops.
 */
#include "cmss/elem_lab.h"

#include <cfloat>
#include <cmath>

namespace qel::cmss {

namespace {

// CIE Lab: 16/116 and 6/29, the linear segment's slope and threshold.
constexpr float k_16_116 = 0.13793103f;
constexpr float k_6_29 = 0.20689656f;

float lab_f(float t)
{
    if (static_cast<double>(t) > 0.008856)
        return std::pow(t, 0.33333334f);
    return 7.787f * t + k_16_116;
}

float lab_g(float u)
{
    if (u > k_6_29)
        return u * u * u;
    // Undoes 7.787 t + 16/116: 3 × (6/29)² is about 0.1284, or 1/7.787.
    return (u - k_16_116) * 3.0f * k_6_29 * k_6_29;
}

} // namespace

void _relxyz2lab::apply(_pixel_buffer& buffer) const
{
    float* p = buffer.data;
    for (std::uint64_t i = 0; i < buffer.count; ++i, p += k_pixel_floats) {
        const float fx = lab_f(p[0]), fy = lab_f(p[1]), fz = lab_f(p[2]);
        // For the white (1, 1, 1) each f is 1, so L = 100 × 0.009961089 = 0.9961 and a = b =
        // 0.5000076, the neutral value.
        p[0] = (116.0f * fy - 16.0f) * 0.009961089f;
        p[1] = (500.0f * (fx - fy) + 128.0f) * 0.0039063096f;
        p[2] = (200.0f * (fy - fz) + 128.0f) * 0.0039063096f;
    }
}

void _lab2relxyz::apply(_pixel_buffer& buffer) const
{
    float* p = buffer.data;
    for (std::uint64_t i = 0; i < buffer.count; ++i, p += k_pixel_floats) {
        if (p[0] <= FLT_MIN) {
            p[0] = p[1] = p[2] = 0.0f;
            continue;
        }
        const float fy = (p[0] * 100.390625f + 16.0f) / 116.0f;
        const float fx = (p[1] * 255.99609375f - 128.0f) / 500.0f + fy;
        const float fz = fy - (p[2] * 255.99609375f - 128.0f) / 200.0f;
        p[0] = lab_g(fx);
        p[1] = lab_g(fy);
        p[2] = lab_g(fz);
    }
}

void _clamplab::apply(_pixel_buffer& buffer) const
{
    constexpr float k_lowest = 7.629511e-6f;
    constexpr float k_highest = 1.1988146f;
    float* p = buffer.data;
    for (std::uint64_t i = 0; i < buffer.count; ++i, p += k_pixel_floats) {
        float L = p[0];
        if (L < k_lowest)
            L = 0.0f;
        else if (L > k_highest)
            L = k_highest;
        // The test below sees the clamped L, so inputs under k_lowest also lose a and b.
        p[0] = L;
        if (L == 0.0f)
            p[1] = p[2] = 0.0f;
    }
}

} // namespace qel::cmss
