// The colour lookup grid of the interactive display: when a grid is needed at all, what white balance,
// toning and saturation do to a pixel through it, and the lookup at grid points, at the edges, beyond them
// and for chroma that is not a number.

#include "transform/interactive/color_grid.h"

#include "../engine_test_support.h"
#include "image/internal_image.h"
#include "runtime/config_params.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace qel::interactive {
namespace {

using engine_test::qoz_pixel;

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();

class ColorGrid : public engine_test::EngineTest { };

_color_settings settings(float wb_e, float wb_f, float toning_e, float toning_f, int saturation)
{
    _color_settings s;
    s.wb_e = wb_e;
    s.wb_f = wb_f;
    s.toning_e = toning_e;
    s.toning_f = toning_f;
    s.saturation = saturation;
    return s;
}

std::vector<qoz_pixel> look_up(const _grid_image& grid, std::vector<qoz_pixel> pixels)
{
    for (qoz_pixel& p : pixels)
        grid.lookup_row(&p.b, &p.e, &p.f, 1);
    return pixels;
}

// Chroma spread over the plane: inside the locus, on grid points and between them, negative and positive.
const std::vector<qoz_pixel> k_pixels = {
    { 0.5f, 0.f, 0.f },
    { -2.f, 0.1f, 0.05f },
    { 3.f, -0.2f, 0.15f },
    { 0.f, 0.123f, -0.087f },
    { -7.f, 0.3f, 0.3f },
};

TEST_F(ColorGrid, IsBuiltOnlyWhenAColourChanges)
{
    struct Case {
        const char* what;
        _color_settings s;
        bool grid;
    };
    const Case cases[] = {
        { "neutral white, no toning, saturation 0", settings(0.f, 0.f, -10.f, -10.f, 0), false },
        { "white not set", settings(-10.f, -10.f, -10.f, -10.f, 0), true },
        { "white e only", settings(0.02f, 0.f, -10.f, -10.f, 0), true },
        { "toning e only", settings(0.f, 0.f, 0.1f, -10.f, 0), true },
        { "saturation", settings(0.f, 0.f, -10.f, -10.f, -1), true },
        { "saturation beyond its range", settings(0.f, 0.f, -10.f, -10.f, 500), true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(build_color_grid(c.s) != nullptr, c.grid) << c.what;
}

TEST_F(ColorGrid, SettingsReadMissingAndBrokenKeysAsDefaults)
{
    _config_params p;
    p.set_wstring(k_wb_e, L"nan");
    p.set_wstring(k_wb_f, L"warm");
    p.set_float(k_toning_e, 0.25f);
    const _color_settings s = _color_settings::from(p);
    EXPECT_EQ(s.wb_e, k_chroma_not_set);
    EXPECT_EQ(s.wb_f, k_chroma_not_set);
    EXPECT_EQ(s.toning_e, 0.25f);
    EXPECT_EQ(s.toning_f, k_chroma_not_set);
    EXPECT_EQ(s.saturation, 0);
    EXPECT_EQ(_color_settings::from(s.to_params()).toning_e, 0.25f);
}

TEST_F(ColorGrid, AWhiteNotSetChangesNoColour)
{
    const auto grid = build_color_grid(settings(-10.f, 0.05f, -10.f, -10.f, 0));
    ASSERT_TRUE(grid);
    const auto out = look_up(*grid, k_pixels);
    for (std::size_t i = 0; i < k_pixels.size(); ++i) {
        EXPECT_FLOAT_EQ(out[i].b, k_pixels[i].b) << i;
        EXPECT_NEAR(out[i].e, k_pixels[i].e, 2e-5f) << i;
        EXPECT_NEAR(out[i].f, k_pixels[i].f, 2e-5f) << i;
    }
}

TEST_F(ColorGrid, SaturationMinus100TurnsGreyAndKeepsBrightness)
{
    const auto grid = build_color_grid(settings(0.f, 0.f, -10.f, -10.f, -100));
    ASSERT_TRUE(grid);
    std::vector<qoz_pixel> pixels = k_pixels;
    pixels.push_back({ 1.f, 2.5f, -4.f }); // beyond the grid
    const auto out = look_up(*grid, pixels);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        EXPECT_EQ(out[i].b, pixels[i].b) << i;
        EXPECT_NEAR(out[i].e, 0.f, 1e-6f) << i;
        EXPECT_NEAR(out[i].f, 0.f, 1e-6f) << i;
    }
}

TEST_F(ColorGrid, ToningSetsEveryChromaScaledBySaturation)
{
    // Saturation scales the chroma along its hue: the ratio e / f stays that of the toning (−2), the
    // distance from grey grows above 0 and shrinks below.
    struct Case {
        int saturation;
        int direction;
    };
    for (const Case c : { Case { 0, 0 }, Case { 50, 1 }, Case { -60, -1 } }) {
        const auto grid = build_color_grid(settings(0.f, 0.f, 0.1f, -0.05f, c.saturation));
        ASSERT_TRUE(grid);
        const auto out = look_up(*grid, k_pixels);
        for (std::size_t i = 0; i < k_pixels.size(); ++i) {
            EXPECT_EQ(out[i].b, k_pixels[i].b) << c.saturation;
            EXPECT_NEAR(out[i].e / out[i].f, -2.f, 1e-3f) << c.saturation;
            EXPECT_NEAR(out[i].e, out[0].e, 1e-6f);
            const float growth = out[i].e - 0.1f;
            if (c.direction == 0)
                EXPECT_NEAR(out[i].e, 0.1f, 1e-6f);
            else
                EXPECT_GT(growth * static_cast<float>(c.direction), 0.01f) << c.saturation;
        }
    }
}

TEST_F(ColorGrid, WhiteBalanceNeutralisesTheWhiteAndToningKeepsItsBrightnessOffset)
{
    // The white lies on a grid point: (0.1, 0.05) is column 110, row 95.
    const auto balance = build_color_grid(settings(0.1f, 0.05f, -10.f, -10.f, 0));
    ASSERT_TRUE(balance);
    const qoz_pixel white = look_up(*balance, { { 0.f, 0.1f, 0.05f } })[0];
    EXPECT_NEAR(white.e, 0.f, 1e-4f);
    EXPECT_NEAR(white.f, 0.f, 1e-4f);
    // Warm colours move away from the white's side: a neutral pixel turns to the opposite chroma.
    const qoz_pixel grey = look_up(*balance, { { 0.f, 0.f, 0.f } })[0];
    EXPECT_LT(grey.e, -0.01f);
    EXPECT_LT(grey.f, 0.f);

    const auto toned = build_color_grid(settings(0.1f, 0.05f, 0.2f, 0.1f, 0));
    ASSERT_TRUE(toned);
    const auto a = look_up(*balance, k_pixels);
    const auto b = look_up(*toned, k_pixels);
    for (std::size_t i = 0; i < k_pixels.size(); ++i) {
        EXPECT_EQ(b[i].b, a[i].b) << i;
        EXPECT_NEAR(b[i].e, 0.2f, 1e-6f) << i;
        EXPECT_NEAR(b[i].f, 0.1f, 1e-6f) << i;
    }
}

TEST_F(ColorGrid, GridPointsEdgesAndBeyond)
{
    const auto grid = build_color_grid(settings(0.08f, -0.03f, -10.f, -10.f, 30));
    ASSERT_TRUE(grid);
    const float* gb = grid->chnb().data();
    const float* ge = grid->chne().data();
    const float* gf = grid->chnf().data();
    auto node = [&](int row, int column) {
        const int k = row * _grid_image::k_size + column;
        return qoz_pixel { gb[k], ge[k], gf[k] };
    };
    struct Case {
        const char* what;
        float e, f;
        int row, column;
    };
    const Case cases[] = {
        { "centre", 0.f, 0.f, 100, 100 },
        { "grid point", 0.25f, -0.5f, 150, 125 },
        { "top left corner", -1.f, 1.f, 0, 0 },
        { "bottom right corner", 1.f, -1.f, 200, 200 },
        { "beyond the right edge", 1.7f, 0.f, 100, 200 },
        { "beyond the bottom edge", 0.f, -9.f, 200, 100 },
        { "far beyond a corner", -k_inf, k_inf, 0, 0 },
        { "NaN reads as neutral", k_nan, k_nan, 100, 100 },
        { "NaN e on the top edge", k_nan, 3.f, 0, 100 },
    };
    for (const Case& c : cases) {
        const qoz_pixel expected = node(c.row, c.column);
        const qoz_pixel out = look_up(*grid, { { 0.5f, c.e, c.f } })[0];
        EXPECT_NEAR(out.b, 0.5f + expected.b - 1.f, 1e-6f) << c.what;
        EXPECT_NEAR(out.e, expected.e, 1e-6f) << c.what;
        EXPECT_NEAR(out.f, expected.f, 1e-6f) << c.what;
    }
    // Half way between two columns: the mean of the two points.
    const qoz_pixel mid = look_up(*grid, { { 0.f, 0.005f, 0.f } })[0];
    EXPECT_NEAR(mid.e, 0.5f * (node(100, 100).e + node(100, 101).e), 1e-6f);
    EXPECT_NEAR(mid.b, 0.5f * (node(100, 100).b + node(100, 101).b) - 1.f, 1e-6f);
}

// A whole row, long enough for several blocks, each pixel between four grid points: the bilinear
// mean of the four, computed here in double precision from the grid's planes.
TEST_F(ColorGrid, ARowOfPixelsBetweenGridPointsGetsTheBilinearMeanOfTheFour)
{
    const auto grid = build_color_grid(settings(-0.05f, 0.07f, -10.f, -10.f, -40));
    ASSERT_TRUE(grid);
    const float* gb = grid->chnb().data();
    const float* ge = grid->chne().data();
    const float* gf = grid->chnf().data();
    constexpr int n = 700;
    std::vector<float> b(n);
    std::vector<float> e(n);
    std::vector<float> f(n);
    for (int k = 0; k < n; ++k) {
        b[k] = 0.01f * static_cast<float>(k % 37) - 0.2f;
        // Spread over the whole plane, the last pixel on the bottom right corner.
        e[k] = -1.f + 2.f * static_cast<float>((k * 37) % n) / static_cast<float>(n - 1);
        f[k] = 1.f - 2.f * static_cast<float>((k * 53) % n) / static_cast<float>(n - 1);
    }
    e[n - 1] = 1.f;
    f[n - 1] = -1.f;
    const std::vector<float> b0 = b;
    const std::vector<float> e0 = e;
    const std::vector<float> f0 = f;
    grid->lookup_row(b.data(), e.data(), f.data(), n);
    const int size = _grid_image::k_size;
    for (int k = 0; k < n; ++k) {
        const double x = 100.0 * (static_cast<double>(e0[k]) + 1.0);
        const double y = 100.0 * (1.0 - static_cast<double>(f0[k]));
        const int j = std::min(static_cast<int>(x), size - 2);
        const int i = std::min(static_cast<int>(y), size - 2);
        const double u = x - j;
        const double v = y - i;
        const auto mean = [&](const float* plane) {
            const auto at = [&](int row, int column) { return static_cast<double>(plane[row * size + column]); };
            return (1 - v) * ((1 - u) * at(i, j) + u * at(i, j + 1))
                + v * ((1 - u) * at(i + 1, j) + u * at(i + 1, j + 1));
        };
        EXPECT_NEAR(b[k], b0[k] + mean(gb) - 1.0, 2e-6) << k;
        EXPECT_NEAR(e[k], mean(ge), 2e-6) << k;
        EXPECT_NEAR(f[k], mean(gf), 2e-6) << k;
    }
}

TEST_F(ColorGrid, WhiteBalanceOfAnImageLeavesWhitesNotSetAlone)
{
    auto image = engine_test::make_image(5, 1, k_pixels);
    white_balance(*image, -10.f, 0.f, 0.f, 0.f);
    white_balance(*image, 0.1f, k_nan, 0.f, 0.f);
    white_balance(*image, 0.1f, 0.1f, 0.1f, 0.1f);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(engine_test::pixel_at(*image, i).b, k_pixels[i].b);
        EXPECT_EQ(engine_test::pixel_at(*image, i).e, k_pixels[i].e);
    }
    // A white beyond every cone's reach has no adaptation: nothing changes, nothing turns NaN.
    white_balance(*image, 5.f, 5.f, 0.f, 0.f);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(std::isfinite(engine_test::pixel_at(*image, i).b));
}

} // namespace
} // namespace qel::interactive
