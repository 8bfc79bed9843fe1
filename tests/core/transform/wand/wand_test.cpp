// The wand tone-mapping engines: the numbers the engines derive (stage radius, exposure, highlight
// slope) and the shl curve worked by hand, its degenerate cases (bases at or below 0, a flat base, a
// mean of 1), what the engines do on synthetic scenes (the contrast step seen halfway through a run,
// the measured mean of wand highlights, the early end of wand shl), finite results and full progress on
// real HDR photographs, every engine against its steps written out one by one, the prepare step on a
// plane whose average has mean 0, and cancellation freeing every base.

#include "transform/wand/wand.h"

#include "../engine_test_support.h"
#include "../tone_engine_test_support.h"
#include "compute/average.h"
#include "compute/convolve_2d.h"
#include "transform/bleaching/bleaching.h"
#include "transform/chroma_hue/chroma_hue.h"
#include "transform/contrast/contrast.h"
#include "transform/local_contrast/local_contrast.h"
#include "transform/resize/resize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace qel::transformation {
namespace {

using engine_test::recording_controller;
using tone_test::all_finite;
using tone_test::copy_plane;
using tone_test::make_scene;
using tone_test::same_bits;

constexpr float k_contrast = 1000.f;
constexpr float k_bmax = 1.416372f;

class Wand : public engine_test::EngineTest { };

/// Every wand engine with the catalog's default parameters.
struct engine {
    std::string name;
    std::function<void(image::_internal_image&, _task_controller&)> run;
};

std::vector<engine> engines()
{
    return {
        { "wand_contrast", [](auto& i, auto& c) { wand_contrast(i, c, k_contrast); } },
        { "wand_contrast2", [](auto& i, auto& c) { wand_contrast2(i, c, k_contrast); } },
        { "wand_contrast3", [](auto& i, auto& c) { wand_contrast3(i, c, k_contrast, 0.1f, 10.f); } },
        { "wand_highlights", [](auto& i, auto& c) { wand_highlights(i, c, 0.25494695f); } },
        { "wand_shl", [](auto& i, auto& c) { wand_shl(i, c, k_contrast, k_bmax); } },
        { "wand_shl2", [](auto& i, auto& c) { wand_shl2(i, c, k_contrast, k_bmax); } },
        { "wand_shl3", [](auto& i, auto& c) { wand_shl3(i, c, k_contrast, k_bmax, 0.1f, 10.f); } },
    };
}

/// Copies plane b the first time a progress report goes beyond `at`.
class snapshot_controller final : public _task_controller {
public:
    explicit snapshot_controller(const image::_internal_image& image, float at)
        : image_(image)
        , at_(at)
    {
    }
    void set_progress(float x) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (x > at_ && snapshot.size() == 0)
            snapshot = copy_plane(image_.chnb());
    }
    _channel<float> snapshot { 0, 0 };

private:
    const image::_internal_image& image_;
    float at_;
    std::mutex lock_;
};

TEST_F(Wand, DerivedNumbers)
{
    // Stage radius: 1 % of the shorter side within 20 … 100.
    EXPECT_FLOAT_EQ(wand_stage_radius(100, 50), 20.f);
    EXPECT_FLOAT_EQ(wand_stage_radius(3000, 2000), 20.f);
    EXPECT_NEAR(wand_stage_radius(5184, 3456), 34.56f, 1e-4f);
    EXPECT_FLOAT_EQ(wand_stage_radius(30000, 12000), 100.f);
    // log2(1.416372 × 64 / 1000) − 1 = −4.463584 (worked with Python's math module).
    EXPECT_NEAR(wand_shl_exposure(k_contrast, k_bmax), -4.463584f, 1e-5f);
    // 3.5 / (√1.2 × q): q = 3.5 for a base never above 0; q = (1 + 3.5 ln 2) / ln 2 for h = 1.
    struct row {
        float h, k;
    };
    for (const row& r :
        std::vector<row> { { -2.f, 0.9128709f }, { 0.f, 0.9128709f }, { 1.f, 0.6464182f }, { 100.f, 1.f / 3.f } })
        EXPECT_NEAR(wand_highlights_slope(r.h), r.k, 1e-6f) << "h " << r.h;
}

TEST_F(Wand, ShlCurveMovesOneMeanAndTopToTheirTargets)
{
    // Base largest 3, mean 2, contrast 1000: A = 1 + ln(1000 / 64) = 3.748872, T = A / 2 = 1.874436,
    // gamma_shadows = (T − 1) / (2 − 1) = 0.874436.
    const _wand_shl_curve curve(3.f, 2.f, k_contrast);
    EXPECT_NEAR(curve.gamma_shadows, 0.874436f, 1e-5f);
    EXPECT_FLOAT_EQ(curve(1.f, 1.f), 1.f);
    EXPECT_NEAR(curve(2.f, 2.f), 1.874436f, 1e-5f);
    EXPECT_NEAR(curve(3.f, 3.f), 3.748872f, 1e-5f);
    // w <= 1: the level times w^(gamma − 1): 0.5 × 0.5^(−0.125564) = 0.545467.
    EXPECT_NEAR(curve(0.5f, 0.5f), 0.545467f, 1e-5f);
    // Detail above the base: v = 2.5 on w = 2.5 > mean, u = 2.5 + (γh − 1)(0.5) + (T − 2).
    const float gh = (3.748872f - 1.874436f) / 1.f;
    EXPECT_NEAR(curve(2.5f, 2.5f), 2.5f + (gh - 1.f) * 0.5f + (1.874436f - 2.f), 1e-5f);
    // The curve rises with the base.
    float last = -1.f;
    for (float w = 0.05f; w <= 3.f; w += 0.05f) {
        const float now = curve(w, w);
        EXPECT_GT(now, last) << "w " << w;
        last = now;
    }
}

TEST_F(Wand, ShlCurveLeavesPixelsWithoutMeaningAlone)
{
    const _wand_shl_curve curve(3.f, 2.f, k_contrast);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct row {
        float v, w;
    };
    // Values below FLT_MIN, bases at or below 0 under positive values, NaN bases.
    for (const row& r : std::vector<row> { { 0.f, 0.5f }, { -1.f, 0.5f }, { 1e-39f, 0.5f }, { 0.7f, 0.f },
             { 0.7f, -0.5f }, { 2.f, -3.f }, { 0.7f, nan } })
        EXPECT_EQ(curve(r.v, r.w), r.v) << "v " << r.v << " w " << r.w;

    // A mean of exactly 1 and a flat base leave their side as it is.
    const _wand_shl_curve mean_one(3.f, 1.f, k_contrast);
    EXPECT_FLOAT_EQ(mean_one.gamma_shadows, 1.f);
    EXPECT_NEAR(mean_one(0.6f, 0.5f), 0.6f, 1e-6f);
    const _wand_shl_curve flat(2.f, 2.f, k_contrast);
    EXPECT_FLOAT_EQ(flat.gamma_highlights, 1.f);
    EXPECT_TRUE(std::isfinite(flat(2.f, 2.f)));
    // Large values stay finite: the level of b = 80 does not fit a float.
    EXPECT_TRUE(std::isfinite(curve(80.f, 1e-30f)));
    EXPECT_TRUE(std::isfinite(curve(80.f, 0.9f)));
}

TEST_F(Wand, ShlCoreFinishesOnFlatBasesAndAUniformSceneStaysFinite)
{
    for (float level : { 2.f, 1.f }) {
        SCOPED_TRACE(level);
        auto image = make_scene(64, 48, 1.f);
        _channel<float> base(64, 48);
        for (int i = 0; i < base.size(); ++i)
            base.data()[i] = level;
        recording_controller progress;
        wand_shl_core(*image, progress, base, k_contrast, k_bmax);
        EXPECT_FLOAT_EQ(progress.highest(), 1.f);
        EXPECT_TRUE(all_finite(image->chnb()));
        EXPECT_TRUE(all_finite(image->chne()));
    }
    for (const engine& e : engines()) {
        SCOPED_TRACE(e.name);
        auto image = make_scene(64, 48, 2.f, 0.f, 0.f);
        for (int i = 0; i < image->chnb().size(); ++i)
            image->chnb().data()[i] = 2.f;
        recording_controller progress;
        e.run(*image, progress);
        EXPECT_FLOAT_EQ(progress.highest(), 1.f);
        EXPECT_TRUE(all_finite(image->chnb()) && all_finite(image->chne()) && all_finite(image->chnf()));
    }
}

TEST_F(Wand, ShlEndsAfterTheBaseWhenItsMeanIsBelowOne)
{
    auto image = make_scene(64, 48, -1.f);
    auto prepared = make_scene(64, 48, -1.f);
    wand_shl_prepare(*prepared, dummy_task_controller, wand_stage_radius(64, 48));
    recording_controller progress;
    wand_shl(*image, progress, k_contrast, k_bmax);
    EXPECT_TRUE(same_bits(image->chnb(), prepared->chnb()));
    EXPECT_TRUE(same_bits(image->chne(), prepared->chne()));
    EXPECT_FLOAT_EQ(progress.highest(), 1.f);
    EXPECT_TRUE(progress.none_between(0.3f, 1.f));
}

TEST_F(Wand, ContrastStepUsesTheLargestValue)
{
    // The plane as the local contrast passes find it (the first report past the contrast range) is the
    // original scaled by gamma with its largest value moved to 1.
    struct row {
        float base, step;
        float gamma;
    };
    // Largest b 1.0005 (<= 1.001): gamma 1. Largest b 3: gamma = (ln(1000 / 16) − 1) / (3 − 1) = 1.567583
    // (worked with Python's math module).
    for (const row& r : std::vector<row> { { -1.f, 0.5f, 1.f }, { 0.5f, 2.f, 1.567583f } }) {
        auto image = make_scene(64, 48, r.base, r.step, 0.f);
        image->chnb().data()[100] = r.base < 0.f ? 1.0005f : 3.f;
        const _channel<float> original = copy_plane(image->chnb());
        float top = -1e30f;
        for (int i = 0; i < original.size(); ++i)
            top = std::fmax(top, original.data()[i]);
        snapshot_controller seen(*image, 0.26f);
        wand_contrast(*image, seen, k_contrast);
        ASSERT_EQ(seen.snapshot.size(), original.size());
        float moved_top = -1e30f;
        for (int i = 0; i < original.size(); ++i) {
            moved_top = std::fmax(moved_top, seen.snapshot.data()[i]);
            ASSERT_NEAR(seen.snapshot.data()[i] - 1.f, r.gamma * (original.data()[i] - top), 2e-5f) << "pixel " << i;
        }
        EXPECT_NEAR(moved_top, 1.f, 1e-6f);
    }
}

TEST_F(Wand, HighlightsMeasureTheMeanAboveTheFloor)
{
    // A quarter of the pixels lie below the floor of b; the measured mean leaves them out. Any Bavg at or
    // below FLT_MIN (0 and negative values included) asks for the measurement.
    auto scene = [] {
        auto image = make_scene(48, 32, 1.f);
        for (int i = 0; i < image->chnb().size(); i += 4)
            image->chnb().data()[i] = -31.f;
        return image;
    };
    auto reference = scene();
    double sum = 0.0;
    int count = 0;
    for (int i = 0; i < reference->chnb().size(); ++i) {
        if (reference->chnb().data()[i] > -30.f) {
            sum += reference->chnb().data()[i];
            ++count;
        }
    }
    const float mean_above = static_cast<float>(sum / count);
    ASSERT_GT(mean_above, 0.5f);
    wand_highlights(*reference, dummy_task_controller, mean_above);
    for (float bavg : { 0.f, -3.f }) {
        auto measured = scene();
        wand_highlights(*measured, dummy_task_controller, bavg);
        EXPECT_LT(tone_test::max_abs_difference(measured->chnb(), reference->chnb()), 1e-5f) << "Bavg " << bavg;
    }
    auto other = scene();
    wand_highlights(*other, dummy_task_controller, mean_above + 0.5f);
    EXPECT_GT(tone_test::max_abs_difference(other->chnb(), reference->chnb()), 0.1f);

    // Nothing above the floor: no mean, no shift, and a finite result.
    auto black = make_scene(16, 16, -40.f, 0.f, 0.f);
    wand_highlights(*black, dummy_task_controller, 0.f);
    EXPECT_TRUE(all_finite(black->chnb()));
}

TEST_F(Wand, RealPhotographsGiveFinitePlanesAndFullProgress)
{
    for (const char* file : { "hdr/real-city.exr", "hdr/real-night.exr", "hdr/real-studio.exr" }) {
        auto photo = engine_test::load_fixture(file);
        ASSERT_TRUE(photo);
        // A reduced copy keeps the runs short under the sanitizers; the range of the scene stays.
        resize(*photo, dummy_task_controller, 192, 96);
        // As stored, and brightened to a mean b of 2 so that the shl curve has work to do.
        for (float mean : { std::numeric_limits<float>::quiet_NaN(), 2.f }) {
            for (const engine& e : engines()) {
                SCOPED_TRACE(std::string(file) + " " + e.name + " mean " + std::to_string(mean));
                image::_internal_image image(192, 96, photo->get_bnoise());
                image.assign(192, 96, photo->chnb(), photo->chne(), photo->chnf());
                if (std::isfinite(mean)) {
                    const float shift = mean - image.compute_mean_b();
                    for (int i = 0; i < image.chnb().size(); ++i)
                        image.chnb().data()[i] += shift;
                }
                recording_controller progress;
                e.run(image, progress);
                EXPECT_FLOAT_EQ(progress.highest(), 1.f);
                EXPECT_TRUE(all_finite(image.chnb()) && all_finite(image.chne()) && all_finite(image.chnf()));
            }
        }
    }
}

/// The largest value of a plane.
float largest(const _channel<float>& p)
{
    float top = -std::numeric_limits<float>::infinity();
    for (int i = 0; i < p.size(); ++i)
        top = std::fmax(top, p.data()[i]);
    return top;
}

/// Wand contrast written out step by step: the global power curve on the largest value, the move of the
/// largest value to 1, local contrast at the stage radius with gain 1/c + 1/4, local contrast at radius 0.4
/// with gain 2, chroma × 1.1.
void wand_contrast_by_steps(image::_internal_image& image, float contrast_ratio,
    const std::function<void(image::_internal_image&, float radius, float gain)>& lc)
{
    const float top = largest(image.chnb());
    const float c = top - 1.f <= 0.001f ? 1.f : (std::log(contrast_ratio * 0.0625f) - 1.f) / (top - 1.f);
    transformation::contrast(image, dummy_task_controller, c, 0.3f, nullptr);
    const float moved = largest(image.chnb());
    apply_exposure(image, dummy_task_controller, (1.f - moved) / std::log(2.f), nullptr);
    lc(image, wand_stage_radius(image.get_width(), image.get_height()), 1.f / c + 0.25f);
    lc(image, 0.4f, 2.f);
    chroma(image, dummy_task_controller, 1.1f, nullptr);
}

/// Wand shl written out step by step, the two-sided curve worked in double precision from its definition.
void wand_shl_by_steps(image::_internal_image& image, float contrast_ratio, float bmax,
    const std::function<_channel<float>(const _channel<float>&, float radius)>& make_base)
{
    const int width = image.get_width(), height = image.get_height();
    const float radius = wand_stage_radius(width, height);
    // Prepare: bleaching by −(smallest / mean) of the plane averaged at the stage radius.
    {
        const _channel<float> a = image::average(image.chnb(), dummy_task_controller, radius);
        double sum = 0.0;
        float smallest = std::numeric_limits<float>::infinity();
        for (int i = 0; i < a.size(); ++i) {
            sum += a.data()[i];
            smallest = std::fmin(smallest, a.data()[i]);
        }
        const double mean = sum / a.size();
        bleach_average(image, dummy_task_controller, static_cast<float>(-(smallest / mean)), nullptr);
    }
    const _channel<float> base = make_base(image.chnb(), radius);
    double sum = 0.0;
    double wmax = -std::numeric_limits<double>::infinity();
    for (int i = 0; i < base.size(); ++i) {
        sum += base.data()[i];
        wmax = std::max<double>(wmax, base.data()[i]);
    }
    const double mu = sum / base.size();
    if (mu < 1.0)
        return;
    const double A = 1.0 + std::log(contrast_ratio * 0.015625);
    const double T = A / 2.0;
    const double gs = (T - 1.0) / (mu - 1.0);
    const double gh = (A - T) / (wmax - mu);
    for (int i = 0; i < base.size(); ++i) {
        const double v = image.chnb().data()[i];
        const double w = base.data()[i];
        if (v < 1.1754944e-38 || w <= 0.0)
            continue;
        double out;
        if (w <= 1.0) {
            const double level = (v > 1.0 ? std::exp(v - 1.0) : v) * std::pow(w, gs - 1.0);
            out = level <= 1.0 ? level : 1.0 + std::log(level);
        } else {
            const double u = (v < 1.0 ? 1.0 + std::log(v) : v)
                + (w <= mu ? (gs - 1.0) * (w - 1.0) : (gh - 1.0) * (w - mu) + (T - mu));
            out = u >= 1.0 ? u : std::exp(u - 1.0);
        }
        image.chnb().data()[i] = static_cast<float>(out);
    }
    apply_exposure(image, dummy_task_controller,
        static_cast<float>(std::log(bmax * 64.0 / contrast_ratio) / std::log(2.0) - 1.0), nullptr);
    local_contrast3(image, dummy_task_controller, std::max(0.025f * std::min(width, height), 20.f), 1.2f, 0.f, 0.1f,
        10.f, nullptr, 3.f);
    local_contrast3(image, dummy_task_controller, 0.4f, 2.5f, 0.f, 0.1f, 10.f, nullptr, 3.f);
    chroma(image, dummy_task_controller, 1.05f, nullptr);
}

/// Wand highlights written out step by step, the final mapping in double precision.
void wand_highlights_by_steps(image::_internal_image& image, float bavg)
{
    const double ln2 = std::log(2.0);
    apply_exposure(image, dummy_task_controller, static_cast<float>((std::log(0.18) - bavg) / ln2), nullptr);
    bleach_add(image, dummy_task_controller, -1.f / 128.f, nullptr);
    const _channel<float> base = fast_log_average(image.chnb(), dummy_task_controller, 50.f, 3.f, 0.1f, 10.f, nullptr);
    const double m0 = -3.5 * ln2;
    const double h = largest(base);
    const double q = h > 0.0 ? (h - m0) / ln2 : 3.5;
    const double k = std::clamp(3.5 / (std::sqrt(1.2) * q), 1.0 / 3.0, 1.0);
    for (int i = 0; i < base.size(); ++i) {
        const double v = image.chnb().data()[i];
        const double w = base.data()[i];
        image.chnb().data()[i] = static_cast<float>(1.2 * (v - w) + (w > m0 ? m0 + k * (w - m0) : w));
    }
}

// Every engine on a reduced real HDR photograph (mean b moved to 2, so the shl curve has work to do)
// against its steps written out here from the definition of the engine, each step an engine of its own.
TEST_F(Wand, EveryEngineIsItsStepsInOrder)
{
    auto photo = engine_test::load_fixture("hdr/real-city.exr");
    ASSERT_TRUE(photo);
    resize(*photo, dummy_task_controller, 96, 48);
    const float shift = 2.f - photo->compute_mean_b();
    for (int i = 0; i < photo->chnb().size(); ++i)
        photo->chnb().data()[i] += shift;
    const auto copy = [&] {
        auto image = std::make_unique<image::_internal_image>(96, 48, photo->get_bnoise());
        image->assign(96, 48, photo->chnb(), photo->chne(), photo->chnf());
        return image;
    };

    const auto lc1 = [](image::_internal_image& i, float r, float g) {
        local_contrast(i, dummy_task_controller, r, g, 0.f, nullptr);
    };
    const auto lc2 = [](image::_internal_image& i, float r, float g) {
        local_contrast2(i, dummy_task_controller, r, g, 0.f, nullptr, 3.f);
    };
    const auto lc3 = [](image::_internal_image& i, float r, float g) {
        local_contrast3(i, dummy_task_controller, r, g, 0.f, 0.1f, 10.f, nullptr, 3.f);
    };
    const auto average = [](const _channel<float>& b, float r) { return image::average(b, dummy_task_controller, r); };
    const auto convolve
        = [](const _channel<float>& b, float r) { return image::convolve_2d(b, dummy_task_controller, r, 3.f); };
    const auto fast = [](const _channel<float>& b, float r) {
        return fast_log_average(b, dummy_task_controller, r, 3.f, 0.1f, 10.f, nullptr);
    };
    const std::vector<std::function<void(image::_internal_image&)>> by_steps = {
        [&](auto& i) { wand_contrast_by_steps(i, k_contrast, lc1); },
        [&](auto& i) { wand_contrast_by_steps(i, k_contrast, lc2); },
        [&](auto& i) { wand_contrast_by_steps(i, k_contrast, lc3); },
        [&](auto& i) { wand_highlights_by_steps(i, 0.25494695f); },
        [&](auto& i) { wand_shl_by_steps(i, k_contrast, k_bmax, average); },
        [&](auto& i) { wand_shl_by_steps(i, k_contrast, k_bmax, convolve); },
        [&](auto& i) { wand_shl_by_steps(i, k_contrast, k_bmax, fast); },
    };
    const auto all = engines();
    ASSERT_EQ(all.size(), by_steps.size());
    for (std::size_t n = 0; n < all.size(); ++n) {
        SCOPED_TRACE(all[n].name);
        auto got = copy();
        all[n].run(*got, dummy_task_controller);
        auto want = copy();
        by_steps[n](*want);
        // The curves of the steps themselves moved the picture: the comparison is not between two
        // unchanged copies.
        EXPECT_GT(tone_test::max_abs_difference(want->chnb(), photo->chnb()), 0.1f);
        EXPECT_LT(tone_test::max_abs_difference(got->chnb(), want->chnb()), 2e-4f);
        EXPECT_LT(tone_test::max_abs_difference(got->chne(), want->chne()), 2e-5f);
        EXPECT_LT(tone_test::max_abs_difference(got->chnf(), want->chnf()), 2e-5f);
    }
}

TEST_F(Wand, ShlPrepareLeavesAPlaneWhoseAverageHasMeanZero)
{
    // b = 0 everywhere: the average's mean is 0, so −(smallest / mean) has no value and nothing is
    // bleached; the image stays as it is, bit for bit, and the progress reaches its end.
    auto image = make_scene(64, 48, 0.f, 0.f, 0.f);
    for (int i = 0; i < image->chnb().size(); ++i) {
        image->chnb().data()[i] = 0.f;
        image->chne().data()[i] = 0.1f;
        image->chnf().data()[i] = -0.05f;
    }
    const _channel<float> b = copy_plane(image->chnb());
    const _channel<float> e = copy_plane(image->chne());
    const _channel<float> f = copy_plane(image->chnf());
    recording_controller progress;
    wand_shl_prepare(*image, progress, wand_stage_radius(64, 48));
    EXPECT_TRUE(same_bits(image->chnb(), b));
    EXPECT_TRUE(same_bits(image->chne(), e));
    EXPECT_TRUE(same_bits(image->chnf(), f));
    EXPECT_FLOAT_EQ(progress.highest(), 1.f);
}

TEST_F(Wand, CancellationFreesEveryBase)
{
    for (const engine& e : engines()) {
        for (float cancel_at : { 0.05f, 0.15f, 0.4f, 0.65f, 0.85f, 0.95f }) {
            SCOPED_TRACE(e.name + " cancelled above " + std::to_string(cancel_at));
            auto image = make_scene(64, 48, 0.5f, 2.f);
            tone_test::counting_allocator counter;
            recording_controller cancelling(cancel_at);
            EXPECT_THROW(e.run(*image, cancelling), _nvterror_cancelled);
            EXPECT_EQ(counter.outstanding.load(), 0);
        }
    }
}

} // namespace
} // namespace qel::transformation
