// Gamut mapping to a display or output profile: the ramps between the target's primaries,
// the measured chroma boundary against an independent colour engine's primaries, the radial
// pull of the converter and of the engine on synthetic sweeps and on a real photo, and the
// grey target.

#include "transform/gamut_mapping/gamut_mapping.h"

#include "../engine_test_support.h"
#include "cmss/converter.h"
#include "color/color.h"
#include "color/colorspace.h"
#include "image/bitmap_image.h"
#include "image/internal_image.h"
#include "runtime/config_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

namespace qel::transformation {
namespace {

using engine_test::make_image;
using engine_test::pixel_at;
using engine_test::qoz_pixel;
using engine_test::recording_controller;
using grid::_point_2d;

class GamutMapping : public engine_test::EngineTest { };

std::unique_ptr<color::_colorspace> icc_target(const std::string& name)
{
    std::ifstream in(nvt_test::data_file("icc/" + name), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty()) << name;
    return color::_colorspace_ICC::create(bytes);
}

std::unique_ptr<color::_colorspace> target_of(const std::string& name)
{
    if (name.empty())
        return color::_colorspace_sRGB::create(true);
    return icc_target(name);
}

/// The interpolated boundary radius at hue h, read as the converter reads it.
float boundary_at(const _converter_gamut_mapping& c, float h)
{
    const float r = 10.f;
    const _point_2d far { r * std::cos(h), r * std::sin(h) };
    _point_2d out {};
    c.convert(&far, &out, 1);
    return std::hypot(out.e, out.f);
}

TEST_F(GamutMapping, RampsRunFromPrimaryToPrimary)
{
    struct ramp_case {
        const char* profile;
        int channels;
        int rows;
        bool inverted;
    };
    for (const ramp_case& c : { ramp_case { "", 3, 3, false }, ramp_case { "colord-AdobeRGB1998.icc", 3, 3, false },
             ramp_case { "gen-cmyk_v2_lab.icc", 4, 6, true }, ramp_case { "free-Gray.icc", 1, 0, false } }) {
        const auto ramps = make_gamut_ramps(*target_of(c.profile));
        ASSERT_EQ(ramps->get_width(), 256) << c.profile;
        ASSERT_EQ(ramps->get_height(), c.rows) << c.profile;
        ASSERT_EQ(ramps->channels(), c.channels) << c.profile;
        // Row order (0, 1), (0, 2), …; the first channel falls from full to none, the second rises.
        int row = 0;
        for (int c1 = 0; c1 < c.channels; ++c1)
            for (int c2 = c1 + 1; c2 < c.channels; ++c2, ++row)
                for (const int k : { 0, 51, 255 }) {
                    const float* px = ramps->data() + (row * 256 + k) * c.channels;
                    for (int ch = 0; ch < c.channels; ++ch) {
                        float amount = 0.f;
                        if (ch == c1)
                            amount = static_cast<float>(255 - k) / 255.f;
                        else if (ch == c2)
                            amount = static_cast<float>(k) / 255.f;
                        // Subtractive samples hold 1 − ink.
                        EXPECT_EQ(px[ch], c.inverted ? 1.f - amount : amount)
                            << c.profile << " row " << row << " column " << k << " channel " << ch;
                    }
                }
    }
}

// The primaries as an independent engine sees them: Little CMS 2.14, each pure primary (RGB 1, CMYK ink 100) to
// PCS XYZ, then cmsAdaptToIlluminant from D50 to D65 (0.95047057, 1, 1.0888288), the white of the working space;
// in a small C program run once (the same values as
//   printf "255 0 0\n0 255 0\n0 0 255\n" | transicc -t<intent> -n -c0 -i <profile> -o '*XYZ'
// followed by the adaptation). Perceptual intent (-t0) for the RGB profiles; relative (-t1) for the version 2
// CMYK table, since that engine's perceptual link to its own version 4 XYZ profile also rescales the table's
// black point, which a version 2 table does not call for. Here they are taken to chroma by the colour model; the
// measured boundary at a primary's hue must reach the primary. It is sampled every half degree and interpolated across
// the primary's corner, which cuts up to about 1.5% off a sharp corner.
TEST_F(GamutMapping, BoundaryReachesThePrimariesOfTheTarget)
{
    struct primaries_case {
        const char* profile;
        std::vector<color::_XYZ> primaries;
    };
    const std::vector<primaries_case> cases = {
        { "",
            { { 0.412412f, 0.212648f, 0.019326f }, { 0.357610f, 0.715170f, 0.119176f },
                { 0.180448f, 0.072182f, 0.950327f } } },
        { "colord-sRGB.icc",
            { { 0.412234f, 0.212549f, 0.019320f }, { 0.357819f, 0.715302f, 0.119269f },
                { 0.180420f, 0.072163f, 0.950226f } } },
        { "colord-AdobeRGB1998.icc",
            { { 0.576600f, 0.297282f, 0.027032f }, { 0.185696f, 0.627447f, 0.070711f },
                { 0.188177f, 0.075255f, 0.991074f } } },
        { "colord-WideGamutRGB.icc",
            { { 0.678358f, 0.240508f, 0.003524f }, { 0.083001f, 0.730364f, 0.055270f },
                { 0.189100f, 0.029128f, 1.030042f } } },
        { "gen-cmyk_v2_lab.icc",
            { { 0.546357f, 0.791588f, 1.070169f }, { 0.600120f, 0.299137f, 0.972276f },
                { 0.773664f, 0.929261f, 0.157522f } } },
    };
    for (const primaries_case& c : cases) {
        _converter_gamut_mapping converter;
        measure_gamut_radii(converter, *target_of(c.profile));
        ASSERT_EQ(converter.radii.size(), 721u);
        EXPECT_EQ(converter.radii[720], converter.radii[0]);
        EXPECT_FLOAT_EQ(converter.scale, 114.59155f);
        for (std::size_t p = 0; p < c.primaries.size(); ++p) {
            const color::_Qoz q(c.primaries[p], 1.f);
            const float h = std::atan2(q.c2, q.c1);
            const float r = std::hypot(q.c1, q.c2);
            const float measured = boundary_at(converter, h);
            EXPECT_LE(measured, r * 1.002f) << c.profile << " primary " << p;
            EXPECT_GE(measured, r * 0.985f) << c.profile << " primary " << p;
        }
    }
}

// A profile whose red and green columns are swapped shows the same colours: the same boundary, though its ramps
// run in another order.
TEST_F(GamutMapping, SwappedPrimariesGiveTheSameBoundary)
{
    _converter_gamut_mapping plain;
    _converter_gamut_mapping swapped;
    measure_gamut_radii(plain, *target_of("colord-sRGB.icc"));
    measure_gamut_radii(swapped, *target_of("colord-SwappedRedAndGreen.icc"));
    for (std::size_t i = 0; i < plain.radii.size(); ++i) {
        EXPECT_GT(plain.radii[i], 0.1f) << i;
        EXPECT_NEAR(swapped.radii[i], plain.radii[i], 1e-4f) << i;
    }
}

TEST_F(GamutMapping, ConverterPullsOutsideColoursOntoTheBoundaryAtTheirHue)
{
    _converter_gamut_mapping converter;
    measure_gamut_radii(converter, *target_of(""));
    std::vector<_point_2d> in;
    std::vector<float> scales;
    for (int k = 0; k < 72; ++k) {
        const float h = static_cast<float>(-std::numbers::pi + (k + 0.3) * std::numbers::pi / 36);
        const float R = boundary_at(converter, h);
        for (const float s : { 0.2f, 0.99f, 1.01f, 1.5f, 4.f }) {
            in.push_back({ s * R * std::cos(h), s * R * std::sin(h) });
            scales.push_back(s);
        }
    }
    in.push_back({ 0.f, 0.f });
    scales.push_back(0.f);
    // Just below a full turn: the hue index must stay inside the table.
    in.push_back({ 2.f, -1e-9f });
    scales.push_back(2.f / converter.radii[0]);
    std::vector<_point_2d> out(in.size());
    converter.convert(in.data(), out.data(), static_cast<int>(in.size()));
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (scales[i] < 1.f) {
            EXPECT_EQ(out[i].e, in[i].e) << i;
            EXPECT_EQ(out[i].f, in[i].f) << i;
            continue;
        }
        const float h = std::atan2(in[i].f, in[i].e);
        EXPECT_NEAR(std::hypot(out[i].e, out[i].f), boundary_at(converter, h), 1e-5f) << i;
        EXPECT_NEAR(std::atan2(out[i].f, out[i].e), h, 1e-5f) << i;
    }
    EXPECT_NEAR(out.back().e, converter.radii[0], 1e-6f);
}

TEST_F(GamutMapping, EngineKeepsBrightnessAndMapsPixelsLikeItsConverter)
{
    const auto target = target_of("colord-AdobeRGB1998.icc");
    _converter_gamut_mapping converter;
    measure_gamut_radii(converter, *target);
    std::vector<qoz_pixel> pixels;
    for (int k = 0; k < 40; ++k) {
        const float h = 0.1571f * static_cast<float>(k);
        const float R = boundary_at(converter, h);
        for (const float s : { 0.f, 0.5f, 0.9f, 1.2f, 2.f })
            pixels.push_back({ -3.f + 0.15f * static_cast<float>(k), std::min(s * R, 0.95f) * std::cos(h),
                std::min(s * R, 0.95f) * std::sin(h) });
    }
    auto image = make_image(5, 40, pixels);
    recording_controller progress;
    gamut_mapping(*image, progress, *target);
    EXPECT_TRUE(progress.saw(1.f));
    for (int i = 0; i < 200; ++i) {
        const qoz_pixel was = pixels[static_cast<std::size_t>(i)];
        const qoz_pixel now = pixel_at(*image, i);
        EXPECT_EQ(now.b, was.b) << i;
        _point_2d expected {};
        const _point_2d p { was.e, was.f };
        converter.convert(&p, &expected, 1);
        // Up to the interpolation of a grid of steps 1/200.
        EXPECT_NEAR(now.e, expected.e, 2e-3f) << i;
        EXPECT_NEAR(now.f, expected.f, 2e-3f) << i;
    }
}

TEST_F(GamutMapping, GreyTargetLeavesOnlyNeutralColours)
{
    std::vector<qoz_pixel> pixels = { { 0.3f, 0.2f, -0.1f }, { -1.f, 0.f, 0.f }, { 2.f, -0.5f, 0.6f } };
    auto image = make_image(3, 2, pixels);
    gamut_mapping(*image, dummy_task_controller, *target_of("free-Gray.icc"));
    for (int i = 0; i < 6; ++i) {
        const qoz_pixel now = pixel_at(*image, i);
        EXPECT_EQ(now.b, pixels[static_cast<std::size_t>(i) % 3].b);
        EXPECT_EQ(now.e, 0.f);
        EXPECT_EQ(now.f, 0.f);
    }
}

// A real photo, its chroma doubled, mapped to sRGB: afterwards no pixel needs a linear sRGB
// channel far below 0 (before, more than one in a hundred do).
TEST_F(GamutMapping, SaturatedPhotoFitsSrgbAfterwards)
{
    auto image = engine_test::load_fixture("jpeg/Reagan.jpg");
    ASSERT_TRUE(image);
    const int n = image->get_width() * image->get_height();
    for (int i = 0; i < n; ++i) {
        image->chne().data()[i] = std::clamp(2.f * image->chne().data()[i], -0.9f, 0.9f);
        image->chnf().data()[i] = std::clamp(2.f * image->chnf().data()[i], -0.9f, 0.9f);
    }
    const auto outside = [&](const image::_internal_image& working) {
        image::_bitmap_image_float rgb(std::make_unique<image::_bitmap_image_meta>(
            working.get_width(), working.get_height(), color::_colorspace_sRGB::create(false)));
        cmss::convert(working, rgb, dummy_task_controller, _config_params());
        int count = 0;
        for (int i = 0; i < n; ++i) {
            const float* px = rgb.data() + 3 * i;
            const float top = std::max({ px[0], px[1], px[2] });
            if (std::min({ px[0], px[1], px[2] }) < -0.02f * top)
                ++count;
        }
        return count;
    };
    EXPECT_GT(outside(*image), n / 100);
    gamut_mapping(*image, dummy_task_controller, *target_of(""));
    EXPECT_EQ(outside(*image), 0);
}

} // namespace
} // namespace qel::transformation
