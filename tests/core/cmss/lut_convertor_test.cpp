// LUT convertors: the op lists an ICC LUT tag gives in each direction (one table of tag shapes),
// the encoding scalings between the tags' PCS encodings and the values of the chain, the
// matrix-based "mBA " case, and values through identity tables.

#include "cmss/elem_matrix3.h"
#include "cmss/elem_scale3.h"
#include "cmss/elem_shift3.h"
#include "cmss/lut_convertor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel::cmss {
namespace {

// Reduces an op list to the names of its ops in application order, so a whole route can be
// compared with one EXPECT_EQ. Names alone do not show what an op holds: two different scales both
// read "Scale3", which is why the shape tests also read some factors through scale_of().
std::vector<std::string> names(const _op_list& ops)
{
    std::vector<std::string> result;
    for (const auto& op : ops)
        result.push_back(op->name());
    return result;
}

// A default-constructed curve record stands for the identity. The PCS-to-device table relies on
// this: a tag whose curves are all of this kind yields no "MDCurves" op.
_icc_curve identity()
{
    return {};
}

_icc_curve gamma(float g)
{
    _icc_curve c;
    c.kind = _icc_curve::k_function;
    c.g = g;
    c.a = 1.0f;
    return c;
}

// An ICC table has one curve per channel, so n has to match the channel count on that side of the
// table.
std::vector<_icc_curve> curves(std::size_t n, const _icc_curve& c)
{
    return std::vector<_icc_curve>(n, c);
}

/// A CLUT of two points per input whose nodes hold their own grid coordinates (the first
/// `outputs` of them; further outputs 0): the identity where inputs equal outputs.
elem_mdlut::_mdlut_data identity_lut(std::uint64_t inputs, std::uint64_t outputs)
{
    elem_mdlut::_mdlut_data lut;
    lut.inputs = inputs;
    lut.outputs = outputs;
    for (std::uint64_t j = 0; j < inputs; ++j)
        lut.grid[j] = 2;
    // One node per corner of the unit cube, 2^inputs in all, with the first input as the most
    // significant bit. With three inputs node 4 is binary 100 and stores (1, 0, 0). The test o <
    // inputs has to come first: for a fourth output of three inputs, inputs - 1 - o would wrap
    // around as an unsigned value.
    for (std::uint64_t node = 0; node < (1u << inputs); ++node)
        for (std::uint64_t o = 0; o < outputs; ++o)
            lut.table.push_back(o < inputs && (node >> (inputs - 1 - o)) & 1u ? 1.0f : 0.0f);
    return lut;
}

const std::vector<float> k_identity9 = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
const std::vector<float> k_matrix9 = { 0.9f, 0.1f, 0, 0, 1, 0, 0.05f, 0, 0.95f };

// Builds a complete table tag with as many input curves as CLUT inputs and as many output curves
// as CLUT outputs. The matrix may be empty, as the Lab rows pass it. The CLUT is the identity, so
// only the curves, the matrix and the encoding scale can change a value.
_type_mdlut2 mft(const std::string& type, std::vector<float> matrix, const _icc_curve& in, const _icc_curve& out,
    std::uint64_t inputs = 3, std::uint64_t outputs = 3)
{
    _type_mdlut2 tag;
    tag.type = type;
    tag.matrix = std::move(matrix);
    tag.input_curves = curves(inputs, in);
    tag.lut = identity_lut(inputs, outputs);
    tag.output_curves = curves(outputs, out);
    return tag;
}

// Reads the first factor of the op at index i. If that op is not a scale, the expectation names
// the op found and 0 is returned, so the caller's comparison fails as well instead of following a
// null pointer. An index past the end throws from at().
float scale_of(const _op_list& ops, std::size_t i)
{
    const auto* scale = dynamic_cast<const _elem_scale3_itf*>(ops.at(i).get());
    EXPECT_NE(scale, nullptr) << "op " << i << " is " << ops.at(i)->name();
    return scale ? scale->factor(0) : 0.0f;
}

TEST(LutConvertor, DeviceToPcsShapes)
{
    struct shape {
        const char* what;
        std::unique_ptr<_LUT_convertor_dev2def> convertor;
        std::vector<std::string> pcs_ops;
    };
    // The factor checks at the end address rows by position, so a row inserted before the fifth
    // one shifts the indices they use.
    std::vector<shape> shapes;
    // The identity matrix leaves no op behind, while the same tag with k_matrix9 in the next row
    // gains a "Matrix3" between the input curves and the CLUT.
    shapes.push_back({ "mft2, XYZ PCS, identity matrix",
        std::make_unique<_LUT_convertor_dev2def>(k_pcs_xyz, mft("mft2", k_identity9, gamma(2), gamma(0.5f))),
        { "MDCurves", "MDLUT", "MDCurves", "Scale3" } });
    shapes.push_back({ "mft2, XYZ PCS, a matrix after the input curves",
        std::make_unique<_LUT_convertor_dev2def>(k_pcs_xyz, mft("mft2", k_matrix9, gamma(2), gamma(0.5f))),
        { "MDCurves", "Matrix3", "MDLUT", "MDCurves", "Scale3" } });
    shapes.push_back({ "mft1, Lab PCS, four inputs",
        std::make_unique<_LUT_convertor_dev2def>(k_pcs_lab, mft("mft1", {}, gamma(2), gamma(0.5f), 4, 3)),
        { "MDCurves", "MDLUT", "MDCurves", "Scale3" } });

    _type_lutAB ab;
    ab.type = "mAB ";
    ab.a_curves = curves(3, gamma(2));
    ab.lut = identity_lut(3, 3);
    ab.b_curves = curves(3, gamma(0.5f));
    shapes.push_back({ "mAB with A curves, CLUT and B curves, XYZ PCS",
        std::make_unique<_LUT_convertor_dev2def>(k_pcs_xyz, ab), { "MDCurves", "MDLUT", "MDCurves", "Scale3" } });
    // Lab in "mAB " tables is in the version 4 encoding: a last scale brings it to the version 2 one.
    shapes.push_back({ "the same, Lab PCS", std::make_unique<_LUT_convertor_dev2def>(k_pcs_lab, ab),
        { "MDCurves", "MDLUT", "MDCurves", "Scale3" } });
    // The rows above already hold their own copies of ab, so extending it here does not alter
    // them. With every part present the order is A curves, CLUT, M curves, matrix, offsets, B
    // curves, and the encoding scale comes last.
    ab.m_curves = curves(3, gamma(1.5f));
    ab.matrix = k_matrix9;
    ab.offsets = { 0.01f, 0.02f, 0.03f };
    shapes.push_back({ "mAB with every part", std::make_unique<_LUT_convertor_dev2def>(k_pcs_lab, ab),
        { "MDCurves", "MDLUT", "MDCurves", "Matrix3", "Shift3", "MDCurves", "Scale3" } });
    _type_lutAB b_only;
    b_only.type = "mAB ";
    b_only.b_curves = curves(3, gamma(2.2f));
    shapes.push_back({ "mAB with B curves only", std::make_unique<_LUT_convertor_dev2def>(k_pcs_xyz, b_only),
        { "MDCurves", "Scale3" } });

    for (const auto& s : shapes) {
        // In this direction the whole conversion is in pcs_ops(), and device_ops() stays empty for
        // each shape.
        EXPECT_TRUE(s.convertor->device_ops().empty()) << s.what;
        EXPECT_EQ(names(s.convertor->pcs_ops()), s.pcs_ops) << s.what;
    }
    // XYZ is stored with 1.0 at 32768 of 65535, so a full-scale table output of 1.0 stands for
    // 65535 / 32768 = 1.99997.
    EXPECT_FLOAT_EQ(scale_of(shapes[0].convertor->pcs_ops(), 3), 65535.0f / 32768.0f);
    // The version 2 Lab encoding puts L = 100 at 65280, the version 4 one at 65535. The factor
    // 65280 / 65535 = 0.99611 therefore takes full scale to the version 2 value, for "mft1" here
    // and for "mAB " in the next check.
    EXPECT_FLOAT_EQ(scale_of(shapes[2].convertor->pcs_ops(), 3), 65280.0f / 65535.0f);
    EXPECT_FLOAT_EQ(scale_of(shapes[4].convertor->pcs_ops(), 3), 65280.0f / 65535.0f);
}

TEST(LutConvertor, PcsToDeviceShapes)
{
    struct shape {
        const char* what;
        std::unique_ptr<_LUT_convertor_def2dev> convertor;
        std::vector<std::string> pcs_ops;
        std::vector<std::string> device_ops;
        bool matrix_based;
    };
    std::vector<shape> shapes;
    // The encoding scale comes before the matrix, since the matrix works on encoded XYZ. Both
    // belong to the PCS side, and the device side starts at the input curves.
    shapes.push_back({ "mft2, XYZ PCS",
        std::make_unique<_LUT_convertor_def2dev>(k_pcs_xyz, mft("mft2", k_matrix9, gamma(2), gamma(0.5f), 3, 4)),
        { "Scale3", "Matrix3" }, { "MDCurves", "MDLUT", "MDCurves" }, false });
    shapes.push_back({ "mft2, identity matrix and curves",
        std::make_unique<_LUT_convertor_def2dev>(k_pcs_xyz, mft("mft2", k_identity9, identity(), identity(), 3, 4)),
        { "Scale3" }, { "MDLUT" }, false });
    // For "mft1" with Lab the scale sits between the input curves and the CLUT, on the device
    // side, so the PCS side has nothing to do.
    shapes.push_back({ "mft1, Lab PCS",
        std::make_unique<_LUT_convertor_def2dev>(k_pcs_lab, mft("mft1", {}, gamma(2), gamma(0.5f), 3, 4)), {},
        { "MDCurves", "Scale3", "MDLUT", "MDCurves" }, false });

    // An "mBA " tag runs B curves, matrix and offsets, M curves, CLUT, A curves. The rows below
    // vary copies of this tag. Here the B curves are identities and vanish, so the two "MDCurves"
    // left are the M and A curves.
    _type_lutAB ba;
    ba.type = "mBA ";
    ba.b_curves = curves(3, identity());
    ba.matrix = k_matrix9;
    ba.offsets = { 0.01f, 0.02f, 0.03f };
    ba.m_curves = curves(3, gamma(0.5f));
    ba.a_curves = curves(3, gamma(0.45f));
    shapes.push_back({ "mBA, identity B curves, matrix, no CLUT: matrix-based",
        std::make_unique<_LUT_convertor_def2dev>(k_pcs_xyz, ba), { "Scale3", "Matrix3", "Shift3" },
        { "MDCurves", "MDCurves" }, true });
    // Adding a CLUT moves the matrix and the offsets from the PCS list to the device list and
    // clears is_matrix_based(). The order in which the ops run is unchanged, only the split
    // between the two lists moves.
    _type_lutAB with_clut = ba;
    with_clut.lut = identity_lut(3, 3);
    shapes.push_back({ "the same with a CLUT", std::make_unique<_LUT_convertor_def2dev>(k_pcs_xyz, with_clut),
        { "Scale3" }, { "Matrix3", "Shift3", "MDCurves", "MDLUT", "MDCurves" }, false });
    _type_lutAB curved_b = ba;
    curved_b.b_curves = curves(3, gamma(2));
    shapes.push_back(
        { "B curves that are not identities", std::make_unique<_LUT_convertor_def2dev>(k_pcs_lab, curved_b),
            { "Scale3" }, { "MDCurves", "Matrix3", "Shift3", "MDCurves", "MDCurves" }, false });
    _type_lutAB two_b = ba;
    two_b.b_curves = curves(2, identity());
    shapes.push_back({ "not exactly three B curves", std::make_unique<_LUT_convertor_def2dev>(k_pcs_lab, two_b),
        { "Scale3" }, { "Matrix3", "Shift3", "MDCurves", "MDCurves" }, false });

    for (const auto& s : shapes) {
        EXPECT_EQ(names(s.convertor->pcs_ops()), s.pcs_ops) << s.what;
        EXPECT_EQ(names(s.convertor->device_ops()), s.device_ops) << s.what;
        EXPECT_EQ(s.convertor->is_matrix_based(), s.matrix_based) << s.what;
    }
    EXPECT_FLOAT_EQ(scale_of(shapes[0].convertor->pcs_ops(), 0), 32768.0f / 65535.0f);
    // 257 / 256 equals 65535 / 65280, the exact inverse of the device-to-PCS Lab factor: 65280 ×
    // 257 / 256 = 65535.
    EXPECT_FLOAT_EQ(scale_of(shapes[2].convertor->device_ops(), 1), 257.0f / 256.0f);
}

// Sends one pixel through the ops in list order and returns its first `out` channels. A pixel slot
// has 16 floats, so `out` may be larger than the number of values given, as for a table with more
// outputs than inputs.
std::vector<float> run(const _op_list& ops, int out, const std::vector<float>& v)
{
    _pixel_buffer buffer(1);
    for (std::size_t c = 0; c < v.size(); ++c)
        buffer.pixel(0)[c] = v[c];
    for (const auto& op : ops)
        op->apply(buffer);
    return std::vector<float>(buffer.pixel(0), buffer.pixel(0) + out);
}

// Through identity tables only the encoding scalings remain (up to the 1/65535 steps of the curve
// tables): the XYZ encoding 1.0 is XYZ 1.99997, and an "mft1" pair of A2B and B2A tags returns its
// input, the two Lab scalings cancelling.
TEST(LutConvertor, EncodingScalingsThroughIdentityTables)
{
    const _LUT_convertor_dev2def xyz(k_pcs_xyz, mft("mft2", k_identity9, identity(), identity()));
    const auto out = run(xyz.pcs_ops(), 3, { 0.5f, 0.25f, 1.0f });
    // An input of 0.5 gives 0.99998. The tolerance of 2e-5 is a little more than one table step, 1
    // / 65535 = 1.53e-5.
    EXPECT_NEAR(out[0], 0.5f * 65535.0f / 32768.0f, 2e-5f);
    EXPECT_NEAR(out[1], 0.25f * 65535.0f / 32768.0f, 2e-5f);
    EXPECT_NEAR(out[2], 65535.0f / 32768.0f, 2e-5f);

    const _LUT_convertor_def2dev xyz_back(k_pcs_xyz, mft("mft2", k_identity9, identity(), identity()));
    // The PCS list has to run before the device list. Here it holds the scale by 32768 / 65535,
    // which undoes the factor applied on the way in.
    const auto back = run(xyz_back.device_ops(), 3, run(xyz_back.pcs_ops(), 3, out));
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(back[k], (std::vector<float> { 0.5f, 0.25f, 1.0f })[k], 2e-5f);

    const _LUT_convertor_dev2def lab_in(k_pcs_lab, mft("mft1", {}, identity(), identity()));
    const _LUT_convertor_def2dev lab_out(k_pcs_lab, mft("mft1", {}, identity(), identity()));
    const std::vector<float> device = { 0.2f, 0.5f, 0.8f };
    const auto lab = run(lab_in.pcs_ops(), 3, device);
    // The value between the two conversions is checked too (0.2 becomes 0.19922), because a round
    // trip alone would also succeed if neither side scaled.
    EXPECT_NEAR(lab[0], 0.2f * 65280.0f / 65535.0f, 2e-5f);
    const auto round_trip = run(lab_out.device_ops(), 3, run(lab_out.pcs_ops(), 3, lab));
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(round_trip[k], device[k], 2e-5f) << k;
}

// A convertor keeps its own copy of the tag, and every call builds fresh ops.
TEST(LutConvertor, OwnsItsCopyAndBuildsFreshOps)
{
    _type_mdlut2 tag = mft("mft2", k_matrix9, gamma(2), gamma(0.5f));
    const _LUT_convertor_dev2def convertor(k_pcs_xyz, tag);
    // Changes the caller's tag after construction. If the convertor referred to it, the list below
    // would lose its "Matrix3" and its first "MDCurves".
    tag.matrix = k_identity9;
    tag.input_curves.clear();
    const _op_list first = convertor.pcs_ops();
    const _op_list second = convertor.pcs_ops();
    EXPECT_EQ(names(first), (std::vector<std::string> { "MDCurves", "Matrix3", "MDLUT", "MDCurves", "Scale3" }));
    ASSERT_EQ(first.size(), second.size());
    // Both lists are still alive here, so different addresses mean different objects and not
    // memory that was used again.
    for (std::size_t i = 0; i < first.size(); ++i)
        EXPECT_NE(first[i].get(), second[i].get());
}

} // namespace
} // namespace qel::cmss
