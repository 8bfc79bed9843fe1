// Per-operation device choice from the settings, and the calibration against a fake timed operation whose
// run time depends on the devices the settings choose.

#include "compute/cl_device_selection.h"
#include "compute/cl_device_settings.h"
#include "core/compute/cl_device_test_support.h"
#include "platform/system.h"
#include "runtime/config_params.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include "runtime/stopwatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace clb = qel::utils::cl;
using clb::device_list;

namespace {

const auto* const g_pinned = ::testing::AddGlobalTestEnvironment(new nvt_test::pinned_icd_loader);

constexpr char k_op[] = "test.op";

qel::_config_params& settings()
{
    return qel::calibration::get_settings();
}

device_list natives()
{
    return clb::native_cpus(0);
}

// The stopwatches read this clock, which only the fake work below moves: timings are exact
// and nothing sleeps.
std::int64_t g_fake_clock_ns = 0;

std::int64_t fake_clock()
{
    return g_fake_clock_ns;
}

// Run times in milliseconds by what devices_for chooses for the operation.
struct timings {
    int cpu_alone; // nothing chosen: the engine's own CPU fallback
    int opencl_cpu; // the OpenCL CPU device
    int native; // native CPU runners
};

class fake_operation : public clb::_calibration_func_itf {
public:
    fake_operation(timings times, bool combinations)
        : times_(times)
        , combinations_(combinations)
    {
    }
    bool accepts_devices(int mode) const override { return mode == 1 || (mode == 0 && combinations_); }
    void run(qel::_task_controller& controller) const override
    {
        controller.set_progress(0.0f);
        const device_list chosen = clb::devices_for(k_op, true);
        const int ms = chosen.empty() ? times_.cpu_alone : chosen.front() ? times_.opencl_cpu : times_.native;
        g_fake_clock_ns += std::int64_t(ms) * 1000000;
        controller.set_progress(1.0f);
        ++runs_;
    }
    int runs() const { return runs_; }

private:
    timings times_;
    bool combinations_;
    mutable int runs_ = 0;
};

class progress_recorder : public qel::_task_controller {
public:
    void set_progress(float x) override
    {
        highest = std::max(highest, x);
        lowest = std::min(lowest, x);
    }
    float highest = 0.0f;
    float lowest = 1.0f;
};

class DeviceSettings : public nvt_test::device_runtime_test {
protected:
    DeviceSettings() { previous_clock_ = qel::utils::exchange_elapsed_clock_for_testing(&fake_clock); }
    ~DeviceSettings() override { qel::utils::exchange_elapsed_clock_for_testing(previous_clock_); }

    // Starts on PoCL with the options and returns the OpenCL device.
    cl_device_id start_on(const char* options)
    {
        start(options);
        const cl_device_id device = opencl_device();
        EXPECT_NE(device, nullptr) << "no OpenCL device found";
        return device;
    }

    static qel::_config_params keys(std::initializer_list<std::pair<std::string, bool>> values)
    {
        qel::_config_params params;
        for (const auto& [key, value] : values)
            params.set_bool(key, value);
        return params;
    }

    static qel::_config_params written() { return settings().subset(std::string(k_op) + ".opencl"); }

private:
    qel::utils::_clock_ns previous_clock_ = nullptr;
};

TEST_F(DeviceSettings, NothingBeforeInitialisation)
{
    qel::create_library_globals();
    EXPECT_EQ(clb::devices_for(k_op, true), device_list {});
    fake_operation operation({ 1, 1, 1 }, true);
    progress_recorder progress;
    clb::calibrate_opencl(progress, k_op, operation);
    EXPECT_EQ(operation.runs(), 0);
    EXPECT_EQ(settings(), keys({ { "test.op.opencl.use", false } }));
}

TEST_F(DeviceSettings, DevicesForFromTheKeys)
{
    const cl_device_id pocl = start_on("all");
    ASSERT_NE(pocl, nullptr);
    const std::string pocl_key = std::string(k_op) + ".opencl." + clb::device_name(pocl) + ".enable";
    const std::string native_key = std::string(k_op) + ".opencl.native CPU.enable";

    struct Case {
        const char* what;
        std::vector<std::pair<std::string, const wchar_t*>> values;
        bool native_default;
        device_list expected;
    };
    const Case cases[] = {
        { "defaults: the OpenCL CPU device gives way to native runners", {}, true, natives() },
        { "native off: the OpenCL CPU device and no native entry", {}, false, { pocl } },
        { "key over default", { { "test.op.opencl.use_native_cpu", L"false" } }, true, { pocl } },
        { "key over default", { { "test.op.opencl.use_native_cpu", L"true" } }, false, natives() },
        { "unreadable value gives the default", { { "test.op.opencl.use_native_cpu", L"maybe" } }, false, { pocl } },
        { "OpenCL off", { { "test.op.opencl.use", L"false" } }, true, {} },
        { "OpenCL off", { { "test.op.opencl.use", L"false" } }, false, {} },
        { "native disabled", { { native_key, L"false" } }, true, {} },
        { "OpenCL device disabled", { { pocl_key, L"false" } }, false, {} },
        { "other operation's keys", { { "other.opencl.use", L"false" } }, false, { pocl } },
    };
    for (const Case& c : cases) {
        settings().clear();
        for (const auto& [key, value] : c.values)
            settings().set_wstring(key, value);
        EXPECT_EQ(clb::devices_for(k_op, c.native_default), c.expected) << c.what;
    }

    // Two native entries in the list still give one runner per processor.
    settings().clear();
    ASSERT_TRUE(clb::select_devices("cpu,all"));
    EXPECT_EQ(clb::devices_for(k_op, true), natives());
    ASSERT_TRUE(clb::select_devices("any"));
    EXPECT_EQ(clb::devices_for(k_op, true), device_list {});
    EXPECT_EQ(clb::devices_for(k_op, false), device_list { pocl });
}

TEST_F(DeviceSettings, SetDevicesWritesEveryPosition)
{
    const cl_device_id pocl = start_on("all");
    ASSERT_NE(pocl, nullptr);
    const std::string pocl_key = clb::device_name(pocl) + ".enable";
    struct Case {
        int mask;
        bool pocl, native;
    };
    for (const Case c : { Case { -1, true, true }, Case { 0, false, false }, Case { 1, true, false },
             Case { 2, false, true }, Case { 4, false, false } }) {
        settings().clear();
        clb::set_devices(k_op, c.mask);
        EXPECT_EQ(written(), keys({ { pocl_key, c.pocl }, { "native CPU.enable", c.native } })) << c.mask;
    }
}

// The calibration on the list OpenCL CPU device, native CPU: which keys it leaves for each set of timings.
TEST_F(DeviceSettings, CalibrationWritesTheFastestChoice)
{
    const cl_device_id pocl = start_on("all");
    ASSERT_NE(pocl, nullptr);
    const std::string pocl_key = clb::device_name(pocl) + ".enable";

    struct Case {
        const char* what;
        timings times;
        bool combinations;
        bool use, use_native, pocl_enabled, native_enabled;
        const char* log_line;
    };
    const Case cases[] = {
        { "OpenCL CPU fastest", { 60, 1, 120 }, true, true, false, true, false, "best combination is 1: " },
        { "native runners fastest", { 60, 180, 15 }, true, true, true, false, true, "best combination is 2: " },
        { "CPU fallback fastest", { 60, 180, 120 }, true, false, true, false, true, "don't use opencl (" },
        // Ties: the OpenCL CPU device wins over the native runners, the CPU alone over OpenCL.
        { "OpenCL CPU ties with the native runners", { 60, 30, 30 }, true, true, false, true, false,
            "best combination is 1: " },
        { "OpenCL ties with the CPU alone", { 60, 60, 120 }, true, false, false, true, false, "don't use opencl (" },
        { "single devices, tie with the CPU alone", { 60, 60, 120 }, false, false, false, true, false,
            "don't use opencl (" },
        { "single devices, OpenCL CPU", { 60, 1, 120 }, false, true, false, true, false, "best device is 0: " },
        { "single devices, native", { 60, 180, 15 }, false, true, true, false, true, "best device is 1: " },
    };
    for (const Case& c : cases) {
        settings().clear();
        fake_operation operation(c.times, c.combinations);
        progress_recorder progress;
        clb::calibrate_opencl(progress, k_op, operation);
        EXPECT_EQ(written(),
            keys({ { "use", c.use }, { "use_native_cpu", c.use_native }, { pocl_key, c.pocl_enabled },
                { "native CPU.enable", c.native_enabled } }))
            << c.what;
        EXPECT_EQ(count_lines(c.log_line), 1) << c.what;
        EXPECT_GE(progress.lowest, 0.0f) << c.what;
        EXPECT_LE(progress.highest, 1.0f) << c.what;
        EXPECT_EQ(progress.highest, 1.0f) << c.what;
        // Warm-up, CPU alone, one warm-up per position, two comparison runs, one timed choice.
        EXPECT_EQ(operation.runs(), 7) << c.what;
        remove(log_path().c_str());
    }

    // What the engines get after the last calibration above.
    EXPECT_EQ(clb::devices_for(k_op, true), natives());
}

// When every candidate is skipped nothing was timed against the native CPU: OpenCL stays off and the enable
// keys keep the values they had before the calibration.
TEST_F(DeviceSettings, CalibrationThatTimedNothingLeavesOpenClOff)
{
    const cl_device_id pocl = start_on("any"); // the OpenCL CPU device alone
    ASSERT_NE(pocl, nullptr);
    const std::string pocl_key = std::string(k_op) + ".opencl." + clb::device_name(pocl) + ".enable";

    for (const bool combinations : { true, false }) {
        for (const wchar_t* before : { L"false", L"true", static_cast<const wchar_t*>(nullptr) }) {
            settings().clear();
            if (before)
                settings().set_wstring(pocl_key, before);
            fake_operation operation({ 60, 180, 15 }, combinations); // native code beats the OpenCL CPU device
            progress_recorder progress;
            clb::calibrate_opencl(progress, k_op, operation);

            EXPECT_FALSE(settings().get_bool(std::string(k_op) + ".opencl.use"));
            EXPECT_TRUE(settings().get_bool(std::string(k_op) + ".opencl.use_native_cpu"));
            EXPECT_EQ(settings().is_set(pocl_key), before != nullptr);
            if (before) {
                EXPECT_EQ(settings().get(pocl_key), before);
            }
            EXPECT_LE(progress.highest, 1.0f);
            EXPECT_EQ(count_lines("don't use opencl (-1/"), 1);
            EXPECT_EQ(count_lines("best "), 0);
            EXPECT_EQ(clb::devices_for(k_op, true), device_list {});
            remove(log_path().c_str());
        }
    }
}

// Three positions (OpenCL CPU device, native, native) with native preferred: masks holding the OpenCL CPU
// position are skipped, the others tried in increasing order. The real pass makes more runs than the dry pass
// counted; progress still stays within the controller's range.
TEST_F(DeviceSettings, CombinationsInOrderAndProgressWithinRange)
{
    const cl_device_id pocl = start_on("all,cpu");
    ASSERT_NE(pocl, nullptr);
    ASSERT_EQ(clb::devices(), (device_list { pocl, nullptr, nullptr }));

    fake_operation operation({ 60, 180, 15 }, true);
    progress_recorder progress;
    clb::calibrate_opencl(progress, k_op, operation);

    std::vector<std::string> combinations;
    for (const std::string& line : log_lines()) {
        if (line.starts_with("combination "))
            combinations.push_back(line.substr(0, line.find(':')));
    }
    EXPECT_EQ(combinations, (std::vector<std::string> { "combination 2", "combination 4", "combination 6" }));
    EXPECT_EQ(operation.runs(), 10);
    EXPECT_LE(progress.highest, 1.0f);
    EXPECT_GE(progress.lowest, 0.0f);
    EXPECT_TRUE(settings().get_bool(std::string(k_op) + ".opencl.use"));
}

TEST_F(DeviceSettings, CancellationLeavesTheCalibration)
{
    const cl_device_id pocl = start_on("all");
    ASSERT_NE(pocl, nullptr);
    class cancelling : public qel::_task_controller {
    public:
        void set_progress(float x) override
        {
            if (x > 0.5f)
                qel::throw_cancelled();
        }
    } controller;
    fake_operation operation({ 1, 1, 1 }, true);
    EXPECT_THROW(clb::calibrate_opencl(controller, k_op, operation), qel::_nvterror_cancelled);
    EXPECT_LT(operation.runs(), 7);
}

} // namespace
