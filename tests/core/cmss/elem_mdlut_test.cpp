#include "cmss/elem_mdlut.h"

#include "cmss/icc_profile.h"
#include "runtime/nvterror.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace qel::cmss;
using namespace qel::cmss::elem_mdlut;

namespace {

/// A table whose node values come from f(node coordinates).
template <class F> _mdlut_data make_table(std::vector<std::uint64_t> grid, std::uint64_t outputs, F f)
{
    _mdlut_data data;
    data.inputs = grid.size();
    data.outputs = outputs;
    std::uint64_t nodes = 1;
    for (std::uint64_t j = 0; j < grid.size(); ++j) {
        data.grid[j] = grid[j];
        nodes *= grid[j];
    }
    std::vector<std::uint64_t> at(grid.size(), 0);
    for (std::uint64_t n = 0; n < nodes; ++n) {
        // Node n in row order, the last input fastest.
        std::uint64_t rest = n;
        for (std::uint64_t j = grid.size(); j-- > 0;) {
            at[j] = rest % grid[j];
            rest /= grid[j];
        }
        for (std::uint64_t o = 0; o < outputs; ++o)
            data.table.push_back(f(at, o));
    }
    return data;
}

/// The identity over a grid: node coordinates scaled to [0, 1].
_mdlut_data identity_table(std::uint64_t inputs, std::uint64_t points)
{
    return make_table(std::vector<std::uint64_t>(inputs, points), inputs,
        [&](const std::vector<std::uint64_t>& at, std::uint64_t o) { return float(at[o]) / float(points - 1); });
}

std::vector<float> evaluate(const _mdlut& lut, std::vector<float> in)
{
    float pixel[16] = {};
    std::copy(in.begin(), in.end(), pixel);
    float scratch[_mdlut::k_scratch_floats];
    lut.interpolate(pixel, scratch);
    return std::vector<float>(pixel, pixel + lut.outputs());
}

} // namespace

TEST(MdlutElement, CornerOffsetsAndNodes)
{
    // Grid 2 x 3 x 4: strides 12, 4, 1; bit 0 of a corner moves along the last input.
    const _mdlut lut(make_table(
        { 2, 3, 4 }, 1, [](const auto& at, std::uint64_t) { return float(100 * at[0] + 10 * at[1] + at[2]); }));
    EXPECT_EQ(lut.name(), "MDLUT");
    EXPECT_FALSE(lut.is_identity());
    EXPECT_EQ(lut.channels_in(), 3);
    EXPECT_EQ(lut.channels_out(), 1);
    ASSERT_EQ(lut.corner_count(), 8u);
    const std::uint64_t offsets[] = { 0, 1, 4, 5, 12, 13, 16, 17 };
    for (std::uint64_t k = 0; k < 8; ++k)
        EXPECT_EQ(lut.corner_offset(k), offsets[k]) << k;
    EXPECT_EQ(*lut.node(12 + 8 + 3), 123.0f);
}

TEST(MdlutElement, HandComputedInterpolation)
{
    // Two inputs, grids 3 and 2, one output. Nodes (i0, i1): (0,0)=0 (0,1)=10 (1,0)=20 (1,1)=40
    // (2,0)=60 (2,1)=100.
    const float values[] = { 0, 10, 20, 40, 60, 100 };
    const _mdlut lut(make_table({ 3, 2 }, 1, [&](const auto& at, std::uint64_t) { return values[2 * at[0] + at[1]]; }));
    // (0.75, 0.25): input 0 at t = 1.5 (cell 1, weights 0.5 0.5), input 1 at 0.25 (weights 0.75 0.25):
    // 20·0.375 + 40·0.125 + 60·0.375 + 100·0.125 = 47.5.
    EXPECT_EQ(evaluate(lut, { 0.75f, 0.25f }), std::vector<float> { 47.5f });
    // (0.25, 0.5): cell 0, weights 0.5 0.5 and 0.5 0.5: (0 + 10 + 20 + 40) / 4 = 17.5.
    EXPECT_EQ(evaluate(lut, { 0.25f, 0.5f }), std::vector<float> { 17.5f });
    // On nodes and at the edges.
    EXPECT_EQ(evaluate(lut, { 0.5f, 1.0f }), std::vector<float> { 40.0f });
    EXPECT_EQ(evaluate(lut, { 1.0f, 0.0f }), std::vector<float> { 60.0f });
    // Outside [0, 1] the edge value, no extrapolation; NaN counts as 0.
    EXPECT_EQ(evaluate(lut, { -0.5f, 2.0f }), std::vector<float> { 10.0f });
    EXPECT_EQ(evaluate(lut, { 7.0f, -1.0f }), std::vector<float> { 60.0f });
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(evaluate(lut, { nan, nan }), std::vector<float> { 0.0f });
    EXPECT_EQ(evaluate(lut, { inf, -inf }), std::vector<float> { 60.0f });

    // Three inputs, three outputs on a 2-point grid: output o of node (i, j, k) = 1 + o + 4i + 2j + k.
    const _mdlut cube(make_table(
        { 2, 2, 2 }, 3, [](const auto& at, std::uint64_t o) { return float(1 + o + 4 * at[0] + 2 * at[1] + at[2]); }));
    // Linear in each input, so trilinear interpolation reproduces it: 1 + o + 4·0.5 + 2·0.25 + 0.75.
    EXPECT_EQ(evaluate(cube, { 0.5f, 0.25f, 0.75f }), (std::vector<float> { 4.25f, 5.25f, 6.25f }));
}

TEST(MdlutElement, SeventeenPointGrid)
{
    // One input, 17 points; node i holds i² so that neighbouring cells differ.
    const _mdlut lut(make_table({ 17 }, 1, [](const auto& at, std::uint64_t) { return float(at[0] * at[0]); }));
    EXPECT_EQ(evaluate(lut, { 0.5f }), std::vector<float> { 64.0f }); // exactly node 8
    EXPECT_EQ(evaluate(lut, { 1.0f }), std::vector<float> { 256.0f }); // cell 15, weights (0, 1)
    EXPECT_EQ(evaluate(lut, { -0.2f }), std::vector<float> { 0.0f });
    EXPECT_EQ(evaluate(lut, { 1.3f }), std::vector<float> { 256.0f });
    // Between nodes 8 and 9 (t = 8.5): (64 + 81) / 2.
    EXPECT_EQ(evaluate(lut, { 8.5f / 16.0f }), std::vector<float> { 72.5f });
    // The float just below 1 stays in the last cell.
    EXPECT_NEAR(evaluate(lut, { std::nextafter(1.0f, 0.0f) })[0], 256.0f, 1e-3f);
}

TEST(MdlutElement, IdentityTablesReturnTheirInput)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (const auto& [inputs, points] :
        { std::pair { 3, 2 }, std::pair { 3, 17 }, std::pair { 4, 5 }, std::pair { 1, 2 } }) {
        const _mdlut lut(identity_table(inputs, points));
        for (int n = 0; n < 50; ++n) {
            std::vector<float> in;
            for (int j = 0; j < inputs; ++j)
                in.push_back(unit(random));
            const std::vector<float> out = evaluate(lut, in);
            for (int j = 0; j < inputs; ++j)
                EXPECT_NEAR(out[j], in[j], 2e-6f) << inputs << " inputs, " << points << " points";
        }
    }

    // Over a whole pixel buffer: every pixel in place, the first inputs read, the first outputs written.
    const _mdlut lut(identity_table(3, 2));
    _pixel_buffer buffer(3);
    for (std::uint64_t i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c)
            buffer.pixel(i)[c] = 0.25f * float(i + c);
    lut.apply(buffer);
    for (std::uint64_t i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(buffer.pixel(i)[c], 0.25f * float(i + c));
    _pixel_buffer empty(0);
    lut.apply(empty);
}

// The identity LUTs of real profiles. Reference: `iccdump -v3 -t A2B0 <file>` (argyll 2.3.1): the
// CLUT nodes hold their own coordinates.
TEST(MdlutElement, RealIdentityLuts)
{
    for (const char* name : { "argyll-lab2lab.icm", "free-LCMSXYZI.ICM", "gen-lab_identity.icc" }) {
        const _icc_profile profile(nvt_test::read_file(nvt_test::data_file(std::string("icc/") + name)));
        const _mdlut lut(profile.get_tag<_type_mdlut2>("A2B0").lut);
        for (float x : { 0.0f, 0.1f, 0.37f, 0.5f, 0.93f, 1.0f }) {
            const std::vector<float> out = evaluate(lut, { x, 1.0f - x, x * x });
            EXPECT_NEAR(out[0], x, 1e-5f) << name;
            EXPECT_NEAR(out[1], 1.0f - x, 1e-5f) << name;
            EXPECT_NEAR(out[2], x * x, 1e-5f) << name;
        }
    }
}

TEST(MdlutElement, AbsorbsAFollowingScaleOrMatrix)
{
    const _mdlut_data data = make_table(
        { 2, 2, 2 }, 3, [](const auto& at, std::uint64_t o) { return 0.1f * float(1 + o + at[0] + at[2]); });

    _mdlut scaled(data);
    scaled.absorb_next_scale(2.0f, 1.0f, 0.5f);
    // Node 0 held (0.1, 0.2, 0.3).
    EXPECT_EQ(scaled.node(0)[0], 0.1f * 2.0f);
    EXPECT_EQ(scaled.node(0)[1], 0.2f);
    EXPECT_EQ(scaled.node(0)[2], 0.1f * 3.0f * 0.5f);

    // The element with the matrix taken over equals the element followed by the matrix.
    const _coefficients9 m { 0.5f, 0.25f, 0.0f, -1.0f, 2.0f, 0.5f, 0.0f, 0.0f, 3.0f };
    const _mdlut plain(data);
    _mdlut absorbed(data);
    absorbed.absorb_next_matrix(m);
    const std::vector<float> v = evaluate(plain, { 0.3f, 0.6f, 0.9f });
    const std::vector<float> w = evaluate(absorbed, { 0.3f, 0.6f, 0.9f });
    for (int r = 0; r < 3; ++r)
        EXPECT_NEAR(w[r], m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2], 1e-6f) << r;

    // With fewer than three outputs only the outputs present change.
    _mdlut single(make_table({ 2 }, 1, [](const auto& at, std::uint64_t) { return float(at[0]); }));
    single.absorb_next_scale(4.0f, 5.0f, 6.0f);
    single.absorb_next_matrix({ 2, 9, 9, 9, 9, 9, 9, 9, 9 });
    EXPECT_EQ(*single.node(1), 8.0f);
}

TEST(MdlutElement, RefusesTablesItCannotEvaluate)
{
    auto build = [](_mdlut_data data) { return make_mdlut(data); };
    _mdlut_data grid_one = identity_table(3, 2);
    grid_one.grid[1] = 1;
    EXPECT_THROW(build(grid_one), qel::_nvterror_logic);
    _mdlut_data short_table = identity_table(3, 2);
    short_table.table.pop_back();
    EXPECT_THROW(build(short_table), qel::_nvterror_logic);
    _mdlut_data no_inputs;
    no_inputs.outputs = 1;
    no_inputs.table = { 0.5f };
    EXPECT_THROW(build(no_inputs), qel::_nvterror_logic);
    _mdlut_data too_many = identity_table(3, 2);
    too_many.outputs = 17;
    EXPECT_THROW(build(too_many), qel::_nvterror_logic);
    EXPECT_TRUE(build(identity_table(3, 2)));
}
