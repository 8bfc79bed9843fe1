#pragma once
// Scale3: multiplies each of the first three floats of a pixel by its own factor.

#include "cmss/transformation_op.h"

#include <memory>
#include <vector>

namespace qel::cmss {

/// f_i := f_i × s_i for i = 0..2. Takes over a Scale3 that follows it (factors multiply).
class _elem_scale3 final : public _elem_scale3_itf, public _transformation_before_scale3_op_itf {
public:
    _elem_scale3(float s0, float s1, float s2);

    void apply(_pixel_buffer& buffer) const override;
    /// True when every |s_i - 1| < FLT_MIN.
    bool is_identity() const override;
    std::string name() const override { return "Scale3"; }
    int channels_in() const override { return 3; }
    int channels_out() const override { return 3; }
    float factor(int i) const override;
    void absorb_next_scale(float a0, float a1, float a2) override;

private:
    float s_[3];
};

/// A Scale3 with all three factors x.
std::unique_ptr<_elem_scale3> make_scale3(float x);
/// A Scale3 with the first three values of the list (_nvterror_logic when it holds fewer).
std::unique_ptr<_elem_scale3> make_scale3(const std::vector<float>& factors);

} // namespace qel::cmss
