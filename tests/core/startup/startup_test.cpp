// Library start-up and shut-down: the order of the steps as the log and the calibrator list show it, the
// objects each step leaves behind, shut-down twice, a second start-up, OpenCL switched off, failing steps,
// and what the process-exit shut-down does (in child processes).

#include "startup/startup.h"

#include "color/engine.h"
#include "color/locus.h"
#include "compute/cl_device_runtime.h"
#include "compute/cl_device_selection.h"
#include "compute/debug_trace.h"
#include "image/internal_image.h"
#include "runtime/calibration.h"
#include "runtime/common_driver.h"
#include "runtime/logger.h"
#include "runtime/nvterror.h"
#include "runtime/process_values.h"
#include "runtime/threads.h"
#include "startup/startup_detail.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace qel {
namespace {

const std::string k_software_name = "NVT core library version 6.0.5407";

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool ends_with(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<std::string> calibrator_names()
{
    std::vector<std::string> names;
    for (const calibration::_calibrator_itf* calibrator : calibration::calibrators())
        names.push_back(calibrator->get_name());
    return names;
}

// Every process-wide object of the library is there.
void expect_started()
{
    EXPECT_EQ(get_software_name(), k_software_name);
    EXPECT_TRUE(common_driver::subdriver_pool_exists());
    EXPECT_NO_THROW(calibration::get_settings());
    EXPECT_TRUE(color::is_initialized());
    EXPECT_NE(image::get_qoz_colorspace(), nullptr);
    EXPECT_NE(utils::locus::table(), nullptr);
    const std::vector<cl_device_id> devices = utils::cl::table_devices();
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices.front(), nullptr); // the native CPU's record comes first
    EXPECT_TRUE(utils::use_sse());
    EXPECT_EQ(calibration::calibrators().size(), 60u);
}

// Every process-wide global is empty.
void expect_shut_down()
{
    EXPECT_EQ(get_software_name(), "");
    EXPECT_FALSE(utils::logger::logging_enabled());
    EXPECT_FALSE(common_driver::subdriver_pool_exists());
    EXPECT_THROW(calibration::get_settings(), _nvterror_logic);
    EXPECT_TRUE(calibration::calibrators().empty());
    EXPECT_FALSE(color::is_initialized());
    EXPECT_EQ(image::get_qoz_colorspace(), nullptr);
    EXPECT_EQ(utils::locus::table(), nullptr);
    EXPECT_EQ(utils::locus::polygon(), nullptr);
    EXPECT_TRUE(utils::cl::table_devices().empty());
    EXPECT_FALSE(utils::cl::is_available());
    EXPECT_FALSE(detail::exit_shutdown_armed());
}

class Startup : public ::testing::Test {
protected:
    void TearDown() override
    {
        detail::fail_startup_step_for_testing(0);
        shutdown_library();
    }

    nvt_test::temp_dir folder_;
    // Only the OpenCL runtime's own CPU device, so that no GPU driver decides what the tests see.
    nvt_test::scoped_env opencl_ { "NVT_OPENCL", "cpu" };
};

TEST_F(Startup, BringsUpEveryObjectInOrder)
{
    const std::string log_file = (folder_ / "library.log").string();
    nvt_test::scoped_env log { "NVT_LOG_FILE", log_file.c_str() };
    nvt_test::scoped_env threads { "NVT_NUM_THREADS", "3" };

    init_library();

    expect_started();
    EXPECT_TRUE(detail::exit_shutdown_armed());
    EXPECT_EQ(threads::get_thread_count(), 3);

    // The colour engine registers before the convolution engines, all into the list made before them.
    const std::vector<std::string> names = calibrator_names();
    ASSERT_EQ(names.size(), 60u);
    EXPECT_EQ(names[0], "B2b");
    EXPECT_EQ(names[1], "b2B");
    EXPECT_EQ(names[2], "convert_0_1");
    EXPECT_EQ(names[57], "convert_7_6");
    EXPECT_EQ(names[58], "convolve_2d");
    EXPECT_EQ(names[59], "convolve_2d_fast");

    // The logger came up after the software name was set and before OpenCL, with the image model's describer.
    image::_internal_image image(4, 3, -30.f);
    utils::logger::log_image("probe", &image);
    const std::vector<std::string> lines = lines_of(nvt_test::read_file(log_file));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(ends_with(lines.front(), ": - - - Initializing " + k_software_name)) << lines.front();
    EXPECT_TRUE(ends_with(lines[1], ": - - - OpenCL initialization: cpu")) << lines[1];
    EXPECT_TRUE(ends_with(lines.back(), ": - 4 3 probe")) << lines.back();

    // The debug trace is left to the application.
    EXPECT_EQ(utils::set_debug_trace_sink(nullptr), nullptr);
}

TEST_F(Startup, ShutDownEmptiesEveryGlobalAndASecondShutDownDoesNothing)
{
    const std::string log_file = (folder_ / "library.log").string();
    nvt_test::scoped_env log { "NVT_LOG_FILE", log_file.c_str() };
    init_library();
    ASSERT_TRUE(utils::logger::logging_enabled());

    shutdown_library();
    expect_shut_down();
    shutdown_library();
    expect_shut_down();
}

TEST_F(Startup, ShutDownBeforeAnyStartUpDoesNothing)
{
    shutdown_library();
    expect_shut_down();
}

TEST_F(Startup, StartsAgainAfterShutDown)
{
    init_library();
    shutdown_library();
    init_library();
    expect_started(); // the calibrators of the first run went with the first list
    EXPECT_TRUE(detail::exit_shutdown_armed());
    shutdown_library();
    expect_shut_down();
    init_library();
    expect_started();
}

TEST_F(Startup, StartsWithOpenCLSwitchedOff)
{
    nvt_test::scoped_env off { "NVT_OPENCL", "disabled" };
    init_library();
    EXPECT_EQ(utils::cl::table_devices(), std::vector<cl_device_id> { nullptr });
    EXPECT_FALSE(utils::cl::is_available());
    EXPECT_TRUE(utils::cl::devices().empty());
    EXPECT_TRUE(color::is_initialized());
    EXPECT_EQ(calibration::calibrators().size(), 60u);
    EXPECT_TRUE(detail::exit_shutdown_armed());
    shutdown_library();
    expect_shut_down();
}

// A failing step ends the start-up: the steps before stay, nothing after runs, and the exit shut-down is not
// armed. The explicit shut-down still cleans up, and a new start-up works.
TEST_F(Startup, FailingStepLeavesEarlierStepsAndNoExitShutDown)
{
    struct probe {
        int step;
        bool software_name;
        bool pool;
        int calibrators;
        bool colour;
        bool qoz;
        bool locus;
        bool opencl;
    };
    const probe cases[] = {
        { 1, false, false, 0, false, false, false, false },
        { 3, false, false, 0, false, false, false, false },
        { 7, true, true, 0, false, false, false, false },
        { 9, true, true, 0, false, false, false, false },
        { 10, true, true, 58, true, false, false, false },
        { 11, true, true, 58, true, true, false, false },
        { 12, true, true, 60, true, true, false, false },
        { 13, true, true, 60, true, true, true, false },
        { 14, true, true, 60, true, true, true, true },
    };
    for (const probe& c : cases) {
        SCOPED_TRACE("failing step " + std::to_string(c.step));
        detail::fail_startup_step_for_testing(c.step);
        EXPECT_THROW(init_library(), _nvterror_runtime);
        EXPECT_FALSE(detail::exit_shutdown_armed());
        EXPECT_EQ(get_software_name() == k_software_name, c.software_name);
        EXPECT_EQ(common_driver::subdriver_pool_exists(), c.pool);
        EXPECT_EQ(static_cast<int>(calibration::calibrators().size()), c.calibrators);
        EXPECT_EQ(color::is_initialized(), c.colour);
        EXPECT_EQ(image::get_qoz_colorspace() != nullptr, c.qoz);
        EXPECT_EQ(utils::locus::table() != nullptr, c.locus);
        EXPECT_EQ(!utils::cl::table_devices().empty(), c.opencl);

        shutdown_library();
        expect_shut_down();
    }
    init_library();
    expect_started();
    EXPECT_TRUE(detail::exit_shutdown_armed());
}

// --- the shut-down at process exit, seen from a handler registered before start-up (so it runs after the
// library's own) in a child process started afresh ------------------------------------------------------------

enum class exit_expectation { shut_down, still_started };
exit_expectation g_expectation = exit_expectation::shut_down;

void check_at_exit()
{
    const bool shut_down = get_software_name().empty() && !color::is_initialized() && !image::get_qoz_colorspace()
        && !utils::locus::table() && utils::cl::table_devices().empty() && !common_driver::subdriver_pool_exists();
    const bool started = get_software_name() == k_software_name && color::is_initialized();
    const bool as_expected = g_expectation == exit_expectation::shut_down ? shut_down : started;
    _exit(as_expected ? 0 : 3);
}

// The child's run: registers the check, then starts (and maybe stops) the library and ends the process.
void start_and_exit(exit_expectation expectation, bool explicit_shutdown, int failing_step)
{
    g_expectation = expectation;
    std::atexit(check_at_exit);
    setenv("NVT_OPENCL", "cpu", 1);
    detail::fail_startup_step_for_testing(failing_step);
    try {
        init_library();
    } catch (const _nvterror_runtime&) {
    }
    if (explicit_shutdown)
        shutdown_library();
    std::exit(0);
}

class StartupAtExit : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StartupAtExit, ShutsDownAtExitWithoutAnExplicitShutDown)
{
    EXPECT_EXIT(start_and_exit(exit_expectation::shut_down, false, 0), ::testing::ExitedWithCode(0), "");
}

TEST_F(StartupAtExit, ExplicitShutDownThenExitIsHarmless)
{
    EXPECT_EXIT(start_and_exit(exit_expectation::shut_down, true, 0), ::testing::ExitedWithCode(0), "");
}

TEST_F(StartupAtExit, FailedStartUpRegistersNoShutDown)
{
    EXPECT_EXIT(start_and_exit(exit_expectation::still_started, false, 14), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace qel
