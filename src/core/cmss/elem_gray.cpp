/*
 * Converts pixels in place between a grey value in f0 and the PCS, scaling by a stored white for
 * XYZ and filling in neutral a and b for Lab.
 */
#include "cmss/elem_gray.h"

#include "cmss/elem_lab.h"

namespace qel::cmss {

_elem_xyz2gray::_elem_xyz2gray(const _triple& white)
    : k_(1.0f / white[1])
{
}

// Only f0 is written; f1 and f2 keep the old Y and Z, outside the one-channel result.
void _elem_xyz2gray::apply(_pixel_buffer& buffer) const
{
    float* p = buffer.data;
    for (std::uint64_t i = 0; i < buffer.count; ++i, p += k_pixel_floats)
        p[0] = p[1] * k_;
}

void _elem_gray2lab::apply(_pixel_buffer& buffer) const
{
    float* p = buffer.data;
    for (std::uint64_t i = 0; i < buffer.count; ++i, p += k_pixel_floats)
        p[1] = p[2] = k_lab_neutral;
}

_elem_gray2xyz::_elem_gray2xyz(const _triple& white)
    : white_(white)
{
}

void _elem_gray2xyz::apply(_pixel_buffer& buffer) const
{
    float* p = buffer.data;
    for (std::uint64_t i = 0; i < buffer.count; ++i, p += k_pixel_floats) {
        const float grey = p[0];
        p[2] = grey * white_[2];
        p[1] = grey * white_[1];
        p[0] = grey * white_[0];
    }
}

} // namespace qel::cmss
