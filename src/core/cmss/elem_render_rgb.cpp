/*
 * Compresses colours whose largest channel exceeds 1, pixel by pixel and in place.
 */
#include "cmss/elem_render_rgb.h"

#include <cmath>

namespace qel::cmss::render_rgb {

void _elem_render_rgb::apply(_pixel_buffer& buffer) const
{
    float* p = buffer.data;
    for (std::uint64_t i = 0; i < buffer.count; ++i, p += k_pixel_floats) {
        float m = p[0];
        if (p[1] > m)
            m = p[1];
        if (p[2] > m)
            m = p[2];
        // The negated test also skips a NaN maximum.
        if (!(m > 1.0f))
            continue;
        // For (4, 2, 0), k is 1/8 and the result (1, 0.75, 0.5).
        const float k = 1.0f / (std::sqrt(m) * m);
        p[0] = (p[0] - m) * k + 1.0f;
        p[1] = (p[1] - m) * k + 1.0f;
        p[2] = (p[2] - m) * k + 1.0f;
    }
}

} // namespace qel::cmss::render_rgb
