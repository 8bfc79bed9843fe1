#pragma once
// The green samples that alignment matches on (channel index 1 of a float RGB raster, or a
// plane of green samples kept on its own), clamped to the frame's saturation level where
// they are compared.

#include "hdri/align/aligners.h"
#include "runtime/channel.h"

#include <cstddef>

namespace qel::hdri::align {

/// Read-only green samples of width × height pixels: sample (x, y) is at
/// data[(x + y × width) × step].
struct _green_view {
    explicit _green_view(const _raster& image)
        : data(image.data() + 1)
        , width(image.get_width())
        , height(image.get_height())
        , step(image.channels())
    {
    }
    explicit _green_view(const _channel<float>& plane)
        : data(plane.row(0))
        , width(plane.width())
        , height(plane.height())
        , step(1)
    {
    }
    float operator()(int x, int y) const { return data[(static_cast<std::ptrdiff_t>(y) * width + x) * step]; }

    const float* data;
    int width;
    int height;
    int step;
};

inline float clamped(float v, float saturation)
{
    return v < saturation ? v : saturation;
}

/// Bilinear sample of the clamped green samples at (x, y), which must lie within the image with
/// a pixel to spare to the right and below.
inline float green_at(const _green_view& g, float saturation, float x, float y)
{
    const int c = static_cast<int>(x);
    const int l = static_cast<int>(y);
    const float u = x - static_cast<float>(c);
    const float v = y - static_cast<float>(l);
    const float top = (1 - u) * clamped(g(c, l), saturation) + u * clamped(g(c + 1, l), saturation);
    const float bottom = (1 - u) * clamped(g(c, l + 1), saturation) + u * clamped(g(c + 1, l + 1), saturation);
    return (1 - v) * top + v * bottom;
}

/// Asserts that the reference and the frame have one size, at least three channels each, and
/// their samples in memory.
void check_pair(const _raster& reference, const _raster& frame);

} // namespace qel::hdri::align
