// The tone controls on real pictures: a camera photograph (opened as the document list opens photographs,
// without the automatic offsets) and an HDR interior (with them) rendered through the interactive
// transformation with each control at several settings. Every expectation is worked out here in double
// precision from the tone formulas themselves (shaping functions, contrast factor, blacks knee, white point
// of the brightness distribution); nothing is read back from the transformation's curves. The pictures'
// own base plane (the pyramid residual, an input of the tone pass) is the one thing taken from the core.
//
// What a photographer expects of each name: exposure moves every tone by the same number of stops;
// contrast spreads (or gathers) the tones about a mid-grey that stays put; shadows lifts the darkest tenth
// and leaves the brightest alone; highlights lowers the brightest tenth and leaves the darkest alone;
// blacks pushes only the darkest values down.

#include "transform/interactive/transformation_impl.h"

#include "../engine_test_support.h"
#include "image/internal_image.h"
#include "image/preview_plane_ops.h"
#include "runtime/task_controller.h"
#include "transform/tone_model/atm_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace qel::interactive {
namespace {

const double k_ln2 = std::log(2.0);

// The document list opens a photograph with its automatic offsets off; an HDR image keeps them.
struct Picture {
    const char* file;
    bool automatic_offsets;
};

// exiv2-bug922a-640.jpg is the 24-megapixel camera photograph made smaller (the command is in the data folder's
// README); real-interior.exr is an HDR interior with bright windows.
const Picture k_photo { "jpeg/exiv2-bug922a-640.jpg", false };
const Picture k_interior { "hdr/real-interior.exr", true };

// The tone model's white point, worked out from its definition: the EV range is that of the values above the
// floor of −20 (zero brightness), from the truncation toward zero at which more than 1e−4 of them lie at or below
// to the truncated maximum, widened by four stops each way, laid out on 20000 samples; the white point is the EV
// of the highest sample at which the share of pixels at or above it exceeds 1e−4.
double white_point_of(const std::vector<float>& b)
{
    std::vector<long long> lit;
    for (float v : b) {
        if (v > -20.f)
            lit.push_back(static_cast<long long>(std::trunc(v)));
    }
    std::sort(lit.begin(), lit.end());
    long long lo = lit.front();
    for (std::size_t seen = 1; static_cast<double>(seen) / static_cast<double>(lit.size()) <= 1e-4; ++seen)
        lo = lit[seen];
    long long hi = lit.back();
    lo = static_cast<long long>(std::trunc(static_cast<double>(lo) - 4.0 * k_ln2));
    hi = static_cast<long long>(std::trunc(4.0 * k_ln2 + static_cast<double>(hi)));
    const double range = static_cast<double>(hi - lo);
    const int samples = 20000;
    std::vector<double> counts(samples, 0.0);
    for (float v : b) {
        const double t = std::floor((v - static_cast<double>(lo)) / range * samples);
        counts[static_cast<std::size_t>(std::clamp(t, 0.0, samples - 1.0))] += 1.0;
    }
    double share = 0.0;
    for (int j = samples - 1; j >= 0; --j) {
        share += counts[static_cast<std::size_t>(j)] / static_cast<double>(b.size());
        if (share > 1e-4)
            return static_cast<double>(j) / samples * range + static_cast<double>(lo);
    }
    return static_cast<double>(lo);
}

// The tone curve's cumulative weighted share over the samples for the histogram weight w: weights (1 − w) of the
// uniform ones (all 1 but the second to last sample) and w of the peak map, integrated downward over the EV axis,
// 0 at the top and scaled so its largest magnitude is 1.
std::vector<double> cumulative_of(const std::vector<float>& peaks, double w, double step)
{
    const std::size_t n = peaks.size();
    std::vector<double> c(n, 0.0);
    for (std::size_t j = 1; j < n; ++j)
        c[j] = c[j - 1] - ((1.0 - w) * (j == n - 2 ? 0.0 : 1.0) + w * peaks[j]) * step;
    c[0] = c[1];
    const double top = c[n - 1];
    double largest = 0.0;
    for (double& v : c) {
        v -= top;
        largest = std::max(largest, std::fabs(v));
    }
    for (double& v : c)
        v /= largest;
    return c;
}

// Where each local mean is shown, as a distance from the white: with the automatic slope the curve compresses the
// scene, x + slope · (C(x) − C(T)), the slope being the one that shows the mid EV 3.3 stops below the white with the
// histogram's own weights, C that of the interactive weight 0.7. Without the automatic offsets there is no slope and
// the distance is the scene's own. The tone model's analysis (peak map, EV range, mid EV) is taken from the core, as
// the base plane is.
std::vector<double> shown_of(
    const image::_internal_image& image, const std::vector<double>& local_mean, double T, bool automatic_offsets)
{
    std::vector<double> shown(local_mean.size());
    if (!automatic_offsets) {
        for (std::size_t i = 0; i < shown.size(); ++i)
            shown[i] = local_mean[i] - T;
        return shown;
    }
    _atm_model model;
    model.build_histogram(image, dummy_task_controller);
    const double lo = model.ev_min();
    const double range = model.ev_range();
    const int samples = model.samples();
    const auto at = [&](double ev) {
        return static_cast<std::size_t>(std::clamp(std::floor((ev - lo) / range * samples), 0.0, samples - 1.0));
    };
    const double step = range / samples;
    const std::vector<double> automatic = cumulative_of(model.peak_map(), 1.0, step);
    const std::vector<double> interactive = cumulative_of(model.peak_map(), 0.7, step);
    const double mid = model.mid_ev();
    const double slope = (T - 3.3 * k_ln2 - mid) / (automatic[at(mid)] - automatic[at(T)]);
    for (std::size_t i = 0; i < shown.size(); ++i)
        shown[i] = local_mean[i] - T + slope * (interactive[at(local_mean[i])] - interactive[at(T)]);
    return shown;
}

// A shadows or highlights slider (−50 … 50) as the tone model's amount: onto −3 … 3, then onto −4 … 4.
double amount_of(int slider)
{
    const double v = std::clamp((slider + 50.0) * 6.0 / 100.0 - 3.0, -3.0, 3.0);
    return std::clamp((v + 3.0) * 8.0 / 6.0 - 4.0, -4.0, 4.0);
}

// The shadows shaping function at EV ev for the slider value (the model gets the amount −shadows): it starts one
// unit below the white T, is quadratic for one unit, then linear, and never lifts a tone by more than 3/8 of its
// distance below T − 1.
double shadows_shape(double ev, int slider, double T)
{
    const double a = -amount_of(slider);
    const double L = T - 1.0;
    const double D = (T + 8.0 - 1.0) - L;
    const double k = 1.0 / -(2.0 * D + 1.0);
    const double g = 1.5 * a;
    const double x = ev - L;
    double v = 0.0;
    if (x < -1.0)
        v = -((2.0 * x + 1.0) * (k * g));
    else if (x < 0.0)
        v = (k * g) * x * x;
    if (x < 0.0 && v > x * (-3.0 / D))
        v = x * (-3.0 / D);
    return v;
}

// The highlights shaping function: starts four units below the white, quadratic for one unit, then linear. Lowering
// is bounded by 1/5 of a tone's distance above T − 4 at the far end of the slider, and by that share times
// |amount| / 4 on the way there (a bound fixed at 1/5 is reached a quarter of the way down, and the rest of the
// lower half would change nothing).
double highlights_shape(double ev, int slider, double T)
{
    const double h = amount_of(slider);
    const double L = T - 4.0;
    const double D = (T + 1.0) - L;
    const double k = 1.0 / (2.0 * D - 1.0);
    const double x = ev - L;
    double v = 0.0;
    if (x > 1.0)
        v = (2.0 * x - 1.0) * (k * h);
    else if (x >= 0.0)
        v = k * h * x * x;
    const double bound = -std::min(std::fabs(h) / 4.0, 1.0) / D;
    if (x > 0.0 && x * bound > v)
        v = x * bound;
    return v;
}

// The contrast factor of the slider value (the row stores −25 … 100): (c + 100) · 4 / 200 − 1.
double contrast_factor_of(int value)
{
    return std::clamp((std::clamp(value, -100, 100) + 100.0) * 4.0 / 200.0 - 1.0, -1.0, 3.0);
}

// The blacks knee for blacks t (0 … 100) and the monitor white: below the threshold everything goes to the floor,
// between the threshold and the knee values are stretched down linearly, above the knee nothing moves.
double blacks_of(double v, int blacks)
{
    const double S = std::max(std::log(1.416372), -20.0);
    const double floor = S - 20.0 * k_ln2;
    const double t = std::clamp(blacks, 0, 100) / 100.0;
    const double d = (1.0 - t) * floor + t * (S - 5.0 * k_ln2);
    const double k = (1.0 - t) * (S - 5.0 * k_ln2) + t * (S - k_ln2);
    if (!(d > floor))
        return v;
    if (v < d)
        return floor;
    if (v < k)
        return floor + (k - floor) * (v - d) / (k - d);
    return v;
}

double mean_of(const std::vector<double>& v, const std::vector<std::size_t>& at)
{
    double sum = 0.0;
    for (std::size_t i : at)
        sum += v[i];
    return sum / static_cast<double>(at.size());
}

double quantile(std::vector<float> v, double q)
{
    const auto k = static_cast<std::ptrdiff_t>(q * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + k, v.end());
    return v[static_cast<std::size_t>(k)];
}

class ToneControls : public engine_test::EngineTest, public ::testing::WithParamInterface<Picture> {
protected:
    void SetUp() override
    {
        image_ = engine_test::load_fixture(GetParam().file);
        ASSERT_TRUE(image_);
        const int n = image_->chnb().size();
        b_.assign(image_->chnb().data(), image_->chnb().data() + n);
        const image::_plane m = image::convolve_brightness(*image_, dummy_task_controller);
        m_.assign(m.data(), m.data() + n);
        local_mean_.resize(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            local_mean_[static_cast<std::size_t>(i)]
                = static_cast<double>(b_[static_cast<std::size_t>(i)]) - m_[static_cast<std::size_t>(i)];
        white_ = white_point_of(b_);
        shown_ = shown_of(*image_, local_mean_, white_, GetParam().automatic_offsets);
        t_ = std::make_unique<_transformation_impl>(nullptr, *image_, k_monitor_white, dummy_task_controller);
        t_->setAutoOffsets(GetParam().automatic_offsets);
        // Every tone control at 0, as the panel sends them (an empty set would leave the state the transformation
        // was built with, whose curves are the automatic analysis's own).
        neutral_ = render(neutral_settings());
        // The darkest and the brightest tenth of the neutral rendering.
        std::vector<std::size_t> order(static_cast<std::size_t>(n));
        std::iota(order.begin(), order.end(), std::size_t { 0 });
        std::sort(
            order.begin(), order.end(), [this](std::size_t a, std::size_t b) { return neutral_[a] < neutral_[b]; });
        darkest_.assign(order.begin(), order.begin() + n / 10);
        brightest_.assign(order.end() - n / 10, order.end());
    }

    static _config_params neutral_settings()
    {
        _config_params p;
        p.set_float(k_exposure, 0.f);
        for (const char* key : { k_contrast, k_shadows, k_highlights, k_blacks })
            p.set_int(key, 0);
        return p;
    }

    std::vector<float> render(const _config_params& p)
    {
        t_->setParameters(p);
        image::_internal_image target(image_->chnb().width(), image_->chnb().height(), image_->get_bnoise());
        t_->apply(target, {}, dummy_task_controller);
        return std::vector<float>(target.chnb().data(), target.chnb().data() + target.chnb().size());
    }

    // What a setting changed, pixel by pixel, against the neutral rendering.
    std::vector<double> change(const std::vector<float>& out) const
    {
        std::vector<double> d(out.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            d[i] = static_cast<double>(out[i]) - neutral_[i];
        return d;
    }

    static _config_params one(const char* key, int value)
    {
        _config_params p = neutral_settings();
        p.set_int(key, value);
        return p;
    }

    std::unique_ptr<image::_internal_image> image_;
    std::vector<float> b_;
    std::vector<float> m_;
    std::vector<double> local_mean_;
    double white_ = 0.0;
    std::vector<double> shown_;
    std::unique_ptr<_transformation_impl> t_;
    std::vector<float> neutral_;
    std::vector<std::size_t> darkest_;
    std::vector<std::size_t> brightest_;
};

TEST_P(ToneControls, ExposureMovesEveryToneByTheSameAmount)
{
    for (const float ev : { -3.f, -1.5f, 1.5f, 3.f }) {
        _config_params p = neutral_settings();
        p.set_float(k_exposure, ev);
        const std::vector<double> d = change(render(p));
        const auto [lo, hi] = std::minmax_element(d.begin(), d.end());
        // The tone curve is anchored at −exposure and both curves move together, so the detail is untouched and
        // every pixel moves by one amount.
        EXPECT_LT(*hi - *lo, 1e-3) << ev;
        const double stops = ev * k_ln2;
        if (!GetParam().automatic_offsets) {
            // No slope: the amount is the exposure itself, and the mean linear brightness scales by 2^EV.
            EXPECT_NEAR(*lo, stops, 1e-4) << ev;
            double before = 0.0, after = 0.0;
            for (std::size_t i = 0; i < d.size(); ++i) {
                before += std::exp(static_cast<double>(neutral_[i]));
                after += std::exp(neutral_[i] + d[i]);
            }
            EXPECT_NEAR(after / before, std::exp2(ev), 1e-3 * std::exp2(ev)) << ev;
        } else {
            // With the automatic slope the curve compresses: the same direction, at most the full amount.
            EXPECT_GT(*lo * stops, 0.0) << ev;
            EXPECT_LE(std::fabs(*hi), std::fabs(stops) + 1e-4) << ev;
        }
    }
}

TEST_P(ToneControls, ContrastSpreadsTheTonesAboutAFixedMidGrey)
{
    const double spread0 = quantile(neutral_, 0.9) - quantile(neutral_, 0.1);
    const double median0 = quantile(neutral_, 0.5);
    std::vector<double> at_two;
    // The row stores −25 … 100 (its slider's negative half is compressed fourfold).
    for (const int value : { 50, 100, -12, -25 }) {
        const double c = contrast_factor_of(value);
        const std::vector<float> out = render(one(k_contrast, value));
        const std::vector<double> d = change(out);
        if (!GetParam().automatic_offsets) {
            // No slope: the detail m (the residual of the local mean) comes back times c.
            for (std::size_t i = 0; i < d.size(); ++i)
                ASSERT_NEAR(d[i], (c - 1.0) * m_[i], 1e-4) << value << " " << i;
        } else {
            // With the slope the detail goes through the neutral curve, which does not depend on contrast: the change
            // is (c − 1) times one fixed amount per pixel, of the sign of that pixel's detail.
            if (value == 50)
                at_two = d;
            else
                for (std::size_t i = 0; i < d.size(); ++i)
                    ASSERT_NEAR(d[i], (c - 1.0) * at_two[i], 1e-4 + 1e-4 * std::fabs(d[i])) << value << " " << i;
            int against = 0;
            for (std::size_t i = 0; i < d.size(); ++i)
                if (d[i] * (c - 1.0) * m_[i] < -1e-6)
                    ++against;
            EXPECT_EQ(against, 0) << value;
        }
        const double spread = quantile(out, 0.9) - quantile(out, 0.1);
        const double median = quantile(out, 0.5);
        if (c > 1.0)
            EXPECT_GT(spread, spread0 * (1.0 + 0.05 * (c - 1.0))) << value;
        else
            EXPECT_LT(spread, spread0 * (1.0 - 0.05 * (1.0 - c))) << value;
        // The mid-grey stays within a tenth of a stop.
        EXPECT_NEAR(median, median0, 0.1 * k_ln2) << value;
        std::printf(
            "contrast %4d: spread %.3f -> %.3f, median %.3f -> %.3f\n", value, spread0, spread, median0, median);
    }
}

// Shadows and highlights add the tone model's term at each pixel's local mean. The term is the integral of the
// shaping function's slope weighted by 0.3 … 1 (0.7 of a peak map in [0, 1] plus 0.3 of uniform weights), so each
// pixel moves by between 0.3 and 1 times the shaping function at its local mean. The shaping functions measure
// their distances from the white where the tones are shown.
void expect_within_the_term(const std::vector<double>& d, const std::vector<double>& shape, const char* what, int value)
{
    for (std::size_t i = 0; i < d.size(); ++i) {
        const double lo = std::min(0.3 * shape[i], shape[i]) - 2e-3;
        const double hi = std::max(0.3 * shape[i], shape[i]) + 2e-3;
        ASSERT_TRUE(d[i] >= lo && d[i] <= hi) << what << " " << value << " pixel " << i << ": moved " << d[i]
                                              << ", the term lies between " << lo << " and " << hi;
    }
}

// Both terms are anchored one unit (shadows) and four units (highlights) below the white point, as the picture is
// shown. On the photograph that is its own brightness. On the HDR interior, whose white is set by its lamps, the
// room lies 6 to 9 units below the white in the scene but only 1.5 to 2.2 units where it is shown: measured in the
// scene, shadows lifted the brightest tenth by almost 2 stops and washed the room out, and highlights reached only
// the lamps and windows (a hundredth of a stop on the brightest tenth). The HDR room is shown in less range than the
// photograph (its darkest tenth is shown brighter), so its two tenths separate less.
TEST_P(ToneControls, ShadowsLiftTheDarkestTenthAndLeaveTheBrightest)
{
    for (const int value : { 50, 25, -25, -50 }) {
        const std::vector<double> d = change(render(one(k_shadows, value)));
        std::vector<double> shape(d.size());
        for (std::size_t i = 0; i < d.size(); ++i)
            shape[i] = shadows_shape(white_ + shown_[i], value, white_);
        expect_within_the_term(d, shape, "shadows", value);
        const double dark = mean_of(d, darkest_);
        const double bright = mean_of(d, brightest_);
        std::printf(
            "shadows %4d: darkest tenth %+.3f, brightest tenth %+.3f (stops)\n", value, dark / k_ln2, bright / k_ln2);
        // A visible move of the darkest tenth in the slider's direction (a sixth of a stop at half way).
        EXPECT_GT(dark * value, 0.0) << value;
        EXPECT_GT(std::fabs(dark), std::abs(value) / 50.0 * k_ln2 / 6.0) << value;
        EXPECT_LT(std::fabs(bright), (GetParam().automatic_offsets ? 0.25 : 0.1) * std::fabs(dark)) << value;
    }
}

TEST_P(ToneControls, HighlightsLowerTheBrightestTenthAndLeaveTheDarkest)
{
    const int values[] = { -50, -24, 25, 50 };
    double brightest[4] = {};
    for (int n = 0; n < 4; ++n) {
        const int value = values[n];
        const std::vector<double> d = change(render(one(k_highlights, value)));
        std::vector<double> shape(d.size());
        for (std::size_t i = 0; i < d.size(); ++i)
            shape[i] = highlights_shape(white_ + shown_[i], value, white_);
        expect_within_the_term(d, shape, "highlights", value);
        const double dark = mean_of(d, darkest_);
        const double bright = mean_of(d, brightest_);
        brightest[n] = bright;
        std::printf("highlights %4d: darkest tenth %+.3f, brightest tenth %+.3f (stops)\n", value, dark / k_ln2,
            bright / k_ln2);
        EXPECT_GT(bright * value, 0.0) << value;
        EXPECT_GT(std::fabs(bright), std::abs(value) / 50.0 * k_ln2 / 6.0) << value;
        EXPECT_LT(std::fabs(dark), std::fabs(bright) / (GetParam().automatic_offsets ? 1.5 : 3.0)) << value;
    }
    // Further along the slider is further in both directions: the far end moves the brightest tenth clearly more
    // than half way does.
    EXPECT_GT(std::fabs(brightest[0]), 1.3 * std::fabs(brightest[1]));
    EXPECT_GT(std::fabs(brightest[3]), 1.3 * std::fabs(brightest[2]));
}

TEST_P(ToneControls, BlacksPushOnlyTheDarkestValuesDown)
{
    for (const int value : { 25, 50, 100 }) {
        const std::vector<float> out = render(one(k_blacks, value));
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR(out[i], blacks_of(neutral_[i], value), 1e-4) << value << " " << i;
        const std::vector<double> d = change(out);
        EXPECT_LE(*std::max_element(d.begin(), d.end()), 1e-6) << value;
        const double dark = mean_of(d, darkest_);
        const double bright = mean_of(d, brightest_);
        std::printf(
            "blacks %4d: darkest tenth %+.3f, brightest tenth %+.3f (stops)\n", value, dark / k_ln2, bright / k_ln2);
        EXPECT_LT(dark, 0.0) << value;
        // At 100 the knee lies a stop below the monitor white and the whole picture goes down with it; up to half
        // way the brightest tenth stays where it is.
        if (value <= 50)
            EXPECT_LT(std::fabs(bright), 0.05 * std::fabs(dark)) << value;
    }
}

INSTANTIATE_TEST_SUITE_P(RealPictures, ToneControls, ::testing::Values(k_photo, k_interior),
    [](const ::testing::TestParamInfo<Picture>& info) {
        return std::string(info.param.automatic_offsets ? "HdrInterior" : "CameraPhotograph");
    });

} // namespace
} // namespace qel::interactive
