// The interactive transformation: slider values onto tone and colour settings, the blacks knee, the
// contrast of detail, regions, which source renders which target, the full-size preparation and its
// failures, scaled renders, pixels that are not numbers, and renders running while settings change.

#include "transform/interactive/transformation_impl.h"

#include "../engine_test_support.h"
#include "../tone_engine_test_support.h"
#include "image/internal_image.h"
#include "image/preview_plane_ops.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "runtime/threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace qel::interactive {
namespace {

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();
constexpr float k_sentinel = 99.f;

// Worked values for the monitor white 1.416372 (python3: math.log in double precision):
// S = ln 1.416372 = 0.3480987, floor = S − 20 ln 2 = −13.514845, S − 5 ln 2 = −3.1176372, S − ln 2 = −0.3450485.
constexpr float k_floor = -13.514845f;
constexpr float k_s5 = -3.1176372f;
constexpr float k_s1 = -0.3450485f;

class InteractiveTransformation : public engine_test::EngineTest {
protected:
    // The thread count as NVT_NUM_THREADS gives it (./dev tsan runs this program with four threads, whose
    // row loops the thread checker follows); unset, the count stays the default.
    static void SetUpTestSuite()
    {
        EngineTest::SetUpTestSuite();
        threads::init_thread_count();
    }

    void SetUp() override
    {
        screen_ = tone_test::make_scene(96, 64, -2.f, 3.f, 0.5f);
        full_ = tone_test::make_scene(192, 128, -2.5f, 3.f, 0.5f);
        t_ = std::make_unique<_transformation_impl>(full_.get(), *screen_, k_monitor_white, dummy_task_controller);
    }

    static std::unique_ptr<image::_internal_image> blank(int width, int height)
    {
        auto image = std::make_unique<image::_internal_image>(width, height, -30.f);
        for (auto* plane : { &image->chnb(), &image->chne(), &image->chnf() })
            std::fill_n(plane->data(), plane->size(), k_sentinel);
        return image;
    }

    std::unique_ptr<image::_internal_image> render(const _config_params& region = {})
    {
        auto target = blank(96, 64);
        t_->apply(*target, region, dummy_task_controller);
        return target;
    }

    std::unique_ptr<image::_internal_image> screen_;
    std::unique_ptr<image::_internal_image> full_;
    std::unique_ptr<_transformation_impl> t_;
};

_config_params params(std::initializer_list<std::pair<const char*, const wchar_t*>> entries)
{
    _config_params p;
    for (const auto& [key, value] : entries)
        p.set_wstring(key, value);
    return p;
}

TEST_F(InteractiveTransformation, SlidersMapOntoToneSettings)
{
    t_->setAutoOffsets(false);
    struct Case {
        const char* key;
        const wchar_t* value;
        float _render_state::*field;
        float expected;
    };
    const Case cases[] = {
        { k_shadows, L"-50", &_render_state::shadows, -4.f },
        { k_shadows, L"25", &_render_state::shadows, 2.f },
        { k_shadows, L"80", &_render_state::shadows, 4.f },
        { k_shadows, L"dark", &_render_state::shadows, 0.f },
        { k_highlights, L"50", &_render_state::highlights, 4.f },
        { k_highlights, L"-10", &_render_state::highlights, -0.8f },
        { k_contrast, L"0", &_render_state::contrast, 1.f },
        { k_contrast, L"-100", &_render_state::contrast, -1.f },
        { k_contrast, L"100", &_render_state::contrast, 3.f },
        { k_contrast, L"50", &_render_state::contrast, 2.f },
        { k_contrast, L"-400", &_render_state::contrast, -1.f },
        { k_exposure, L"1", &_render_state::exposure, 0.6931472f },
        { k_exposure, L"-3", &_render_state::exposure, -2.0794415f },
        { k_exposure, L"40", &_render_state::exposure, 13.862944f }, // 20 EV at most
        { k_exposure, L"nan", &_render_state::exposure, 0.f },
    };
    for (const Case& c : cases) {
        t_->setParameters(params({ { c.key, c.value } }));
        const auto s = t_->state();
        EXPECT_NEAR((*s).*c.field, c.expected, 1e-6f) << c.key << " " << static_cast<int>(c.value[0]);
        EXPECT_EQ(s->slope, 0.f);
    }
}

TEST_F(InteractiveTransformation, SwitchingTheOffsetsOffTakesEffectAtOnce)
{
    // A photograph opens with the automatic offsets switched off: what is on screen before the first edit must
    // be what the first, smallest edit shows, with exposure u·ln 2 and slope 0 (no jump).
    ASSERT_NE(t_->auto_exposure(), 0.f);
    t_->setAutoOffsets(false);
    EXPECT_EQ(t_->state()->exposure, 0.f);
    EXPECT_EQ(t_->state()->slope, 0.f);
    const auto opened = render();
    t_->setParameters(params({ { k_exposure, L"0" } }));
    const auto edited = render();
    for (int i = 0; i < opened->chnb().size(); ++i)
        ASSERT_EQ(opened->chnb().data()[i], edited->chnb().data()[i]) << i;
    // Switched on again, the offsets stay 0.
    t_->setAutoOffsets(true);
    t_->setParameters(params({ { k_exposure, L"1" } }));
    EXPECT_FLOAT_EQ(t_->state()->exposure, 0.6931472f);
}

TEST_F(InteractiveTransformation, TheOpenedPictureIsTheOneEveryControlAtZeroGives)
{
    // With the automatic offsets on (an HDR image): what shows before the first edit must come back when the
    // controls return to 0 (undo, reset), and the first small edit must not change the whole picture.
    const auto deep = tone_test::make_scene(96, 64, -6.f, 6.f, 0.5f);
    _transformation_impl t(nullptr, *deep, k_monitor_white, dummy_task_controller);
    auto shown = [&t] {
        auto out = blank(96, 64);
        t.apply(*out, {}, dummy_task_controller);
        return out;
    };
    const auto opened = shown();
    const _config_params zero = params({ { k_exposure, L"0" }, { k_contrast, L"0" }, { k_shadows, L"0" },
        { k_highlights, L"0" }, { k_blacks, L"0" } });
    t.setParameters(zero);
    const auto at_zero = shown();
    t.setParameters(params({ { k_exposure, L"1.5" }, { k_shadows, L"20" } }));
    t.setParameters(zero);
    const auto back = shown();
    for (int i = 0; i < opened->chnb().size(); ++i) {
        ASSERT_EQ(at_zero->chnb().data()[i], opened->chnb().data()[i]) << i;
        ASSERT_EQ(back->chnb().data()[i], opened->chnb().data()[i]) << i;
    }
}

// Undoing every edit hands the transformation an empty set: the picture must be the one it opened with, bit for
// bit, the automatic tone included, whether the offsets were kept or switched off at opening, and in a clone made
// after the edits too.
TEST_F(InteractiveTransformation, AnEmptySetBringsBackTheOpeningPicture)
{
    for (const bool offsets : { true, false }) {
        SCOPED_TRACE(offsets ? "automatic offsets" : "offsets off");
        SetUp();
        if (!offsets)
            t_->setAutoOffsets(false);
        const auto opened = render();
        t_->setParameters(params({ { k_exposure, L"1" }, { k_contrast, L"40" }, { k_saturation, L"30" } }));
        ASSERT_FALSE(engine_test::bit_identical(*opened, *render()));
        t_->setParameters(params({ { k_exposure, L"0" }, { k_contrast, L"0" }, { k_shadows, L"0" } }));
        const auto defaults = render();

        const auto copy = t_->clone();
        t_->setParameters({});
        EXPECT_TRUE(engine_test::bit_identical(*opened, *render()));
        copy->setParameters({});
        auto cloned = blank(96, 64);
        copy->apply(*cloned, {}, dummy_task_controller);
        EXPECT_TRUE(engine_test::bit_identical(*opened, *cloned));
        // And the next edit goes on from there as any edit does.
        t_->setParameters(params({ { k_exposure, L"0" }, { k_contrast, L"0" }, { k_shadows, L"0" } }));
        EXPECT_TRUE(engine_test::bit_identical(*defaults, *render()));
    }
}

// A picture saved with its tone applied renders unchanged until it is edited, and again once every edit is
// undone.
TEST_F(InteractiveTransformation, AFinishedRenderingIsShownAsItIs)
{
    t_->setSourceToned();
    EXPECT_EQ(t_->auto_exposure(), 0.f);
    EXPECT_TRUE(engine_test::bit_identical(*screen_, *render()));
    t_->setParameters(params({ { k_exposure, L"1" }, { k_saturation, L"30" } }));
    EXPECT_FLOAT_EQ(t_->state()->exposure, 0.6931472f); // no automatic offset
    ASSERT_FALSE(engine_test::bit_identical(*screen_, *render()));
    t_->setParameters({});
    EXPECT_TRUE(engine_test::bit_identical(*screen_, *render()));
}

TEST_F(InteractiveTransformation, AutomaticOffsetsAddToTheExposure)
{
    EXPECT_NE(t_->auto_exposure(), 0.f);
    t_->setParameters(params({ { k_exposure, L"1" } }));
    EXPECT_FLOAT_EQ(t_->state()->exposure, 0.6931472f + t_->auto_exposure());
    EXPECT_EQ(t_->state()->slope, t_->auto_slope());

    const _config_params automatic = t_->getAutoParameters();
    EXPECT_FLOAT_EQ(automatic.get_float(k_exposure), t_->auto_exposure());
    EXPECT_EQ(automatic.get_int(k_highlights), 0);
    EXPECT_EQ(automatic.get_int(k_shadows), 0);
    float lo = 1.f;
    float hi = 1.f;
    t_->getAnimationLimits(lo, hi);
    EXPECT_EQ(lo, -8.f);
    EXPECT_EQ(hi, 0.f);
}

TEST_F(InteractiveTransformation, BlacksThresholdAndKnee)
{
    EXPECT_NEAR(t_->black_floor(), k_floor, 2e-6f);
    struct Case {
        const wchar_t* blacks;
        float threshold, knee;
    };
    const Case cases[] = {
        { L"0", k_floor, k_s5 },
        { L"100", k_s5, k_s1 },
        { L"50", 0.5f * (k_floor + k_s5), 0.5f * (k_s5 + k_s1) },
        { L"150", k_s5, k_s1 },
        { L"-20", k_floor, k_s5 },
    };
    for (const Case& c : cases) {
        t_->setParameters(params({ { k_blacks, c.blacks } }));
        EXPECT_NEAR(t_->state()->black_threshold, c.threshold, 2e-6f) << static_cast<int>(c.blacks[0]);
        EXPECT_NEAR(t_->state()->black_knee, c.knee, 2e-6f) << static_cast<int>(c.blacks[0]);
    }

    // A scene reaching deep shadows: each output is the blacks-0 output through the knee.
    screen_ = tone_test::make_scene(96, 64, -9.f, 8.f, 2.f);
    t_ = std::make_unique<_transformation_impl>(nullptr, *screen_, k_monitor_white, dummy_task_controller);
    t_->setParameters(params({ { k_exposure, L"-2" } }));
    const auto open = render();
    t_->setParameters(params({ { k_exposure, L"-2" }, { k_blacks, L"100" } }));
    const auto crushed = render();
    int below = 0;
    int knee = 0;
    for (int i = 0; i < open->chnb().size(); ++i) {
        const float v = open->chnb().data()[i];
        float expected = v;
        if (v < k_s5) {
            expected = k_floor;
            ++below;
        } else if (v < k_s1) {
            expected = k_floor + (k_s1 - k_floor) * (v - k_s5) / (k_s1 - k_s5);
            ++knee;
        }
        ASSERT_NEAR(crushed->chnb().data()[i], expected, 1e-4f) << i;
    }
    EXPECT_GT(below, 0);
    EXPECT_GT(knee, 0);
}

TEST_F(InteractiveTransformation, ContrastScalesTheDetailAboutTheLocalMean)
{
    // The base plane m is the pyramid convolver's residual: b less its weighted local mean, so m is the detail and
    // b − m the local mean. Without automatic offsets the curves have no slope: b' = (b − m) + A(b − m) + c·m, so
    // two contrast settings differ by (c1 − c0)·m and the local mean stays where it is.
    t_->setAutoOffsets(false);
    const image::_plane m = image::convolve_brightness(*screen_, dummy_task_controller);
    t_->setParameters(params({ { k_contrast, L"0" } }));
    const auto normal = render();
    for (const auto& [value, factor] : { std::pair { L"100", 3.f }, std::pair { L"-100", -1.f } }) {
        t_->setParameters(params({ { k_contrast, value } }));
        const auto other = render();
        for (int i = 0; i < m.size(); ++i)
            ASSERT_NEAR(other->chnb().data()[i] - normal->chnb().data()[i], (factor - 1.f) * m.data()[i], 1e-4f) << i;
    }
}

TEST_F(InteractiveTransformation, AFlatPictureKeepsItsBrightnessAndTakesTheCurveAtIt)
{
    // A flat picture has no detail (the residual is 0 everywhere), so every pixel is its own local mean: the
    // exposure moves it by u·ln 2 and contrast changes nothing, whatever the brightness.
    for (const float level : { -4.f, -1.f, 0.5f }) {
        auto flat = std::make_unique<image::_internal_image>(96, 64, -30.f);
        std::fill_n(flat->chnb().data(), flat->chnb().size(), level);
        std::fill_n(flat->chne().data(), flat->chne().size(), 0.f);
        std::fill_n(flat->chnf().data(), flat->chnf().size(), 0.f);
        _transformation_impl t(nullptr, *flat, k_monitor_white, dummy_task_controller);
        t.setAutoOffsets(false);
        t.setParameters(params({ { k_exposure, L"1" }, { k_contrast, L"80" } }));
        auto out = blank(96, 64);
        t.apply(*out, {}, dummy_task_controller);
        for (int i = 0; i < out->chnb().size(); ++i)
            ASSERT_NEAR(out->chnb().data()[i], level + 0.6931472f, 1e-5f) << level << " " << i;
    }
}

// The sample of an EV value as the tone model finds it: floor((x − min) / range · samples), clamped.
std::size_t sampleOf(const _render_state& s, float ev)
{
    const float i = std::floor((ev - s.ev_min) / s.ev_range * s.samples);
    return static_cast<std::size_t>(std::clamp(i, 0.f, s.samples - 1.f));
}

TEST_F(InteractiveTransformation, TheToneCurveIsReadAtTheLocalMean)
{
    // How the curves and the detail are put together when the curves have a slope, with x = b − m the local mean:
    // b' = x + A(x) + c · 14 · (N(x) − N(b)) / slope. What the controls then do to a real picture is checked
    // against values worked out independently in the tone controls test. A scene six units deep has its mid tones
    // far enough below the white for the slope to be positive.
    const auto deep = tone_test::make_scene(96, 64, -6.f, 6.f, 0.5f);
    _transformation_impl t(nullptr, *deep, k_monitor_white, dummy_task_controller);
    const image::_plane m = image::convolve_brightness(*deep, dummy_task_controller);
    const float* b = deep->chnb().data();
    t.setParameters(
        params({ { k_exposure, L"0.5" }, { k_shadows, L"30" }, { k_highlights, L"-20" }, { k_contrast, L"40" } }));
    const auto s = t.state();
    ASSERT_TRUE(s->has_curves);
    ASSERT_GT(s->slope, 0.f);
    auto out = blank(96, 64);
    t.apply(*out, {}, dummy_task_controller);
    for (int i = 0; i < m.size(); ++i) {
        const float mean = b[i] - m.data()[i];
        const float detail = s->neutral[sampleOf(*s, mean)] - s->neutral[sampleOf(*s, b[i])];
        const float expected = mean + s->adjusted[sampleOf(*s, mean)] + s->contrast * 14.f * detail / s->slope;
        ASSERT_NEAR(out->chnb().data()[i], expected, 1e-4f) << i;
    }
}

TEST_F(InteractiveTransformation, RegionsAreClampedAndEmptyOnesRenderNothing)
{
    struct Case {
        const char* what;
        _config_params region;
        int left, top, right, bottom;
    };
    const Case cases[] = {
        { "no keys", {}, 0, 0, 96, 64 },
        { "beyond the image",
            params({ { k_left, L"-5" }, { k_top, L"-1" }, { k_right, L"1000" }, { k_bottom, L"65" } }), 0, 0, 96, 64 },
        { "inner rectangle", params({ { k_left, L"3" }, { k_top, L"5" }, { k_right, L"7" }, { k_bottom, L"9" } }), 3, 5,
            7, 9 },
        { "right equals left", params({ { k_left, L"10" }, { k_right, L"10" } }), 0, 0, 0, 0 },
        { "inverted", params({ { k_top, L"30" }, { k_bottom, L"20" } }), 0, 0, 0, 0 },
    };
    for (const Case& c : cases) {
        const auto out = render(c.region);
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 96; ++x) {
                const int i = y * 96 + x;
                const bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
                if (inside) {
                    ASSERT_NE(out->chnb().data()[i], k_sentinel) << c.what;
                    ASSERT_EQ(out->chne().data()[i], screen_->chne().data()[i]) << c.what;
                } else {
                    ASSERT_EQ(out->chnb().data()[i], k_sentinel) << c.what << " " << x << "," << y;
                    ASSERT_EQ(out->chne().data()[i], k_sentinel) << c.what;
                }
            }
        }
    }
}

TEST_F(InteractiveTransformation, FullSizeTargetsWaitForPreparation)
{
    auto target = blank(192, 128);
    t_->apply(*target, {}, dummy_task_controller);
    EXPECT_FALSE(t_->isFullsizePrepared());
    for (auto* plane : { &target->chnb(), &target->chne() })
        EXPECT_TRUE(std::all_of(plane->data(), plane->data() + plane->size(), [](float v) { return v == k_sentinel; }));

    engine_test::recording_controller progress;
    t_->prepareFullsize(progress);
    EXPECT_TRUE(t_->isFullsizePrepared());
    t_->apply(*target, {}, progress);
    EXPECT_EQ(0, std::memcmp(target->chne().data(), full_->chne().data(), sizeof(float) * full_->chne().size()));
    EXPECT_TRUE(progress.saw(1.f));

    // A target of neither size is refused before anything is read.
    auto odd = blank(100, 64);
    EXPECT_THROW(t_->apply(*odd, {}, dummy_task_controller), _nvterror_logic);
}

TEST_F(InteractiveTransformation, TheScreenSizeSourceRendersEveryTargetOfItsSize)
{
    // A full-size image of the screen size with other colours: the screen-size source still renders.
    auto other = tone_test::make_scene(96, 64, 1.f, 0.5f, 0.1f);
    std::fill_n(other->chne().data(), other->chne().size(), -0.2f);
    t_ = std::make_unique<_transformation_impl>(other.get(), *screen_, k_monitor_white, dummy_task_controller);
    t_->prepareFullsize(dummy_task_controller);
    const auto out = render();
    EXPECT_EQ(0, std::memcmp(out->chne().data(), screen_->chne().data(), sizeof(float) * screen_->chne().size()));
}

class failing_controller final : public _task_controller {
public:
    explicit failing_controller(int kind)
        : kind_(kind)
    {
    }
    void set_progress(float x) override
    {
        if (x <= 0.f)
            return;
        if (kind_ == 0)
            throw_cancelled();
        if (kind_ == 1)
            throw_runtime_error(QEL_FILE, __LINE__, "disk on fire");
        throw std::bad_alloc();
    }

private:
    int kind_;
};

TEST_F(InteractiveTransformation, AFailedPreparationIsRaisedAndLeavesNoPlane)
{
    failing_controller cancel(0);
    EXPECT_THROW(t_->prepareFullsize(cancel), _nvterror_cancelled);
    failing_controller broken(1);
    EXPECT_THROW(t_->prepareFullsize(broken), _nvterror_runtime);
    failing_controller starved(2);
    EXPECT_THROW(t_->prepareFullsize(starved), std::bad_alloc);
    EXPECT_FALSE(t_->isFullsizePrepared());
    auto target = blank(192, 128);
    t_->apply(*target, {}, dummy_task_controller);
    EXPECT_EQ(target->chnb().data()[0], k_sentinel);
}

TEST_F(InteractiveTransformation, ScaledRendersSampleTheScreenSizeSource)
{
    t_->setParameters(params({ { k_saturation, L"40" }, { k_shadows, L"20" } }));
    const auto reference = render();
    struct Case {
        int width, height;
    };
    for (const Case c : { Case { 192, 128 }, Case { 48, 32 }, Case { 30, 7 } }) {
        auto target = blank(c.width, c.height);
        t_->applyScaled(*target, {}, dummy_task_controller);
        for (int i = 0; i < c.height; ++i) {
            for (int j = 0; j < c.width; ++j) {
                const int si
                    = static_cast<int>(std::floor(64.f / static_cast<float>(c.height) * static_cast<float>(i)));
                const int sj = static_cast<int>(std::floor(96.f / static_cast<float>(c.width) * static_cast<float>(j)));
                const int from = si * 96 + sj;
                const int to = i * c.width + j;
                ASSERT_EQ(target->chnb().data()[to], reference->chnb().data()[from]) << c.width;
                ASSERT_EQ(target->chnf().data()[to], reference->chnf().data()[from]) << c.width;
            }
        }
    }
}

TEST_F(InteractiveTransformation, ValuesThatAreNotNumbersStayOutOfIndices)
{
    const float odd[] = { k_nan, k_inf, -k_inf, 1e30f, -1e30f };
    for (int k = 0; k < 5; ++k) {
        screen_->chnb().data()[7 * k] = odd[k];
        screen_->chne().data()[7 * k + 1] = odd[k];
        screen_->chnf().data()[7 * k + 2] = odd[k];
    }
    t_ = std::make_unique<_transformation_impl>(nullptr, *screen_, k_monitor_white, dummy_task_controller);
    t_->setParameters(params({ { k_wb_e, L"0.05" }, { k_wb_f, L"0.02" }, { k_saturation, L"30" }, { k_shadows, L"40" },
        { k_highlights, L"-40" }, { k_blacks, L"60" } }));
    const auto out = render();
    for (int i = 0; i < out->chne().size(); ++i) {
        ASSERT_TRUE(std::isfinite(out->chne().data()[i])) << i;
        ASSERT_TRUE(std::isfinite(out->chnf().data()[i])) << i;
    }
    // Far from the odd pixels the picture is ordinary.
    EXPECT_TRUE(std::isfinite(out->chnb().data()[60 * 96 + 90]));
}

TEST_F(InteractiveTransformation, SnapshotsAreSharedUntilSomethingChanges)
{
    const _config_params p = params({ { k_saturation, L"20" }, { k_exposure, L"0.5" } });
    t_->setParameters(p);
    const auto first = t_->state();
    ASSERT_TRUE(first->grid);
    t_->setParameters(p);
    EXPECT_EQ(t_->state(), first);
    t_->setParameters(params({ { k_saturation, L"20" }, { k_exposure, L"1.5" } }));
    EXPECT_NE(t_->state(), first);
    EXPECT_EQ(t_->state()->grid, first->grid);

    // A clone renders the same and then goes its own way.
    const auto copy = t_->clone();
    auto a = render();
    auto b = blank(96, 64);
    copy->apply(*b, {}, dummy_task_controller);
    EXPECT_TRUE(engine_test::bit_identical(*a, *b));
    copy->setParameters(params({ { k_saturation, L"-100" } }));
    auto c = render();
    EXPECT_TRUE(engine_test::bit_identical(*a, *c));
}

// ./dev tsan also runs it under the thread checker, with the row loops on several threads: no race is
// reported.
TEST_F(InteractiveTransformation, RendersDuringParameterChangesSeeOneSettingOrTheOther)
{
    const _config_params p1 = params({ { k_exposure, L"1" }, { k_contrast, L"60" }, { k_saturation, L"50" } });
    const _config_params p2 = params({ { k_exposure, L"-2" }, { k_shadows, L"40" }, { k_wb_e, L"0.05" },
        { k_wb_f, L"-0.02" }, { k_blacks, L"30" } });
    t_->setParameters(p1);
    const auto r1 = render();
    t_->setParameters(p2);
    const auto r2 = render();
    ASSERT_FALSE(engine_test::bit_identical(*r1, *r2));

    std::atomic<bool> stop { false };
    std::atomic<int> renders { 0 };
    std::atomic<int> torn { 0 };
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w) {
        workers.emplace_back([&] {
            auto target = blank(96, 64);
            while (!stop.load()) {
                t_->apply(*target, {}, dummy_task_controller);
                if (!engine_test::bit_identical(*target, *r1) && !engine_test::bit_identical(*target, *r2))
                    ++torn;
                ++renders;
            }
        });
    }
    for (int k = 0; k < 60 || renders.load() < 20; ++k)
        t_->setParameters(k % 2 ? p2 : p1);
    stop = true;
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(torn.load(), 0);
}

} // namespace
} // namespace qel::interactive
