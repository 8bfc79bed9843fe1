// Brightness noise reduction's device path on PoCL's CPU device and on native CPU slots: both kernels and the
// slots against the Gaussian weights, heights around the half window, failing devices handing their items on,
// wide rows and local memory too small for a chunk, tiny sigmas, the mask, cancellation and the calibrator.

#include "transform/nr_brightness/nr_brightness.h"

#include "compute/cl_device_runtime.h"
#include "image/internal_image.h"
#include "runtime/calibration.h"
#include "runtime/config_params.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "transform/device_rows/device_rows.h"

#include "core/compute/averaging_test_support.h"
#include "core/transform/device_rows_test_support.h"
#include "core/transform/nr_brightness_reference.h"

#include <CL/opencl.hpp>
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <vector>

namespace nr = qel::transformation::nr_brightness;
namespace rows = qel::transformation::device_rows;
using nvt_test::block_watch;
using nvt_test::engine_path;
using nvt_test::expect_rows_once;
using nvt_test::nrb_weights;

namespace {

const auto* const g_pinned = ::testing::AddGlobalTestEnvironment(new nvt_test::pinned_icd_loader);

float steps(int x, int y)
{
    return x < 9 ? 0.2f : (y < 8 ? 0.9f : 1.3f);
}

class NrBrightnessDevices : public nvt_test::averaging_device_test {
protected:
    void TearDown() override
    {
        rows::set_test_hooks(nullptr);
        nr::limit_local_memory_for_testing(-1);
        nvt_test::averaging_device_test::TearDown();
    }

    bool choose(engine_path path) { return averaging_device_test::choose(path, { nr::k_key }); }
};

TEST_F(NrBrightnessDevices, KernelsAndNativeSlotsMatchTheirWeights)
{
    // Tolerances: the kernels' exponential is the device's native one (relative error well below 1e-4 on
    // PoCL); the native slots look their weights up in tables of exp(−i/64), which the reference evaluates
    // alike, but a float index can land on the other side of a table step than the double one (a weight off
    // by 1.6 %). Every path stays within 5e-3 of the exact Gaussian weights.
    struct case_ {
        engine_path path;
        nrb_weights weights;
        double tolerance;
        long long local_bytes; // cap on local memory, below 0 none
    };
    const case_ cases[] = {
        { engine_path::native, nrb_weights::table, 3e-4, -1 },
        { engine_path::pocl_plain, nrb_weights::gaussian, 2e-5, -1 },
        { engine_path::pocl_local, nrb_weights::gaussian, 2e-5, -1 },
        // Chunks of 3 columns (12 bytes beside the 4·(n + 1) of the spatial weights): the neighbour row passes
        // in chunks narrower than the window.
        { engine_path::pocl_local, nrb_weights::gaussian, 2e-5, 3 * 4 + 4 * 6 },
    };
    // r = 2.3: n = 6. Noise of ±0.05 against the width σr = 0.08 of σ = 8.
    auto source = nvt_test::nrb_image(23, 13, 9, 0.05f, steps);
    const auto gaussian = nvt_test::nrb_reference(*source, 2.3, 8.0, nrb_weights::gaussian);
    for (const case_& c : cases) {
        SCOPED_TRACE(testing::Message() << nvt_test::path_name(c.path) << " local cap " << c.local_bytes);
        ASSERT_TRUE(choose(c.path));
        nr::limit_local_memory_for_testing(c.local_bytes);
        nr::take_kernel_launches_for_testing();
        auto image = nvt_test::nrb_copy(*source);
        ASSERT_TRUE(nr::run_opencl(*image, qel::dummy_task_controller, 2.3f, 8.0f, nullptr));
        const auto expected = nvt_test::nrb_reference(*source, 2.3, 8.0, c.weights);
        EXPECT_LT(nvt_test::nrb_difference(*image, expected), c.tolerance);
        EXPECT_LT(nvt_test::nrb_difference(*image, gaussian), 5e-3);
        EXPECT_GT(nvt_test::nrb_difference(*source, gaussian), 1e-2);
        EXPECT_TRUE(nvt_test::nrb_same_bits(image->chne(), source->chne()));
        EXPECT_TRUE(nvt_test::nrb_same_bits(image->chnf(), source->chnf()));
        const nr::_kernel_launches launches = nr::take_kernel_launches_for_testing();
        EXPECT_EQ(launches.local > 0, c.path == engine_path::pocl_local);
        EXPECT_EQ(launches.plain > 0, c.path == engine_path::pocl_plain);
    }
}

TEST_F(NrBrightnessDevices, WindowEdgesAndBordersOnEveryPath)
{
    // Small bumps on a zero plane, one inside and two on the borders: the farthest taps of the window (|dx| or
    // |dy| = n = 7 at r = 3.24, spatial weight e^−4.7) move their neighbours by about 1e-5, too little for an
    // absolute tolerance but plain against a relative one. Relative tolerances: the kernels' native exponential
    // 1e-3; the native slots' table, whose float index can fall one step away from the double one, 2e-2.
    struct case_ {
        engine_path path;
        nrb_weights weights;
        double relative;
        long long local_bytes;
    };
    const case_ cases[] = {
        { engine_path::native, nrb_weights::table, 2e-2, -1 },
        { engine_path::pocl_plain, nrb_weights::gaussian, 1e-3, -1 },
        { engine_path::pocl_local, nrb_weights::gaussian, 1e-3, -1 },
        { engine_path::pocl_local, nrb_weights::gaussian, 1e-3, 5 * 4 + 4 * 8 },
    };
    auto source = nvt_test::nrb_image(33, 19, 1, 0.0f,
        [](int x, int y) { return (x == 16 && y == 9) || (x == 0 && y == 0) || (x == 32 && y == 12) ? 0.04f : 0.0f; });
    for (const case_& c : cases) {
        SCOPED_TRACE(testing::Message() << nvt_test::path_name(c.path) << " local cap " << c.local_bytes);
        ASSERT_TRUE(choose(c.path));
        nr::limit_local_memory_for_testing(c.local_bytes);
        auto image = nvt_test::nrb_copy(*source);
        ASSERT_TRUE(nr::run_opencl(*image, qel::dummy_task_controller, 3.24f, 8.0f, nullptr));
        const auto expected = nvt_test::nrb_reference(*source, 3.24, 8.0, c.weights);
        int reached = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const double got = image->chnb().data()[i];
            ASSERT_NEAR(got, expected[i], c.relative * std::fabs(expected[i]) + 1e-12) << "pixel " << i;
            reached += expected[i] > 0.0 ? 1 : 0;
        }
        // 15 × 15 around the inner bump, 8 × 8 at the corner, 8 × 14 at the right border (rows 5 to 18).
        EXPECT_EQ(reached, 225 + 64 + 112);
    }
}

TEST_F(NrBrightnessDevices, HeightsAroundTheHalfWindow)
{
    // radius 3: n = 7. At 7 rows every item finishes on the device; at 6 rows (and on a single pixel) the
    // outermost items have no rows, the device path leaves b alone and run() takes the CPU path.
    struct case_ {
        int w, h;
        bool device;
    };
    ASSERT_TRUE(choose(engine_path::pocl_plain));
    for (const case_ c : { case_ { 12, 7, true }, case_ { 12, 6, false }, case_ { 1, 1, false } }) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        auto source = nvt_test::nrb_image(c.w, c.h, 2, 0.05f, steps);
        auto device = nvt_test::nrb_copy(*source);
        EXPECT_EQ(nr::run_opencl(*device, qel::dummy_task_controller, 3.0f, 8.0f, nullptr), c.device);
        auto via_run = nvt_test::nrb_copy(*source);
        nr::run(*via_run, qel::dummy_task_controller, 3.0f, 8.0f, nullptr);
        const auto weights = c.device ? nrb_weights::gaussian : nrb_weights::compact;
        EXPECT_LT(nvt_test::nrb_difference(*via_run, nvt_test::nrb_reference(*source, 3.0, 8.0, weights)), 2e-5);
        if (!c.device) {
            EXPECT_TRUE(nvt_test::nrb_same_bits(device->chnb(), source->chnb()));
        }
        if (c.w == 1) {
            EXPECT_TRUE(nvt_test::nrb_same_bits(via_run->chnb(), source->chnb()));
        }
    }
}

TEST_F(NrBrightnessDevices, FailingWorkersHandTheirItemsOn)
{
    // 8192 columns: blocks of 8 rows, so that the 17 to 20 rows of an item take 3 blocks and a worker can stop
    // in the middle of one.
    const int height = 20;
    auto source = nvt_test::nrb_image(8192, height, 6, 0.05f, steps);
    const auto table = nvt_test::nrb_reference(*source, 1.2, 8.0, nrb_weights::table);
    const auto gaussian = nvt_test::nrb_reference(*source, 1.2, 8.0, nrb_weights::gaussian);
    struct case_ {
        const char* what;
        engine_path path;
        std::function<bool(int, cl_device_id)> fails;
        int fail_after;
        bool device_path; // whether run_opencl finishes
        const std::vector<double>* expected;
        double tolerance;
    };
    const case_ cases[] = {
        // PoCL fails on its first block; native slots take every item from its first row.
        { "device fails at once", engine_path::pocl_local, [](int, cl_device_id d) { return d != nullptr; }, 0, true,
            &table, 3e-4 },
        // PoCL stops after 2 blocks; native slots take over at the stored rows.
        { "device fails later", engine_path::pocl_plain, [](int, cl_device_id d) { return d != nullptr; }, 2, true,
            &table, 3e-4 },
        // The first native slot to reach its second block stops there; the other slots go on.
        { "one slot fails", engine_path::native,
            [once = std::make_shared<std::atomic<bool>>(false)](int, cl_device_id) { return !once->exchange(true); }, 1,
            true, &table, 3e-4 },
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
        auto image = nvt_test::nrb_copy(*source);
        EXPECT_EQ(nr::run_opencl(*image, qel::dummy_task_controller, 1.2f, 8.0f, nullptr), c.device_path);
        rows::set_test_hooks(nullptr);
        if (c.device_path) {
            EXPECT_GE(watch.failures.load(), 1);
            expect_rows_once(watch, height, nr::half_window(1.2f));
            EXPECT_LT(nvt_test::nrb_difference(*image, *c.expected), c.tolerance);
            EXPECT_LT(nvt_test::nrb_difference(*image, gaussian), 5e-3);
        } else {
            EXPECT_TRUE(nvt_test::nrb_same_bits(image->chnb(), source->chnb()));
            rows::set_test_hooks(&watch);
            nr::run(*image, qel::dummy_task_controller, 1.2f, 8.0f, nullptr);
            rows::set_test_hooks(nullptr);
            auto cpu = nvt_test::nrb_copy(*source);
            nr::run_cpu(*cpu, qel::dummy_task_controller, 1.2f, 8.0f, nullptr);
            EXPECT_TRUE(nvt_test::nrb_same_bits(image->chnb(), cpu->chnb()));
        }
    }
}

TEST_F(NrBrightnessDevices, WideRowsAndNoRoomForAChunkFinish)
{
    // Rows wider than a device block leave no row per block, and local memory without room for one chunk
    // column leaves the chunk loop without progress: each run must end, the first on the CPU path, the second
    // with the plain kernel.
    ASSERT_TRUE(choose(engine_path::pocl_local));
    auto wide = nvt_test::nrb_image(65537, 2, 1, 0.05f, [](int, int) { return 0.5f; });
    const auto wide_source = nvt_test::nrb_copy(*wide);
    auto narrow = nvt_test::nrb_image(20, 6, 1, 0.05f, steps);
    const auto narrow_source = nvt_test::nrb_copy(*narrow);
    auto job = std::async(std::launch::async, [&] {
        const bool wide_device = nr::run_opencl(*wide, qel::dummy_task_controller, 0.3f, 8.0f, nullptr);
        // r = 1: n = 3, so the spatial weights alone take 16 bytes.
        nr::limit_local_memory_for_testing(16);
        nr::take_kernel_launches_for_testing();
        const bool narrow_device = nr::run_opencl(*narrow, qel::dummy_task_controller, 1.0f, 8.0f, nullptr);
        nr::run(*wide, qel::dummy_task_controller, 0.3f, 8.0f, nullptr);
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
        nvt_test::nrb_difference(*narrow, nvt_test::nrb_reference(*narrow_source, 1.0, 8.0, nrb_weights::gaussian)),
        2e-5);
    // run() filtered the wide image on the CPU path.
    EXPECT_LT(
        nvt_test::nrb_difference(*wide, nvt_test::nrb_reference(*wide_source, 0.3, 8.0, nrb_weights::compact)), 2e-6);
}

TEST_F(NrBrightnessDevices, TinySigmaKeepsEveryValue)
{
    // (0.01·σ)² rounds to 0 (σ = 1e-30) or is subnormal (σ = 1e-19): no weight has a value; every pixel keeps
    // its b on every path rather than become NaN or 0.
    for (const engine_path path : { engine_path::native, engine_path::pocl_plain, engine_path::pocl_local }) {
        for (const float sigma : { 1e-30f, 1e-19f }) {
            SCOPED_TRACE(testing::Message() << nvt_test::path_name(path) << " sigma " << sigma);
            ASSERT_TRUE(choose(path));
            auto image = nvt_test::nrb_image(15, 9, 3, 0.05f, steps);
            const auto before = nvt_test::nrb_copy(*image);
            nr::run(*image, qel::dummy_task_controller, 2.0f, sigma, nullptr);
            EXPECT_TRUE(nvt_test::nrb_same_bits(image->chnb(), before->chnb()));
        }
    }
}

TEST_F(NrBrightnessDevices, FarNeighboursWeighNothingHoweverSmallTheSigma)
{
    // σ = 0.001 puts the native slots' range index for a difference of 0.5 at 1.4e10, beyond any int: it must
    // still read as "past the table" (weight 0), not wrap round to a negative index of full weight. A lone pixel
    // 0.5 above a zero plane then keeps its value, and the plane stays 0.
    for (const engine_path path : { engine_path::native, engine_path::pocl_plain, engine_path::pocl_local }) {
        for (const float sigma : { 0.001f, 0.05f }) {
            SCOPED_TRACE(testing::Message() << nvt_test::path_name(path) << " sigma " << sigma);
            ASSERT_TRUE(choose(path));
            auto image
                = nvt_test::nrb_image(15, 9, 1, 0.0f, [](int x, int y) { return x == 7 && y == 4 ? 0.5f : 0.0f; });
            const auto before = nvt_test::nrb_copy(*image);
            ASSERT_TRUE(nr::run_opencl(*image, qel::dummy_task_controller, 2.0f, sigma, nullptr));
            EXPECT_TRUE(nvt_test::nrb_same_bits(image->chnb(), before->chnb()));
        }
    }
}

TEST_F(NrBrightnessDevices, MaskZeroKeepsTheValueAndHalfGivesTheMean)
{
    auto source = nvt_test::nrb_image(14, 9, 4, 0.05f, steps);
    qel::_channel<float> mask(14, 9);
    for (int i = 0; i < mask.size(); ++i)
        mask.data()[i] = (i % 3 == 0) ? 0.0f : (i % 3 == 1 ? 0.5f : -2.0f);
    for (const engine_path path : { engine_path::native, engine_path::pocl_plain, engine_path::pocl_local }) {
        SCOPED_TRACE(nvt_test::path_name(path));
        ASSERT_TRUE(choose(path));
        auto full = nvt_test::nrb_copy(*source);
        ASSERT_TRUE(nr::run_opencl(*full, qel::dummy_task_controller, 1.5f, 8.0f, nullptr));
        auto masked = nvt_test::nrb_copy(*source);
        ASSERT_TRUE(nr::run_opencl(*masked, qel::dummy_task_controller, 1.5f, 8.0f, &mask));
        for (int i = 0; i < mask.size(); ++i) {
            const float old = source->chnb().data()[i];
            const float got = masked->chnb().data()[i];
            if (mask.data()[i] <= 0.0f)
                EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(old)) << i;
            else
                // Two ulps near 1.3: the native slots add their rows in whatever order the threads finish, so
                // the masked and the full run may round one ulp apart before the blend rounds again.
                EXPECT_NEAR(got, 0.5 * (double(old) + full->chnb().data()[i]), 2.5e-7) << i;
        }
    }
}

TEST_F(NrBrightnessDevices, CancellingLeavesTheImageUntouched)
{
    for (const engine_path path : { engine_path::native, engine_path::pocl_plain, engine_path::pocl_local }) {
        SCOPED_TRACE(nvt_test::path_name(path));
        ASSERT_TRUE(choose(path));
        auto image = nvt_test::nrb_image(20, 30, 8, 0.05f, steps);
        const auto before = nvt_test::nrb_copy(*image);
        nvt_test::progress_log controller(0.3f);
        EXPECT_THROW(nr::run_opencl(*image, controller, 2.0f, 8.0f, nullptr), qel::_nvterror_cancelled);
        EXPECT_TRUE(nvt_test::nrb_same_bits(image->chnb(), before->chnb()));
    }
}

TEST_F(NrBrightnessDevices, CalibratorTimesTheFilterAndWritesTheSettings)
{
    // The calibration image: b = i·j/N² at row i, column j.
    const auto image = nr::make_calibration_image(700);
    EXPECT_EQ(image->chnb().row(0)[699], 0.0f);
    EXPECT_FLOAT_EQ(image->chnb().row(350)[350], 0.25f);
    EXPECT_FLOAT_EQ(image->chnb().row(699)[699], 699.0f * 699.0f / 490000.0f);
    EXPECT_EQ(image->chne().row(100)[100], 0.0f);

    nr::register_calibrator();
    qel::calibration::_calibrator_itf* calibrator = nullptr;
    for (qel::calibration::_calibrator_itf* c : qel::calibration::calibrators())
        if (c->get_name() == "nr-brightness")
            calibrator = c;
    ASSERT_NE(calibrator, nullptr);
    nvt_test::progress_log progress;
    calibrator->calibrate(progress);
    const qel::_config_params& settings = qel::calibration::get_settings();
    EXPECT_TRUE(settings.is_set(std::string(nr::k_key) + ".opencl.use"));
    EXPECT_FLOAT_EQ(progress.highest.load(), 1.0f);
}

} // namespace
