#pragma once
// MDLUT: evaluates the colour look-up table of an ICC LUT tag by multilinear
// interpolation over the 2^inputs corners of the grid cell around each pixel
// (trilinear for three inputs). Inputs outside [0, 1] are clamped to the grid's
// edge; an input that is not a number counts as 0.

#include "cmss/icc_lut.h"
#include "cmss/transformation_op.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qel::cmss::elem_mdlut {

/// The "MDLUT" element. Takes over a following Scale3 or Matrix3 by rewriting its nodes.
class _mdlut final : public _transformation_op_itf,
                     public _transformation_before_scale3_op_itf,
                     public _transformation_before_matrix3_op_itf {
public:
    /// Floats of the scratch array interpolate() needs: two weights per input.
    static constexpr std::uint64_t k_scratch_floats = 2 * k_max_lut_channels;

    /// Builds the element from a table. Throws _nvterror_logic when the table cannot be evaluated
    /// (no inputs or outputs, more than 16 of either, a grid below two points, a table of the wrong size).
    explicit _mdlut(const _mdlut_data& data);

    void apply(_pixel_buffer& buffer) const override;
    bool is_identity() const override { return false; }
    std::string name() const override { return "MDLUT"; }
    int channels_in() const override { return int(inputs_); }
    int channels_out() const override { return int(outputs_); }

    /// Evaluates one pixel of 16 floats in place: reads the first `inputs` values and writes the
    /// first `outputs`. `scratch` holds k_scratch_floats floats.
    void interpolate(float* pixel, float* scratch) const;

    /// In every node, output value i is multiplied by s_i (i = 0, 1, 2, as far as there are outputs).
    void absorb_next_scale(float s0, float s1, float s2) override;
    /// In every node, the first three output values v become M × v (outputs beyond the
    /// table's count read as 0 and are not written).
    void absorb_next_matrix(const _coefficients9& m) override;

    std::uint64_t inputs() const { return inputs_; }
    std::uint64_t outputs() const { return outputs_; }
    std::uint64_t corner_count() const { return corner_count_; }
    /// Node index offset of corner k from the cell's base node.
    std::uint64_t corner_offset(std::uint64_t k) const { return corner_offsets_[k]; }
    /// The output values of node `index` (row order over the inputs, last input fastest).
    const float* node(std::uint64_t index) const { return nodes_.data() + index * outputs_; }

private:
    std::uint64_t inputs_ = 0;
    std::uint64_t outputs_ = 0;
    std::uint64_t dims_[k_max_lut_channels] = {};
    std::uint64_t strides_[k_max_lut_channels] = {};
    std::vector<float> nodes_; ///< node k's outputs values at k × outputs
    std::vector<std::uint64_t> corner_offsets_; ///< per corner: Σ bit(inputs - 1 - j) × strides[j]
    std::uint64_t corner_count_ = 0; ///< 2^inputs
    /// Per corner, 16 entries: for input j, 2 j + bit(inputs - 1 - j) of the corner, the index of the
    /// weight this corner takes from input j's pair.
    std::vector<std::int64_t> corner_codes_;
};

/// A new element from a table (see the constructor for what it throws).
std::unique_ptr<_mdlut> make_mdlut(const _mdlut_data& data);

} // namespace qel::cmss::elem_mdlut
