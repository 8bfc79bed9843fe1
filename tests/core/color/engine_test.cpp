// Start-up and shut-down of the colour engine, its calibrators and their synthetic
// inputs, and calibration runs (kept small) with OpenCL absent and on PoCL.

#include "color/brightness.h"
#include "color/calibrators.h"
#include "color/ccs_converter.h"
#include "color/cl_kernels.h"
#include "color/color.h"
#include "color/conv_map.h"
#include "color/engine.h"
#include "color/locus.h"
#include "core/color/pocl_leak_rules.h"
#include "core/compute/cl_device_test_support.h"
#include "runtime/calibration.h"
#include "runtime/config_params.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace qel::color {
namespace {

const auto* const g_pinned = ::testing::AddGlobalTestEnvironment(new nvt_test::pinned_icd_loader);

std::vector<std::string> calibrator_names()
{
    std::vector<std::string> names;
    for (const calibration::_calibrator_itf* c : calibration::calibrators())
        names.push_back(c->get_name());
    return names;
}

class engine_test : public ::testing::Test {
protected:
    void SetUp() override { create_library_globals(); }
    void TearDown() override
    {
        finalize();
        free_library_globals();
    }
};

TEST_F(engine_test, start_registers_functors_texts_and_58_calibrators)
{
    initialize();
    ASSERT_TRUE(is_initialized());
    EXPECT_EQ(registered_functors().size(), 22u);
    ASSERT_NE(conversion_map(), nullptr);
    EXPECT_EQ(conversion_map()->size(), 64u);

    const std::vector<std::string> names = calibrator_names();
    ASSERT_EQ(names.size(), 58u);
    EXPECT_EQ(names[0], "B2b");
    EXPECT_EQ(names[1], "b2B");
    // One per pair of different systems, in map order: convert_0_1 ... convert_7_6.
    std::vector<std::string> expected;
    for (int from = 0; from < ccs_count; ++from)
        for (int to = 0; to < ccs_count; ++to)
            if (from != to)
                expected.push_back("convert_" + std::to_string(from) + "_" + std::to_string(to));
    EXPECT_EQ(std::vector<std::string>(names.begin() + 2, names.end()), expected);

    // Every pair has both program texts, identity pairs included.
    for (int from = 0; from < ccs_count; ++from) {
        for (int to = 0; to < ccs_count; ++to) {
            const _kernel_sources& sources = kernel_sources(from, to);
            EXPECT_NE(sources.local.find("__kernel void " + kernel_name(from, to, true) + " ("), std::string::npos);
            EXPECT_NE(sources.nolocal.find("__kernel void " + kernel_name(from, to, false) + " ("), std::string::npos);
        }
    }

    // Conversions work once the engine runs (Qoz → ef drops the brightness).
    const _ef ef(_Qoz(0.5f, 0.1f, -0.2f), 1.f);
    EXPECT_FLOAT_EQ(ef.c0, 0.1f);
    EXPECT_FLOAT_EQ(ef.c1, -0.2f);
}

TEST_F(engine_test, second_start_and_second_stop_do_nothing)
{
    initialize();
    initialize();
    EXPECT_EQ(calibration::calibrators().size(), 58u);
    EXPECT_EQ(registered_functors().size(), 22u);

    finalize();
    EXPECT_FALSE(is_initialized());
    EXPECT_EQ(conversion_map(), nullptr);
    EXPECT_TRUE(registered_functors().empty());
    EXPECT_THROW(find_chain(2, 6), _nvterror_logic);
    // The calibrators stay with the list, which deletes them at library shut-down.
    EXPECT_EQ(calibration::calibrators().size(), 58u);

    EXPECT_NO_THROW(finalize());
    EXPECT_EQ(conversion_map(), nullptr);

    // A stopped engine can start again (a later library start-up).
    initialize();
    EXPECT_TRUE(is_initialized());
    EXPECT_EQ(conversion_map()->size(), 64u);
}

// A start that fails after some calibrators were registered withdraws them: the retry
// registers each calibrator once, and the list holds what it held before the first try.
TEST_F(engine_test, failed_start_withdraws_its_calibrators_so_a_retry_registers_them_once)
{
    calibration::add_calibrator(new _bb_calibrator<_B2b, 1>()); // someone else's, registered earlier
    for (const int capacity : { 2, 3, 30 }) {
        SCOPED_TRACE(capacity);
        const int previous = calibration::exchange_calibrator_capacity_for_testing(capacity);
        EXPECT_THROW(initialize(), _nvterror_runtime);
        calibration::exchange_calibrator_capacity_for_testing(previous);
        EXPECT_FALSE(is_initialized());
        EXPECT_EQ(conversion_map(), nullptr);
        EXPECT_EQ(calibration::calibrators().size(), 1u);
    }
    initialize();
    ASSERT_TRUE(is_initialized());
    const std::vector<std::string> names = calibrator_names();
    ASSERT_EQ(names.size(), 59u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "B2b"), 2);
    EXPECT_EQ(std::count(names.begin(), names.end(), "convert_2_6"), 1);
}

TEST(engine_start, without_calibrator_list_fails_and_leaves_nothing_built)
{
    EXPECT_THROW(initialize(), _nvterror_logic);
    EXPECT_FALSE(is_initialized());
    EXPECT_EQ(conversion_map(), nullptr);
    EXPECT_NO_THROW(finalize());
}

TEST(calibrators, names_and_keys)
{
    EXPECT_EQ((_bb_calibrator<_B2b, 1>().get_name()), "B2b");
    EXPECT_EQ((_bb_calibrator<_b2B, 0>().get_name()), "b2B");
    EXPECT_EQ(_color2color_calibrator(2, 6).get_name(), "convert_2_6");
    EXPECT_EQ(_color2color_calibrator(7, 6).get_name(), "convert_7_6");
    EXPECT_EQ(operation_key(2, 6), "color.convert_2_to_6");
    const _bb_calibrator<_B2b, 1>::_calibration_func f;
    EXPECT_TRUE(f.accepts_devices(0));
    EXPECT_TRUE(f.accepts_devices(1));
    EXPECT_FALSE(f.accepts_devices(2));
}

// The synthetic planes: diamond |r + k − 2h| (hi − lo) / h / 2 + lo, columns and rows as ramps.
TEST(calibrators, synthetic_planes_by_source_system)
{
    const int n = 11; // h = 5
    const float two_pi = 2.f * std::acos(-1.f);
    const _color2color_calibrator::_calibration_func xyz(ccs_XYZ, ccs_DEF, n);
    const auto at = [n](const float* p, int r, int k) { return p[r * n + k]; };
    // XYZ: columns (0, 2), diamond (0, 2), rows (0, 2).
    EXPECT_FLOAT_EQ(at(xyz.source(0), 3, 0), 0.f);
    EXPECT_FLOAT_EQ(at(xyz.source(0), 3, 10), 2.f);
    EXPECT_FLOAT_EQ(at(xyz.source(0), 7, 5), 1.f);
    EXPECT_FLOAT_EQ(at(xyz.source(1), 0, 0), 2.f); // |0 − 10| × 2 / 5 / 2
    EXPECT_FLOAT_EQ(at(xyz.source(1), 5, 5), 0.f);
    EXPECT_FLOAT_EQ(at(xyz.source(1), 10, 10), 2.f);
    EXPECT_FLOAT_EQ(at(xyz.source(1), 2, 5), 0.6f);
    EXPECT_FLOAT_EQ(at(xyz.source(2), 0, 9), 0.f);
    EXPECT_FLOAT_EQ(at(xyz.source(2), 10, 9), 2.f);

    const _color2color_calibrator::_calibration_func bch(ccs_Bch, ccs_XYZ, n);
    EXPECT_FLOAT_EQ(at(bch.source(1), 4, 10), 1.f);
    EXPECT_FLOAT_EQ(at(bch.source(2), 10, 0), two_pi);
    const _color2color_calibrator::_calibration_func def(ccs_DEF, ccs_XYZ, n);
    EXPECT_FLOAT_EQ(at(def.source(1), 0, 0), -1.f);
    EXPECT_FLOAT_EQ(at(def.source(2), 10, 0), 1.f);
}

class calibration_runs : public nvt_test::device_runtime_test {
protected:
    void SetUp() override { utils::locus::initialize(); }
    void TearDown() override
    {
        finalize();
        utils::locus::finalize();
        device_runtime_test::TearDown();
    }
};

// ef → ch fills two planes and converts them into two destination planes.
TEST_F(calibration_runs, pair_timed_run_converts_two_component_planes)
{
    start("");
    initialize();
    const int n = 40;
    _color2color_calibrator::_calibration_func f(ccs_ef, ccs_ch, n);
    f.run(dummy_task_controller);
    const _ccs_converter converter(ccs_ef, ccs_ch);
    for (int i = 0; i < n * n; i += 37) {
        float e = f.source(0)[i], ff = f.source(1)[i];
        float want[2] = { 0.f, 0.f };
        const float src[2] = { e, ff };
        converter.convert_interleaved(src, 8, want, 8, 1, 1.f, dummy_task_controller);
        EXPECT_FLOAT_EQ(f.destination(0)[i], want[0]) << i;
        EXPECT_FLOAT_EQ(f.destination(1)[i], want[1]) << i;
    }
}

// Without an OpenCL runtime and without the native CPU slot of "cpu" the device list is empty, so every
// calibration ends with OpenCL off for its key. (The default options do add that slot: a calibration then
// times it against the plain CPU path, and either may win.)
TEST_F(calibration_runs, without_opencl_switch_opencl_off)
{
    start("accelerator,gpu", "libnvt-no-such-opencl-runtime.so");
    ASSERT_FALSE(utils::cl::is_available());
    initialize();
    _bb_calibrator<_B2b, 1>(1000).calibrate(dummy_task_controller);
    _color2color_calibrator(ccs_XYZ, ccs_qoz, 20).calibrate(dummy_task_controller);
    EXPECT_FALSE(calibration::get_settings().get_bool_or("color.B2b.opencl.use", true));
    EXPECT_FALSE(calibration::get_settings().get_bool_or(operation_key(0, 4) + ".opencl.use", true));
}

/// Counts the progress reports and remembers the highest.
class progress_count : public _task_controller {
public:
    void set_progress(float x) override
    {
        ++reports;
        highest = std::max(highest, x);
    }
    int reports = 0;
    float highest = 0.f;
};

// On PoCL ("cpu": PoCL's device and the native CPU) the calibrations time real runs over
// two blocks each and leave a device choice behind.
TEST_F(calibration_runs, on_pocl_leave_a_device_choice)
{
    start("cpu");
    if (!opencl_device())
        GTEST_SKIP() << "no OpenCL device";
    initialize();
    const int block = 0x100000 / 4;
    std::vector<std::unique_ptr<calibration::_calibrator_itf>> list;
    list.push_back(std::make_unique<_bb_calibrator<_B2b, 1>>(block + 100));
    list.push_back(std::make_unique<_bb_calibrator<_b2B, 0>>(block + 100));
    list.push_back(std::make_unique<_color2color_calibrator>(ccs_XYZ, ccs_bch, 513)); // 263,169 colours
    list.push_back(std::make_unique<_color2color_calibrator>(ccs_ch, ccs_ef, 513));
    for (const auto& calibrator : list) {
        progress_count progress;
        ASSERT_NO_THROW(calibrator->calibrate(progress)) << calibrator->get_name();
        EXPECT_GT(progress.reports, 0);
        EXPECT_LE(progress.highest, 1.f + 1e-5f);
    }
    _config_params& settings = calibration::get_settings();
    for (const std::string& op :
        { std::string("color.B2b"), std::string("color.b2B"), operation_key(0, 5), operation_key(7, 6) }) {
        EXPECT_TRUE(settings.is_set(op + ".opencl.use")) << op;
        EXPECT_TRUE(settings.is_set(op + ".opencl.use_native_cpu")) << op;
    }
    EXPECT_GE(count_lines("native CPU time is"), 4);
}

} // namespace
} // namespace qel::color
