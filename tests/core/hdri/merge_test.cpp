#include "hdri/merge.h"
#include "hdri/response_curves.h"

#include "color/conv_map.h"
#include "hdri/loader.h"
#include "image/internal_image.h"
#include "io/factories.h"
#include "io/front_end.h"
#include "runtime/allocator.h"
#include "runtime/channel.h"
#include "runtime/common_driver.h"
#include "runtime/config_params.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"

#include "support/core_start.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unistd.h>
#include <utility>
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

class Merge : public nvt_test::core_suite {
protected:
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

// How write_moved changes the picture.
struct _move {
    int ox = 0; // the written pixel (x, y) is the enlarged pixel (x + ox, y + oy), clamped
    int oy = 0;
    bool shuffle = false; // pixels in random places: a frame of noise with the picture's values
};

// Writes `source` enlarged `factor` times (each pixel repeated) and moved as a TIFF of the
// given sample type ("8bit", "16bit", "float"), keeping its meta blocks.
void write_moved(const fs::path& source, const fs::path& target, int factor, const std::wstring& type, _move move)
{
    std::ifstream in(source, std::ios::binary);
    ASSERT_TRUE(in.good()) << source;
    const auto image = qel::io::load_internal_image(qel::dummy_task_controller, {}, in);
    const int width = image->get_width();
    const int height = image->get_height();
    qel::image::_internal_image big(width * factor, height * factor, image->get_bnoise());
    image->get_meta().copy_extra_to(big.get_meta());
    const qel::_channel<float>* from[] = { &image->chnb(), &image->chne(), &image->chnf() };
    qel::_channel<float>* to[] = { &big.chnb(), &big.chne(), &big.chnf() };
    const int w = width * factor;
    const int h = height * factor;
    std::vector<int> order(static_cast<std::size_t>(w) * h);
    for (int i = 0; i < w * h; ++i)
        order[i] = i;
    if (move.shuffle)
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < h; ++y) {
            float* dst = to[p]->row(y);
            for (int x = 0; x < w; ++x) {
                const int at = order[static_cast<std::size_t>(y) * w + x];
                const int sx = std::clamp(at % w + move.ox, 0, w - 1);
                const int sy = std::clamp(at / w + move.oy, 0, h - 1);
                dst[x] = from[p]->row(sy / factor)[sx / factor];
            }
        }
    qel::_config_params params;
    params.set_wstring("file", target.wstring());
    params.set_wstring("tiff.type", type);
    qel::io::write_output_file(big, params, qel::dummy_task_controller);
}

void write_enlarged(const fs::path& source, const fs::path& target, int factor, const std::wstring& type)
{
    write_moved(source, target, factor, type, {});
}

// Files in the private swap folder below `tmp` (none when the folder does not exist).
int swap_files(const fs::path& tmp)
{
    const fs::path folder = tmp / ("hdrzentor-" + std::to_string(::getuid()));
    if (!fs::exists(folder))
        return 0;
    return static_cast<int>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Forwards to the allocator it replaces; once armed, refuses the next request of at least
// `large` bytes, and counts large blocks freed while armed or after the refusal.
class failing_allocator : public qel::utils::_allocator {
public:
    explicit failing_allocator(int large)
        : large_(large)
        , next_(qel::utils::exchange_allocator_for_testing(this))
    {
    }
    ~failing_allocator() override { qel::utils::exchange_allocator_for_testing(next_); }
    void* alloc(int bytes) override
    {
        if (bytes >= large_ && armed.exchange(false)) {
            ++refused;
            return nullptr;
        }
        return next_->alloc(bytes);
    }
    void free(void* block, int bytes) override
    {
        if (block && bytes >= large_ && refused > 0)
            ++large_frees_after_refusal;
        next_->free(block, bytes);
    }
    std::atomic<bool> armed { false };
    std::atomic<int> refused { 0 };
    std::atomic<int> large_frees_after_refusal { 0 };

private:
    int large_;
    qel::utils::_allocator* next_;
};

bool same_samples(const _raster& a, const _raster& b)
{
    return a.get_width() == b.get_width() && a.get_height() == b.get_height()
        && std::memcmp(a.data(), b.data(), static_cast<std::size_t>(a.samples().byte_count())) == 0;
}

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

// The levels the merge blends at, through chains of constant gains worked by hand: a frame
// 2^d brighter maps its 2^-7 to 2^(d-7), its 2^-1 to 2^(d-1), its 2^-0.1 to 2^(d-0.1), and
// its 2^-6 to a noise floor of ln 2^(d-6).
TEST(BlendLevels, AreTheFramesTwoToMinusSevenMinusOneAndMinusATenthThroughTheCurves)
{
    struct _case {
        std::vector<float> gains; // stops of each curve in the chain
        float d; // their sum
    };
    const _case cases[] = { { {}, 0.0f }, { { 2.0f }, 2.0f }, { { 2.0f, 1.5f }, 3.5f } };
    for (const _case& c : cases) {
        qel::hdri::_stacked_curves curves;
        for (const float g : c.gains)
            curves.add(qel::hdri::_img2img_curve::constant(g));
        const qel::hdri::_blend_levels levels = qel::hdri::blend_levels(curves);
        EXPECT_NEAR(levels.low, c.d - 7.0, 1e-5) << c.d;
        EXPECT_NEAR(levels.high, c.d - 1.0, 1e-5) << c.d;
        EXPECT_NEAR(levels.saturation, std::exp2(c.d - 0.1), 1e-5 * std::exp2(c.d)) << c.d;
        EXPECT_NEAR(levels.noise, (c.d - 6.0) * std::log(2.0), 1e-5) << c.d;
    }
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

TEST_F(Merge, FramesTooSmallToAlignAreReported)
{
    const auto merged
        = merge({ bracket_file("small_3.tif"), bracket_file("small_1.tif"), bracket_file("small_2.tif") });
    ASSERT_EQ(int_tag(*merged, qel::hdri::align_failed_tag_name()), 2);
    // In the order they were merged (darker first), named by their place in the list.
    EXPECT_EQ(int_tag(*merged, qel::hdri::align_failed_file_tag_name(0)), 2);
    EXPECT_EQ(int_tag(*merged, qel::hdri::align_failed_file_tag_name(1)), 0);
    for (int n = 0; n < 2; ++n)
        EXPECT_EQ(qel::image::read_string_tag(merged->get_meta().get(qel::hdri::align_failed_reason_tag_name(n))),
            "The frame is too small to be aligned (it needs at least 636 pixels each way).");
}

TEST_F(Merge, RefusesBracketsItCannotMerge)
{
    nvt_test::temp_dir dir;
    write_enlarged(bracket_file("small_1.tif"), dir / "float.tif", 1, L"float");
    write_enlarged(bracket_file("small_2.tif"), dir / "float2.tif", 1, L"float");
    const std::string format = "When merging HDR all source images should be of the same format.";
    const std::string size = "When merging HDR all source images should be of the same dimensions.";
    const std::string allowed = "When merging HDR only RAW, JPEG, and 8/16bit per channel RGB TIFF files are allowed.";

    expect_error([&] { merge({ bracket_file("small_1.jpg") }); }, "Assertion '2 <= rasters.size()'");
    expect_error([&] { merge({ bracket_file("small_1.jpg"), bracket_file("small_2.tif") }); }, format);
    try {
        merge({ bracket_file("small_1.jpg"), nvt_test::data_file("jpeg/rgb_progressive.jpg") });
        ADD_FAILURE() << "different sizes merged";
    } catch (const qel::_nvterror_bad_argument& e) {
        EXPECT_EQ(std::string(e.what()), size);
    }
    expect_error([&] { merge({ dir / "float.tif", dir / "float2.tif" }); }, allowed);
    expect_error(
        [&] {
            merge({ bracket_file("small_1.jpg"), dir / "missing.jpg" });
        },
        "Can't open file " + (dir / "missing.jpg").string());
}

// Asked to, the merge passes over the files it cannot read and merges the others: the result
// is the merge of the readable frames alone. With fewer than two left it says so, and the list
// still names the files.
TEST_F(Merge, FilesThatCannotBeReadArePassedOverWhenAsked)
{
    nvt_test::temp_dir dir;
    const std::string whole = nvt_test::read_file(bracket_file("small_3.jpg"));
    std::ofstream(dir / "cut.jpg", std::ios::binary) << whole.substr(0, whole.size() / 2);
    std::ofstream(dir / "notes.jpg") << "not an image at all\n";
    const auto names = [](const std::vector<fs::path>& files) {
        std::list<std::wstring> out;
        for (const fs::path& f : files)
            out.push_back(f.wstring());
        return out;
    };
    const auto unread_files = [](const std::vector<qel::hdri::_unread_frame>& unread) {
        std::vector<int> out;
        for (const auto& frame : unread)
            out.push_back(frame.file);
        return out;
    };

    std::vector<qel::hdri::_unread_frame> unread;
    const auto merged = qel::hdri::merge(names({ dir / "missing.jpg", bracket_file("small_1.jpg"), dir / "cut.jpg",
                                             bracket_file("small_2.jpg"), dir / "notes.jpg" }),
        {}, {}, qel::dummy_task_controller, &unread);
    EXPECT_EQ(unread_files(unread), (std::vector<int> { 0, 2, 4 }));
    const auto alone = merge({ bracket_file("small_1.jpg"), bracket_file("small_2.jpg") });
    EXPECT_TRUE(same_samples(*merged, *alone)) << "the readable frames merge as they do alone";

    unread.clear();
    expect_error(
        [&] {
            qel::hdri::merge(
                names({ bracket_file("small_1.jpg"), dir / "cut.jpg" }), {}, {}, qel::dummy_task_controller, &unread);
        },
        "Fewer than two of the pictures can be read, and a merge needs two or more.");
    EXPECT_EQ(unread_files(unread), (std::vector<int> { 1 }));
}

TEST_F(Merge, CancellingLeavesNoSwapFiles)
{
    nvt_test::temp_dir tmp;
    nvt_test::scoped_env env("TMPDIR", tmp.path().c_str());
    watching_controller controller;
    controller.cancel_above = 0.55f; // while the first brighter frame is worked on
    int parked = -1;
    controller.on_cancel = [&] { parked = swap_files(tmp.path()); };
    EXPECT_THROW(merge({ bracket_file("small_1.tif"), bracket_file("small_2.tif"), bracket_file("small_3.tif") },
                     _merge_options {}, {}, controller),
        qel::_nvterror_cancelled);
    EXPECT_GE(parked, 1) << "the brightest frame waits in a swap file at that point";
    EXPECT_EQ(swap_files(tmp.path()), 0);
}

class MergeShifted : public Merge {
protected:
    static void SetUpTestSuite()
    {
        Merge::SetUpTestSuite();
        dir_ = new nvt_test::temp_dir;
        // Twice the size, so that the frames are large enough for keypoint alignment.
        for (int i = 1; i <= 3; ++i) {
            const std::string name = "small_m" + std::to_string(i) + ".tif";
            write_enlarged(bracket_file(name), *dir_ / name, 2, L"16bit");
        }
    }
    static void TearDownTestSuite() { delete dir_; }

    static std::vector<fs::path> bracket()
    {
        return { *dir_ / "small_m1.tif", *dir_ / "small_m2.tif", *dir_ / "small_m3.tif" };
    }
    // Exposure biases of the three files as the user would type them.
    static std::list<float> biases() { return { -2.0f, 0.0f, 2.0f }; }

    static nvt_test::temp_dir* dir_;
};

nvt_test::temp_dir* MergeShifted::dir_ = nullptr;

TEST_F(MergeShifted, AlignmentNarrowsTheValidArea)
{
    const auto aligned = merge(bracket(), _merge_options {}, biases());
    const int left = int_tag(*aligned, qel::hdri::bbox_left_tag_name());
    const int top = int_tag(*aligned, qel::hdri::bbox_top_tag_name());
    const int right = int_tag(*aligned, qel::hdri::bbox_right_tag_name());
    const int bottom = int_tag(*aligned, qel::hdri::bbox_bottom_tag_name());
    // Frame 1 (the base) is moved by (+30, -18) against frame 2, frame 3 by (-22, +12): on
    // the base, frame 2 covers x >= 30 and y < 1024 - 18, frame 3 x >= 52 and y < 1024 - 30.
    EXPECT_NEAR(left, 52, 2);
    EXPECT_NEAR(top, 0, 1);
    EXPECT_NEAR(right, 1536, 1);
    EXPECT_NEAR(bottom, 1024 - 30, 2);

    const auto unaligned = merge(bracket(), _merge_options {}.disable_align(), biases());
    EXPECT_EQ(int_tag(*unaligned, qel::hdri::bbox_left_tag_name()), 0);
    EXPECT_EQ(int_tag(*unaligned, qel::hdri::bbox_top_tag_name()), 0);
    EXPECT_EQ(int_tag(*unaligned, qel::hdri::bbox_right_tag_name()), 1536);
    EXPECT_EQ(int_tag(*unaligned, qel::hdri::bbox_bottom_tag_name()), 1024);
}

TEST_F(MergeShifted, HandHeldShiftBeyondTheCandidateSearchIsAligned)
{
    // Frame 2 moved a further (120, 90) pixels: it shows the base from (150, 72) on, a shift
    // of 166 pixels that the keypoint candidates (±100) do not reach.
    nvt_test::temp_dir dir;
    write_moved(bracket_file("small_m2.tif"), dir / "far.tif", 2, L"16bit", { 120, 90, false });
    const auto merged = merge({ bracket()[0], dir / "far.tif" }, _merge_options {}, { -2.0f, 0.0f });
    EXPECT_EQ(int_tag(*merged, qel::hdri::align_failed_tag_name()), 0);
    EXPECT_NEAR(int_tag(*merged, qel::hdri::bbox_left_tag_name()), 150, 1);
    EXPECT_NEAR(int_tag(*merged, qel::hdri::bbox_top_tag_name()), 72, 1);
    EXPECT_EQ(int_tag(*merged, qel::hdri::bbox_right_tag_name()), 1536);
    EXPECT_EQ(int_tag(*merged, qel::hdri::bbox_bottom_tag_name()), 1024);
}

TEST_F(MergeShifted, AFrameThatCannotBeAlignedIsMergedAsItIsAndNamed)
{
    // The brighter frame's pixels in random places: nothing in it matches the base, and no
    // repeated pattern is to blame.
    nvt_test::temp_dir dir;
    write_moved(bracket_file("small_m2.tif"), dir / "noise.tif", 2, L"16bit", { 0, 0, true });
    // The noise is given first: the tags name its place in the list, not in the exposure order.
    const auto merged = merge({ dir / "noise.tif", bracket()[0] }, _merge_options {}, { 0.0f, -2.0f });
    EXPECT_EQ(int_tag(*merged, qel::hdri::align_failed_tag_name()), 1);
    EXPECT_EQ(int_tag(*merged, qel::hdri::align_failed_file_tag_name(0)), 0);
    EXPECT_EQ(qel::image::read_string_tag(merged->get_meta().get(qel::hdri::align_failed_reason_tag_name(0))),
        "Too few of the frame's details could be found in the darkest one to tell how it moved.");
    EXPECT_EQ(int_tag(*merged, qel::hdri::bbox_left_tag_name()), 0);
    EXPECT_EQ(int_tag(*merged, qel::hdri::bbox_bottom_tag_name()), 1024);

    // Without alignment asked for, nothing is reported.
    const auto unaligned
        = merge({ dir / "noise.tif", bracket()[0] }, _merge_options {}.disable_align(), { 0.0f, -2.0f });
    EXPECT_EQ(int_tag(*unaligned, qel::hdri::align_failed_tag_name()), 0);
}

TEST_F(MergeShifted, OutOfMemoryWhileAligningRetriesWithTheBaseSwappedOut)
{
    const auto normal = merge(bracket(), _merge_options {}, biases());
    const int raster_bytes = 1536 * 1024 * 3 * 4;
    failing_allocator allocator(raster_bytes);
    watching_controller controller;
    controller.on_text = [&](const std::wstring& t) {
        if (t.find(L"aligning images") != std::wstring::npos && allocator.refused == 0)
            allocator.armed = true;
    };
    const auto retried = merge(bracket(), _merge_options {}, biases(), controller);
    EXPECT_EQ(allocator.refused, 1);
    EXPECT_GE(allocator.large_frees_after_refusal, 1) << "the base was parked";
    EXPECT_TRUE(same_samples(*normal, *retried));
    EXPECT_EQ(int_tag(*normal, qel::hdri::bbox_left_tag_name()), int_tag(*retried, qel::hdri::bbox_left_tag_name()));
}

TEST_F(MergeShifted, CancellingWhileDetectingMotionIsNotTakenForAFailedEstimate)
{
    // One cancellation only, from inside the motion estimate: a failed estimate would be
    // replaced by the identity alignment, a cancellation must end the merge.
    watching_controller controller;
    bool in_motion = false;
    bool cancelled = false;
    controller.on_text = [&](const std::wstring& t) { in_motion = t.find(L"detecting motion") != std::wstring::npos; };
    struct cancel_once : qel::_task_controller {
        watching_controller& inner;
        bool& in_motion;
        bool& cancelled;
        cancel_once(watching_controller& c, bool& m, bool& d)
            : inner(c)
            , in_motion(m)
            , cancelled(d)
        {
        }
        void set_progress(float x) override
        {
            inner.set_progress(x);
            if (in_motion && !cancelled) {
                cancelled = true;
                qel::throw_cancelled();
            }
        }
        void set_text(const std::wstring& t) override { inner.set_text(t); }
    } once(controller, in_motion, cancelled);
    EXPECT_THROW(merge(bracket(), _merge_options {}, biases(), once), qel::_nvterror_cancelled);
    EXPECT_TRUE(cancelled);
}

TEST_F(Merge, GhostRemovalTakesTheWalkerFromOneFrame)
{
    const auto clean = merge({ bracket_file("small_1.tif"), bracket_file("small_2.tif"), bracket_file("small_3.tif") });
    const std::vector<fs::path> walker
        = { bracket_file("small_g1.tif"), bracket_file("small_g2.tif"), bracket_file("small_g3.tif") };
    const auto plain = merge(walker);
    const auto deghosted = merge(walker, _merge_options {}.enable_deghost());
    // Mean relative deviation from the clean scene inside each of the walker's three boxes.
    auto deviation = [&](const _raster& r, int box_x) {
        double sum = 0;
        int n = 0;
        for (int y = 300; y < 420; ++y)
            for (int x = box_x; x < box_x + 40; ++x)
                for (int c = 0; c < 3; ++c) {
                    const std::size_t i = (static_cast<std::size_t>(y) * 768 + x) * 3 + c;
                    sum += std::fabs(r.data()[i] - clean->data()[i]) / std::max(clean->data()[i], 1e-4f);
                    ++n;
                }
        return sum / n;
    };
    // Measured: plain 0.16, 0.50, 0.79; deghosted 0.36, 1.05, 0.79. Between the two darker
    // frames the walker at x = 160 is a half-transparent ghost without ghost removal and is
    // taken whole from one frame with it; the brightest frame's walker is dark enough to be
    // taken whole either way.
    EXPECT_GT(deviation(*deghosted, 160), 1.5 * deviation(*plain, 160));
    EXPECT_NE(deviation(*deghosted, 100), deviation(*plain, 100));
    EXPECT_DOUBLE_EQ(deviation(*deghosted, 220), deviation(*plain, 220));
    // Away from the walker nothing moves, so nothing changes.
    int changed_elsewhere = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 768; ++x) {
            if (y >= 280 && y < 440 && x >= 80 && x < 280)
                continue;
            const std::size_t i = (static_cast<std::size_t>(y) * 768 + x) * 3;
            if (std::memcmp(plain->data() + i, deghosted->data() + i, 12) != 0)
                ++changed_elsewhere;
        }
    EXPECT_EQ(changed_elsewhere, 0);
}

TEST_F(Merge, RealRawBracketIsAlignedAndTagged)
{
    const fs::path folder = nvt_test::data_file("raw/nikon-d5000-bracket");
    {
        std::ifstream in(folder / "sample1.dng", std::ios::binary);
        try {
            qel::io::input_factories().open_named("raw", in);
        } catch (const qel::_nvterror_runtime& e) {
            if (std::string(e.what()).find("Illegal input format") != std::string::npos)
                GTEST_SKIP() << "the \"raw\" input driver is not registered";
        }
    }
    const auto merged = merge({ folder / "sample1.dng", folder / "sample2.dng", folder / "sample3.dng" },
        _merge_options {}.set_raw_camwb(true));
    const int width = merged->get_width();
    const int height = merged->get_height();
    const int left = int_tag(*merged, qel::hdri::bbox_left_tag_name());
    const int top = int_tag(*merged, qel::hdri::bbox_top_tag_name());
    const int right = int_tag(*merged, qel::hdri::bbox_right_tag_name());
    const int bottom = int_tag(*merged, qel::hdri::bbox_bottom_tag_name());
    std::printf("%d x %d, valid area %d %d %d %d, WB %g %g, bnoise %g\n", width, height, left, top, right, bottom,
        float_tag(*merged, qel::hdri::wb_e_tag_name()), float_tag(*merged, qel::hdri::wb_f_tag_name()),
        float_tag(*merged, "NVT::bnoise"));
    EXPECT_GT(width, 4000);
    EXPECT_GT(height, 2800);
    // Hand-held: the frames are moved against each other, so the valid area is smaller,
    // but most of the picture stays.
    EXPECT_TRUE(left > 0 || top > 0 || right < width || bottom < height);
    EXPECT_GE(left, 0);
    EXPECT_GE(top, 0);
    EXPECT_LE(right, width);
    EXPECT_LE(bottom, height);
    EXPECT_GT(right - left, width * 9 / 10);
    EXPECT_GT(bottom - top, height * 9 / 10);
    // The as-shot white of the base, the darkest frame (1/640 s).
    qel::_config_params params;
    params.set_bool(qel::hdri::k_param_raw_camwb, true);
    const auto darkest = qel::hdri::read_raster((folder / "sample2.dng").wstring(), params, qel::dummy_task_controller);
    const std::vector<float> white = qel::image::read_float_vector_tag(
        std::as_const(*darkest).get_meta().external("LibRaw").get("Shot White Tone"));
    ASSERT_EQ(white.size(), 2u);
    EXPECT_EQ(float_tag(*merged, qel::hdri::wb_e_tag_name()), white[0]);
    EXPECT_EQ(float_tag(*merged, qel::hdri::wb_f_tag_name()), white[1]);
    EXPECT_TRUE(std::isfinite(float_tag(*merged, "NVT::bnoise")));
}

} // namespace
