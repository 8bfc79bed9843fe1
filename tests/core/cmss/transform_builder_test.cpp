// The transform builder between colour-space descriptors: which route it takes and the ops it
// leaves after optimisation, the highlight and white scaling, closed-form values of the sRGB,
// XYZ, XYZ50, Linear RGB and DEF chains, the qoz working space round trip, and the chains it
// refuses to build.

#include "cmss/create_transform_icc.h"
#include "cmss/transform.h"
#include "color/colorspace.h"
#include "color/conv_map.h"
#include "color/locus.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"

#include "support/color_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qel::cmss {
namespace {

using color::_colorspace;
using pixel = std::vector<float>;

constexpr int k_ext = _colorspace::STATE_EXTERNAL;
constexpr int k_lin = _colorspace::STATE_LINEARIZED;
constexpr int k_int = _colorspace::STATE_INTERNAL;

class TransformBuilder : public nvt_test::color_model_suite { };

std::unique_ptr<_colorspace> of_type(const std::wstring& type, int state = -1, float highlight = 0.0f)
{
    image::_meta_collection meta;
    meta.set("Type", image::make_string_tag(type));
    auto cs = _colorspace::create_from_meta(meta);
    if (state >= 0)
        cs->set_state(state);
    cs->set_highlight(highlight);
    return cs;
}

std::vector<std::string> names(const _transformation& t)
{
    std::vector<std::string> result;
    for (const auto& op : t.ops())
        result.push_back(op->name());
    return result;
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

std::vector<double> mul(const _coefficients9& m, const std::vector<double>& v)
{
    return { m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
        m[6] * v[0] + m[7] * v[1] + m[8] * v[2] };
}

double srgb_decode(double v)
{
    return v >= 0.04045 ? std::pow((v + 0.055) / 1.055, 2.4) : v / 12.92;
}

const std::vector<pixel> k_rgb_colours = { { 0, 0, 0 }, { 1, 1, 1 }, { 0.5f, 0.5f, 0.5f }, { 1, 0, 0 }, { 0, 1, 0 },
    { 0, 0, 1 }, { 0.2f, 0.7f, 0.4f }, { 0.9f, 0.3f, 0.1f }, { 0.03f, 0.02f, 0.01f } };

// Op lists after optimisation, for the routes the builder can take.
TEST_F(TransformBuilder, RoutesAndOptimisedOps)
{
    struct route {
        const char* what;
        std::unique_ptr<_colorspace> from, to;
        bool rendering;
        std::vector<std::string> ops;
    };
    std::vector<route> routes;
    routes.push_back({ "equal descriptors", of_type(L"sRGB"), of_type(L"sRGB"), true, {} });
    routes.push_back(
        { "sRGB external to linearized, direct", of_type(L"sRGB"), of_type(L"sRGB", k_lin), true, { "MDCurves" } });
    routes.push_back({ "sRGB highlight 0 to 1, through internal", of_type(L"sRGB", k_ext, 0),
        of_type(L"sRGB", k_ext, 1), true, { "MDCurves", "Matrix3", "Render_RGB", "MDCurves" } });
    routes.push_back({ "the same without rendering", of_type(L"sRGB", k_ext, 0), of_type(L"sRGB", k_ext, 1), false,
        { "MDCurves", "Matrix3", "MDCurves" } });
    routes.push_back({ "highlights 1e-10 apart count as different", of_type(L"sRGB", k_ext, 0),
        of_type(L"sRGB", k_ext, 1e-10f), false, { "MDCurves", "Matrix3", "MDCurves" } });
    routes.push_back({ "Linear sRGB external to internal", of_type(L"Linear sRGB", k_ext),
        of_type(L"Linear sRGB", k_int), true, { "Matrix3" } });
    routes.push_back({ "qoz internal to internal, highlights 1 and 3", of_type(L"qoz", k_int, 1),
        of_type(L"qoz", k_int, 3), true, { "Scale3" } });
    routes.push_back(
        { "qoz internal, equal highlights", of_type(L"qoz", k_int, 2), of_type(L"qoz", k_int, 2), true, {} });
    routes.push_back({ "sRGB to qoz", of_type(L"sRGB"), of_type(L"qoz"), true, { "MDCurves", "Matrix3", "DEF2qoz" } });
    routes.push_back(
        { "qoz to sRGB", of_type(L"qoz"), of_type(L"sRGB"), true, { "qoz2DEF", "Matrix3", "Render_RGB", "MDCurves" } });
    routes.push_back({ "Qoz to DEF", of_type(L"Qoz"), of_type(L"DEF"), true, { "Qoz2DEF" } });
    routes.push_back({ "XYZ to XYZ50", of_type(L"XYZ"), of_type(L"XYZ50"), true, { "Matrix3" } });
    routes.push_back(
        { "DEF to DEF with highlights", of_type(L"DEF", k_ext, 0), of_type(L"DEF", k_ext, 2), true, { "Scale3" } });

    for (const auto& r : routes) {
        const _transformation t(1, *r.from, *r.to, r.rendering);
        EXPECT_EQ(names(t), r.ops) << r.what;
        EXPECT_EQ(t.channels_in(), 3) << r.what;
        EXPECT_EQ(t.channels_out(), 3) << r.what;
    }
}

// Brightness factors between DEF descriptors (white brightness 1) in every state pairing, and
// from sRGB, whose white has the brightness W of D65.
TEST_F(TransformBuilder, HighlightAndWhiteScaling)
{
    const float w_srgb = white_brightness(*of_type(L"sRGB"));
    EXPECT_NEAR(w_srgb, 1.4161614f, 1e-5f);
    EXPECT_FLOAT_EQ(white_brightness(*of_type(L"qoz")), 1.0f);

    struct scaling {
        const wchar_t* from;
        int s_from;
        float h_from;
        int s_to;
        float h_to;
        double factor; // DEF out = factor × (linear input brought to DEF)
    };
    const scaling cases[] = {
        { L"DEF", k_ext, 0, k_ext, 0, 1.0 },
        { L"DEF", k_ext, 1, k_ext, 3, 4.0 }, // through internal: 2^-1 × 2^3
        { L"DEF", k_int, 1, k_ext, 3, 8.0 }, // direct from internal: 2^h_to only
        { L"DEF", k_ext, 1, k_int, 3, 0.5 }, // direct to internal: 2^-h_from only
        { L"DEF", k_int, 1, k_int, 3, 4.0 }, // both internal: 2^(h_to - h_from)
        { L"DEF", k_ext, -2, k_ext, 1.5, std::pow(2.0, 3.5) },
        { L"Linear sRGB", k_ext, 0, k_ext, 0, 1.0 / 1.4161614 },
        { L"Linear sRGB", k_ext, 1, k_ext, -1, 0.25 / 1.4161614 },
    };
    const std::vector<pixel> in = { { 1, 0, 0 }, { 0.3f, 0.1f, -0.05f }, { 0.2f, 0.7f, 0.4f } };
    for (const auto& c : cases) {
        const auto from = of_type(c.from, c.s_from, c.h_from);
        const auto to = of_type(L"DEF", c.s_to, c.h_to);
        const _transformation t(0, *from, *to, true);
        const bool rgb = std::wstring(c.from) == L"Linear sRGB";
        const auto out = run(t, in);
        for (std::size_t i = 0; i < in.size(); ++i) {
            std::vector<double> v(in[i].begin(), in[i].end());
            if (rgb)
                v = mul(xyz_to_def_matrix, mul(srgb_primaries_matrix, v));
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(out[i][k], c.factor * v[k], 2e-6 * (1 + std::fabs(c.factor * v[k])))
                    << "case from " << c.s_from << "/" << c.h_from << " to " << c.s_to << "/" << c.h_to;
        }
    }
}

// sRGB to the XYZ descriptor gives the XYZ of the standard sRGB matrix (IEC 61966-2-1, D65
// white, Y of white 1): no brightness factor between the two whites.
TEST_F(TransformBuilder, SrgbToXyzMatchesClosedForm)
{
    const double k_iec_matrix[9] = { 0.4124, 0.3576, 0.1805, 0.2126, 0.7152, 0.0722, 0.0193, 0.1192, 0.9505 };
    const auto srgb = of_type(L"sRGB");
    const auto xyz = of_type(L"XYZ");
    const _transformation t(0, *srgb, *xyz, true);
    const auto out = run(t, k_rgb_colours);
    for (std::size_t i = 0; i < k_rgb_colours.size(); ++i) {
        const auto& c = k_rgb_colours[i];
        const double lin[3] = { srgb_decode(c[0]), srgb_decode(c[1]), srgb_decode(c[2]) };
        for (int k = 0; k < 3; ++k) {
            const double expected
                = k_iec_matrix[3 * k] * lin[0] + k_iec_matrix[3 * k + 1] * lin[1] + k_iec_matrix[3 * k + 2] * lin[2];
            EXPECT_NEAR(out[i][k], expected, 2e-4) << i << " " << k;
        }
    }

    // XYZ50 is the ICC connection space: the XYZ lcms2 gives, run once with
    //   printf "51 178.5 102\n255 255 255\n255 0 0\n127.5 127.5 127.5\n0 0 255\n" |
    //   transicc -t1 -c0 -n -i '*sRGB' -o '*XYZ'
    const std::vector<pixel> in = { { 0.2f, 0.7f, 0.4f }, { 1, 1, 1 }, { 1, 0, 0 }, { 0.5f, 0.5f, 0.5f }, { 0, 0, 1 } };
    const std::vector<pixel> lcms = { { 20.5967f, 33.6584f, 13.8802f }, { 96.42f, 100.0f, 82.49f },
        { 43.6041f, 22.2485f, 1.3920f }, { 20.6378f, 21.4041f, 17.6563f }, { 14.3046f, 6.0610f, 71.3913f } };
    const auto xyz50 = run(_transformation(0, *srgb, *of_type(L"XYZ50"), true), in);
    for (std::size_t i = 0; i < in.size(); ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(xyz50[i][k], lcms[i][k] / 100.0f, 5e-4) << i << " " << k;

    // Linear sRGB shares the white, so sRGB to Linear sRGB is the decoding curve alone.
    const _transformation to_linear(0, *srgb, *of_type(L"Linear sRGB"), true);
    const auto linear = run(to_linear, k_rgb_colours);
    for (std::size_t i = 0; i < k_rgb_colours.size(); ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(linear[i][k], srgb_decode(k_rgb_colours[i][k]), 5e-5) << i << " " << k;
}

// The working space: sRGB into qoz with highlight h stores the sRGB white at brightness 2^h with no
// chroma (read back through a qoz descriptor without highlight), and back to sRGB returns the input.
TEST_F(TransformBuilder, SrgbQozRoundTrip)
{
    for (const float h : { 0.0f, 2.0f }) {
        const auto srgb = of_type(L"sRGB");
        const auto qoz = of_type(L"qoz", k_ext, h);
        const _transformation in(0, *srgb, *qoz, true);
        const _transformation out(0, *qoz, *srgb, true);

        const auto white = run(in, { { 1, 1, 1 } })[0];
        const auto white_def = run(_transformation(0, *of_type(L"qoz"), *of_type(L"DEF"), true), { white })[0];
        EXPECT_NEAR(white_def[0], std::exp2(h), 1e-4 * std::exp2(h)) << h;
        EXPECT_NEAR(white_def[1], 0.0f, 1e-5f);
        EXPECT_NEAR(white_def[2], 0.0f, 1e-5f);

        const auto back = run(out, run(in, k_rgb_colours));
        for (std::size_t i = 0; i < k_rgb_colours.size(); ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(back[i][k], k_rgb_colours[i][k], 2e-3) << "h " << h << " colour " << i << " " << k;
    }
}

// XYZ50 meets the internal space through the same adaptation both ways: D50 white stays
// D50 white, and any value comes back as it went.
TEST_F(TransformBuilder, Xyz50RoundTrip)
{
    const auto external = of_type(L"XYZ50");
    const auto internal = of_type(L"XYZ50", k_int);
    const _transformation up(0, *external, *internal, true);
    const _transformation down(0, *internal, *external, true);
    const std::vector<pixel> in = { { 0.9642f, 1.0f, 0.8249f }, { 0.2f, 0.3f, 0.1f }, { 0.05f, 0.02f, 0.4f } };
    const auto out = run(down, run(up, in));
    for (std::size_t i = 0; i < in.size(); ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(out[i][k], in[i][k], 2e-5f) << i << " " << k;
    // D50 white into sRGB is sRGB white.
    const auto white = run(_transformation(0, *external, *of_type(L"Linear sRGB"), true), { in[0] })[0];
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(white[k], 1.0f, 5e-4f) << k;
}

// A Linear RGB space made from the sRGB primaries is Linear sRGB: converting between the two
// changes nothing, both ways.
TEST_F(TransformBuilder, LinearRgbMatrixAndItsInverse)
{
    color::_colorspace_RGB::matrix_type m;
    std::copy(srgb_primaries_matrix.begin(), srgb_primaries_matrix.end(), m.begin());
    const auto rgb = color::_colorspace_RGB::create_from_matrix(m);
    const auto linear_srgb = of_type(L"Linear sRGB");
    const std::vector<pixel> in = { { 1, 1, 1 }, { 0.2f, 0.7f, 0.4f }, { 0.9f, 0.05f, 0.3f } };
    for (const bool forward : { true, false }) {
        const _transformation t(0, forward ? *rgb : *linear_srgb, forward ? *linear_srgb : *rgb, true);
        const auto out = run(t, in);
        for (std::size_t i = 0; i < in.size(); ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(out[i][k], in[i][k], 1e-4) << forward << " " << i << " " << k;
    }

    // A space with the D50 white (ProPhoto's primaries): a neutral stays neutral in every other
    // space, and its colours are those of the Bradford-adapted ICC connection space.
    const color::_colorspace_RGB::primaries_type prophoto
        = { 0.7347f, 0.2653f, 0.1596f, 0.8404f, 0.0366f, 0.0001f, 0.3457f, 0.3585f };
    const auto pro = color::_colorspace_RGB::create_from_primaries(prophoto);
    for (const char* target : { "Linear sRGB", "XYZ" }) {
        const auto out
            = run(_transformation(0, *pro, *of_type(std::wstring(target, target + std::strlen(target))), true),
                { { 0.5f, 0.5f, 0.5f } })[0];
        const double expected[2][3] = { { 0.5, 0.5, 0.5 }, { 0.5 * 0.95047, 0.5, 0.5 * 1.08883 } };
        const int row = std::string(target) == "XYZ" ? 1 : 0;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(out[k], expected[row][k], 3e-4) << target << " " << k;
    }
    // lcms2 with the argyll ProPhoto profile (gamma 1.8), run once on the encoded values:
    //   echo "104.2854 209.1624 153.2718" | transicc -t1 -c0 -n -i argyll-ProPhoto.icm -o '*XYZ'
    const auto to_xyz50 = run(_transformation(0, *pro, *of_type(L"XYZ50"), true), { { 0.2f, 0.7f, 0.4f } })[0];
    const double lcms[3] = { 26.6688, 55.5955, 32.9967 };
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(to_xyz50[k], lcms[k] / 100, 5e-4) << k;
}

// A descriptor kind the builder does not know: fine while its state stays, refused otherwise.
class _colorspace_unlisted final : public _colorspace {
public:
    explicit _colorspace_unlisted(int state)
        : _colorspace(state)
    {
    }
    const char* get_name() const override { return "Unlisted"; }
    int get_type() const override { return type_in_state(color::cs_type_RGB); }
    image::_meta_collection get_meta() const override
    {
        image::_meta_collection meta;
        meta.set("Type", image::make_string_tag(L"Unlisted"));
        return meta;
    }
    color::_color get_white() const override { return color::_color(color::ccs_DEF, 1, 0, 0); }
};

// An sRGB descriptor that claims to hold one channel: its three-channel ops cannot be chained.
class _colorspace_one_channel_srgb final : public color::_colorspace_sRGB {
public:
    _colorspace_one_channel_srgb()
        : _colorspace_sRGB(STATE_EXTERNAL)
    {
    }
    const char* get_name() const override { return "sRGB"; }
    int get_type() const override { return type_in_state(color::cs_type_GRAY); }
    image::_meta_collection get_meta() const override { return of_type(L"sRGB")->get_meta(); }
    color::_color get_white() const override { return of_type(L"sRGB")->get_white(); }
    bool has_gamma() const override { return true; }
};

TEST_F(TransformBuilder, RefusedChains)
{
    const _colorspace_unlisted same(k_ext);
    EXPECT_TRUE(_transformation(0, same, same, true).ops().empty());

    const _colorspace_unlisted internal(k_int);
    try {
        _transformation(0, same, internal, true);
        FAIL() << "an unknown descriptor kind was converted";
    } catch (const _nvterror_runtime& e) {
        EXPECT_STREQ(e.what(), "Attempt to create CMS transform from unknown colorspace.");
    }
    EXPECT_THROW(_transformation(0, *of_type(L"sRGB"), same, true), _nvterror_runtime);

    // Refused while the chain is built (the ops appended so far are released with it).
    const _colorspace_one_channel_srgb liar;
    EXPECT_THROW(_transformation(0, liar, *of_type(L"qoz"), true), _nvterror_logic);
}

TEST_F(TransformBuilder, MetasEqualWalksKeysAndValues)
{
    EXPECT_TRUE(metas_equal(of_type(L"sRGB")->get_meta(), of_type(L"sRGB", k_int, 3)->get_meta()));
    EXPECT_FALSE(metas_equal(of_type(L"sRGB")->get_meta(), of_type(L"Linear sRGB")->get_meta()));
    image::_meta_collection a = of_type(L"sRGB")->get_meta();
    image::_meta_collection b = a;
    b.set("Extra", image::make_string_tag(L"x"));
    EXPECT_FALSE(metas_equal(a, b));
    EXPECT_FALSE(metas_equal(b, a));
}

} // namespace
} // namespace qel::cmss
