/*
 * Inverts the leading channels of each pixel in place; applying it twice restores the input up to
 * rounding.
 */
#include "cmss/elem_subtractive.h"

#include "runtime/nvterror.h"

namespace qel::cmss {

_subtractive::_subtractive(std::uint64_t channels)
    : channels_(channels)
{
    QEL_ASSERT(channels >= 1 && channels <= static_cast<std::uint64_t>(k_max_pixel_channels));
}

void _subtractive::apply(_pixel_buffer& buffer) const
{
    float* p = buffer.data;
    // The step is a whole pixel, whatever the channel count.
    for (std::uint64_t i = 0; i < buffer.count; ++i, p += k_pixel_floats)
        for (std::uint64_t j = 0; j < channels_; ++j)
            p[j] = 1.0f - p[j];
}

} // namespace qel::cmss
