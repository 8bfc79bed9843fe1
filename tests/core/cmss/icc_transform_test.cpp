// Transforms of ICC profiles: the tag choice by direction and intent, the op lists of the
// device-to-internal and internal-to-device builders (Lab PCS, version 4 black point, CMY(K),
// highlight rendering), their errors, and agreement with an independent colour engine on real
// matrix/TRC, grey and LUT-based profiles.

#include "cmss/create_transform_icc.h"
#include "cmss/elem_matrix3.h"
#include "cmss/transform.h"
#include "color/colorspace.h"
#include "color/conv_map.h"
#include "color/locus.h"
#include "icc_builder.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"
#include "support/color_model.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace qel::cmss {
namespace {

using color::_colorspace;
using color::_colorspace_ICC;
using icc_test::curv_tag;
using icc_test::profile_builder;
using icc_test::xyz_tag;
using pixel = std::vector<float>;

constexpr int k_ext = _colorspace::STATE_EXTERNAL;
constexpr int k_lin = _colorspace::STATE_LINEARIZED;
constexpr int k_int = _colorspace::STATE_INTERNAL;

class IccTransform : public nvt_test::color_model_suite { };

std::string fixture(const std::string& name)
{
    return nvt_test::read_file(nvt_test::data_file("icc/" + name));
}

std::unique_ptr<_colorspace_ICC> icc(const std::string& bytes, int state = k_ext)
{
    auto cs = _colorspace_ICC::create(bytes);
    cs->set_state(state);
    return cs;
}

std::vector<std::string> names(const _op_list& ops)
{
    std::vector<std::string> result;
    for (const auto& op : ops)
        result.push_back(op->name());
    return result;
}

std::vector<std::string> names(const _transformation& t)
{
    return names(t.ops());
}

std::vector<pixel> run(const _transformation& t, const std::vector<pixel>& in)
{
    _pixel_buffer buffer(in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
        for (std::size_t c = 0; c < in[i].size(); ++c)
            buffer.pixel(i)[c] = in[i][c];
    t.apply(buffer);
    std::vector<pixel> out(in.size(), pixel(std::size_t(t.channels_out())));
    for (std::size_t i = 0; i < in.size(); ++i)
        for (int c = 0; c < t.channels_out(); ++c)
            out[i][std::size_t(c)] = buffer.pixel(i)[c];
    return out;
}

/// An identity "mft2" tag: curves (0, 1), a two-point CLUT whose nodes hold their coordinates.
std::string identity_mft2(int inputs, int outputs)
{
    std::vector<std::uint16_t> clut;
    for (int node = 0; node < (1 << inputs); ++node)
        for (int o = 0; o < outputs; ++o)
            clut.push_back(o < inputs && ((node >> (inputs - 1 - o)) & 1) ? 0xffff : 0);
    return icc_test::mft2_tag(inputs, outputs, 2, { 0, 0xffff }, clut, { 0, 0xffff });
}

/// The matrix/TRC fixture of the reader's tests with the given tags added.
std::string matrix_trc_with(const std::vector<std::pair<std::string, std::string>>& extra, std::uint8_t version = 2,
    const std::string& pcs = "XYZ ")
{
    profile_builder p = icc_test::matrix_trc_profile();
    p.version = version;
    p.pcs = pcs;
    for (const auto& [signature, data] : extra)
        p.add(signature, data);
    return p.build();
}

// ---------------------------------------------------------------------------
// Tag choice

TEST_F(IccTransform, TagChoiceByDirectionAndIntent)
{
    const std::string lut = identity_mft2(3, 3);
    profile_builder lut_only;
    lut_only.add("wtpt", xyz_tag(0.9642, 1.0, 0.8249)).add("A2B1", lut).add("B2A2", lut);
    profile_builder bad_rgb_trc = icc_test::matrix_trc_profile();
    bad_rgb_trc.tags[4].second = xyz_tag(1, 1, 1); // "rTRC" of a type it may not have
    bad_rgb_trc.add("kTRC", curv_tag({ 0x0100 }));
    profile_builder nothing;
    nothing.add("wtpt", xyz_tag(0.9642, 1.0, 0.8249));

    struct row {
        const char* what;
        std::string profile;
        int direction;
        int intent;
        int chosen;
    };
    const std::string mtrc = matrix_trc_with({});
    const std::string mtrc_a2b0 = matrix_trc_with({ { "A2B0", lut } });
    const std::string mtrc_a2b01 = matrix_trc_with({ { "A2B0", lut }, { "A2B1", lut } });
    const row rows[] = {
        { "matrix/TRC, perceptual", mtrc, 0, 0, k_kind_matrix_trc },
        { "matrix/TRC, absolute, to device", mtrc, 1, 3, k_kind_matrix_trc },
        { "A2B0 serves perceptual as the intent's table", mtrc_a2b0, 0, 0, k_kind_intent_lut },
        { "A2B0 stands in for a missing A2B1", mtrc_a2b0, 0, 1, k_kind_default_lut },
        { "A2B1 wins over A2B0 and matrix/TRC", mtrc_a2b01, 0, 1, k_kind_intent_lut },
        { "absolute uses A2B1", mtrc_a2b01, 0, 3, k_kind_intent_lut },
        { "saturation falls back to A2B0", mtrc_a2b01, 0, 2, k_kind_default_lut },
        { "an intent outside 0..3 has no table of its own", mtrc_a2b01, 0, 7, k_kind_default_lut },
        { "to device, no B2A tags", mtrc_a2b01, 1, 1, k_kind_matrix_trc },
        { "A2B1 alone does not serve perceptual", lut_only.build(), 0, 0, k_kind_none },
        { "A2B1 alone serves relative", lut_only.build(), 0, 1, k_kind_intent_lut },
        { "B2A2 serves saturation", lut_only.build(), 1, 2, k_kind_intent_lut },
        { "B2A2 does not serve relative", lut_only.build(), 1, 1, k_kind_none },
        { "an undecodable rTRC leaves the grey TRC", bad_rgb_trc.build(), 0, 1, k_kind_gray_trc },
        { "no usable tags", nothing.build(), 0, 0, k_kind_none },
    };
    for (const auto& r : rows) {
        const _icc_profile profile(r.profile);
        const _tag_choice choice(r.direction, r.intent, profile);
        EXPECT_EQ(choice.chosen, r.chosen) << r.what;
        EXPECT_EQ(choice.sets.count(k_kind_intent_lut), r.intent >= 0 && r.intent <= 3 ? 1u : 0u) << r.what;
    }
    EXPECT_EQ(lut_tag_name(k_device_to_pcs, 2), "A2B2");
    EXPECT_EQ(lut_tag_name(k_pcs_to_device, 0), "B2A0");
}

TEST_F(IccTransform, ErrorsOfTheBuilders)
{
    profile_builder grey_with_rgb_tags = icc_test::matrix_trc_profile();
    grey_with_rgb_tags.colour_space = "GRAY";
    profile_builder rgb_with_grey_trc = icc_test::matrix_trc_profile();
    rgb_with_grey_trc.tags[4].second = xyz_tag(1, 1, 1);
    rgb_with_grey_trc.add("kTRC", curv_tag({ 0x0100 }));
    profile_builder lut_only;
    lut_only.add("wtpt", xyz_tag(0.9642, 1.0, 0.8249)).add("A2B1", identity_mft2(3, 3));
    profile_builder cmyk_with_rgb_lut;
    cmyk_with_rgb_lut.colour_space = "CMYK";
    cmyk_with_rgb_lut.add("wtpt", xyz_tag(0.9642, 1.0, 0.8249)).add("A2B0", identity_mft2(3, 3));

    struct row {
        const char* what;
        std::string profile;
        int intent;
        bool to_device;
        const char* message;
    };
    const row rows[] = {
        { "matrix/TRC tags on a grey profile", grey_with_rgb_tags.build(), 1, false,
            "Matrix/TRC Color Profile can't be used for this image" },
        { "the same towards the device", grey_with_rgb_tags.build(), 1, true,
            "Matrix/TRC Color Profile can't be used for this image" },
        { "grey TRC on an RGB profile", rgb_with_grey_trc.build(), 0, false,
            "Monochrome TRC Color Profile can't be used for this image" },
        { "the same towards the device", rgb_with_grey_trc.build(), 0, true,
            "Monochrome TRC Color Profile can't be used for this image" },
        { "perceptual with A2B1 only", lut_only.build(), 0, false,
            "Requested conversion is incompatible with color profile." },
        { "no B2A tag", lut_only.build(), 1, true, "Requested conversion is incompatible with color profile." },
        { "a three-input table in a CMYK profile", cmyk_with_rgb_lut.build(), 0, false,
            "Color Profile tag 'A2B0' does not fit the profile's channels." },
    };
    for (const auto& r : rows) {
        const auto cs = icc(r.profile);
        try {
            r.to_device ? create_transform_icc(r.intent, *cs, k_int, k_ext, true)
                        : create_transform_icc(r.intent, *cs, k_ext, k_int, true);
            ADD_FAILURE() << r.what << ": no error";
        } catch (const _nvterror_runtime& e) {
            EXPECT_STREQ(e.what(), r.message) << r.what;
        }
    }
}

// ---------------------------------------------------------------------------
// Op lists

TEST_F(IccTransform, DeviceToInternalOps)
{
    const std::vector<std::string> mtrc_ops = { "MDCurves", "Matrix3", "ClampXYZ", "Matrix3", "Matrix3" };
    profile_builder linear = icc_test::matrix_trc_profile();
    for (int i = 4; i < 7; ++i)
        linear.tags[std::size_t(i)].second = curv_tag({});
    const auto v2 = fixture("argyll-sRGB.icm");
    const auto v4 = fixture("colord-sRGB.icc");

    struct row {
        const char* what;
        std::string profile;
        int intent;
        int from, to;
        std::vector<std::string> ops;
        std::vector<std::string> optimised;
    };
    const auto v4_lut = fixture("gen-cmyk_v4_xyz.icc");
    const std::vector<std::string> v4_lut_ops
        = { "CMY(K) Subtraction", "MDCurves", "MDLUT", "MDCurves", "Scale3", "ClampXYZ", "Matrix3", "Matrix3" };
    // The identity B curves go, the dot gain A curves stay.
    const std::vector<std::string> v4_lut_optimised = { "CMY(K) Subtraction", "MDCurves", "MDLUT" };
    const std::vector<std::string> bp = { "CMY(K) Subtraction", "MDCurves", "MDLUT", "MDCurves", "Scale3", "ClampXYZ",
        "Scale3", "Shift3", "Matrix3", "Matrix3" };
    const std::vector<std::string> bp_optimised = { "CMY(K) Subtraction", "MDCurves", "MDLUT", "Shift3", "Matrix3" };
    const row rows[] = {
        { "v2 matrix/TRC, relative", v2, 1, k_ext, k_int, mtrc_ops, { "MDCurves", "Matrix3" } },
        { "gamma 1 curves", linear.build(), 1, k_ext, k_int, { "Matrix3", "ClampXYZ", "Matrix3", "Matrix3" },
            { "Matrix3" } },
        { "Lab PCS matrix/TRC works in XYZ", matrix_trc_with({}, 2, "Lab "), 1, k_ext, k_int, mtrc_ops,
            { "MDCurves", "Matrix3" } },
        { "v2, perceptual: no black point", v2, 0, k_ext, k_int, mtrc_ops, { "MDCurves", "Matrix3" } },
        { "v4 matrix/TRC, perceptual: colorimetric, no black point", v4, 0, k_ext, k_int, mtrc_ops,
            { "MDCurves", "Matrix3" } },
        { "v4 LUT, perceptual: black point", v4_lut, 0, k_ext, k_int, bp, bp_optimised },
        { "v4 LUT, saturation: black point", v4_lut, 2, k_ext, k_int, bp, bp_optimised },
        { "v4 LUT, relative: none", v4_lut, 1, k_ext, k_int, v4_lut_ops, v4_lut_optimised },
        { "v4 LUT, absolute: none", v4_lut, 3, k_ext, k_int, v4_lut_ops, v4_lut_optimised },
        { "external to linearized", v2, 1, k_ext, k_lin, { "MDCurves" }, { "MDCurves" } },
        { "linearized to internal", v2, 1, k_lin, k_int, { "Matrix3", "ClampXYZ", "Matrix3", "Matrix3" },
            { "Matrix3" } },
        { "CMYK LUT, Lab PCS", fixture("gen-cmyk_v2_lab.icc"), 1, k_ext, k_int,
            { "CMY(K) Subtraction", "MDCurves", "MDLUT", "MDCurves", "ClampLab", "Lab2RelXYZ", "Scale3", "Matrix3",
                "Matrix3" },
            { "CMY(K) Subtraction", "MDCurves", "MDLUT", "ClampLab", "Lab2RelXYZ", "Matrix3" } },
        { "grey, XYZ PCS", fixture("free-Gray.icc"), 0, k_ext, k_int, { "Gray2XYZ", "ClampXYZ", "Matrix3", "Matrix3" },
            { "Gray2XYZ", "Matrix3" } },
        { "grey, Lab PCS", fixture("free-Gray-CIE_L.icc"), 0, k_ext, k_int,
            { "Gray2Lab", "Scale3", "ClampLab", "Lab2RelXYZ", "Scale3", "Matrix3", "Matrix3" },
            { "Gray2Lab", "Scale3", "ClampLab", "Lab2RelXYZ", "Matrix3" } },
    };
    for (const auto& r : rows) {
        const auto from = icc(r.profile, r.from);
        const auto to = icc(r.profile, r.to);
        EXPECT_EQ(names(create_transform_icc(r.intent, *from, r.from, r.to, true)), r.ops) << r.what;
        const _transformation t(r.intent, *from, *to, true);
        EXPECT_EQ(names(t), r.optimised) << r.what;
    }
}

TEST_F(IccTransform, InternalToDeviceOps)
{
    const auto v2 = fixture("argyll-sRGB.icm");
    profile_builder rgb_lut = icc_test::matrix_trc_profile();
    rgb_lut.add("B2A0", identity_mft2(3, 3));

    struct row {
        const char* what;
        std::string profile;
        int intent;
        bool rendering;
        std::vector<std::string> ops;
        std::vector<std::string> optimised;
    };
    const row rows[] = {
        { "matrix/TRC, relative, rendering", v2, 1, true,
            { "Matrix3", "Matrix3", "ClampXYZ", "Matrix3", "Render_RGB", "MDCurves" },
            { "Matrix3", "Render_RGB", "MDCurves" } },
        { "without rendering", v2, 1, false, { "Matrix3", "Matrix3", "ClampXYZ", "Matrix3", "MDCurves" },
            { "Matrix3", "MDCurves" } },
        { "v4 matrix/TRC, perceptual: no black point", fixture("colord-sRGB.icc"), 0, true,
            { "Matrix3", "Matrix3", "ClampXYZ", "Matrix3", "Render_RGB", "MDCurves" },
            { "Matrix3", "Render_RGB", "MDCurves" } },
        { "v4 LUT, perceptual: black point", fixture("gen-cmyk_v4_xyz.icc"), 0, true,
            { "Matrix3", "Matrix3", "Shift3", "Scale3", "ClampXYZ", "Scale3", "Matrix3", "Shift3", "MDLUT", "MDCurves",
                "CMY(K) Subtraction" },
            { "Matrix3", "Shift3", "Scale3", "MDLUT", "MDCurves", "CMY(K) Subtraction" } },
        { "an RGB LUT is not matrix-based", rgb_lut.build(), 1, true,
            { "Matrix3", "Matrix3", "ClampXYZ", "Scale3", "MDLUT" }, { "Matrix3", "MDLUT" } },
        { "CMYK LUT, Lab PCS", fixture("gen-cmyk_v2_lab.icc"), 1, true,
            { "Matrix3", "Matrix3", "ClampXYZ", "Scale3", "RelXYZ2Lab", "MDCurves", "Scale3", "MDLUT", "MDCurves",
                "CMY(K) Subtraction" },
            { "Matrix3", "RelXYZ2Lab", "Scale3", "MDLUT", "MDCurves", "CMY(K) Subtraction" } },
        { "grey, XYZ PCS", fixture("free-Gray.icc"), 1, true, { "Matrix3", "Matrix3", "ClampXYZ", "XYZ2Gray" },
            { "Matrix3", "XYZ2Gray" } },
    };
    for (const auto& r : rows) {
        const auto from = icc(r.profile, k_int);
        const auto to = icc(r.profile, k_ext);
        EXPECT_EQ(names(create_transform_icc(r.intent, *from, k_int, k_ext, r.rendering)), r.ops) << r.what;
        const _transformation t(r.intent, *from, *to, r.rendering);
        EXPECT_EQ(names(t), r.optimised) << r.what;
    }
}

// ---------------------------------------------------------------------------
// Values

/// Device values to D50 PCS XYZ: the builder's ops up to internal, then back from DEF to D65 XYZ and
/// through the exact D65 → D50 adaptation the builder inverted.
std::unique_ptr<_transformation> device_to_pcs(const _colorspace_ICC& cs, int intent, int channels)
{
    auto t = std::make_unique<_transformation>(channels, 3);
    t->append_all(create_transform_icc_dev2def(intent, cs, k_ext, k_int, true));
    t->append(std::make_unique<_elem_matrix3>(def_to_xyz_matrix));
    t->append(exact_white_matrix(make_float9(bradford_adaptation(d65_white, k_pcs_illuminant_d50)->coefficients()),
        k_pcs_illuminant_d50, d65_white));
    t->optimize();
    return t;
}

/// D50 PCS XYZ to device values: the mirror image of device_to_pcs.
std::unique_ptr<_transformation> pcs_to_device(const _colorspace_ICC& cs, int intent, int channels)
{
    auto t = std::make_unique<_transformation>(3, channels);
    auto adaptation
        = exact_white_matrix(make_float9(bradford_adaptation(d65_white, k_pcs_illuminant_d50)->coefficients()),
            k_pcs_illuminant_d50, d65_white);
    adaptation->invert();
    t->append(std::move(adaptation));
    t->append(std::make_unique<_elem_matrix3>(xyz_to_def_matrix));
    t->append_all(create_transform_icc_def2dev(intent, cs, k_int, k_ext, false));
    t->optimize();
    return t;
}

// Version 4 perceptual and saturation tables have their black at the PCS black point k, which is
// moved to 0: each XYZ channel becomes x / (1 - k) - k, and the way back, (x + k)(1 - k), is its
// exact inverse. Matrix/TRC profiles are colorimetric: their black stays 0 under every intent.
TEST_F(IccTransform, Version4BlackPoint)
{
    const auto lut = icc(fixture("gen-cmyk_v4_xyz.icc"));
    const std::vector<pixel> inks
        = { { 1, 1, 1, 1 }, { 0.5f, 0.6f, 0.7f, 0.9f }, { 0, 0, 0, 0 }, { 0.9f, 0.9f, 0.9f, 1 } };
    const auto relative = run(*device_to_pcs(*lut, 1, 4), inks);
    const float k[3] = { v4_black_point.X, v4_black_point.Y, v4_black_point.Z };
    // What the correction moves, against lcms2 (its table interpolation differs from ours by
    // more than the correction, the move itself by far less). Run once, inks × 100 given as
    // 1 - sample here:
    //   printf "0 0 0 0\n50 40 30 10\n100 100 100 100\n10 10 10 0\n" |
    //   transicc -t<0, 1 and 2> -c0 -n -i gen-cmyk_v4_xyz.icc -o '*XYZ'
    // perceptual and saturation (equal) minus relative, XYZ × 100. lcms2 scales so that the
    // white stays where it was, ours moves it by up to 5e-4; the black, moved by 3.4e-3, is
    // where the two must agree, and a missing or doubled correction is far outside.
    const pixel lcms_move[4] = { { 0.0001f, 0, 0 }, { -0.1783f, -0.1800f, -0.1222f }, { -0.3304f, -0.3416f, -0.2822f },
        { -0.0389f, -0.0403f, -0.0332f } };
    for (const int intent : { 0, 2 }) {
        const auto corrected = run(*device_to_pcs(*lut, intent, 4), inks);
        for (std::size_t i = 0; i < inks.size(); ++i)
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(corrected[i][c], relative[i][c] / (1 - k[c]) - k[c], 2e-6) << intent << " " << i;
                EXPECT_NEAR(corrected[i][c] - relative[i][c], lcms_move[i][c] / 100, 6e-4) << intent << " " << i;
            }
    }

    // The correction's two halves (the adjacent Scale3, Shift3 towards internal and Shift3, Scale3
    // back), applied one after the other, give the input back.
    const auto up = create_transform_icc(0, *icc(lut->get_profile(), k_lin), k_lin, k_int, true);
    const auto down = create_transform_icc(0, *icc(lut->get_profile(), k_int), k_int, k_lin, true);
    const auto pair_at = [](const _op_list& ops, const char* first, const char* second) {
        for (std::size_t i = 1; i < ops.size(); ++i)
            if (ops[i - 1]->name() == first && ops[i]->name() == second)
                return i - 1;
        ADD_FAILURE() << "no " << first << ", " << second;
        return std::size_t(0);
    };
    const std::size_t u = pair_at(up, "Scale3", "Shift3");
    const std::size_t d = pair_at(down, "Shift3", "Scale3");
    const std::vector<pixel> xyz = { { 0, 0, 0 }, { 0.3f, 0.5f, 0.9f }, { 0.9642f, 1, 0.8249f } };
    _pixel_buffer buffer(xyz.size());
    for (std::size_t i = 0; i < xyz.size(); ++i)
        std::copy(xyz[i].begin(), xyz[i].end(), buffer.pixel(i));
    up[u]->apply(buffer);
    up[u + 1]->apply(buffer);
    EXPECT_NEAR(buffer.pixel(0)[1], -k[1], 1e-7f);
    down[d]->apply(buffer);
    down[d + 1]->apply(buffer);
    for (std::size_t i = 0; i < xyz.size(); ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(buffer.pixel(i)[c], xyz[i][c], 1e-6f) << i << " " << c;

    const auto mtrc = icc(fixture("colord-sRGB.icc"));
    const auto black = run(*device_to_pcs(*mtrc, 0, 3), { { 0, 0, 0 } })[0];
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(black[c], 0.0f, 1e-6f);

    // Through the working space and back under the perceptual intent, black included.
    const auto qoz = [] {
        image::_meta_collection meta;
        meta.set("Type", image::make_string_tag(L"qoz"));
        return _colorspace::create_from_meta(meta);
    }();
    const std::vector<pixel> colours = { { 0, 0, 0 }, { 1, 1, 1 }, { 0.5f, 0.2f, 0.8f }, { 0.05f, 0.05f, 0.05f } };
    const auto back = run(_transformation(0, *qoz, *mtrc, false), run(_transformation(0, *mtrc, *qoz, false), colours));
    for (std::size_t i = 0; i < colours.size(); ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(back[i][c], colours[i][c], 2e-3) << i << " " << c;
}

// The absolute intent keeps the media white: a version 2 display profile's white comes out as its
// own "wtpt" (D65), the relative intent's as the PCS white adapted to D65.
TEST_F(IccTransform, AbsoluteIntentKeepsTheMediaWhite)
{
    const auto cs = icc(fixture("argyll-sRGB.icm"));
    const _icc_profile profile(cs->get_profile());
    const auto to_xyz = [](const pixel& def) {
        const _elem_matrix3 m(def_to_xyz_matrix);
        return m.transform({ def[0], def[1], def[2] });
    };
    const auto internal = icc(cs->get_profile(), k_int);
    const auto absolute = to_xyz(run(_transformation(3, *cs, *internal, true), { { 1, 1, 1 } })[0]);
    const auto relative = to_xyz(run(_transformation(1, *cs, *internal, true), { { 1, 1, 1 } })[0]);
    EXPECT_NEAR(absolute[0], profile.media_white.X, 1e-4);
    EXPECT_NEAR(absolute[1], profile.media_white.Y, 1e-4);
    EXPECT_NEAR(absolute[2], profile.media_white.Z, 1e-4);
    EXPECT_NEAR(relative[0], d65_white.X, 1e-4);
    EXPECT_NEAR(relative[1], d65_white.Y, 1e-4);
    EXPECT_NEAR(relative[2], d65_white.Z, 1e-4);
}

// An sRGB profile, version 2 (white point D65) or version 4 (white point D50), converts to the
// built-in sRGB space without change: both whites count as D65 under the relative intent.
TEST_F(IccTransform, SrgbProfilesMatchTheSrgbDescriptor)
{
    const auto srgb = [] {
        image::_meta_collection meta;
        meta.set("Type", image::make_string_tag(L"sRGB"));
        return _colorspace::create_from_meta(meta);
    }();
    const std::vector<pixel> colours
        = { { 1, 1, 1 }, { 0.5f, 0.5f, 0.5f }, { 0.2f, 0.7f, 0.4f }, { 0.9f, 0.3f, 0.1f }, { 0.02f, 0.01f, 0.03f } };
    for (const char* name : { "argyll-sRGB.icm", "colord-sRGB.icc", "free-sRGB.icc" }) {
        const auto cs = icc(fixture(name));
        const auto out = run(_transformation(1, *cs, *srgb, true), colours);
        const auto back = run(_transformation(1, *srgb, *cs, true), colours);
        for (std::size_t i = 0; i < colours.size(); ++i)
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(out[i][c], colours[i][c], 3e-3) << name << " colour " << i;
                EXPECT_NEAR(back[i][c], colours[i][c], 3e-3) << name << " colour " << i;
            }
    }
}

// Agreement with Little CMS 2.14 (transicc, relative colorimetric, no precalculation), run once:
//   printf "<device values>" | transicc -t1 -c0 -n -i <profile> -o '*XYZ'
//   printf "<XYZ × 100>" | transicc -t1 -c0 -n -i '*XYZ' -o <profile>
// with RGB and grey values × 255 and CMYK ink × 100. Tolerances (largest differences seen in
// brackets): 5e-4 for matrix/TRC and grey profiles, in XYZ and in device values (1e-4); 2e-3 in XYZ
// for CMYK tables (1.1e-3: the four-ink tables are interpolated multilinearly here and through
// tetrahedra there); in ink 2e-3 for gen-cmyk_v2_lab (1e-5) and 0.02 for gen-cmyk_v4_xyz (0.013),
// whose XYZ-to-CMYK table is interpolated trilinearly here and tetrahedrally there.
struct oracle_row {
    std::vector<float> in;
    std::vector<float> out;
};

struct oracle_case {
    const char* profile;
    bool to_device;
    int channels;
    double tolerance;
    std::vector<oracle_row> rows;
};

const std::vector<std::vector<float>> k_rgb_in = { { 0, 0, 0 }, { 1, 1, 1 }, { 0.5f, 0.5f, 0.5f }, { 1, 0, 0 },
    { 0, 1, 0 }, { 0, 0, 1 }, { 0.2f, 0.7f, 0.4f }, { 0.9f, 0.3f, 0.1f }, { 0.03f, 0.02f, 0.01f } };
const std::vector<std::vector<float>> k_cmyk_in
    = { { 0, 0, 0, 0 }, { 1, 1, 1, 1 }, { 0.2f, 0.4f, 0.6f, 0.1f }, { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 },
          { 0, 0, 0, 1 }, { 0.5f, 0.5f, 0.5f, 0.5f }, { 0.1f, 0.8f, 0.3f, 0 } };
const std::vector<std::vector<float>> k_xyz_in = { { 0.9642f, 1.0f, 0.8249f }, { 0.206391f, 0.214054f, 0.176574f },
    { 0.205968f, 0.336575f, 0.138805f }, { 0.372974f, 0.228302f, 0.025224f }, { 0.001716f, 0.001668f, 0.000737f } };

std::vector<oracle_row> rows_of(const std::vector<std::vector<float>>& in, const std::vector<std::vector<float>>& out)
{
    std::vector<oracle_row> rows;
    for (std::size_t i = 0; i < in.size(); ++i)
        rows.push_back({ in[i], out[i] });
    return rows;
}

const std::vector<oracle_case>& oracle_cases()
{
    static const std::vector<oracle_case> cases = {
        { "argyll-sRGB.icm", false, 3, 5e-4,
            rows_of(k_rgb_in,
                { { 0, 0, 0 }, { 96.4203f, 100.0f, 82.4905f }, { 20.6391f, 21.4054f, 17.6574f },
                    { 43.6035f, 22.2488f, 1.3916f }, { 38.5117f, 71.6904f, 9.7061f }, { 14.3051f, 6.0608f, 71.3928f },
                    { 20.5968f, 33.6575f, 13.8805f }, { 37.2974f, 22.8302f, 2.5224f },
                    { 0.1716f, 0.1668f, 0.0737f } }) },
        { "colord-AdobeRGB1998.icc", false, 3, 5e-4,
            rows_of(k_rgb_in,
                { { 0, 0, 0 }, { 96.4203f, 99.9985f, 82.4890f }, { 20.9961f, 21.7752f, 17.9624f },
                    { 60.9634f, 31.1035f, 1.9470f }, { 20.5399f, 62.5763f, 6.0898f }, { 14.9170f, 6.3187f, 74.4522f },
                    { 13.1323f, 30.3044f, 12.7606f }, { 49.9034f, 29.1413f, 2.4461f },
                    { 0.0316f, 0.0257f, 0.0050f } }) },
        { "free-Gray.icc", false, 1, 5e-4,
            rows_of({ { 0 }, { 1 }, { 0.5f }, { 0.1f }, { 0.02f } },
                { { 0, 0, 0 }, { 96.42f, 100.0f, 82.49f }, { 48.21f, 50.0f, 41.245f }, { 9.642f, 10.0f, 8.249f },
                    { 1.9284f, 2.0f, 1.6498f } }) },
        { "gen-cmyk_v2_lab.icc", false, 4, 2e-3,
            rows_of(k_cmyk_in,
                { { 96.4290f, 100.0f, 82.5093f }, { 1.9285f, 2.0f, 1.6501f }, { 53.5436f, 52.7130f, 28.7957f },
                    { 53.6918f, 78.1945f, 81.1468f }, { 58.6890f, 29.7435f, 72.9953f },
                    { 82.4049f, 94.0602f, 12.5276f }, { 1.9285f, 2.0f, 1.6501f }, { 20.9779f, 21.7729f, 17.9622f },
                    { 55.1293f, 36.7668f, 50.3781f } }) },
        { "gen-cmyk_v4_xyz.icc", false, 4, 2e-3,
            rows_of(k_cmyk_in,
                { { 96.4294f, 100.0f, 82.5104f }, { 1.9287f, 1.9989f, 1.6510f }, { 53.6224f, 52.8503f, 28.9459f },
                    { 53.6926f, 78.1952f, 81.1493f }, { 58.6914f, 29.7424f, 72.9950f },
                    { 82.4066f, 94.0613f, 12.5275f }, { 1.9287f, 1.9989f, 1.6510f }, { 21.1182f, 21.9238f, 18.1061f },
                    { 55.1910f, 36.9415f, 50.4974f } }) },
        { "argyll-sRGB.icm", true, 3, 5e-4,
            rows_of(k_xyz_in,
                { { 255, 255, 255 }, { 127.5019f, 127.5019f, 127.5019f }, { 51.0f, 178.4981f, 102.0f },
                    { 229.4980f, 76.5019f, 25.4981f }, { 7.6265f, 5.0856f, 2.5525f } }) },
        { "colord-AdobeRGB1998.icc", true, 3, 5e-4,
            rows_of(k_xyz_in,
                { { 254.9979f, 255.0037f, 255.0013f }, { 126.5088f, 126.5117f, 126.5108f },
                    { 108.0268f, 176.9935f, 106.2546f }, { 199.6802f, 77.7011f, 34.9115f },
                    { 15.4421f, 13.4230f, 10.0128f } }) },
        { "free-Gray.icc", true, 1, 5e-4,
            rows_of(k_xyz_in, { { 255 }, { 54.5838f }, { 85.8266f }, { 58.2170f }, { 0.4253f } }) },
        { "gen-cmyk_v2_lab.icc", true, 4, 2e-3,
            rows_of(k_xyz_in,
                { { 1.0346f, 0.2716f, 0.8103f, 0 }, { 50.2632f, 50.2708f, 50.2708f, 50.5653f },
                    { 96.6690f, 24.3320f, 77.3236f, 34.6944f }, { 6.5507f, 92.0165f, 99.9573f, 12.7718f },
                    { 100.0f, 100.0f, 100.0f, 65.8824f } }) },
        { "gen-cmyk_v4_xyz.icc", true, 4, 0.02,
            rows_of(k_xyz_in,
                { { 0.3510f, 0.1663f, 0.3967f, 0.3098f }, { 51.3817f, 51.5923f, 51.5221f, 49.4865f },
                    { 96.3973f, 24.3015f, 77.4609f, 34.8882f }, { 6.4958f, 92.0989f, 99.7574f, 12.9427f },
                    { 99.4766f, 99.7528f, 99.8016f, 65.3666f } }) },
    };
    return cases;
}

TEST_F(IccTransform, AgreesWithAnIndependentEngine)
{
    for (const auto& c : oracle_cases()) {
        const auto cs = icc(fixture(c.profile));
        const auto t = c.to_device ? pcs_to_device(*cs, 1, c.channels) : device_to_pcs(*cs, 1, c.channels);
        // CMYK samples are held as 1 - ink: the chain's CMY(K) Subtraction turns them into ink.
        const bool inverted = c.channels == 4;
        std::vector<pixel> in;
        for (const auto& r : c.rows) {
            in.push_back(r.in);
            if (inverted && !c.to_device)
                for (float& v : in.back())
                    v = 1.0f - v;
        }
        const auto out = run(*t, in);
        const float device_scale = c.channels == 4 ? 100.0f : 255.0f;
        for (std::size_t i = 0; i < c.rows.size(); ++i)
            for (std::size_t k = 0; k < c.rows[i].out.size(); ++k) {
                float expected = c.rows[i].out[k] / (c.to_device ? device_scale : 100.0f);
                if (inverted && c.to_device)
                    expected = 1.0f - expected;
                EXPECT_NEAR(out[i][k], expected, c.tolerance)
                    << c.profile << (c.to_device ? " to device" : " to PCS") << ", row " << i << ", channel " << k;
            }
    }
}

// A grey profile with a Lab PCS: the grey TRC gives L* / 100 (transicc: 255 → L* 100, 127.5 →
// 50, 25.5 → 10, 5.1 → 2, run once with -i free-Gray-CIE_L.icc -o '*Lab').
TEST_F(IccTransform, GreyLabPcs)
{
    const auto cs = icc(fixture("free-Gray-CIE_L.icc"));
    const auto out = run(*device_to_pcs(*cs, 1, 1), { { 1 }, { 0.5f }, { 0.1f }, { 0.02f } });
    const double reference_l[] = { 100, 50, 10, 2 };
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double y = out[i][1];
        const double l = y > 216.0 / 24389.0 ? 116.0 * std::cbrt(y) - 16.0 : y * 24389.0 / 27.0;
        EXPECT_NEAR(l, reference_l[i], 0.02) << i;
        EXPECT_NEAR(out[i][0] / y, 0.9642, 1e-3) << i;
        EXPECT_NEAR(out[i][2] / y, 0.8249, 1e-3) << i;
    }
    // And back: the L* of each grey gives the grey.
    const auto back = run(*pcs_to_device(*cs, 1, 1), out);
    const float greys[] = { 1, 0.5f, 0.1f, 0.02f };
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_NEAR(back[i][0], greys[i], 2e-4) << i;
}

// Version 4 "mAB " tables hold Lab in the version 4 encoding (L* 0..100 on 0..1, a and b
// -128..127 on 0..1). Device values of a Lab identity profile against lcms2, run once:
//   printf "100 0 0\n50 0 0\n10 0 0\n50 20 -30\n75 -40 60\n" |
//   transicc -t1 -c0 -n -i elle-Lab-D50-Identity-V4.icc -o '*XYZ'
TEST_F(IccTransform, Version4LabTablesUseTheirOwnEncoding)
{
    const auto cs = icc(fixture("elle-Lab-D50-Identity-V4.icc"));
    const double lab[][3] = { { 100, 0, 0 }, { 50, 0, 0 }, { 10, 0, 0 }, { 50, 20, -30 }, { 75, -40, 60 } };
    const double lcms[][3] = { { 96.42, 100.0, 82.49 }, { 17.7593, 18.4187, 15.1935 }, { 1.0857, 1.1260, 0.9289 },
        { 21.7744, 18.4187, 30.6567 }, { 33.7115, 48.2781, 9.3807 } };
    std::vector<pixel> in;
    for (const auto& v : lab)
        in.push_back({ float(v[0] / 100), float((v[1] + 128) / 255), float((v[2] + 128) / 255) });
    const auto out = run(*device_to_pcs(*cs, 1, 3), in);
    for (std::size_t i = 0; i < in.size(); ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(out[i][c], lcms[i][c] / 100, 5e-4) << i << " " << c;
}

// A LUT-based CMYK profile's linearized state means three PCS values towards the device but four
// inks towards the PCS; a direct conversion from it to the device is refused while the chain is built.
TEST_F(IccTransform, AmbiguousLinearizedStateIsRefused)
{
    const auto bytes = fixture("gen-cmyk_v2_lab.icc");
    EXPECT_THROW(_transformation(1, *icc(bytes, k_lin), *icc(bytes, k_ext), true), _nvterror_logic);
    EXPECT_NO_THROW(_transformation(1, *icc(bytes, k_ext), *icc(bytes, k_lin), true));
}

} // namespace
} // namespace qel::cmss
