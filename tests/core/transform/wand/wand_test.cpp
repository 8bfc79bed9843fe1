// The wand tone-mapping engines: the numbers the engines derive (stage radius, exposure, highlight
// slope) and the shl curve worked by hand, its degenerate cases (bases at or below 0, a flat base, a
// mean of 1), what the engines do on synthetic scenes (the contrast step seen halfway through a run,
// the measured mean of wand highlights, the early end of wand shl), finite results and full progress on
// real HDR photographs, and cancellation freeing every base.

#include "transform/wand/wand.h"

#include "../engine_test_support.h"
#include "../tone_engine_test_support.h"
#include "transform/resize/resize.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <sstream>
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

// Recorded results: every engine on a reduced real HDR (mean b moved to 2), 24 sample pixels each. The
// file is written only by tools/regenerate_wand_golden.sh (which sets NVT_WRITE_WAND_GOLDEN); without it
// the test fails.
TEST_F(Wand, MatchesRecordedValues)
{
    auto photo = engine_test::load_fixture("hdr/real-city.exr");
    ASSERT_TRUE(photo);
    resize(*photo, dummy_task_controller, 96, 48);
    const float shift = 2.f - photo->compute_mean_b();
    for (int i = 0; i < photo->chnb().size(); ++i)
        photo->chnb().data()[i] += shift;

    std::ostringstream now;
    now.precision(9);
    for (const engine& e : engines()) {
        image::_internal_image image(96, 48, photo->get_bnoise());
        image.assign(96, 48, photo->chnb(), photo->chne(), photo->chnf());
        e.run(image, dummy_task_controller);
        for (int k = 0; k < 24; ++k) {
            const int i = (k * 193) % image.chnb().size();
            now << e.name << ' ' << i << ' ' << image.chnb().data()[i] << ' ' << image.chne().data()[i] << ' '
                << image.chnf().data()[i] << '\n';
        }
    }
    if (const char* target = std::getenv("NVT_WRITE_WAND_GOLDEN")) {
        std::ofstream out(target);
        out << now.str();
        ASSERT_TRUE(out.good()) << "cannot write " << target;
        return;
    }
    std::ifstream recorded(nvt_test::data_file("golden/wand_real_city.txt"));
    ASSERT_TRUE(recorded.good()) << "no recorded values; see tools/regenerate_wand_golden.sh";
    std::istringstream current(now.str());
    std::string want_name, got_name;
    int want_index = 0, got_index = 0, lines = 0;
    float want[3], got[3];
    while (recorded >> want_name >> want_index >> want[0] >> want[1] >> want[2]) {
        ASSERT_TRUE(current >> got_name >> got_index >> got[0] >> got[1] >> got[2]);
        ASSERT_EQ(got_name, want_name);
        ASSERT_EQ(got_index, want_index);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got[c], want[c], 1e-4f) << want_name << " pixel " << want_index << " plane " << c;
        ++lines;
    }
    EXPECT_EQ(lines, 7 * 24);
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
