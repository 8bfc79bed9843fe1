#pragma once
// Shift3: adds an offset to each of the first three floats of a pixel. Never folded.

#include "cmss/transformation_op.h"

#include <memory>
#include <vector>

namespace qel::cmss {

/// f_i := f_i + o_i for i = 0..2.
class _elem_shift3 final : public _elem_shift3_itf {
public:
    _elem_shift3(float o0, float o1, float o2);

    void apply(_pixel_buffer& buffer) const override;
    /// True when every |o_i| < FLT_MIN.
    bool is_identity() const override;
    std::string name() const override { return "Shift3"; }
    int channels_in() const override { return 3; }
    int channels_out() const override { return 3; }
    float offset(int i) const override;

private:
    float o_[3];
};

/// A Shift3 with the first three values of the list (_nvterror_logic when it holds fewer).
std::unique_ptr<_elem_shift3> make_shift3(const std::vector<float>& offsets);

} // namespace qel::cmss
