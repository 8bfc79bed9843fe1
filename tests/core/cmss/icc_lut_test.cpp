/*
 * Checks how decode_tag turns the lookup table tags of ICC profiles into curves, grids, tables and
 * matrices. Helpers assemble tag bodies byte by byte, decode passes them to the reader, and the
 * tests cast the result to _type_mdlut2 or _type_lutAB before comparing its parts. Damaged tags
 * are judged by the exact text of the runtime error they raise. The last test takes its tags from
 * whole profiles on disk through _icc_profile, so it also needs those data files.
 */
#include "cmss/icc_lut.h"

#include "cmss/icc_profile.h"
#include "icc_builder.h"
#include "runtime/nvterror.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <functional>

using namespace qel::cmss;
using namespace icc_test;

namespace {

// These texts must match the reader's messages exactly. They also show which step gave up: a
// number, a signature, a curve, or a check on the decoded counts.
constexpr char k_number_message[] = "Color Profile is corrupted, can't decode u8 data block.";
constexpr char k_signature_message[] = "Color Profile is corrupted, can't decode signature";
constexpr char k_curve_message[] = "Can't decode Color Profile curve data.";
constexpr char k_corrupted_message[] = "Corrupted Color Profile data";

_icc_bytes bytes_of(const std::string& s)
{
    return _icc_bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Returns the text of a runtime error. Other exception types pass through and fail the test, and
// the fallback text equals none of the expected messages, so a damaged tag that decodes without
// complaint shows up as a mismatch.
template <class F> std::string runtime_message(F&& f)
{
    try {
        f();
    } catch (const qel::_nvterror_runtime& e) {
        return e.what();
    }
    return "(no error)";
}

std::unique_ptr<_tagdata_itf> decode(std::int32_t pcs, const std::string& tag, const std::string& data)
{
    return decode_tag(pcs, tag, bytes_of(data));
}

/// A 3-in 3-out identity "mft2" of 2 grid points: node (i, j, k) holds (i, j, k).
std::string identity_mft2()
{
    // The nesting fixes the node order, with the first input slowest and the last fastest. The 8
    // nodes of 3 outputs each make 24 entries.
    std::vector<std::uint16_t> clut;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k)
                for (int v : { i, j, k })
                    clut.push_back(std::uint16_t(v * 65535));
    // Two entries, 0 and 65535, describe a straight line, so the curves on both sides leave the
    // values alone.
    return mft2_tag(3, 3, 2, { 0, 65535 }, clut, { 0, 65535 });
}

/// A 1-in 2-out "mft1" with 3 grid points and 256-entry identity tables.
std::string small_mft1()
{
    std::string out = tag_head("mft1");
    put_u8(out, 1);
    put_u8(out, 2);
    put_u8(out, 3);
    put_u8(out, 0);
    // Unlike "mft2", this type has no table lengths after the matrix: its curves have 256 one-byte
    // entries each, so they start at byte 48 instead of 52.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            put_s15(out, r == c ? 1.0 : 0.0);
    for (int i = 0; i < 256; ++i)
        put_u8(out, i);
    // Three nodes of two outputs: (0, 255), (51, 102) and (255, 0). Unequal pairs reveal swapped
    // outputs or nodes.
    for (int v : { 0, 255, 51, 102, 255, 0 })
        put_u8(out, v);
    for (int o = 0; o < 2; ++o)
        for (int i = 0; i < 256; ++i)
            put_u8(out, i);
    return out;
}

/// The parts of an "mAB "/"mBA " tag; an empty part is left out (offset 0).
struct lut_ab {
    // The defaults describe a 4-in 3-out tag; the damage cases below rely on these counts when
    // they set only the curves.
    std::string type = "mAB ";
    int inputs = 4;
    int outputs = 3;
    std::string a_curves, b_curves, m_curves, clut, matrix;

    std::string build() const
    {
        std::string out = tag_head(type);
        put_u8(out, inputs);
        put_u8(out, outputs);
        put_u16(out, 0);
        // Five offsets of four bytes follow, starting at byte 12. They are zeroed first and filled
        // in by place, so a skipped part keeps offset 0.
        const std::size_t offsets_at = out.size();
        out.append(20, '\0');
        auto place = [&](const std::string& part, int slot) {
            if (part.empty())
                return;
            // Padding has to come before the offset is recorded, or the offset would point at the
            // padding instead of the part. Offsets count from the start of the tag, which is why
            // the size of out can be used directly.
            align4(out);
            poke_u32(out, offsets_at + 4 * slot, std::uint32_t(out.size()));
            out += part;
        };
        // The slot numbers are the positions in the offset table: B curves, matrix, M curves,
        // CLUT, A curves. The ab_offset helper in the damage test uses the same numbers.
        place(b_curves, 0);
        place(matrix, 1);
        place(m_curves, 2);
        place(clut, 3);
        place(a_curves, 4);
        return out;
    }
};

std::string gamma_curves(int n, std::uint16_t gamma = 0x0100)
{
    std::string out;
    for (int i = 0; i < n; ++i) {
        // A one-entry curve takes 8 + 4 + 2 = 14 bytes and is padded to 16, so that the next curve
        // starts on a four-byte boundary. The entry is a u8Fixed8 number: 0x0100 is gamma 1 and
        // 0x0200 is gamma 2.
        out += curv_tag({ gamma });
        align4(out);
    }
    return out;
}

/// A CLUT block: grid bytes, precision byte, padding, then `entries` values counting up.
std::string clut_block(const std::vector<int>& grid, int precision, std::size_t entries)
{
    std::string out;
    // The grid field has 16 bytes whatever the number of inputs; dimensions not in use are 0. With
    // the precision byte and its padding the values start at byte 20 of the block.
    for (int j = 0; j < 16; ++j)
        put_u8(out, j < int(grid.size()) ? grid[j] : 0);
    put_u8(out, precision);
    out.append(3, '\0');
    for (std::size_t i = 0; i < entries; ++i) {
        // Precision is the number of bytes per value. One-byte values keep only the low 8 bits of
        // the counter, so they repeat after 256 entries; the 72 used here stay distinct.
        if (precision == 1)
            put_u8(out, std::uint32_t(i));
        else
            put_u16(out, std::uint32_t(i));
    }
    return out;
}

std::string matrix_block()
{
    std::string out;
    // Twelve numbers from 0 to 2.75: the first nine are the 3x3 matrix, the last three the offsets
    // added after it.
    for (int i = 0; i < 12; ++i)
        put_s15(out, 0.25 * i);
    return out;
}

} // namespace

TEST(IccLutDecode, Mft2MatrixOnlyForXyzWithThreeInputs)
{
    // The matrix is kept only when the PCS is XYZ and there are three inputs; this tag meets both
    // conditions.
    const auto xyz = decode(k_pcs_xyz, "A2B0", identity_mft2());
    const auto& lut = dynamic_cast<const _type_mdlut2&>(*xyz);
    EXPECT_EQ(lut.signature(), "mft2");
    EXPECT_EQ(lut.matrix, (std::vector<float> { 1, 0, 0, 0, 1, 0, 0, 0, 1 }));
    ASSERT_EQ(lut.input_curves.size(), 3u);
    EXPECT_EQ(lut.input_curves[2].kind, _icc_curve::k_table);
    EXPECT_EQ(lut.input_curves[2].table, (std::vector<float> { 0, 1 }));
    EXPECT_EQ(lut.lut.inputs, 3u);
    EXPECT_EQ(lut.lut.outputs, 3u);
    EXPECT_EQ(lut.lut.grid[0], 2u);
    EXPECT_EQ(lut.lut.grid[2], 2u);
    EXPECT_EQ(lut.lut.grid[3], 0u);
    ASSERT_EQ(lut.lut.table.size(), 24u);
    // Node (1, 0, 1) holds (1, 0, 1): index 5, the last input fastest.
    EXPECT_EQ(
        std::vector<float>(lut.lut.table.begin() + 15, lut.lut.table.begin() + 18), (std::vector<float> { 1, 0, 1 }));
    EXPECT_EQ(lut.output_curves.size(), 3u);

    // The same bytes with a Lab PCS must lose the matrix, so the decision rests on the pcs
    // argument and not on the tag's content.
    const auto lab = decode(k_pcs_lab, "A2B0", identity_mft2());
    EXPECT_TRUE(dynamic_cast<const _type_mdlut2&>(*lab).matrix.empty());
}

TEST(IccLutDecode, Mft1ReadsEightBitTables)
{
    const auto tag = decode(k_pcs_xyz, "B2A0", small_mft1());
    const auto& lut = dynamic_cast<const _type_mdlut2&>(*tag);
    EXPECT_EQ(lut.signature(), "mft1");
    EXPECT_TRUE(lut.matrix.empty()); // one input
    ASSERT_EQ(lut.input_curves.size(), 1u);
    EXPECT_EQ(lut.input_curves[0].table.size(), 256u);
    EXPECT_EQ(lut.input_curves[0].table[255], 1.0f);
    EXPECT_EQ(lut.lut.grid[0], 3u);
    // The expected values multiply by 1.0f / 255 instead of dividing by 255, because the
    // comparison is exact and the two can differ in the last bit.
    EXPECT_EQ(lut.lut.table, (std::vector<float> { 0, 1, 51 * (1.0f / 255), 102 * (1.0f / 255), 1, 0 }));
    ASSERT_EQ(lut.output_curves.size(), 2u);
    EXPECT_EQ(lut.output_curves[1].table[1], 1.0f / 255);
}

TEST(IccLutDecode, LutABParts)
{
    lut_ab cmyk_to_lab;
    cmyk_to_lab.a_curves = gamma_curves(4, 0x0200);
    // The grid has 2 * 3 * 2 * 2 = 24 nodes with 3 outputs each, so 72 values. The odd size in the
    // second dimension shows that each grid byte is read for itself.
    cmyk_to_lab.clut = clut_block({ 2, 3, 2, 2 }, 2, 3 * 24);
    cmyk_to_lab.m_curves = gamma_curves(3);
    cmyk_to_lab.matrix = matrix_block();
    // Each of these curves is 8 + 4 + 4 = 16 bytes long, so they can be joined without padding.
    // The different gammas show that the order is kept.
    cmyk_to_lab.b_curves = para_tag(0, { 1.0 }) + para_tag(0, { 2.0 }) + para_tag(0, { 3.0 });

    const auto tag = decode(k_pcs_lab, "A2B0", cmyk_to_lab.build());
    const auto& lut = dynamic_cast<const _type_lutAB&>(*tag);
    EXPECT_EQ(lut.signature(), "mAB ");
    ASSERT_EQ(lut.a_curves.size(), 4u);
    EXPECT_EQ(lut.a_curves[3].g, 2.0f);
    EXPECT_EQ(lut.m_curves.size(), 3u);
    ASSERT_EQ(lut.b_curves.size(), 3u);
    EXPECT_EQ(lut.b_curves[2].g, 3.0f);
    EXPECT_EQ(lut.lut.inputs, 4u);
    EXPECT_EQ(lut.lut.outputs, 3u);
    EXPECT_EQ(lut.lut.grid[1], 3u);
    ASSERT_EQ(lut.lut.table.size(), 72u);
    // The values count up from 0, so the last of the 72 is 71; reading it correctly shows that the
    // table starts and ends in the right place.
    EXPECT_EQ(lut.lut.table[71], 71.0f / 65535.0f);
    EXPECT_EQ(lut.matrix, (std::vector<float> { 0, 0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2 }));
    EXPECT_EQ(lut.offsets, (std::vector<float> { 2.25, 2.5, 2.75 }));

    // Precision 1: 8-bit entries.
    lut_ab eight_bit = cmyk_to_lab;
    eight_bit.clut = clut_block({ 2, 3, 2, 2 }, 1, 3 * 24);
    const auto tag8 = decode(k_pcs_lab, "A2B0", eight_bit.build());
    EXPECT_EQ(dynamic_cast<const _type_lutAB&>(*tag8).lut.table[71], 71 * (1.0f / 255));

    // PCS to device with only B curves, matrix and M curves: no CLUT. The B side is the input side.
    lut_ab matrix_based;
    matrix_based.type = "mBA ";
    // With 3 inputs and 1 output the curve counts tell the sides apart: B curves follow the inputs
    // here, and there are three M curves despite the single output.
    matrix_based.inputs = 3;
    matrix_based.outputs = 1;
    matrix_based.b_curves = gamma_curves(3);
    matrix_based.matrix = matrix_block();
    matrix_based.m_curves = gamma_curves(3);
    const auto mba = decode(k_pcs_xyz, "B2A1", matrix_based.build());
    const auto& pcs_to_device = dynamic_cast<const _type_lutAB&>(*mba);
    EXPECT_EQ(pcs_to_device.signature(), "mBA ");
    EXPECT_EQ(pcs_to_device.b_curves.size(), 3u);
    EXPECT_EQ(pcs_to_device.m_curves.size(), 3u);
    EXPECT_TRUE(pcs_to_device.a_curves.empty());
    EXPECT_TRUE(pcs_to_device.lut.table.empty());
    // Without a CLUT the grid description stays empty too, so an input count of 0 marks its
    // absence.
    EXPECT_EQ(pcs_to_device.lut.inputs, 0u);
    EXPECT_EQ(pcs_to_device.matrix.size(), 9u);
}

// Tables that cannot be evaluated, or whose counts and offsets point outside the tag, fail with the
// reader's messages; none of them reads outside the tag or allocates for the size it claims.
TEST(IccLutDecode, DamagedLutsFail)
{
    // make builds the tag only when the case runs, and name identifies the failing row in the
    // output.
    struct damage_case {
        const char* name;
        std::function<std::string()> make;
        const char* message;
    };
    // Overwrites one header byte of a valid tag: byte 8 holds the inputs, 9 the outputs and 10 the
    // grid size. With grid 3 the table would need 81 values, or 162 bytes, but the tag has only 48
    // bytes of CLUT and 12 of output curves left.
    auto mft2_with = [](std::size_t at, std::uint32_t value) {
        std::string tag = identity_mft2();
        poke_u8(tag, at, value);
        return tag;
    };
    auto mft2_entries = [](std::uint32_t n_in) {
        // The input table length is the big-endian pair at bytes 48 and 49, behind 12 header bytes
        // and 36 matrix bytes. The output length after it stays at 2.
        std::string tag = identity_mft2();
        tag[48] = char(n_in >> 8);
        tag[49] = char(n_in);
        return tag;
    };
    auto clut_ab = [](std::vector<int> grid, int inputs, int outputs) {
        lut_ab lut;
        lut.inputs = inputs;
        lut.outputs = outputs;
        // The block holds 16 two-byte values whatever the header claims, so a valid grid can still
        // ask for more than is there.
        lut.clut = clut_block(grid, 2, 16);
        return lut.build();
    };
    // Points one part of a valid tag somewhere else. The offset table starts at byte 12, so slot
    // 4, the A curves, is at byte 28.
    auto ab_offset = [](int slot, std::uint32_t offset) {
        lut_ab lut;
        lut.a_curves = gamma_curves(4);
        std::string tag = lut.build();
        poke_u32(tag, 12 + 4 * slot, offset);
        return tag;
    };
    // Counts that cannot be evaluated give the corrupted data message, and reads past the end give
    // the message of the read that failed. 255 to the power of 15 is about 10^36, too large for 64
    // bits, so a wrapped product must not pass as a small table. In the output curve cut, 52 + 12
    // + 48 + 4 bytes keep the header, input curves, CLUT and just one of three output curves. The
    // matrix moved near the end has 20 bytes left but needs 48.
    const damage_case cases[] = {
        { "mft2 grid 1", [&] { return mft2_with(10, 1); }, k_corrupted_message },
        { "mft2 grid 0", [&] { return mft2_with(10, 0); }, k_corrupted_message },
        { "mft2 17 inputs", [&] { return mft2_with(8, 17); }, k_corrupted_message },
        { "mft2 17 outputs", [&] { return mft2_with(9, 17); }, k_corrupted_message },
        { "mft2 no inputs", [&] { return mft2_with(8, 0); }, k_corrupted_message },
        { "mft2 one-entry input curves", [&] { return mft2_entries(1); }, k_corrupted_message },
        { "mft2 grid beyond the tag", [&] { return mft2_with(10, 3); }, k_number_message },
        { "mft2 15 inputs of 255 points", [&] { return mft2_with(10, 255).replace(8, 1, 1, char(15)); },
            k_number_message },
        { "mft2 curve tables beyond the tag", [&] { return mft2_entries(4096); }, k_number_message },
        { "mft2 cut in its output curves", [&] { return identity_mft2().substr(0, 52 + 12 + 48 + 4); },
            k_number_message },
        { "mft2 cut in its header", [&] { return identity_mft2().substr(0, 40); }, k_number_message },
        { "mft1 cut in its CLUT", [&] { return small_mft1().substr(0, 48 + 256 + 3); }, k_number_message },
        { "mAB grid 1",
            [&] {
                // A dimension with one point has no interval to interpolate in. It is the second
                // one here, so checking only the first would miss it.
                return clut_ab({ 2, 1, 2, 2 }, 4, 3);
            },
            k_corrupted_message },
        { "mAB grid 0",
            [&] {
                return clut_ab({ 0, 2, 2, 2 }, 4, 3);
            },
            k_corrupted_message },
        { "mAB 17 outputs",
            [&] {
                // The grid is valid, which leaves the 17 outputs as the reason for the failure.
                return clut_ab({ 2, 2, 2, 2 }, 4, 17);
            },
            k_corrupted_message },
        { "mAB 16 inputs of 255 points", [&] { return clut_ab(std::vector<int>(16, 255), 16, 16); }, k_number_message },
        { "mAB CLUT beyond the tag",
            [&] {
                // Counts and grid are valid, but 16 nodes of 3 outputs need 96 bytes and the block
                // supplies 32.
                return clut_ab({ 2, 2, 2, 2 }, 4, 3);
            },
            k_number_message },
        { "mAB A curves at 2^31", [&] { return ab_offset(4, 0x80000000u); }, k_signature_message },
        { "mAB A curves at 2^32 - 1", [&] { return ab_offset(4, 0xffffffffu); }, k_signature_message },
        { "mAB CLUT at 2^32 - 16", [&] { return ab_offset(3, 0xfffffff0u); }, k_number_message },
        { "mAB matrix at 2^31 + 4", [&] { return ab_offset(1, 0x80000004u); }, k_number_message },
        { "mAB matrix in the last bytes", [&] { return ab_offset(1, std::uint32_t(ab_offset(1, 0).size() - 20)); },
            k_number_message },
        { "mAB A curve of another type",
            [&] {
                // Three good curves come first, so the reader has to check the type of every
                // curve; the fourth has a readable signature that does not belong to a curve.
                lut_ab lut;
                lut.a_curves = gamma_curves(3) + sf32_tag({ 1 });
                return lut.build();
            },
            k_curve_message },
        { "mAB A curves cut short",
            [&] {
                // The header still says 4 inputs, so the fourth curve would begin at byte 32 + 48
                // = 80, exactly the end of the tag, and its signature cannot be read.
                lut_ab lut;
                lut.a_curves = gamma_curves(3);
                return lut.build();
            },
            k_signature_message },
    };
    // The tag is built and decoded inside the lambda, so the error is caught for each row and the
    // remaining rows still run.
    for (const damage_case& c : cases)
        EXPECT_EQ(runtime_message([&] { decode(k_pcs_lab, "A2B0", c.make()); }), c.message) << c.name;
}

// The LUT tags of real profiles. Reference: `iccdump -v2 -t <tag> <file>` (argyll 2.3.1) for the
// version 2 tags, `exiftool -v4 <file>` for the version 4 ones.
TEST(IccLutDecode, RealProfiles)
{
    // Each block below keeps its profile in a local variable for as long as it uses the tag
    // references taken from it.
    auto profile_of = [](const char* name) {
        return std::make_unique<_icc_profile>(nvt_test::read_file(nvt_test::data_file(std::string("icc/") + name)));
    };

    {
        // Lut16, 4 in 3 out, CLUT resolution 9, 256 input and 2 output entries; Lab PCS (the layout
        // tools/make_test_profiles.c writes; `exiftool -v2` lists A2B0 as 'mft2', B2A0 as 'mft1').
        const auto cmyk = profile_of("gen-cmyk_v2_lab.icc");
        const auto& a2b0 = cmyk->get_tag<_type_mdlut2>("A2B0");
        EXPECT_EQ(a2b0.signature(), "mft2");
        EXPECT_TRUE(a2b0.matrix.empty());
        EXPECT_EQ(a2b0.input_curves.size(), 4u);
        EXPECT_EQ(a2b0.input_curves[0].table.size(), 256u);
        EXPECT_EQ(a2b0.output_curves.size(), 3u);
        EXPECT_EQ(a2b0.output_curves[0].table.size(), 2u);
        EXPECT_EQ(a2b0.lut.grid[3], 9u);
        // Four inputs at 9 points and 3 outputs make 3 * 6561 = 19683 values.
        EXPECT_EQ(a2b0.lut.table.size(), 3u * 9 * 9 * 9 * 9);
        // Lut8, 3 in 4 out, CLUT resolution 33.
        const auto& b2a0 = cmyk->get_tag<_type_mdlut2>("B2A0");
        EXPECT_EQ(b2a0.signature(), "mft1");
        EXPECT_EQ(b2a0.lut.outputs, 4u);
        // Three inputs at 33 points and 4 outputs make 4 * 35937 = 143748 values.
        EXPECT_EQ(b2a0.lut.table.size(), 4u * 33 * 33 * 33);
        EXPECT_EQ(b2a0.output_curves.size(), 4u);
        EXPECT_EQ(b2a0.output_curves[3].table.size(), 256u);
    }
    {
        // XYZ PCS and 3 inputs: the (identity) matrix is read. Lut16, resolution 16, 4096/256 entries.
        const auto xyz = profile_of("free-LCMSXYZI.ICM");
        const auto& a2b0 = xyz->get_tag<_type_mdlut2>("A2B0");
        EXPECT_EQ(a2b0.matrix, (std::vector<float> { 1, 0, 0, 0, 1, 0, 0, 0, 1 }));
        EXPECT_EQ(a2b0.input_curves[1].table.size(), 4096u);
        EXPECT_EQ(a2b0.output_curves[1].table.size(), 256u);
        // Sixteen grid points leave 15 steps, so neighbouring nodes differ by 1/15. Node (0, 0, 1)
        // is the second one, and its third output is at index 1 * 3 + 2 = 5.
        EXPECT_EQ(a2b0.lut.grid[0], 16u);
        // CLUT node (0, 0, 1) holds (0, 0, 1/15).
        EXPECT_FLOAT_EQ(a2b0.lut.table[5], 1.0f / 15);
    }
    {
        // Lut16, 3 in 3 out, resolution 2 (lcms2's cmsCreateLab2Profile, see tools/make_test_profiles.c).
        const auto lab = profile_of("gen-lab_identity.icc");
        const auto& a2b0 = lab->get_tag<_type_mdlut2>("A2B0");
        EXPECT_EQ(a2b0.signature(), "mft2");
        EXPECT_TRUE(a2b0.matrix.empty());
        // Two points in each of three inputs give 8 nodes, times 3 outputs.
        EXPECT_EQ(a2b0.lut.table.size(), 24u);
    }
    {
        // Version 4 abstract XYZ identity: an "mAB " of three para B curves and nothing else.
        const auto identity = profile_of("elle-XYZ-D50-Identity-V4.icc");
        const auto& a2b0 = identity->get_tag<_type_lutAB>("A2B0");
        EXPECT_EQ(a2b0.signature(), "mAB ");
        ASSERT_EQ(a2b0.b_curves.size(), 3u);
        // Gamma 1 makes the curve an identity, and the parts the tag leaves out must come back
        // empty rather than filled with defaults.
        EXPECT_EQ(a2b0.b_curves[0].g, 1.0f);
        EXPECT_TRUE(a2b0.a_curves.empty());
        EXPECT_TRUE(a2b0.m_curves.empty());
        EXPECT_TRUE(a2b0.matrix.empty());
        EXPECT_TRUE(a2b0.lut.table.empty());
    }
}
