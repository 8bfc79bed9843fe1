// The colourfulness and hue engines: the gain-to-curve parameter, the chroma curve and
// its worked value, the six-sector blend of the colour equalizer, and the engines on
// chroma sweeps round the hue circle, inside and beyond the locus, and on a photo.
//
// Expected chroma values come from the curve's defining formula evaluated here in
// double precision (x = d − k·sin(πd)/π, y = d + k·sin(πd)/π), and the lift of chroma
// 0.5 to 0.6955 at gain 2 from the same formula worked by hand; normalised chroma and hue
// of a pixel from the colour model's single-colour ef → ch conversion.

#include "transform/chroma_hue/chroma_hue.h"

#include "../engine_test_support.h"
#include "color/color.h"
#include "color/locus.h"
#include "image/internal_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace qel::transformation {
namespace {

using engine_test::bit_identical;
using engine_test::make_image;
using engine_test::make_mask;
using engine_test::pixel_at;
using engine_test::qoz_pixel;
using engine_test::recording_controller;

constexpr double k_pi = std::numbers::pi;

class ChromaHue : public engine_test::EngineTest { };

/// Normalised chroma c and hue h of a chroma point, by the colour model.
struct polar {
    float c;
    float h;
};

polar to_polar(float e, float f)
{
    color::_color ch(color::ccs_ch, 0.f, 0.f);
    color::convert(color::_color(color::ccs_ef, e, f), ch, 1.f);
    return { ch.c0, ch.c1 };
}

qoz_pixel from_polar(float b, float c, float h)
{
    color::_color ef(color::ccs_ef, 0.f, 0.f);
    color::convert(color::_color(color::ccs_ch, c, h), ef, 1.f);
    return { b, ef.c0, ef.c1 };
}

/// The curve of parameter k through its seven points, in double precision.
double curve(double k, double c)
{
    const auto x = [k](int i) { return i / 6.0 - k * std::sin(k_pi * i / 6.0) / k_pi; };
    const auto y = [k](int i) { return i / 6.0 + k * std::sin(k_pi * i / 6.0) / k_pi; };
    for (int j = 1; j <= 6; ++j) {
        if (x(j - 1) <= c && c < x(j)) {
            const double t = (x(j) - c) / (x(j) - x(j - 1));
            return (1 - t) * y(j) + t * y(j - 1);
        }
    }
    return 1.0;
}

double difference_of_angles(double a, double b)
{
    return std::remainder(a - b, 2 * k_pi);
}

// A sweep of 24 hues (every 15°, starting at 0°) times the chroma values; b varies too.
const std::vector<float> k_sweep_chroma = { 0.1f, 0.25f, 0.5f, 0.75f, 0.9f };

std::vector<qoz_pixel> sweep(const std::vector<float>& chroma, int hues = 24)
{
    std::vector<qoz_pixel> pixels;
    for (int k = 0; k < hues; ++k) {
        const float h = static_cast<float>(std::remainder(2 * k_pi * k / hues, 2 * k_pi));
        for (const float c : chroma)
            pixels.push_back(from_polar(-1.f + 0.1f * static_cast<float>(k % 5), c, h));
    }
    return pixels;
}

TEST_F(ChromaHue, GainGivesTheCurveParameter)
{
    const std::vector<std::pair<float, float>> cases
        = { { 1.f, 0.f }, { 2.f, 1.f / 3.f }, { 3.f, 0.5f }, { 0.5f, -1.f / 3.f }, { 0.25f, -0.6f }, { 9.f, 0.8f } };
    for (const auto& [gain, k] : cases)
        EXPECT_NEAR(chroma_curve_parameter(gain), k, 1e-6f) << gain;
}

TEST_F(ChromaHue, CurveRunsFromZeroToOneAndLiftsHalfToTheWorkedValue)
{
    const _chroma_curve lift(1.f / 3.f);
    EXPECT_NEAR(lift.lookup(0.5f), 0.6955f, 5e-5f);
    for (const float k : { -0.6f, 0.f, 1.f / 3.f, 0.8f }) {
        const _chroma_curve c(k);
        EXPECT_EQ(c.x(0), 0.f);
        EXPECT_EQ(c.y(0), 0.f);
        EXPECT_NEAR(c.x(6), 1.f, 1e-6f);
        EXPECT_NEAR(c.y(6), 1.f, 1e-6f);
        EXPECT_NEAR(c.lookup(1.f), 1.f, 1e-6f);
        EXPECT_NEAR(c.lookup(7.f), 1.f, 1e-6f);
        for (const float x : { 0.01f, 0.2f, 0.5f, 0.77f, 0.99f })
            EXPECT_NEAR(c.lookup(x), curve(k, x), 2e-6) << "k " << k << " c " << x;
    }
}

TEST_F(ChromaHue, HexapointBlendsNeighbouringSectors)
{
    // Only sector 0 changed: k0 at 0°, k0/2 at ±30°, nothing from ±60° on.
    const float k0 = 0.5f;
    const _chroma_hexapoint only0({ k0, 0.f, 0.f, 0.f, 0.f, 0.f, k0 });
    const float deg = static_cast<float>(k_pi / 180);
    const std::vector<std::pair<float, float>> cases = {
        { 0.f, k0 },
        { -1e-6f, k0 }, // just below 0: the end of the circle, which is sector 0 again
        { 30 * deg, k0 / 2 },
        { -30 * deg, k0 / 2 },
        { 330 * deg, k0 / 2 },
        { 60 * deg, 0.f },
        { -60 * deg, 0.f },
        { 180 * deg, 0.f },
        // w(u) = 1 − 2u² below u = 0.5: a quarter of the way, 1 − 2/16 of k0.
        { 15 * deg, k0 * (1 - 2.f / 16) },
        { -15 * deg, k0 * (1 - 2.f / 16) },
        // and 2(1 − u)² beyond: three quarters of the way, 2/16.
        { 45 * deg, k0 * 2.f / 16 },
    };
    for (const auto& [h, k] : cases)
        EXPECT_NEAR(only0.value(h), k, 2e-6f) << h / deg << "°";
    // Equal parameters give that parameter everywhere.
    const _chroma_hexapoint equal(std::vector<float>(7, 0.25f));
    for (int d = -180; d <= 180; d += 7)
        EXPECT_NEAR(equal.value(static_cast<float>(d) * deg), 0.25f, 1e-6f) << d;
}

TEST_F(ChromaHue, ChromaFollowsTheCurveRoundTheHueCircle)
{
    const std::vector<qoz_pixel> pixels = sweep(k_sweep_chroma);
    auto image = make_image(static_cast<int>(k_sweep_chroma.size()), 24, pixels);
    recording_controller progress;
    chroma(*image, progress, 2.f, nullptr);
    for (int i = 0; i < image->chnb().size(); ++i) {
        const qoz_pixel was = pixels[static_cast<std::size_t>(i)];
        const qoz_pixel now = pixel_at(*image, i);
        const polar p0 = to_polar(was.e, was.f);
        const polar p1 = to_polar(now.e, now.f);
        EXPECT_EQ(now.b, was.b);
        EXPECT_NEAR(p1.c, curve(1.0 / 3, p0.c), 2e-3) << "c " << p0.c << " hue " << p0.h;
        EXPECT_NEAR(difference_of_angles(p1.h, p0.h), 0.0, 2e-3) << "hue " << p0.h;
    }
    // One step per row.
    EXPECT_EQ(progress.reports.size(), 24u);
    EXPECT_FLOAT_EQ(progress.highest(), 1.f);
}

TEST_F(ChromaHue, NeutralStaysNeutralAndTheLocusStaysTheLocus)
{
    // Per row: a neutral pixel, one on the locus and one beyond it, at eight hues.
    const utils::locus::_radius_table& locus = *utils::locus::table();
    std::vector<qoz_pixel> pixels;
    std::vector<float> hues;
    for (int k = 0; k < 8; ++k) {
        const float h = static_cast<float>(-k_pi + (k + 0.3) * k_pi / 4);
        const float R = locus.radius(h);
        hues.push_back(h);
        pixels.push_back({ 0.5f, 0.f, 0.f });
        pixels.push_back({ 0.5f, R * std::cos(h), R * std::sin(h) });
        pixels.push_back({ 0.5f, 1.15f * R * std::cos(h), 1.15f * R * std::sin(h) });
    }
    const std::vector<float> gains = { 0.5f, 1.2f, 1.3f, 0.9f, 2.f, 1.f };
    struct case_t {
        const char* name;
        float turn; // the hue change the engine makes
        std::function<void(image::_internal_image&)> run;
    };
    const std::vector<case_t> cases = {
        { "chroma 2", 0.f, [](auto& im) { chroma(im, dummy_task_controller, 2.f, nullptr); } },
        { "chroma 0.5", 0.f, [](auto& im) { chroma(im, dummy_task_controller, 0.5f, nullptr); } },
        { "hue 1", 1.f, [](auto& im) { hue(im, dummy_task_controller, 1.f, nullptr); } },
        { "equalizer", 0.f, [&](auto& im) { color_equalizer(im, dummy_task_controller, gains, nullptr); } },
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = make_image(3, 8, pixels);
        c.run(*image);
        for (int row = 0; row < 8; ++row) {
            const qoz_pixel grey = pixel_at(*image, 3 * row);
            EXPECT_EQ(grey.e, 0.f);
            EXPECT_EQ(grey.f, 0.f);
            const float h = hues[static_cast<std::size_t>(row)] + c.turn;
            for (const int at : { 3 * row + 1, 3 * row + 2 }) {
                // On the locus the mapping has a kink that the grid (steps of 0.01) smooths over
                // by up to half a step; beyond it the grid is exact up to rounding.
                const float tolerance = at == 3 * row + 1 ? 5e-3f : 1e-4f;
                const qoz_pixel now = pixel_at(*image, at);
                EXPECT_NEAR(std::hypot(now.e, now.f), locus.radius(h), tolerance) << "hue " << h << " at " << at;
                EXPECT_NEAR(difference_of_angles(std::atan2(now.f, now.e), h), 0.0, 2e-3) << "hue " << h;
            }
        }
    }
}

TEST_F(ChromaHue, GainOneKeepsColoursInsideTheLocus)
{
    const std::vector<qoz_pixel> pixels = sweep({ 0.05f, 0.3f, 0.6f, 0.85f });
    auto image = make_image(4, 24, pixels);
    chroma(*image, dummy_task_controller, 1.f, nullptr);
    for (int i = 0; i < image->chnb().size(); ++i) {
        const qoz_pixel was = pixels[static_cast<std::size_t>(i)];
        EXPECT_NEAR(pixel_at(*image, i).e, was.e, 1e-5f) << i;
        EXPECT_NEAR(pixel_at(*image, i).f, was.f, 1e-5f) << i;
    }
}

TEST_F(ChromaHue, HueTurnsEveryHueAndKeepsChroma)
{
    const std::vector<qoz_pixel> pixels = sweep(k_sweep_chroma);
    auto image = make_image(static_cast<int>(k_sweep_chroma.size()), 24, pixels);
    hue(*image, dummy_task_controller, static_cast<float>(k_pi / 2), nullptr);
    for (int i = 0; i < image->chnb().size(); ++i) {
        const qoz_pixel was = pixels[static_cast<std::size_t>(i)];
        const polar p0 = to_polar(was.e, was.f);
        const polar p1 = to_polar(pixel_at(*image, i).e, pixel_at(*image, i).f);
        EXPECT_NEAR(p1.c, p0.c, 2e-3) << "c " << p0.c << " hue " << p0.h;
        EXPECT_NEAR(difference_of_angles(p1.h, p0.h + k_pi / 2), 0.0, 2e-3) << "hue " << p0.h;
    }
    // Hue 0 lands on π/2: e goes to 0 and f takes the old radius (the locus radius differs there,
    // so the radius follows the chroma c, not the old e).
    auto one = make_image(1, 1, { from_polar(0.f, 0.5f, 0.f) });
    hue(*one, dummy_task_controller, static_cast<float>(k_pi / 2), nullptr);
    const polar p = to_polar(pixel_at(*one, 0).e, pixel_at(*one, 0).f);
    EXPECT_NEAR(p.h, k_pi / 2, 1e-3);
    EXPECT_NEAR(p.c, 0.5, 1e-3);
}

TEST_F(ChromaHue, EqualizerWithEqualGainsActsLikeChroma)
{
    const std::vector<qoz_pixel> pixels = sweep(k_sweep_chroma);
    for (const float gain : { 0.6f, 1.7f }) {
        auto by_chroma = make_image(static_cast<int>(k_sweep_chroma.size()), 24, pixels);
        auto by_equalizer = by_chroma->clone();
        chroma(*by_chroma, dummy_task_controller, gain, nullptr);
        color_equalizer(*by_equalizer, dummy_task_controller, std::vector<float>(6, gain), nullptr);
        for (int i = 0; i < by_chroma->chnb().size(); ++i) {
            EXPECT_NEAR(pixel_at(*by_equalizer, i).e, pixel_at(*by_chroma, i).e, 1e-6f) << i;
            EXPECT_NEAR(pixel_at(*by_equalizer, i).f, pixel_at(*by_chroma, i).f, 1e-6f) << i;
        }
    }
}

TEST_F(ChromaHue, EqualizerGainOfTheFirstSectorFadesOutBySixtyDegrees)
{
    // gain0 = 3 (k0 = 0.5), the others 1: pixels of chroma 0.5 at 0°, ±30°, ±60° and 180°.
    const std::vector<std::pair<double, double>> cases = {
        { 0, 0.5 },
        { 30, 0.25 },
        { -30, 0.25 },
        { 60, 0 },
        { -60, 0 },
        { 180, 0 },
        { -0.01, 0.5 },
    };
    std::vector<qoz_pixel> pixels;
    for (const auto& [degrees, k] : cases)
        pixels.push_back(from_polar(0.f, 0.5f, static_cast<float>(degrees * k_pi / 180)));
    auto image = make_image(static_cast<int>(pixels.size()), 1, pixels);
    color_equalizer(*image, dummy_task_controller, { 3.f, 1.f, 1.f, 1.f, 1.f, 1.f }, nullptr);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const qoz_pixel now = pixel_at(*image, static_cast<int>(i));
        EXPECT_NEAR(to_polar(now.e, now.f).c, curve(cases[i].second, 0.5), 2e-3) << cases[i].first << "°";
    }
}

TEST_F(ChromaHue, EqualizerRefusesAnyOtherNumberOfGainsBeforeTouchingTheImage)
{
    const auto source = make_image(5, 24, sweep(k_sweep_chroma));
    for (const std::size_t n : { 0u, 5u, 7u }) {
        auto image = source->clone();
        recording_controller progress;
        try {
            color_equalizer(*image, progress, std::vector<float>(n, 1.5f), nullptr);
            ADD_FAILURE() << n << " gains were taken";
        } catch (const _nvterror_logic& error) {
            EXPECT_STREQ(error.what(), "Assertion 'values.size() == 6'");
        }
        EXPECT_TRUE(bit_identical(*image, *source));
        EXPECT_TRUE(progress.reports.empty());
    }
}

TEST_F(ChromaHue, MaskWeightsBlendOldAndNewChroma)
{
    const std::vector<qoz_pixel> pixels = sweep(k_sweep_chroma);
    const auto source = make_image(5, 24, pixels);
    auto full = source->clone();
    chroma(*full, dummy_task_controller, 2.5f, nullptr);
    auto masked = source->clone();
    const _channel<float> mask = make_mask(5, 24, { 0.f, 0.5f, 1.f, -1.f, 0.25f, 1.f });
    chroma(*masked, dummy_task_controller, 2.5f, &mask);
    for (int i = 0; i < masked->chnb().size(); ++i) {
        const float w = mask.data()[i];
        const qoz_pixel was = pixel_at(*source, i);
        const qoz_pixel now = pixel_at(*masked, i);
        if (!(w > 0.f)) {
            EXPECT_EQ(now.e, was.e);
            EXPECT_EQ(now.f, was.f);
            continue;
        }
        EXPECT_NEAR(now.e, (1 - w) * was.e + w * pixel_at(*full, i).e, 1e-6f) << i;
        EXPECT_NEAR(now.f, (1 - w) * was.f + w * pixel_at(*full, i).f, 1e-6f) << i;
    }
    const _channel<float> wrong = make_mask(5, 23, { 1.f });
    auto refused = source->clone();
    EXPECT_THROW(hue(*refused, dummy_task_controller, 1.f, &wrong), _nvterror_bad_argument);
    EXPECT_TRUE(bit_identical(*refused, *source));
}

TEST_F(ChromaHue, CancellationReachesTheCaller)
{
    auto image = make_image(5, 40, sweep(k_sweep_chroma));
    recording_controller progress(0.5f);
    EXPECT_THROW(chroma(*image, progress, 2.f, nullptr), _nvterror_cancelled);
}

TEST_F(ChromaHue, MoreChromaOnAPhotoKeepsEveryHue)
{
    // A real photo in Adobe RGB: a gain above 1 never lowers a pixel's chroma and keeps its hue.
    auto photo = engine_test::load_fixture("jpeg/Reagan.jpg");
    const auto before = photo->clone();
    chroma(*photo, dummy_task_controller, 1.8f, nullptr);
    int coloured = 0;
    for (int i = 0; i < photo->chnb().size(); ++i) {
        const qoz_pixel was = pixel_at(*before, i);
        const qoz_pixel now = pixel_at(*photo, i);
        const polar p0 = to_polar(was.e, was.f);
        const polar p1 = to_polar(now.e, now.f);
        ASSERT_GE(p1.c, p0.c - 2e-3f) << i;
        if (p0.c < 0.02f)
            continue;
        ++coloured;
        ASSERT_NEAR(difference_of_angles(p1.h, p0.h), 0.0, 5e-3) << i;
        ASSERT_NEAR(p1.c, curve(chroma_curve_parameter(1.8f), p0.c), 3e-3) << i;
    }
    EXPECT_GT(coloured, photo->chnb().size() / 4);
}

} // namespace
} // namespace qel::transformation
