/*
 * Multiplies the first three floats of each pixel by fixed factors, and can merge a following
 * scale into them.
 */
#include "cmss/elem_scale3.h"

#include "runtime/nvterror.h"

#include <cfloat>
#include <cmath>

namespace qel::cmss {

_elem_scale3::_elem_scale3(float s0, float s1, float s2)
    : s_ { s0, s1, s2 }
{
}

void _elem_scale3::apply(_pixel_buffer& buffer) const
{
    const float s0 = s_[0], s1 = s_[1], s2 = s_[2];
    float* p = buffer.data;
    for (std::uint64_t i = 0; i < buffer.count; ++i, p += k_pixel_floats) {
        p[0] *= s0;
        p[1] *= s1;
        p[2] *= s2;
    }
}

bool _elem_scale3::is_identity() const
{
    // Floats next to 1 differ from it by far more than FLT_MIN, so only a factor of exactly 1
    // passes; NaN fails the negated test.
    for (float s : s_)
        if (!(std::fabs(s - 1.0f) < FLT_MIN))
            return false;
    return true;
}

float _elem_scale3::factor(int i) const
{
    QEL_ASSERT(i >= 0 && i < 3);
    return s_[i];
}

// Factors 2 and then 0.5 leave 1, which is_identity() then reports.
void _elem_scale3::absorb_next_scale(float a0, float a1, float a2)
{
    s_[0] *= a0;
    s_[1] *= a1;
    s_[2] *= a2;
}

std::unique_ptr<_elem_scale3> make_scale3(float x)
{
    return std::make_unique<_elem_scale3>(x, x, x);
}

std::unique_ptr<_elem_scale3> make_scale3(const std::vector<float>& factors)
{
    // Checked before indexing; values after the third are ignored.
    QEL_ASSERT(factors.size() >= 3);
    return std::make_unique<_elem_scale3>(factors[0], factors[1], factors[2]);
}

} // namespace qel::cmss
