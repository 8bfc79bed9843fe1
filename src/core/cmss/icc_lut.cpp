#include "cmss/icc_lut.h"

#include "cmss/icc_detail.h"
#include "runtime/nvterror.h"

namespace qel::cmss {

using namespace icc_detail;
using elem_mdlut::k_max_lut_channels;

namespace {

/// Refuses channel counts the element cannot evaluate (a pixel holds 16 floats).
void check_channels(std::uint64_t inputs, std::uint64_t outputs)
{
    if (inputs == 0 || outputs == 0 || inputs > k_max_lut_channels || outputs > k_max_lut_channels)
        fail(QEL_FILE, __LINE__, k_msg_corrupted_data);
}

/// Reads the CLUT entries: outputs × Π grid values from `offset`. The count is built up
/// factor by factor and checked against the bytes left before anything is allocated, so a
/// grid read from the file can neither wrap the product nor ask for more than the tag holds.
void read_clut(elem_mdlut::_mdlut_data& lut, _icc_bytes data, std::uint64_t offset, bool sixteen_bit)
{
    for (std::uint64_t j = 0; j < lut.inputs; ++j) {
        // Interpolation needs two points along every input.
        if (lut.grid[j] < 2)
            fail(QEL_FILE, __LINE__, k_msg_corrupted_data);
    }
    const std::uint64_t entry_size = sixteen_bit ? 2 : 1;
    const std::uint64_t available = offset <= data.size() ? (data.size() - offset) / entry_size : 0;
    std::uint64_t count = lut.outputs;
    for (std::uint64_t j = 0; j < lut.inputs && count != 0; ++j) {
        if (count > available / lut.grid[j])
            fail(QEL_FILE, __LINE__, k_msg_cant_decode_number);
        count *= lut.grid[j];
    }
    lut.table = read_table(data, offset, sixteen_bit, count);
}

std::vector<_icc_curve> read_table_curves(
    _icc_bytes data, std::uint64_t& offset, bool sixteen_bit, std::uint64_t channels, std::uint64_t entries)
{
    std::vector<_icc_curve> curves;
    const std::uint64_t entry_size = sixteen_bit ? 2 : 1;
    for (std::uint64_t i = 0; i < channels; ++i) {
        _icc_curve curve;
        curve.kind = _icc_curve::k_table;
        curve.table = read_table(data, offset, sixteen_bit, entries);
        curves.push_back(std::move(curve));
        offset += entries * entry_size;
    }
    return curves;
}

} // namespace

std::unique_ptr<_tagdata_itf> decode_mft(std::int32_t pcs, const std::string& type, _icc_bytes data)
{
    auto tag = std::make_unique<_type_mdlut2>();
    tag->type = type;

    const std::uint64_t inputs = read_u8(data, 8);
    const std::uint64_t outputs = read_u8(data, 9);
    const std::uint64_t grid = read_u8(data, 10);
    check_channels(inputs, outputs);
    const bool sixteen_bit = type != "mft1";

    // The matrix stands in every such tag but only applies to XYZ input.
    if (pcs == k_pcs_xyz && inputs == 3)
        tag->matrix = read_array_numbers(data, 12, 9, 4, 1.0f);

    std::uint64_t offset = 48;
    std::uint64_t input_entries = 256;
    std::uint64_t output_entries = 256;
    if (sixteen_bit) {
        input_entries = read_u16(data, 48);
        output_entries = read_u16(data, 50);
        offset = 52;
        // A curve table needs two entries to span its inputs from 0 to 1.
        if (input_entries < 2 || output_entries < 2)
            fail(QEL_FILE, __LINE__, k_msg_corrupted_data);
    }

    tag->input_curves = read_table_curves(data, offset, sixteen_bit, inputs, input_entries);

    tag->lut.inputs = inputs;
    tag->lut.outputs = outputs;
    for (std::uint64_t j = 0; j < inputs; ++j)
        tag->lut.grid[j] = grid;
    read_clut(tag->lut, data, offset, sixteen_bit);
    offset += tag->lut.table.size() * (sixteen_bit ? 2 : 1);

    tag->output_curves = read_table_curves(data, offset, sixteen_bit, outputs, output_entries);
    return tag;
}

std::unique_ptr<_tagdata_itf> decode_lutAB(std::int32_t pcs, const std::string& type, _icc_bytes data)
{
    auto tag = std::make_unique<_type_lutAB>();
    tag->type = type;

    const std::uint64_t inputs = read_u8(data, 8);
    const std::uint64_t outputs = read_u8(data, 9);
    check_channels(inputs, outputs);
    const std::uint64_t b_offset = read_u32(data, 12);
    const std::uint64_t matrix_offset = read_u32(data, 16);
    const std::uint64_t m_offset = read_u32(data, 20);
    const std::uint64_t clut_offset = read_u32(data, 24);
    const std::uint64_t a_offset = read_u32(data, 28);

    const bool device_to_pcs = type == "mAB ";
    const std::uint64_t a_channels = device_to_pcs ? inputs : outputs;
    const std::uint64_t b_channels = device_to_pcs ? outputs : inputs;

    // Every offset is checked against the tag's size by the readers before any byte is read.
    if (a_offset != 0)
        tag->a_curves = read_curves(pcs, data, a_offset, a_channels);
    if (b_offset != 0)
        tag->b_curves = read_curves(pcs, data, b_offset, b_channels);
    if (m_offset != 0)
        tag->m_curves = read_curves(pcs, data, m_offset, b_channels);

    if (clut_offset != 0) {
        tag->lut.inputs = inputs;
        tag->lut.outputs = outputs;
        const std::vector<float> grid = read_array_bytes(data, clut_offset, 16, 1, 1.0f);
        for (std::uint64_t j = 0; j < inputs; ++j)
            tag->lut.grid[j] = std::uint64_t(grid[j]);
        const bool sixteen_bit = read_u8(data, clut_offset + 16) != 1;
        read_clut(tag->lut, data, clut_offset + 20, sixteen_bit);
    }

    if (matrix_offset != 0) {
        std::vector<float> numbers = read_array_numbers(data, matrix_offset, 12, 4, 1.0f);
        tag->offsets.assign(numbers.begin() + 9, numbers.end());
        numbers.resize(9);
        tag->matrix = std::move(numbers);
    }
    return tag;
}

} // namespace qel::cmss
