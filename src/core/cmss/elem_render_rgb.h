#pragma once
// Highlight rendering of RGB output: an over-range colour keeps its largest
// channel at exactly 1 and moves the others towards 1, so that the channel
// order stays and bright colours fade to white instead of clipping per channel.

#include "cmss/transformation_op.h"

namespace qel::cmss::render_rgb {

/// m = max(f0, f1, f2); when m > 1: f_j := (f_j - m) / (sqrt(m) m) + 1; otherwise unchanged.
class _elem_render_rgb final : public _transformation_op_itf {
public:
    void apply(_pixel_buffer& buffer) const override;
    bool is_identity() const override { return false; }
    std::string name() const override { return "Render_RGB"; }
    int channels_in() const override { return 3; }
    int channels_out() const override { return 3; }
};

} // namespace qel::cmss::render_rgb
