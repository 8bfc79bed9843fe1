/*
 * Interpolates pixels of several channels in a sampled table. The constructor checks the table,
 * copies it and precomputes for each corner of a grid cell a node offset and the weights it will
 * use, so interpolate() only has to find the cell and sum weighted nodes. apply() runs that over a
 * buffer in place, with one scratch array per call. The absorb methods rewrite the stored nodes,
 * so pixels evaluated afterwards already include the following scale or matrix.
 */
#include "cmss/elem_mdlut.h"

#include "runtime/nvterror.h"

#include <algorithm>

namespace qel::cmss::elem_mdlut {

_mdlut::_mdlut(const _mdlut_data& data)
    : inputs_(data.inputs)
    , outputs_(data.outputs)
{
    QEL_ASSERT(inputs_ >= 1 && inputs_ <= k_max_lut_channels);
    QEL_ASSERT(outputs_ >= 1 && outputs_ <= k_max_lut_channels);

    std::uint64_t node_count = 1;
    for (std::uint64_t j = 0; j < inputs_; ++j) {
        dims_[j] = data.grid[j];
        QEL_ASSERT(dims_[j] >= 2);
        // The table bounds the product, so it cannot wrap before the size check below fails.
        QEL_ASSERT(node_count <= data.table.size() / outputs_ / dims_[j]);
        node_count *= dims_[j];
    }
    QEL_ASSERT(data.table.size() == node_count * outputs_);

    // The last input varies fastest: grids of 2, 3 and 4 points give strides 12, 4 and 1.
    strides_[inputs_ - 1] = 1;
    for (std::uint64_t j = inputs_ - 1; j > 0; --j)
        strides_[j - 1] = dims_[j] * strides_[j];

    nodes_ = data.table;

    corner_count_ = std::uint64_t(1) << inputs_;
    corner_offsets_.assign(corner_count_, 0);
    corner_codes_.assign(corner_count_ * k_max_lut_channels, 0);
    for (std::uint64_t k = 0; k < corner_count_; ++k) {
        for (std::uint64_t j = 0; j < inputs_; ++j) {
            // Bit 0 of the corner selects the upper neighbour along the last input.
            const std::uint64_t upper = (k >> (inputs_ - 1 - j)) & 1u;
            corner_offsets_[k] += upper * strides_[j];
            // Even codes pick a lower weight and odd ones an upper weight, matching the scratch
            // layout in interpolate(). With three inputs, corner 5 (binary 101) gets codes 1, 2
            // and 5.
            corner_codes_[k * k_max_lut_channels + j] = std::int64_t(2 * j + upper);
        }
    }
}

void _mdlut::interpolate(float* pixel, float* scratch) const
{
    std::uint64_t base = 0;
    for (std::uint64_t j = 0; j < inputs_; ++j) {
        const float x = pixel[j];
        const std::uint64_t last_cell = dims_[j] - 2;
        std::uint64_t cell = 0;
        float lower = 1.0f;
        float upper = 0.0f;
        if (!(x >= 0.0f)) {
            // Below the grid, and NaN, which has no cell: the first node.
        } else if (x >= 1.0f) {
            // Using the last cell with full upper weight keeps base plus any corner offset inside
            // the table.
            cell = last_cell;
            lower = 0.0f;
            upper = 1.0f;
        } else {
            const float t = float(dims_[j] - 1) * x;
            // Rounding may carry t of an input just below 1 onto the last node; keep it in the last cell.
            cell = std::min(std::uint64_t(t), last_cell);
            // With 5 grid points and x = 0.6, t is 2.4: cell 2, weights about 0.6 and 0.4.
            const float frac = t - float(cell);
            lower = 1.0f - frac;
            upper = frac;
        }
        scratch[2 * j] = lower;
        scratch[2 * j + 1] = upper;
        base += cell * strides_[j];
    }

    // The outputs overwrite the inputs in the same floats, so this must wait until every weight
    // has been computed.
    for (std::uint64_t o = 0; o < outputs_; ++o)
        pixel[o] = 0.0f;

    for (std::uint64_t k = 0; k < corner_count_; ++k) {
        const std::int64_t* codes = corner_codes_.data() + k * k_max_lut_channels;
        float weight = scratch[codes[0]];
        for (std::uint64_t j = 1; j < inputs_; ++j)
            weight *= scratch[codes[j]];
        const float* values = node(base + corner_offsets_[k]);
        for (std::uint64_t o = 0; o < outputs_; ++o)
            pixel[o] += weight * values[o];
    }
}

void _mdlut::apply(_pixel_buffer& buffer) const
{
    float scratch[k_scratch_floats];
    for (std::uint64_t i = 0; i < buffer.count; ++i)
        interpolate(buffer.pixel(i), scratch);
}

// Scaling the nodes equals scaling the result because the interpolated value is a linear sum of
// node values; the same reasoning carries the matrix below.
void _mdlut::absorb_next_scale(float s0, float s1, float s2)
{
    const float factors[3] = { s0, s1, s2 };
    const std::uint64_t scaled = std::min<std::uint64_t>(3, outputs_);
    for (std::uint64_t at = 0; at < nodes_.size(); at += outputs_) {
        for (std::uint64_t i = 0; i < scaled; ++i)
            nodes_[at + i] *= factors[i];
    }
}

void _mdlut::absorb_next_matrix(const _coefficients9& m)
{
    const std::uint64_t written = std::min<std::uint64_t>(3, outputs_);
    for (std::uint64_t at = 0; at < nodes_.size(); at += outputs_) {
        // The copy keeps later rows from reading values that earlier rows have already replaced.
        float v[3] = { 0.0f, 0.0f, 0.0f };
        for (std::uint64_t i = 0; i < written; ++i)
            v[i] = nodes_[at + i];
        for (std::uint64_t r = 0; r < written; ++r)
            nodes_[at + r] = m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
    }
}

std::unique_ptr<_mdlut> make_mdlut(const _mdlut_data& data)
{
    return std::make_unique<_mdlut>(data);
}

} // namespace qel::cmss::elem_mdlut
