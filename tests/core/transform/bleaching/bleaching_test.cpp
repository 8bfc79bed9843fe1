// The linear-brightness engines: add with its locus floor, multiply, set and their mask
// rules, the relative and average variants, exposure in log brightness, progress
// stages, and cancellation before the image is written back.
//
// Expected values come from the colour model's single-colour conversion (qoz ↔ DEF)
// with the change worked by hand in DEF, or from plain geometry: lowering D to the
// floor puts a colour's chroma radius on the locus radius of its hue.

#include "transform/bleaching/bleaching.h"

#include "../engine_test_support.h"
#include "color/block_runner.h"
#include "image/internal_image.h"
#include "runtime/logger.h"
#include "runtime/meta/meta_adapter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

namespace qel::transformation {
namespace {

using engine_test::bit_identical;
using engine_test::from_def;
using engine_test::make_image;
using engine_test::make_mask;
using engine_test::pixel_at;
using engine_test::qoz_pixel;
using engine_test::recording_controller;
using engine_test::to_def;

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
const float k_ln2 = std::log(2.f);

class Bleaching : public engine_test::EngineTest { };

// Pixels of several hues, saturations and brightnesses, all inside the locus.
const std::vector<qoz_pixel> k_colours = {
    { 0.f, 0.f, 0.f },
    { -1.f, 0.2f, 0.1f },
    { 0.5f, -0.1f, 0.25f },
    { -2.f, 0.05f, -0.3f },
    { 1.f, -0.2f, -0.15f },
    { -0.3f, 0.3f, 0.f },
    { 0.2f, 0.f, -0.2f },
};

void expect_pixel_near(const qoz_pixel& got, const qoz_pixel& want, float tolerance, int i)
{
    EXPECT_NEAR(got.b, want.b, tolerance) << "pixel " << i;
    EXPECT_NEAR(got.e, want.e, tolerance) << "pixel " << i;
    EXPECT_NEAR(got.f, want.f, tolerance) << "pixel " << i;
}

/// The pixel after its D is replaced by change(D), worked out with the single-colour conversions.
qoz_pixel changed_d(const qoz_pixel& p, const std::function<float(float)>& change)
{
    const color::_color def = to_def(p);
    return from_def(change(def.c0), def.c1, def.c2);
}

TEST_F(Bleaching, AddMultiplyAndSetFollowTheirMaskRules)
{
    // Mask weights per column; every row holds one colour of the list.
    const std::vector<float> weights = { 0.f, 1e-30f, 0.5f, 1.f, 2.f, -0.5f, k_nan };
    const int width = static_cast<int>(weights.size());
    const int height = static_cast<int>(k_colours.size());
    std::vector<qoz_pixel> rows;
    for (const qoz_pixel& p : k_colours)
        rows.insert(rows.end(), weights.size(), p);
    const _channel<float> mask = make_mask(width, height, weights);

    struct case_t {
        const char* name;
        std::function<void(image::_internal_image&, const _channel<float>*)> run;
        std::function<float(float D, float m)> expect; // D after the change at weight m
        bool nan_weight_checked;
    };
    const std::vector<case_t> cases = {
        { "add 0.3", [](auto& im, auto* m) { bleach_add(im, dummy_task_controller, 0.3f, m); },
            [](float D, float m) { return D + 0.3f * m; }, false },
        { "multiply 3", [](auto& im, auto* m) { bleach_multiply(im, dummy_task_controller, 3.f, m); },
            [](float D, float m) { return D * ((3.f - 1.f) * m + 1.f); }, false },
        // Set changes D wherever the weight is not exactly 0: tiny, negative and NaN weights too.
        { "set 0.45", [](auto& im, auto* m) { bleach_set(im, dummy_task_controller, 0.45f, m); },
            [](float D, float m) { return m == 0.f ? D : 0.45f; }, true },
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool masked : { false, true }) {
            auto image = make_image(width, height, rows);
            c.run(*image, masked ? &mask : nullptr);
            for (int i = 0; i < width * height; ++i) {
                const float m = masked ? weights[static_cast<std::size_t>(i % width)] : 1.f;
                if (std::isnan(m) && !c.nan_weight_checked)
                    continue;
                // A negative amount would meet the floor; the add rows use non-negative weights only.
                if (m < 0.f && std::string(c.name) == "add 0.3")
                    continue;
                const qoz_pixel before = rows[static_cast<std::size_t>(i)];
                const qoz_pixel want = changed_d(before, [&](float D) { return c.expect(D, m); });
                expect_pixel_near(pixel_at(*image, i), want, 2e-5f, i);
            }
        }
    }
}

TEST_F(Bleaching, MaskZeroKeepsDUpToTheRoundTrip)
{
    auto image = make_image(7, 1, k_colours);
    const _channel<float> mask = make_mask(7, 1, { 0.f });
    for (auto run : { &bleach_add, &bleach_multiply }) {
        auto copy = image->clone();
        run(*copy, dummy_task_controller, -0.7f, &mask);
        for (int i = 0; i < 7; ++i)
            EXPECT_NEAR(to_def(pixel_at(*copy, i)).c0, to_def(k_colours[static_cast<std::size_t>(i)]).c0, 1e-5f);
    }
}

TEST_F(Bleaching, NegativeAddOnGreyPixelsStopsAtZeroAndClearsChroma)
{
    // Row values: (b, e, f) before, the amount, b after. A chroma energy below 1e-40 counts as grey.
    struct case_t {
        qoz_pixel before;
        float amount;
        float b_after;
    };
    const std::vector<case_t> cases = {
        { { 0.f, 0.f, 0.f }, -0.25f, std::log(0.75f) },
        { { 0.f, 1e-21f, -1e-21f }, -0.25f, std::log(0.75f) },
        { { std::log(2.f), -3e-21f, 0.f }, -0.5f, std::log(1.5f) },
        // D would go below 0: it stops at 0, which is black (b = -20).
        { { 0.f, 0.f, 0.f }, -5.f, -20.f },
        { { 0.f, 1e-21f, 1e-21f }, -1.f, -20.f },
    };
    for (const case_t& c : cases) {
        auto image = make_image(1, 1, { c.before });
        bleach_add(*image, dummy_task_controller, c.amount, nullptr);
        const qoz_pixel after = pixel_at(*image, 0);
        EXPECT_NEAR(after.b, c.b_after, 2e-6f) << c.before.e;
        EXPECT_EQ(after.e, 0.f);
        EXPECT_EQ(after.f, 0.f);
    }
}

TEST_F(Bleaching, NegativeAddStopsAtTheLocusOfEachHue)
{
    // A sweep round the hue circle at half the locus radius: removing a large amount of D leaves
    // E and F as they are and ends where the chroma radius reaches the locus radius, that is at
    // half the linear brightness (b - ln 2), at the same hue.
    const utils::locus::_radius_table& locus = *utils::locus::table();
    std::vector<qoz_pixel> sweep;
    std::vector<float> hues;
    for (int k = 0; k < 24; ++k) {
        const float h = static_cast<float>(-std::numbers::pi + (k + 0.5) * std::numbers::pi / 12);
        const float r = 0.5f * locus.radius(h);
        hues.push_back(h);
        sweep.push_back({ 0.3f, r * std::cos(h), r * std::sin(h) });
    }
    // A small amount that does not reach the floor is a plain add.
    sweep.push_back({ 0.f, 0.1f, 0.05f });
    auto image = make_image(static_cast<int>(sweep.size()), 1, sweep);
    bleach_add(*image, dummy_task_controller, -50.f, nullptr);
    for (std::size_t k = 0; k < hues.size(); ++k) {
        const qoz_pixel after = pixel_at(*image, static_cast<int>(k));
        EXPECT_NEAR(std::hypot(after.e, after.f), locus.radius(hues[k]), 2e-5f) << "hue " << hues[k];
        EXPECT_NEAR(std::atan2(after.f, after.e), hues[k], 2e-5f);
        EXPECT_NEAR(after.b, 0.3f - k_ln2, 2e-5f);
    }
    auto small = make_image(1, 1, { sweep.back() });
    bleach_add(*small, dummy_task_controller, -0.05f, nullptr);
    expect_pixel_near(pixel_at(*small, 0), changed_d(sweep.back(), [](float D) { return D - 0.05f; }), 2e-6f, 0);
}

TEST_F(Bleaching, LargeNegativeAddPutsEveryColourOfAPhotoOnTheLocus)
{
    // A real photo in Adobe RGB: after removing far more D than any pixel has, every coloured
    // pixel sits on the locus at its own hue and every grey one is black.
    auto photo = engine_test::load_fixture("jpeg/Reagan.jpg");
    const auto before = photo->clone();
    bleach_add(*photo, dummy_task_controller, -1e6f, nullptr);
    const utils::locus::_radius_table& locus = *utils::locus::table();
    int coloured = 0;
    for (int i = 0; i < photo->chnb().size(); ++i) {
        const qoz_pixel was = pixel_at(*before, i);
        const qoz_pixel now = pixel_at(*photo, i);
        const color::_color def = to_def(was);
        if (def.c1 * def.c1 + def.c2 * def.c2 < 1e-40f) {
            EXPECT_EQ(now.b, -20.f) << i;
            continue;
        }
        ++coloured;
        const float h = std::atan2(was.f, was.e);
        ASSERT_NEAR(std::atan2(now.f, now.e), h, 1e-4f) << i;
        ASSERT_NEAR(std::hypot(now.e, now.f), locus.radius(h), 1e-4f) << i;
    }
    EXPECT_GT(coloured, photo->chnb().size() / 2);
}

TEST_F(Bleaching, FourWideLoweringMatchesThePixelRule)
{
    // Colours round the hue circle from nearly grey to nearly on the locus, brightnesses from dark to
    // bright, and greys, on rows whose length is no multiple of four: some end on their floor, some are
    // a plain add, some are grey. The four-wide check must change no bit of what the pixel rule gives.
    ASSERT_FALSE(utils::use_sse()) << "the pixel rule is taken before the vector loops are switched on";
    const utils::locus::_radius_table& locus = *utils::locus::table();
    std::vector<qoz_pixel> mix;
    for (int k = 0; k < 37; ++k) {
        const float h = static_cast<float>(-std::numbers::pi + k * 0.17);
        const float r = (0.02f + 0.97f * static_cast<float>((k * 7) % 37) / 36.f) * locus.radius(h);
        mix.push_back({ -3.f + 0.11f * static_cast<float>(k), r * std::cos(h), r * std::sin(h) });
        if (k % 5 == 0)
            mix.push_back({ 0.1f * static_cast<float>(k % 3) - 1.f, k % 2 == 0 ? 0.f : 1e-21f, 0.f });
    }
    const auto source = make_image(103, 9, mix);
    const float amount = -0.3f;
    auto by_pixel = source->clone();
    bleach_add(*by_pixel, dummy_task_controller, amount, nullptr);
    utils::enable_sse();
    auto four_wide = source->clone();
    bleach_add(*four_wide, dummy_task_controller, amount, nullptr);
    EXPECT_TRUE(bit_identical(*four_wide, *by_pixel));

    int floored = 0;
    int plain = 0;
    for (int i = 0; i < source->chnb().size(); ++i) {
        const float before = to_def(pixel_at(*source, i)).c0;
        const float after = to_def(pixel_at(*four_wide, i)).c0;
        if (std::abs(after - (before + amount)) < 1e-5f)
            ++plain;
        else if (after > before + amount)
            ++floored;
    }
    EXPECT_GT(floored, 50);
    EXPECT_GT(plain, 50);
}

TEST_F(Bleaching, LargeImagesAndDeviceConversionsGiveTheSameColours)
{
    // An image of many conversion pieces and blocks, on rows of odd length: every pixel has the value of
    // the single-colour conversion, and handing the conversions to a device (here one that converts on
    // the processor) changes no bit.
    const std::vector<qoz_pixel> colours = { { -1.f, 0.2f, 0.1f }, { 0.5f, -0.1f, 0.25f }, { -2.f, 0.05f, -0.3f },
        { 1.f, -0.2f, -0.15f }, { -0.3f, 0.3f, 0.f }, { 0.2f, 0.f, -0.2f }, { 0.f, 0.f, 0.f }, { -5.f, 0.4f, 0.4f },
        { 2.f, -0.5f, 0.1f }, { -0.7f, 0.01f, 0.02f }, { 0.4f, 0.6f, -0.1f } };
    const auto source = make_image(601, 500, colours);
    auto multiplied = source->clone();
    bleach_multiply(*multiplied, dummy_task_controller, 1.7f, nullptr);
    for (int i = 0; i < multiplied->chnb().size(); i += 97) {
        const qoz_pixel want = changed_d(pixel_at(*source, i), [](float D) { return D * 1.7f; });
        expect_pixel_near(pixel_at(*multiplied, i), want, 2e-5f, i);
    }

    class _processor_device final : public color::_block_devices_itf {
    public:
        std::atomic<int> device_runs { 0 };
        std::mutex lock;
        std::vector<std::string> keys;
        color::_device_list devices_for(const std::string& key) override
        {
            std::lock_guard<std::mutex> hold(lock);
            keys.push_back(key);
            return { reinterpret_cast<color::_device_id>(std::uintptr_t { 0x100 }) };
        }
        color::_device_list native_cpus(int n) override
        {
            return color::_device_list(static_cast<std::size_t>(std::max(n, 1)), nullptr);
        }
        void run_on_device(color::_block_job& job, color::_device_id, int) override
        {
            ++device_runs;
            job.run_cpu_body();
        }
    };
    auto on_processor = source->clone();
    bleach_add(*on_processor, dummy_task_controller, -0.4f, nullptr);
    _processor_device device;
    auto on_device = source->clone();
    color::_block_devices_itf* previous = color::exchange_block_devices_for_testing(&device);
    try {
        bleach_add(*on_device, dummy_task_controller, -0.4f, nullptr);
    } catch (...) {
        color::exchange_block_devices_for_testing(previous);
        throw;
    }
    color::exchange_block_devices_for_testing(previous);
    EXPECT_TRUE(bit_identical(*on_device, *on_processor));
    EXPECT_GE(device.device_runs.load(), 2);
    EXPECT_NE(std::find(device.keys.begin(), device.keys.end(), "color.convert_4_to_1"), device.keys.end());
    EXPECT_NE(std::find(device.keys.begin(), device.keys.end(), "color.convert_1_to_4"), device.keys.end());
}

TEST_F(Bleaching, RelativeFollowsItsTableOfBands)
{
    auto source = make_image(7, 3, k_colours);
    const _channel<float> mask = make_mask(7, 3, { 1.f, 0.f });
    const auto run = [&](float p, const _channel<float>* m, recording_controller& progress) {
        auto image = source->clone();
        bleach_relative(*image, progress, p, m);
        return image;
    };

    // 1e-8 and the edges of the do-nothing band: no conversion, no progress, the same bits.
    for (const float p : { 1e-8f, -1e-8f, 0.f, 1.7198263e-7f, -1.7198266e-7f }) {
        recording_controller progress;
        EXPECT_TRUE(bit_identical(*run(p, nullptr, progress), *source)) << p;
        EXPECT_TRUE(progress.reports.empty()) << p;
    }
    {
        recording_controller progress;
        EXPECT_FALSE(bit_identical(*run(2.5e-7f, nullptr, progress), *source));
        EXPECT_FLOAT_EQ(progress.highest(), 1.f);
    }
    // -200 sets D to exactly 0, which is black in qoz (b at its floor -20, no chroma), 200 sets it to
    // FLT_MAX; both under the set rule of the mask.
    for (const float p : { -200.f, -126.f }) {
        recording_controller progress;
        const auto image = run(p, &mask, progress);
        for (int i = 0; i < image->chnb().size(); ++i) {
            if (mask.data()[i] == 0.f) {
                EXPECT_NEAR(image->chnb().data()[i], source->chnb().data()[i], 2e-6f);
            } else {
                EXPECT_EQ(image->chnb().data()[i], -20.f) << i;
                EXPECT_EQ(image->chne().data()[i], 0.f);
                EXPECT_EQ(image->chnf().data()[i], 0.f);
            }
        }
    }
    for (const float p : { 200.f, 128.f }) {
        recording_controller progress;
        const auto image = run(p, nullptr, progress);
        for (int i = 0; i < image->chnb().size(); ++i)
            EXPECT_EQ(to_def(pixel_at(*image, i)).c0, FLT_MAX) << i;
    }
    // Other powers multiply D: a grey pixel moves by p × ln 2 in b.
    auto grey = make_image(1, 1, { { -0.4f, 0.f, 0.f } });
    bleach_relative(*grey, dummy_task_controller, 1.5f, nullptr);
    EXPECT_NEAR(grey->chnb().data()[0], -0.4f + 1.5f * k_ln2, 2e-6f);
    for (int i = 0; i < 7; ++i) {
        recording_controller progress;
        const auto image = run(-0.75f, nullptr, progress);
        const qoz_pixel want = changed_d(pixel_at(*source, i), [](float D) { return D * std::exp2(-0.75f); });
        expect_pixel_near(pixel_at(*image, i), want, 2e-5f, i);
    }
}

TEST_F(Bleaching, AverageAddsAPercentOfTheMeanBrightness)
{
    // Grey pixels of linear brightness 0.2 and 0.6: the mean 0.4, and 50 % of it is 0.2.
    const std::vector<qoz_pixel> greys = { { std::log(0.2f), 0.f, 0.f }, { std::log(0.6f), 0.f, 0.f } };
    auto image = make_image(2, 5, greys);
    bleach_average(*image, dummy_task_controller, 50.f, nullptr);
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(image->chnb().data()[i], std::log(i % 2 == 0 ? 0.4f : 0.8f), 2e-6f) << i;

    // With a mask only the positive-weight pixels count: mean 0.2, and -100 % of it weighted by the mask.
    auto masked = make_image(2, 5, greys);
    const _channel<float> mask = make_mask(2, 5, { 0.5f, 0.f });
    bleach_average(*masked, dummy_task_controller, -100.f, &mask);
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(masked->chnb().data()[i], std::log(i % 2 == 0 ? 0.1f : 0.6f), 2e-6f) << i;
}

TEST_F(Bleaching, AverageWithNothingToMeasureStopsAfterTheMean)
{
    // No pixel brighter than FLT_MIN (e^-100 is denormal), or a mask nowhere positive.
    auto dark = make_image(4, 3, { { -100.f, 0.1f, 0.f }, { -90.f, 0.f, 0.f } });
    auto lit = make_image(4, 3, k_colours);
    const _channel<float> nowhere = make_mask(4, 3, { 0.f, -1.f, -0.f });
    struct case_t {
        image::_internal_image* image;
        const _channel<float>* mask;
    };
    for (const case_t& c : { case_t { dark.get(), nullptr }, case_t { lit.get(), &nowhere } }) {
        const auto before = c.image->clone();
        recording_controller progress;
        bleach_average(*c.image, progress, 80.f, c.mask);
        EXPECT_TRUE(bit_identical(*c.image, *before));
        EXPECT_FLOAT_EQ(progress.highest(), 0.3f);
    }
}

TEST_F(Bleaching, ProgressStagesOfARun)
{
    // A bleaching run: 0.33 when the image is in DEF, 0.67 after the row loop, 1 when stored.
    auto image = make_image(64, 40, k_colours);
    recording_controller run;
    bleach_multiply(*image, run, 1.2f, nullptr);
    EXPECT_TRUE(run.saw(0.33f));
    EXPECT_TRUE(run.saw(0.67f));
    EXPECT_FLOAT_EQ(run.highest(), 1.f);

    // The average: the mean up to 0.3, then the three stages inside 0.3 to 1.
    recording_controller average;
    bleach_average(*image, average, 10.f, nullptr);
    EXPECT_TRUE(average.saw(0.3f));
    EXPECT_TRUE(average.saw(0.3f + 0.7f * 0.33f));
    EXPECT_TRUE(average.saw(0.3f + 0.7f * 0.67f));
    EXPECT_FLOAT_EQ(average.highest(), 1.f);

    // Exposure: one step per row.
    recording_controller exposure;
    apply_exposure(*image, exposure, 0.5f, nullptr);
    ASSERT_EQ(exposure.reports.size(), 40u);
    EXPECT_FLOAT_EQ(exposure.reports.front(), 1.f / 40.f);
    EXPECT_FLOAT_EQ(exposure.reports.back(), 1.f);
}

TEST_F(Bleaching, CancellationAtAnyStageLeavesTheImageUntouched)
{
    // The run works on planes of its own and puts them in place only when all three stages are done, so a
    // stop while converting back leaves the image as it was too.
    const auto source = make_image(50, 60, k_colours);
    const _channel<float> mask = make_mask(50, 60, { 0.25f, 1.f });
    struct case_t {
        const char* name;
        float cancel_above; // inside the conversion to DEF, the row loop or the conversion back
        std::function<void(image::_internal_image&, _task_controller&)> run;
    };
    const std::vector<case_t> cases = {
        { "add, conversion", 0.1f, [&](auto& im, auto& c) { bleach_add(im, c, -0.2f, &mask); } },
        { "add, rows", 0.4f, [&](auto& im, auto& c) { bleach_add(im, c, -0.2f, &mask); } },
        { "add, store", 0.8f, [&](auto& im, auto& c) { bleach_add(im, c, -0.2f, nullptr); } },
        { "multiply, rows", 0.5f, [&](auto& im, auto& c) { bleach_multiply(im, c, 0.5f, nullptr); } },
        { "multiply, store", 0.99f, [&](auto& im, auto& c) { bleach_multiply(im, c, 0.5f, &mask); } },
        { "set, rows", 0.6f, [&](auto& im, auto& c) { bleach_set(im, c, 1.f, nullptr); } },
        { "relative, rows", 0.5f, [&](auto& im, auto& c) { bleach_relative(im, c, 1.f, nullptr); } },
        { "average, mean", 0.1f, [&](auto& im, auto& c) { bleach_average(im, c, 20.f, nullptr); } },
        { "average, rows", 0.6f, [&](auto& im, auto& c) { bleach_average(im, c, 20.f, &mask); } },
        { "average, store", 0.9f, [&](auto& im, auto& c) { bleach_average(im, c, 20.f, nullptr); } },
    };
    for (const case_t& c : cases) {
        auto image = source->clone();
        recording_controller progress(c.cancel_above);
        EXPECT_THROW(c.run(*image, progress), _nvterror_cancelled) << c.name;
        EXPECT_TRUE(bit_identical(*image, *source)) << c.name;
    }
}

TEST_F(Bleaching, ExposureShiftsLogBrightnessAndTheNoiseTag)
{
    const std::string bnoise = image::_internal_image_meta::bnoise_tag_name();
    auto plain = make_image(7, 2, k_colours, -4.5f);
    apply_exposure(*plain, dummy_task_controller, 1.f, nullptr);
    // The tag is kept as text with six significant digits.
    EXPECT_NEAR(plain->get_bnoise(), -4.5f + k_ln2, 1e-5f);
    for (int i = 0; i < 14; ++i) {
        const qoz_pixel was = k_colours[static_cast<std::size_t>(i % 7)];
        EXPECT_EQ(pixel_at(*plain, i).b, was.b + k_ln2) << i;
        EXPECT_EQ(pixel_at(*plain, i).e, was.e);
        EXPECT_EQ(pixel_at(*plain, i).f, was.f);
    }

    // With a mask the tag stays, even with every weight 1, and weights are not clamped.
    const std::vector<float> weights = { 0.f, 1.f, 2.f, -1.f, 0.5f, 1.f, 3.f };
    auto masked = make_image(7, 2, k_colours, -4.5f);
    const _channel<float> mask = make_mask(7, 2, weights);
    apply_exposure(*masked, dummy_task_controller, 1.f, &mask);
    EXPECT_EQ(masked->get_bnoise(), -4.5f);
    for (int i = 0; i < 14; ++i) {
        const float m = weights[static_cast<std::size_t>(i % 7)];
        EXPECT_FLOAT_EQ(pixel_at(*masked, i).b, k_colours[static_cast<std::size_t>(i % 7)].b + k_ln2 * m) << i;
    }
    const _channel<float> ones = make_mask(7, 2, { 1.f });
    apply_exposure(*masked, dummy_task_controller, -2.f, &ones);
    EXPECT_EQ(masked->get_bnoise(), -4.5f);

    // A stop part-way leaves the rows before it shifted and the tag already moved.
    auto stopped = make_image(7, 4, k_colours, -4.5f);
    recording_controller progress(0.3f);
    EXPECT_THROW(apply_exposure(*stopped, progress, 1.f, nullptr), _nvterror_cancelled);
    EXPECT_NEAR(stopped->get_bnoise(), -4.5f + k_ln2, 1e-5f);
    EXPECT_EQ(stopped->chnb().row(1)[0], k_colours[0].b + k_ln2);
    EXPECT_EQ(stopped->chnb().row(2)[0], k_colours[0].b);
}

TEST_F(Bleaching, MaskOfAnotherSizeIsRefusedBeforeAnyChange)
{
    const auto source = make_image(6, 4, k_colours, -4.5f);
    const _channel<float> wide = make_mask(7, 4, { 1.f });
    const _channel<float> short_mask = make_mask(6, 3, { 1.f });
    const std::vector<std::function<void(image::_internal_image&, const _channel<float>*)>> engines = {
        [](auto& im, auto* m) { bleach_add(im, dummy_task_controller, 0.1f, m); },
        [](auto& im, auto* m) { bleach_multiply(im, dummy_task_controller, 2.f, m); },
        [](auto& im, auto* m) { bleach_set(im, dummy_task_controller, 0.1f, m); },
        [](auto& im, auto* m) { bleach_relative(im, dummy_task_controller, 1.f, m); },
        [](auto& im, auto* m) { bleach_average(im, dummy_task_controller, 10.f, m); },
        [](auto& im, auto* m) { apply_exposure(im, dummy_task_controller, 1.f, m); },
    };
    for (const auto& run : engines) {
        for (const _channel<float>* m : { &wide, &short_mask }) {
            auto image = source->clone();
            EXPECT_THROW(run(*image, m), _nvterror_bad_argument);
            EXPECT_TRUE(bit_identical(*image, *source));
            EXPECT_EQ(image->get_bnoise(), -4.5f);
        }
    }
}

} // namespace
} // namespace qel::transformation
