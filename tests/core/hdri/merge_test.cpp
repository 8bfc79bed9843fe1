#include "hdri/merge.h"

#include "color/conv_map.h"
#include "hdri/loader.h"
#include "image/internal_image.h"
#include "io/factories.h"
#include "io/front_end.h"
#include "runtime/allocator.h"
#include "runtime/common_driver.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qel::hdri::_merge_options;
using _raster = qel::image::_bitmap_image_common<float>;

fs::path bracket_file(const std::string& name)
{
    return nvt_test::data_file("hdr/synthetic-bracket/" + name);
}

// Records progress and texts; cancels once progress passes `cancel_above`, and calls a
// hook on every text so a test can act at a given step.
class watching_controller : public qel::_task_controller {
public:
    void set_progress(float x) override
    {
        std::lock_guard lock(mutex_);
        progress.push_back(x);
        if (x > cancel_above) {
            if (on_cancel)
                on_cancel();
            qel::throw_cancelled();
        }
    }
    void set_text(const std::wstring& t) override
    {
        std::lock_guard lock(mutex_);
        texts.push_back(t);
        if (on_text)
            on_text(t);
    }
    float cancel_above = 2.0f;
    std::function<void()> on_cancel;
    std::function<void(const std::wstring&)> on_text;
    std::vector<float> progress;
    std::vector<std::wstring> texts;

private:
    std::recursive_mutex mutex_;
};

class Merge : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        qel::common_driver::create_subdriver_pool();
        qel::color::initialize_conversions();
        qel::io::register_drivers();
    }

    static std::unique_ptr<_raster> merge(const std::vector<fs::path>& files, const _merge_options& options = {},
        const std::list<float>& user_evs = {}, qel::_task_controller& controller = qel::dummy_task_controller)
    {
        std::list<std::wstring> names;
        for (const fs::path& f : files)
            names.push_back(f.wstring());
        return qel::hdri::merge(names, user_evs, options, controller);
    }

    static std::unique_ptr<_raster> read(const fs::path& file)
    {
        return qel::hdri::read_raster(file.wstring(), {}, qel::dummy_task_controller);
    }

    static int int_tag(const _raster& r, const std::string& name)
    {
        return qel::image::read_int_tag(r.get_meta().get(name));
    }
    static float float_tag(const _raster& r, const std::string& name)
    {
        return qel::image::read_float_tag(r.get_meta().get(name));
    }

    template <class F> static void expect_error(F&& call, const std::string& message)
    {
        try {
            call();
            ADD_FAILURE() << "no error, expected: " << message;
        } catch (const qel::_nvterror& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return NAN;
    const std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

// Compares the merged radiance with the known scene. The merge is in the darkest frame's
// scale, so one global factor is fitted first (median ratio over samples the darkest
// frame renders well).
struct radiance_check {
    double scale = 0;
    double median_error = 0; // relative, over the well-exposed range
    double p95_error = 0;
    double shadow_error_merged = 0; // mean relative error in the deep shadows
    double shadow_error_darkest = 0; // the same for the darkest frame alone
};

radiance_check compare_with_truth(const _raster& merged, const _raster& darkest, const _raster& truth)
{
    const std::size_t n = static_cast<std::size_t>(merged.get_width()) * merged.get_height() * 3;
    std::vector<double> ratios;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = darkest.data()[i];
        if (d > 0.05 && d < 0.8 && truth.data()[i] > 0)
            ratios.push_back(merged.data()[i] / truth.data()[i]);
    }
    radiance_check check;
    check.scale = percentile(ratios, 0.5);
    std::vector<double> errors;
    double shadow_merged = 0;
    double shadow_darkest = 0;
    int shadow_count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = truth.data()[i] * check.scale;
        if (t > std::exp2(-9.0) && t < 0.8)
            errors.push_back(std::fabs(merged.data()[i] - t) / t);
        if (t > std::exp2(-10.0) && t < std::exp2(-7.0)) {
            shadow_merged += std::fabs(merged.data()[i] - t) / t;
            shadow_darkest += std::fabs(darkest.data()[i] - t) / t;
            ++shadow_count;
        }
    }
    check.median_error = percentile(errors, 0.5);
    check.p95_error = percentile(errors, 0.95);
    check.shadow_error_merged = shadow_merged / std::max(shadow_count, 1);
    check.shadow_error_darkest = shadow_darkest / std::max(shadow_count, 1);
    return check;
}

TEST_F(Merge, SyntheticBracketGivesTheSceneRadiance)
{
    const auto truth = read(bracket_file("truth_linear.exr"));
    // Measured: JPEG median 0.012, 95th 0.071, shadows 2x better than the darkest frame;
    // TIFF median 0.0055, 95th 0.012, shadows 3.9x better. JPEG blocks add their own error.
    struct bound {
        std::string ext;
        double median;
        double p95;
        double shadow_gain;
    };
    for (const bound& b : { bound { "jpg", 0.025, 0.12, 1.6 }, bound { "tif", 0.012, 0.03, 3.0 } }) {
        const std::string& ext = b.ext;
        SCOPED_TRACE(ext);
        watching_controller controller;
        // Given in mixed order: the merge orders the frames by their EXIF exposure.
        const auto merged
            = merge({ bracket_file("small_2." + ext), bracket_file("small_3." + ext), bracket_file("small_1." + ext) },
                _merge_options {}, {}, controller);
        const auto darkest = read(bracket_file("small_1." + ext));
        ASSERT_EQ(merged->get_width(), 768);
        ASSERT_EQ(merged->get_height(), 512);
        ASSERT_EQ(truth->get_width(), 768);

        const radiance_check check = compare_with_truth(*merged, *darkest, *truth);
        RecordProperty("median_error_" + ext, std::to_string(check.median_error));
        std::printf("%s: scale %g, relative error median %g, 95th %g; shadows %g (darkest frame alone %g)\n",
            ext.c_str(), check.scale, check.median_error, check.p95_error, check.shadow_error_merged,
            check.shadow_error_darkest);
        EXPECT_NEAR(check.scale, 0.25, 0.01); // the darkest frame is two stops down
        EXPECT_LT(check.median_error, b.median);
        EXPECT_LT(check.p95_error, b.p95);
        // Shadows come from the brighter frames: far less quantisation noise.
        EXPECT_LT(check.shadow_error_merged, check.shadow_error_darkest / b.shadow_gain);

        // Highlights, where even the darkest frame is bright, are the darkest frame's own samples.
        int highlights = 0;
        for (int i = 0; i < 768 * 512; ++i) {
            const float* d = darkest->data() + i * 3;
            if (std::max({ d[0], d[1], d[2] }) > 0.25f) {
                ++highlights;
                const float* m = merged->data() + i * 3;
                ASSERT_EQ(m[0], d[0]);
                ASSERT_EQ(m[1], d[1]);
                ASSERT_EQ(m[2], d[2]);
            }
        }
        EXPECT_GT(highlights, 1000);

        // Frames this small are never aligned: the valid area is the whole image.
        EXPECT_EQ(int_tag(*merged, qel::hdri::bbox_left_tag_name()), 0);
        EXPECT_EQ(int_tag(*merged, qel::hdri::bbox_top_tag_name()), 0);
        EXPECT_EQ(int_tag(*merged, qel::hdri::bbox_right_tag_name()), 768);
        EXPECT_EQ(int_tag(*merged, qel::hdri::bbox_bottom_tag_name()), 512);
        EXPECT_EQ(float_tag(*merged, qel::hdri::wb_e_tag_name()), 0.0f);
        EXPECT_EQ(float_tag(*merged, qel::hdri::wb_f_tag_name()), 0.0f);
        // The noise level: 2^-6 of the brightest frame, four stops down in the base's scale.
        EXPECT_NEAR(float_tag(*merged, "NVT::bnoise"), std::log(std::exp2(-10.0f)), 0.5);

        // Progress: loading up to 0.5, the merge up to 0.9, the end at 1 after the last text.
        ASSERT_FALSE(controller.progress.empty());
        EXPECT_TRUE(std::is_sorted(controller.progress.begin(), controller.progress.end()));
        EXPECT_FLOAT_EQ(controller.progress.back(), 1.0f);
        EXPECT_NE(std::find(controller.progress.begin(), controller.progress.end(), 0.5f), controller.progress.end());
        EXPECT_NE(std::find(controller.progress.begin(), controller.progress.end(), 0.9f), controller.progress.end());
        EXPECT_NE(std::find(controller.texts.begin(), controller.texts.end(), L"finalizing merged image"),
            controller.texts.end());
        EXPECT_NE(
            std::find(controller.texts.begin(), controller.texts.end(), L"refining shadows, merging aligned images"),
            controller.texts.end());
    }
}

} // namespace
