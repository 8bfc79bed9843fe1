// The tone model: the EV range and axes, the white point, the peak map's pieces, the
// one-time analysis, and the curves (anchors of the automatic mode, the shadows and
// highlights terms against their shaping functions, lookups, the degenerate slope).
//
// Expected values are worked by hand from the definitions (range widening by four
// stops, the sample index, the shaping functions) or counted directly from the pixels.

#include "transform/tone_model/atm_model.h"

#include "../engine_test_support.h"
#include "image/internal_image.h"
#include "runtime/nvterror.h"
#include "transform/tone_model/atm_model_detail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace qel {
namespace {

using engine_test::recording_controller;

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();

class ToneModel : public engine_test::EngineTest { };

/// A working image of width × height whose plane b holds `values` (repeated when there are fewer).
std::unique_ptr<image::_internal_image> plane_image(int width, int height, const std::vector<float>& values)
{
    auto image = std::make_unique<image::_internal_image>(width, height, -30.f);
    for (int i = 0; i < image->chnb().size(); ++i)
        image->chnb().data()[i] = values[static_cast<std::size_t>(i) % values.size()];
    return image;
}

std::unique_ptr<image::_internal_image> real_hdr()
{
    return engine_test::load_fixture("hdr/real-city.exr");
}

TEST_F(ToneModel, RangeIsTheTruncatedExtremesWidenedByFourStops)
{
    struct case_t {
        std::vector<float> values;
        int min, max;
    };
    const std::vector<case_t> cases = {
        { { 0.f }, -2, 2 },
        { { 5.f }, 2, 7 },
        // Truncation toward zero: −5.7 → −5 → −7.77 → −7; 5.7 → 5 → 7.77 → 7.
        { { -5.7f, 1.f, 5.7f }, -7, 7 },
        // A NaN after the first value does not move the range.
        { { 1.f, k_nan, 3.f }, -1, 5 },
        // Neither does a NaN first value nor an infinite value (a log of black).
        { { k_nan, 1.f, 3.f }, -1, 5 },
        { { 1.f, -k_inf, 3.f, k_inf }, -1, 5 },
    };
    for (const case_t& c : cases) {
        _atm_model model;
        model.build_histogram(*plane_image(3, 2, c.values), dummy_task_controller);
        EXPECT_TRUE(model.has_histogram());
        EXPECT_EQ(model.ev_min(), c.min) << c.values.front();
        EXPECT_EQ(model.ev_max(), c.max) << c.values.front();
        EXPECT_EQ(model.ev_range(), c.max - c.min);
    }
}

TEST_F(ToneModel, APlaneWithoutNumbersFailsAndLeavesNoHistogram)
{
    for (const float v : { k_nan, k_inf }) {
        _atm_model model;
        try {
            model.build_histogram(*plane_image(4, 4, { v }), dummy_task_controller);
            ADD_FAILURE() << "no failure for " << v;
        } catch (const _nvterror_logic& e) {
            EXPECT_EQ(std::string(e.what()), "Assertion 'm_histogram_ev_range>0'");
        }
        EXPECT_FALSE(model.has_histogram());
        float exposure = 7.f;
        float slope = 8.f;
        model.compute_curves(0.f, 0.f, 1.f, true, exposure, slope);
        EXPECT_FALSE(model.has_curves());
        EXPECT_EQ(exposure, 7.f);
        EXPECT_EQ(slope, 8.f);
    }
}

TEST_F(ToneModel, AxesAndUniformWeights)
{
    _atm_model model;
    model.build_histogram(*plane_image(5, 5, { -3.f, 0.f, 2.5f }), dummy_task_controller);
    ASSERT_EQ(model.samples(), 20000);
    const std::vector<float>& ev = model.ev_axis();
    const std::vector<float>& steps = model.ev_steps();
    const std::vector<float>& weights = model.uniform_weights();
    ASSERT_EQ(ev.size(), 20000u);
    EXPECT_EQ(ev[0], static_cast<float>(model.ev_min()));
    EXPECT_EQ(steps[0], 0.f);
    EXPECT_NEAR(steps[1], static_cast<float>(model.ev_range()) / 20000.f, 1e-6f);
    ASSERT_EQ(weights.size(), 20000u);
    int ones = 0;
    for (float w : weights)
        ones += w == 1.f ? 1 : 0;
    EXPECT_EQ(ones, 19999);
    EXPECT_EQ(weights[19998], 0.f);
    EXPECT_EQ(model.peak_map().size(), 20000u);
    float largest = 0.f;
    for (float p : model.peak_map()) {
        EXPECT_GE(p, 0.f);
        largest = std::max(largest, p);
    }
    EXPECT_EQ(largest, 1.f);
}

TEST_F(ToneModel, SampleIndexClampsAndSendsWhatNoIntHoldsToTheFirstSample)
{
    _atm_model model; // −20 … 20 before any analysis
    struct case_t {
        float ev;
        int index;
    };
    const std::vector<case_t> cases = {
        { -20.f, 0 },
        { 0.f, 10000 },
        { 19.999f, 19999 },
        { 25.f, 19999 },
        { -25.f, 0 },
        { -19.9999f, 0 },
        { 0.0019f, 10000 },
        { -0.0001f, 9999 },
        { k_nan, 0 },
        { k_inf, 0 },
        { 1e30f, 0 },
        { -k_inf, 0 },
    };
    for (const case_t& c : cases)
        EXPECT_EQ(model.index(c.ev), c.index) << c.ev;
}

TEST_F(ToneModel, WhitePointIgnoresAShareOfOneInTenThousand)
{
    // 2,000,000 pixels at 0 (range −2 … 12 once a value of 10 is present): one pixel at 10 is
    // ignored, 250 of them (1.25e-4 of the plane) set the white point.
    for (const int bright : { 1, 250 }) {
        auto image = plane_image(2000, 1000, { 0.f });
        for (int i = 0; i < bright; ++i)
            image->chnb().data()[i * 997] = 10.f;
        _atm_model model;
        model.build_histogram(*image, dummy_task_controller);
        ASSERT_EQ(model.ev_min(), -2);
        ASSERT_EQ(model.ev_max(), 12);
        // idx(0) = floor(2 / 14 × 20000) = 2857, idx(10) = floor(12 / 14 × 20000) = 17142.
        EXPECT_EQ(model.white_index(), bright == 1 ? 2857 : 17142) << bright;
        EXPECT_EQ(model.white_ev(), model.ev_axis()[static_cast<std::size_t>(model.white_index())]);
    }
    // Values whose sample no int holds count at the bottom: 19,999 of them and one 0 put the white point
    // at sample 0 (without them it is the sample of 0, 10000).
    for (const float odd : { k_nan, k_inf, 1e12f, -k_inf }) {
        std::vector<float> values(20000, odd);
        values[5] = 0.f;
        _atm_model model;
        model.build_histogram(*plane_image(200, 100, values), dummy_task_controller);
        EXPECT_EQ(model.ev_min(), -2) << odd;
        EXPECT_EQ(model.white_index(), 0) << odd;
    }
}

TEST_F(ToneModel, MidEvLiesBetweenTheMediansOfTheTwoHalves)
{
    // Range −2 … 6 (values 0 and 4), half at EV 2. Lower half: all at 0 (sample 5000);
    // upper half: all at 4 (sample 15000). Mid = (0 + 4) / 2.
    _atm_model model;
    model.build_histogram(*plane_image(10, 10, { 0.f, 4.f }), dummy_task_controller);
    EXPECT_EQ(model.ev_min(), -2);
    EXPECT_EQ(model.ev_max(), 6);
    EXPECT_NEAR(model.mid_ev(), 2.f, 1e-5f);
    EXPECT_EQ(model.white_index(), 15000);
}

TEST_F(ToneModel, TheRangeLeavesOutBlackAndTheDarkestShare)
{
    // 20,000 samples at 0 (range −2 … 2 alone) with a few darker ones. Samples at the floor of −20 (zero
    // brightness) or below it recorded no light and take no part; of the rest, the darkest share of 1e-4 (two
    // samples here) is left out, as the white point leaves out the brightest. The lower end is the truncation at
    // which more than that share lies at or below, widened by four stops: −10 → −12.77 → −12.
    struct case_t {
        const char* what;
        int count;
        float value;
        int min, max;
    };
    const std::vector<case_t> cases = {
        { "one dark sample", 1, -10.f, -2, 2 },
        { "two dark samples, the share itself", 2, -10.f, -2, 2 },
        { "three dark samples", 3, -10.f, -12, 2 },
        { "a quarter of the plane black", 5000, -20.f, -2, 2 },
        { "black below the floor", 5000, -25.f, -2, 2 },
        { "infinitely dark", 5000, -k_inf, -2, 2 },
        { "dark samples just above the floor", 3, -19.99f, -21, 2 },
        { "nothing but black", 20000, -20.f, -22, -17 },
    };
    for (const case_t& c : cases) {
        std::vector<float> values(20000, 0.f);
        for (int i = 0; i < c.count; ++i)
            values[static_cast<std::size_t>(i) * 20000 / static_cast<std::size_t>(c.count)] = c.value;
        _atm_model model;
        model.build_histogram(*plane_image(200, 100, values), dummy_task_controller);
        EXPECT_EQ(model.ev_min(), c.min) << c.what;
        EXPECT_EQ(model.ev_max(), c.max) << c.what;
    }

    // The share is found however far apart the darkest samples lie: at 0, 20 and 30 below 19,997 at 50, the third
    // passes it; 30 → 27.23 → 27.
    {
        std::vector<float> spread(20000, 50.f);
        spread[10] = 0.f;
        spread[20] = 20.f;
        spread[30] = 30.f;
        _atm_model model;
        model.build_histogram(*plane_image(200, 100, spread), dummy_task_controller);
        EXPECT_EQ(model.ev_min(), 27);
        EXPECT_EQ(model.ev_max(), 52);
    }

    // What lies below the range falls into the lowest sample and leaves the medians and the curves alone. A
    // twentieth of the plane at −4, the rest at 4 (range −6 … 6, halves at 0): the lower median is −4, the upper
    // one 4, the mid EV 0. A tenth of the plane black, counted with the tones of the lower half, would pull the
    // lower median to the bottom of the range.
    std::vector<float> values(20000);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = i % 20 == 5 ? -4.f : 4.f;
    _atm_model without;
    without.build_histogram(*plane_image(200, 100, values), dummy_task_controller);
    for (std::size_t i = 0; i < values.size(); i += 10)
        values[i] = -20.f;
    _atm_model with;
    with.build_histogram(*plane_image(200, 100, values), dummy_task_controller);
    EXPECT_EQ(with.ev_min(), -6);
    EXPECT_NEAR(without.mid_ev(), 0.f, 1e-3f); // within a sample of 12 / 20000
    EXPECT_NEAR(with.mid_ev(), 0.f, 1e-3f);
    EXPECT_EQ(with.white_index(), without.white_index());
    float exposure[2] = {};
    float slope[2] = {};
    without.compute_curves(0.f, 0.f, 1.f, true, exposure[0], slope[0]);
    with.compute_curves(0.f, 0.f, 1.f, true, exposure[1], slope[1]);
    EXPECT_EQ(exposure[1], exposure[0]);
    ASSERT_GT(slope[0], 0.f);
    // The histogram of the tones is the same up to its scale (the black tenth is part of the whole), which moves
    // only float rounding.
    EXPECT_NEAR(slope[1], slope[0], 1e-4f * slope[0]);
    for (const float ev : { -4.f, 0.f, 4.f })
        EXPECT_NEAR(with.curve_value(ev, true), without.curve_value(ev, true), 1e-4f) << ev;
}

// A few pixels that recorded no light, or hardly any, leave a real picture's tone as it is without them: a patch
// of 100 black pixels, 100 dead pixels scattered over it, a black border three columns wide, and ten pixels stuck
// near black (a fifth of the darkest share of 1e-4 that the range leaves out). Each is measured against the same
// picture without them, over the pixels both hold, through the curves it opens with (the automatic exposure and
// slope, the interactive weight 0.7): the span its tones are shown over, 1e-4 left out at each end as the histogram
// panel does, within half a stop, and the mean grey a screen shows within 0.02.
TEST_F(ToneModel, AFewDarkPixelsLeaveARealPicturesToneAlone)
{
    // The EV each pixel is shown at by the curves the picture opens with.
    const auto shown_by = [](const image::_internal_image& image) {
        _atm_model model;
        model.build_histogram(image, dummy_task_controller);
        float exposure = 0.f;
        float slope = 0.f;
        model.compute_curves(0.f, 0.f, 1.f, true, exposure, slope);
        model.compute_curves(0.f, 0.f, 0.7f, false, exposure, slope);
        std::vector<double> shown(static_cast<std::size_t>(image.chnb().size()));
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const float ev = image.chnb().data()[i];
            shown[i] = ev + model.curve_value(ev, true);
        }
        return shown;
    };
    struct measure_t {
        double span = 0.0; // stops
        double grey = 0.0;
    };
    // Display EV 0 is where the curves put the white point, the screen's white lies at the monitor white, and a
    // screen's grey is about the 1/2.2 power of the light.
    const auto measure = [](const std::vector<double>& shown, const std::vector<char>& skip) {
        std::vector<double> kept;
        double grey = 0.0;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            if (skip[i])
                continue;
            kept.push_back(shown[i]);
            grey += std::pow(std::min(1.0, std::exp(shown[i]) / 1.416372), 1.0 / 2.2);
        }
        std::sort(kept.begin(), kept.end());
        const auto outer = static_cast<std::size_t>(1e-4 * static_cast<double>(kept.size()));
        return measure_t { (kept[kept.size() - 1 - outer] - kept[outer]) / std::log(2.0),
            grey / static_cast<double>(kept.size()) };
    };
    struct case_t {
        const char* what;
        float value;
        std::function<bool(int x, int y, int w, int h)> hit;
    };
    const std::vector<case_t> cases = {
        { "a patch of 10 x 10 black pixels", -20.f,
            [](int x, int y, int w, int h) { return x >= w / 3 && x < w / 3 + 10 && y >= h / 2 && y < h / 2 + 10; } },
        { "100 dead pixels", -20.f, [](int x, int y, int w, int) { return (y * w + x) % 5243 == 17; } },
        { "a black border of 3 columns", -20.f, [](int x, int, int, int) { return x < 3; } },
        { "10 pixels stuck near black", -15.f, [](int x, int y, int w, int) { return (y * w + x) % 52429 == 5; } },
    };
    for (const char* scene : { "hdr/real-city.exr", "hdr/real-interior.exr", "hdr/real-night.exr",
             "hdr/real-courtyard.exr", "hdr/real-sunrise.exr", "hdr/real-studio.exr" }) {
        // The lossy files hold black pixels of their own (values at or below 0 in the shadows; none in the
        // studio). Without them: each takes the brightness of the pixel before it that has light.
        auto clean = engine_test::load_fixture(scene);
        const int w = clean->get_width();
        const int h = clean->get_height();
        const int n = clean->chnb().size();
        float* b = clean->chnb().data();
        float last = 0.f;
        for (int i = n - 1; i >= 0; --i)
            last = b[i] > -20.f ? b[i] : last;
        for (int i = 0; i < n; ++i) {
            b[i] = b[i] > -20.f ? b[i] : last;
            last = b[i];
        }
        const std::vector<double> truth = shown_by(*clean);
        for (const case_t& c : cases) {
            auto dirty = clean->clone();
            std::vector<char> hit(static_cast<std::size_t>(n), 0);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (c.hit(x, y, w, h)) {
                        dirty->chnb().row(y)[x] = c.value;
                        hit[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)]
                            = 1;
                    }
            const measure_t want = measure(truth, hit);
            const measure_t got = measure(shown_by(*dirty), hit);
            std::printf("%s, %s: span %.2f -> %.2f stops, grey %.3f -> %.3f\n", scene, c.what, want.span, got.span,
                want.grey, got.grey);
            EXPECT_NEAR(got.span, want.span, 0.5) << scene << ": " << c.what;
            EXPECT_NEAR(got.grey, want.grey, 0.02) << scene << ": " << c.what;
        }
    }
}

TEST_F(ToneModel, KernelsMatchTheirCheckValues)
{
    const atm_detail::kernel9 peak = atm_detail::peak_kernel();
    const float expected[9] = { 0.f, -464.5f, -2221.5f, 27.88f, 5568.2f, 27.88f, -2221.5f, -464.5f, 0.f };
    for (int t = 0; t < 9; ++t)
        EXPECT_NEAR(peak[t], expected[t], std::fabs(expected[t]) * 3e-3f + 1e-3f) << t;
    const atm_detail::kernel9 smooth = atm_detail::smoothing_kernel();
    float sum = 0.f;
    for (int t = 0; t < 9; ++t) {
        sum += smooth[t];
        EXPECT_EQ(smooth[t], smooth[8 - t]);
    }
    EXPECT_NEAR(sum, 1.f, 1e-6f);
    // The centre tap: 1 / (1 + 2 (e^(−1/8) + e^(−1/2) + e^(−9/8) + e^(−2))) = 1 / 4.8980308.
    EXPECT_NEAR(smooth[4], 0.2041637f, 1e-6f);
}

TEST_F(ToneModel, ConvolutionExtendsTheEdgesAndDoesNotMirror)
{
    const std::vector<float> v = { 1.f, 2.f, 3.f };
    struct case_t {
        int tap;
        std::vector<float> out;
    };
    // ext = 1 1 1 1 | 1 2 3 | 3 3 3 3; y[j] = ext[j + tap].
    const std::vector<case_t> cases = {
        { 0, { 1.f, 1.f, 1.f } },
        { 3, { 1.f, 1.f, 2.f } },
        { 4, { 1.f, 2.f, 3.f } },
        { 5, { 2.f, 3.f, 3.f } },
        { 8, { 3.f, 3.f, 3.f } },
    };
    for (const case_t& c : cases) {
        atm_detail::kernel9 k {};
        k[static_cast<std::size_t>(c.tap)] = 1.f;
        EXPECT_EQ(atm_detail::convolve_same(v, k), c.out) << c.tap;
    }
}

TEST_F(ToneModel, UpsamplingLeavesTheUnreachedEntriesOfTheCoarsestLevelNeutral)
{
    // Level 6: 312 responses at spacing 64 reach entries 0 … 19903, the last 64 are set to the last
    // response; 19904 … 19935 keep 0 and so contribute 1.
    const std::vector<float> negative(312, -1.f);
    const std::vector<float> r = atm_detail::upsample_signs(negative, 64, 20000);
    ASSERT_EQ(r.size(), 20000u);
    for (int i = 0; i < 20000; ++i) {
        const bool dead = i >= 19904 && i <= 19935;
        EXPECT_EQ(r[static_cast<std::size_t>(i)], dead ? 1.f : 0.f) << i;
    }
    // Between two responses the values are interpolated before the sign is taken: −1 → 3 at spacing
    // 4 gives −1, 0, 1, 2.
    const std::vector<float> ramp = atm_detail::upsample_signs({ -1.f, 3.f, 5.f }, 4, 12);
    EXPECT_EQ(ramp, (std::vector<float> { 0.f, 1.f, 2.f, 2.f, 2.f, 2.f, 2.f, 2.f, 2.f, 2.f, 2.f, 2.f }));
    // Responses that would reach past the end are refused.
    try {
        atm_detail::upsample_signs(std::vector<float>(400, 1.f), 64, 20000);
        ADD_FAILURE() << "no failure";
    } catch (const _nvterror_logic& e) {
        EXPECT_EQ(std::string(e.what()), "Assertion 'i*SubSample+j<image_histogram_laplas_oversamp.size()'");
    }
}

TEST_F(ToneModel, AnalysisRunsOnceReportsSixStepsAndSurvivesACancellation)
{
    const auto first = plane_image(40, 30, { -1.f, 0.5f, 2.f });
    _atm_model model;
    recording_controller progress;
    model.build_histogram(*first, progress);
    ASSERT_EQ(progress.reports.size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(progress.reports[static_cast<std::size_t>(i)], static_cast<float>(i + 1) / 6.f);

    const std::vector<float> map = model.peak_map();
    const int white = model.white_index();
    const float mid = model.mid_ev();
    model.build_histogram(*plane_image(10, 10, { 9.f }), progress);
    EXPECT_EQ(progress.reports.size(), 6u);
    EXPECT_EQ(model.peak_map(), map);
    EXPECT_EQ(model.white_index(), white);
    EXPECT_EQ(model.mid_ev(), mid);
    EXPECT_EQ(model.ev_min(), -3);

    // A cancellation leaves no histogram; the next run starts afresh and gives the same model.
    _atm_model again;
    recording_controller stop(0.4f);
    EXPECT_THROW(again.build_histogram(*first, stop), _nvterror_cancelled);
    EXPECT_FALSE(again.has_histogram());
    again.build_histogram(*first, dummy_task_controller);
    EXPECT_EQ(again.peak_map(), map);
    EXPECT_EQ(again.white_index(), white);
}

TEST_F(ToneModel, CurvesAreZeroBeforeTheAnalysis)
{
    _atm_model model;
    float exposure = 1.f;
    float slope = 2.f;
    model.compute_curves(1.f, 1.f, 1.f, true, exposure, slope);
    EXPECT_FALSE(model.has_curves());
    for (const float ev : { -30.f, 0.f, 5.f, k_nan })
        EXPECT_EQ(model.curve_value(ev, false), 0.f);
    EXPECT_EQ(exposure, 1.f);
    EXPECT_EQ(slope, 2.f);
}

TEST_F(ToneModel, AutomaticCurvesPutWhiteAtZeroAndTheMidEvThreePointThreeStopsBelow)
{
    const auto image = real_hdr();
    _atm_model model;
    model.build_histogram(*image, dummy_task_controller);
    // The panorama spans more than 15 stops.
    EXPECT_GT(model.ev_range(), 15);
    float exposure = 0.f;
    float slope = 0.f;
    model.compute_curves(0.f, 0.f, 1.f, true, exposure, slope);
    ASSERT_TRUE(model.has_curves());
    EXPECT_EQ(exposure, -model.white_ev());
    EXPECT_EQ(exposure, model.auto_exposure());
    EXPECT_EQ(slope, model.auto_slope());
    EXPECT_TRUE(std::isfinite(slope));

    const std::vector<float>& neutral = model.curve(true);
    EXPECT_EQ(neutral[static_cast<std::size_t>(model.white_index())], -model.white_ev());
    const float mid_target = -model.mid_ev() - 3.3f * std::log(2.f);
    EXPECT_NEAR(neutral[static_cast<std::size_t>(model.index(model.mid_ev()))], mid_target, 1e-4f);
    // Display EV x + curve(x): 0 at the white point.
    EXPECT_NEAR(model.white_ev() + model.curve_value(model.white_ev(), true), 0.f, 1e-5f);

    // Without shadows and highlights both curves are the same.
    EXPECT_EQ(model.curve(false), model.curve(true));

    // The white point seen from the pixels: the highest sample whose share at and above it exceeds 1e-4.
    std::vector<long long> at_or_above(20001, 0);
    for (int i = 0; i < image->chnb().size(); ++i)
        ++at_or_above[static_cast<std::size_t>(model.index(image->chnb().data()[i]))];
    for (int j = 19999; j >= 0; --j)
        at_or_above[static_cast<std::size_t>(j)] += at_or_above[static_cast<std::size_t>(j) + 1];
    const double n = image->chnb().size();
    const auto w = static_cast<std::size_t>(model.white_index());
    EXPECT_GT(static_cast<double>(at_or_above[w]) / n, 1e-4);
    EXPECT_LE(static_cast<double>(at_or_above[w + 1]) / n, 1e-4);
}

TEST_F(ToneModel, ManualModeAnchorsMinusExposure)
{
    _atm_model model;
    model.build_histogram(*plane_image(30, 20, { -4.f, -1.f, 0.f, 2.f, 3.f }), dummy_task_controller);
    float exposure = -1.5f;
    float slope = 12.f;
    model.compute_curves(0.f, 0.f, 0.7f, false, exposure, slope);
    EXPECT_EQ(exposure, -1.5f);
    EXPECT_EQ(slope, 12.f);
    // At the sample of EV 1.5 the curve is −1.5: that EV shows at display 0.
    EXPECT_EQ(model.curve_value(1.5f, true), -1.5f);
    EXPECT_EQ(model.curve_value(1.5f, false), -1.5f);
}

TEST_F(ToneModel, ShadowsAndHighlightsAreTheirShapingFunctionsUnderUniformWeights)
{
    // Histogram weight 0: each term equals its shaping function less its value at the anchor.
    // Shadows 1 (amount −1): below T − 1, v = −(2x + 1) × 1.5 × (−1) / (−17) with x = e − (T − 1);
    // highlights 1: above T − 4, v = x² / 9 up to x = 1, then (2x − 1) / 9. Lowering (negative highlights h) is
    // bounded by x / 5 at h = −4, and by that bound times |h| / 4 on the way there. The distances are measured
    // where the tones are shown: e = ev + slope × (C(ev) − C(T)), C the uniform weights (1 but the second to last
    // sample) integrated downward, 0 at the top, scaled to 1 at the bottom.
    _atm_model model;
    model.build_histogram(*real_hdr(), dummy_task_controller);
    const float t = model.white_ev();
    const std::size_t n = 20000;
    std::vector<double> cumulative(n, 0.0);
    for (std::size_t j = 1; j < n; ++j)
        cumulative[j] = cumulative[j - 1] - (j == n - 2 ? 0.0 : 1.0) * (model.ev_range() / 20000.0);
    cumulative[0] = cumulative[1];
    const double at_top = cumulative[n - 1];
    const double at_bottom = cumulative[0] - at_top;
    for (double& v : cumulative)
        v = (v - at_top) / at_bottom;
    const double slope_in = 3.0;
    std::vector<double> shown(n);
    for (std::size_t k = 0; k < n; ++k)
        shown[k] = model.ev_axis()[k]
            + slope_in * (cumulative[k] - cumulative[static_cast<std::size_t>(model.white_index())]);
    // The shadows anchor is the highest sample shown at or below T − 1, the highlights anchor the highest shown at or
    // below T − 4 (the shown EV rises with the EV here).
    int shadow_anchor = 0;
    int highlight_anchor = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (shown[k] <= t - 1.0)
            shadow_anchor = static_cast<int>(k);
        if (shown[k] <= t - 4.0)
            highlight_anchor = static_cast<int>(k);
    }
    struct case_t {
        float highlights, shadows;
    };
    for (const case_t c : { case_t { 0.f, 1.f }, case_t { 1.f, 0.f }, case_t { -2.f, 0.f }, case_t { -4.f, 0.f },
             case_t { -0.5f, 0.f }, case_t { 0.f, -2.f } }) {
        float exposure = -t;
        float slope = static_cast<float>(slope_in);
        model.compute_curves(c.highlights, c.shadows, 0.f, false, exposure, slope);
        const std::vector<float>& adjusted = model.curve(false);
        const std::vector<float>& neutral = model.curve(true);
        for (int i = 0; i < 19998; ++i) {
            const auto k = static_cast<std::size_t>(i);
            const double ev = shown[k];
            double want = 0.0;
            if (c.shadows != 0.f) {
                const double x = ev - (t - 1.0);
                const double kg = 1.5 * -c.shadows / -17.0;
                double v = x < -1.0 ? -(2.0 * x + 1.0) * kg : (x < 0.0 ? kg * x * x : 0.0);
                if (x < 0.0 && v > x * (-3.0 / 8.0))
                    v = x * (-3.0 / 8.0);
                want = i >= shadow_anchor ? 0.0 : v;
            } else {
                const double x = ev - (t - 4.0);
                const double kh = c.highlights / 9.0;
                double v = x < 0.0 ? 0.0 : (x <= 1.0 ? kh * x * x : (2.0 * x - 1.0) * kh);
                const double bound = -std::min(std::fabs(c.highlights) / 4.0, 1.0) / 5.0;
                if (x > 0.0 && x * bound > v)
                    v = x * bound;
                want = i <= highlight_anchor ? 0.0 : v;
            }
            // The anchor samples differ from the shaping function's zero by at most one sample's step.
            ASSERT_NEAR(adjusted[k] - neutral[k], want, 2e-3) << i << " h " << c.highlights << " s " << c.shadows;
            if ((c.shadows != 0.f && i >= shadow_anchor) || (c.highlights != 0.f && i <= highlight_anchor)) {
                // Constant beyond the anchor, up to the rounding of the anchor sample's own EV.
                ASSERT_NEAR(adjusted[k], neutral[k], 1e-5f) << i;
            }
        }
    }
}

TEST_F(ToneModel, TermsUnderHistogramWeightsKeepTheirConstantSides)
{
    _atm_model model;
    model.build_histogram(*real_hdr(), dummy_task_controller);
    float exposure = 0.f;
    float slope = 0.f;
    model.compute_curves(0.f, 0.f, 1.f, true, exposure, slope);
    model.compute_curves(2.f, 3.f, 0.7f, false, exposure, slope);
    const float t = model.white_ev();
    const std::vector<float>& adjusted = model.curve(false);
    const std::vector<float>& neutral = model.curve(true);
    const int shadow_anchor = model.index(t - 1.f);
    const int highlight_anchor = model.index(t - 4.f);
    // Between the two anchors only the highlights term acts; below T − 4 only the shadows term,
    // which lifts (shadows > 0); above T − 1 only the highlights term, which raises (highlights > 0).
    bool lifted = false;
    bool raised = false;
    for (int i = 0; i < 20000; ++i) {
        const auto k = static_cast<std::size_t>(i);
        const float d = adjusted[k] - neutral[k];
        ASSERT_TRUE(std::isfinite(d));
        if (i < highlight_anchor) {
            EXPECT_GE(d, -1e-5f) << i;
            lifted = lifted || d > 1e-3f;
        }
        if (i > shadow_anchor) {
            EXPECT_GE(d, -1e-5f) << i;
            raised = raised || d > 1e-3f;
        }
    }
    EXPECT_TRUE(lifted);
    EXPECT_TRUE(raised);
}

TEST_F(ToneModel, LookupsClampAndReadNaNAtTheFirstSample)
{
    _atm_model model;
    model.build_histogram(*plane_image(30, 20, { -4.f, -1.f, 0.f, 2.f, 3.f }), dummy_task_controller);
    float exposure = 0.f;
    float slope = 0.f;
    model.compute_curves(1.f, -1.f, 1.f, true, exposure, slope);
    for (const bool neutral : { true, false }) {
        const std::vector<float>& c = model.curve(neutral);
        EXPECT_EQ(model.curve_value(-100.f, neutral), c.front());
        EXPECT_EQ(model.curve_value(static_cast<float>(model.ev_min()), neutral), c.front());
        EXPECT_EQ(model.curve_value(100.f, neutral), c.back());
        EXPECT_EQ(model.curve_value(k_nan, neutral), c.front());
        EXPECT_EQ(model.curve_value(0.f, neutral), c[static_cast<std::size_t>(model.index(0.f))]);
    }
}

TEST_F(ToneModel, NoMassBetweenMidAndWhiteStillGivesFiniteCurves)
{
    // 19,999 pixels at −0.0001 (sample 9999 of −2 … 2) and one at 0 (sample 10000, a share of
    // 5e-5): the white point is sample 9999, the lower median EV(9999), the upper median 0, so the
    // mid EV −0.0001 falls on the white sample and the automatic slope has no difference to divide by.
    std::vector<float> values(20000, -0.0001f);
    values[123] = 0.f;
    _atm_model model;
    model.build_histogram(*plane_image(200, 100, values), dummy_task_controller);
    ASSERT_EQ(model.white_index(), 9999);
    ASSERT_EQ(model.index(model.mid_ev()), 9999);
    float exposure = 0.f;
    float slope = 0.f;
    model.compute_curves(1.f, 1.f, 1.f, true, exposure, slope);
    EXPECT_TRUE(std::isfinite(slope));
    EXPECT_TRUE(std::isfinite(model.auto_slope()));
    for (const bool neutral : { true, false }) {
        for (float v : model.curve(neutral))
            ASSERT_TRUE(std::isfinite(v));
    }
    // The white point still maps to display 0.
    EXPECT_EQ(model.curve(true)[9999], -model.white_ev());
}

} // namespace
} // namespace qel
