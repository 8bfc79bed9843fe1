// Chroma noise reduction's device path on PoCL's CPU device and on native CPU slots: both kernels and the slots
// against the Gaussian weights, failing devices handing their items on, the fall-backs, heights around the
// half window, wide rows, local memory too small for a staging row, cancellation and the calibrator.

#include "transform/nr_chromatic/nr_chromatic.h"

#include "compute/cl_device_runtime.h"
#include "runtime/calibration.h"
#include "runtime/config_params.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "transform/device_rows/device_rows.h"

#include "core/compute/averaging_test_support.h"
#include "core/transform/device_rows_test_support.h"
#include "core/transform/nr_chromatic_reference.h"

#include <CL/opencl.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace nr = qel::transformation::nr_chromatic;
namespace rows = qel::transformation::device_rows;
using nvt_test::block_watch;
using nvt_test::engine_path;
using nvt_test::expect_rows_once;
using nvt_test::nr_weights;

namespace {

const auto* const g_pinned = ::testing::AddGlobalTestEnvironment(new nvt_test::pinned_icd_loader);

float mixed_b(int x, int y)
{
    return (x < 9 ? -0.4f : 1.6f) + 0.05f * static_cast<float>((x * 7 + y * 3) % 11);
}

class NrChromaticDevices : public nvt_test::averaging_device_test {
protected:
    void TearDown() override
    {
        rows::set_test_hooks(nullptr);
        nr::limit_local_memory_for_testing(-1);
        nvt_test::averaging_device_test::TearDown();
    }

    bool choose(engine_path path) { return averaging_device_test::choose(path, { nr::k_key }); }
};

TEST_F(NrChromaticDevices, KernelsAndNativeSlotsMatchTheirWeights)
{
    // Tolerances: the devices' exponential is the native one (relative error well below 1e-4 on PoCL); the
    // native slots look their weights up in tables of exp(−i/64), which the reference evaluates alike, but a
    // float index can fall on the other side of a table step than the double one (a weight off by 1.6 %).
    struct case_ {
        engine_path path;
        nr_weights weights;
        double tolerance;
        long long local_bytes; // cap on local memory, below 0 none
    };
    const case_ cases[] = {
        { engine_path::native, nr_weights::table, 2e-4, -1 },
        { engine_path::pocl_plain, nr_weights::gaussian, 2e-5, -1 },
        { engine_path::pocl_local, nr_weights::gaussian, 2e-5, -1 },
        // Staging rows of 3 columns: the neighbour row passes in chunks narrower than the window.
        { engine_path::pocl_local, nr_weights::gaussian, 2e-5, 3 * 12 + 4 * 7 },
    };
    auto source = nvt_test::nr_test_image(23, 13, 9, 0.03f, mixed_b);
    const auto gaussian = nvt_test::nr_reference(*source, 2.3, 8.0, nr_weights::gaussian);
    for (const case_& c : cases) {
        SCOPED_TRACE(testing::Message() << nvt_test::path_name(c.path) << " local cap " << c.local_bytes);
        ASSERT_TRUE(choose(c.path));
        nr::limit_local_memory_for_testing(c.local_bytes);
        nr::take_kernel_launches_for_testing();
        auto image = nvt_test::copy_image(*source);
        ASSERT_TRUE(nr::run_cl(*image, qel::dummy_task_controller, 2.3f, 8.0f, nullptr));
        const auto expected = nvt_test::nr_reference(*source, 2.3, 8.0, c.weights);
        EXPECT_LT(nvt_test::nr_difference(*image, expected), c.tolerance);
        // Every path, the table lookups included, stays within 3e-3 of the exact Gaussian weights.
        EXPECT_LT(nvt_test::nr_difference(*image, gaussian), 3e-3);
        EXPECT_TRUE(nvt_test::same_bits(image->chnb(), source->chnb()));
        const nr::_kernel_launches launches = nr::take_kernel_launches_for_testing();
        EXPECT_EQ(launches.local > 0, c.path == engine_path::pocl_local);
        EXPECT_EQ(launches.plain > 0, c.path == engine_path::pocl_plain);
    }
}

TEST_F(NrChromaticDevices, MaskZeroKeepsTheChromaAndHalfGivesTheMean)
{
    auto source = nvt_test::nr_test_image(14, 9, 4, 0.03f, mixed_b);
    qel::_channel<float> mask(14, 9);
    for (int i = 0; i < mask.size(); ++i)
        mask.data()[i] = (i % 3 == 0) ? 0.0f : (i % 3 == 1 ? 0.5f : -2.0f);
    for (const engine_path path : { engine_path::native, engine_path::pocl_plain, engine_path::pocl_local }) {
        SCOPED_TRACE(nvt_test::path_name(path));
        ASSERT_TRUE(choose(path));
        auto full = nvt_test::copy_image(*source);
        ASSERT_TRUE(nr::run_cl(*full, qel::dummy_task_controller, 1.5f, 8.0f, nullptr));
        auto masked = nvt_test::copy_image(*source);
        ASSERT_TRUE(nr::run_cl(*masked, qel::dummy_task_controller, 1.5f, 8.0f, &mask));
        const qel::_channel<float>* planes[][3] = { { &source->chne(), &full->chne(), &masked->chne() },
            { &source->chnf(), &full->chnf(), &masked->chnf() } };
        for (int i = 0; i < mask.size(); ++i) {
            const float m = mask.data()[i];
            for (const auto& plane : planes) {
                const float old = plane[0]->data()[i];
                const float got = plane[2]->data()[i];
                if (m <= 0.0f)
                    EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(old)) << i;
                else
                    EXPECT_NEAR(got, 0.5 * (double(old) + plane[1]->data()[i]), 1e-7) << i;
            }
        }
    }
}

TEST_F(NrChromaticDevices, HeightBelowTheHalfWindowTakesTheCpuPath)
{
    // radius 3: h = 7. At 6 rows the items of offset ±7 never finish; at 7 they start finished.
    ASSERT_TRUE(choose(engine_path::pocl_plain));
    for (const int height : { 6, 7 }) {
        SCOPED_TRACE(height);
        auto source = nvt_test::nr_test_image(12, height, 2, 0.03f, mixed_b);
        auto device = nvt_test::copy_image(*source);
        EXPECT_EQ(nr::run_cl(*device, qel::dummy_task_controller, 3.0f, 8.0f, nullptr), height == 7);
        auto via_run = nvt_test::copy_image(*source);
        nr::run(*via_run, qel::dummy_task_controller, 3.0f, 8.0f, nullptr);
        const auto weights = height == 7 ? nr_weights::gaussian : nr_weights::polynomial;
        EXPECT_LT(nvt_test::nr_difference(*via_run, nvt_test::nr_reference(*source, 3.0, 8.0, weights)), 2e-5);
        if (height == 6) {
            EXPECT_TRUE(nvt_test::same_bits(device->chne(), source->chne()));
        }
    }
}

TEST_F(NrChromaticDevices, FailingWorkersHandTheirItemsOn)
{
    // 8192 columns: blocks of 8 rows, so that the 17 to 20 rows of an item take 3 blocks and a worker can
    // stop in the middle of one.
    const int height = 20;
    auto source = nvt_test::nr_test_image(8192, height, 6, 0.03f, mixed_b);
    const auto table = nvt_test::nr_reference(*source, 1.2, 8.0, nr_weights::table);
    const auto gaussian = nvt_test::nr_reference(*source, 1.2, 8.0, nr_weights::gaussian);
    struct case_ {
        const char* what;
        engine_path path;
        std::function<bool(int, cl_device_id)> fails;
        int fail_after;
        bool device_path; // whether run_cl finishes
        const nvt_test::nr_result* expected;
        double tolerance;
    };
    const case_ cases[] = {
        // PoCL stops after 2 blocks; native slots take over at the stored rows.
        { "device fails", engine_path::pocl_plain, [](int, cl_device_id d) { return d != nullptr; }, 2, true, &table,
            2e-4 },
        // The first native slot to reach its second block stops there (21 blocks over at most 8 slots: one
        // does); the other slots go on.
        { "one slot fails", engine_path::native,
            [once = std::make_shared<std::atomic<bool>>(false)](int, cl_device_id) { return !once->exchange(true); }, 1,
            true, &table, 2e-4 },
        // Everything fails at once: the CPU path computes the image.
        { "all fail", engine_path::pocl_local, [](int, cl_device_id) { return true; }, 0, false, nullptr, 0 },
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(choose(c.path));
        block_watch watch;
        watch.fails = c.fails;
        watch.fail_after = c.fail_after;
        rows::set_test_hooks(&watch);
        auto image = nvt_test::copy_image(*source);
        EXPECT_EQ(nr::run_cl(*image, qel::dummy_task_controller, 1.2f, 8.0f, nullptr), c.device_path);
        rows::set_test_hooks(nullptr);
        if (c.device_path) {
            EXPECT_GE(watch.failures.load(), 1);
            expect_rows_once(watch, height, nr::half_window(1.2f));
            EXPECT_LT(nvt_test::nr_difference(*image, *c.expected), c.tolerance);
            EXPECT_LT(nvt_test::nr_difference(*image, gaussian), 3e-3);
        } else {
            EXPECT_TRUE(nvt_test::same_bits(image->chne(), source->chne()));
            rows::set_test_hooks(&watch);
            nr::run(*image, qel::dummy_task_controller, 1.2f, 8.0f, nullptr);
            rows::set_test_hooks(nullptr);
            auto cpu = nvt_test::copy_image(*source);
            nr::run_cpu(*cpu, qel::dummy_task_controller, 1.2f, 8.0f, nullptr);
            EXPECT_TRUE(nvt_test::same_bits(image->chne(), cpu->chne()));
            EXPECT_TRUE(nvt_test::same_bits(image->chnf(), cpu->chnf()));
        }
    }
}

TEST_F(NrChromaticDevices, WideRowsAndTinyLocalMemoryFinish)
{
    // Rows wider than a device block and local memory without room for one staging column: each run must end,
    // the first on the CPU path, the second with the plain kernel.
    ASSERT_TRUE(choose(engine_path::pocl_local));
    auto wide = nvt_test::nr_test_image(65537, 2, 1, 0.03f, [](int, int) { return 0.5f; });
    auto narrow = nvt_test::nr_test_image(20, 6, 1, 0.03f, mixed_b);
    const auto narrow_source = nvt_test::copy_image(*narrow);
    auto job = std::async(std::launch::async, [&] {
        const bool wide_device = nr::run_cl(*wide, qel::dummy_task_controller, 0.3f, 8.0f, nullptr);
        nr::limit_local_memory_for_testing(8);
        nr::take_kernel_launches_for_testing();
        const bool narrow_device = nr::run_cl(*narrow, qel::dummy_task_controller, 1.0f, 8.0f, nullptr);
        return std::make_pair(wide_device, narrow_device);
    });
    if (job.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        ADD_FAILURE() << "the device path did not finish";
        std::_Exit(1);
    }
    const auto [wide_device, narrow_device] = job.get();
    EXPECT_FALSE(wide_device);
    EXPECT_TRUE(narrow_device);
    const nr::_kernel_launches launches = nr::take_kernel_launches_for_testing();
    EXPECT_EQ(launches.local, 0);
    EXPECT_GT(launches.plain, 0);
    EXPECT_LT(
        nvt_test::nr_difference(*narrow, nvt_test::nr_reference(*narrow_source, 1.0, 8.0, nr_weights::gaussian)), 2e-5);
    nr::run(*wide, qel::dummy_task_controller, 0.3f, 8.0f, nullptr);
}

TEST_F(NrChromaticDevices, CancellingLeavesTheImageUntouched)
{
    for (const engine_path path : { engine_path::native, engine_path::pocl_plain }) {
        SCOPED_TRACE(nvt_test::path_name(path));
        ASSERT_TRUE(choose(path));
        auto image = nvt_test::nr_test_image(20, 30, 8, 0.03f, mixed_b);
        const auto before = nvt_test::copy_image(*image);
        nvt_test::progress_log controller(0.3f);
        EXPECT_THROW(nr::run(*image, controller, 2.0f, 8.0f, nullptr), qel::_nvterror_cancelled);
        EXPECT_TRUE(nvt_test::same_bits(image->chne(), before->chne()));
        EXPECT_TRUE(nvt_test::same_bits(image->chnf(), before->chnf()));
    }
}

TEST_F(NrChromaticDevices, CalibratorTimesTheEngineAndWritesTheSettings)
{
    nr::register_calibrator();
    qel::calibration::_calibrator_itf* calibrator = nullptr;
    for (qel::calibration::_calibrator_itf* c : qel::calibration::calibrators())
        if (c->get_name() == "nr-chromatic")
            calibrator = c;
    ASSERT_NE(calibrator, nullptr);
    nvt_test::progress_log progress;
    calibrator->calibrate(progress);
    const qel::_config_params& settings = qel::calibration::get_settings();
    EXPECT_TRUE(settings.is_set(std::string(nr::k_key) + ".opencl.use"));
    EXPECT_FLOAT_EQ(progress.highest.load(), 1.0f);
}

} // namespace
