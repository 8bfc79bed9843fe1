/*
 * Adds fixed offsets to the first three floats of each pixel, leaving the rest of the pixel
 * untouched.
 */
#include "cmss/elem_shift3.h"

#include "runtime/nvterror.h"

#include <cfloat>
#include <cmath>

namespace qel::cmss {

_elem_shift3::_elem_shift3(float o0, float o1, float o2)
    : o_ { o0, o1, o2 }
{
}

void _elem_shift3::apply(_pixel_buffer& buffer) const
{
    const float o0 = o_[0], o1 = o_[1], o2 = o_[2];
    float* p = buffer.data;
    for (std::uint64_t i = 0; i < buffer.count; ++i, p += k_pixel_floats) {
        p[0] += o0;
        p[1] += o1;
        p[2] += o2;
    }
}

bool _elem_shift3::is_identity() const
{
    // Around 0 this tolerance admits both zeros and subnormal offsets, while NaN fails the negated
    // test.
    for (float o : o_)
        if (!(std::fabs(o) < FLT_MIN))
            return false;
    return true;
}

float _elem_shift3::offset(int i) const
{
    QEL_ASSERT(i >= 0 && i < 3);
    return o_[i];
}

std::unique_ptr<_elem_shift3> make_shift3(const std::vector<float>& offsets)
{
    // The size check must precede the indexing; values after the third are ignored.
    QEL_ASSERT(offsets.size() >= 3);
    return std::make_unique<_elem_shift3>(offsets[0], offsets[1], offsets[2]);
}

} // namespace qel::cmss
