#include "startup/startup.h"

#include "color/engine.h"
#include "color/locus.h"
#include "compute/cl_device_runtime.h"
#include "compute/fast_average.h"
#include "image/internal_image.h"
#include "image/logger_dumps.h"
#include "runtime/allocator.h"
#include "runtime/calibration.h"
#include "runtime/common_driver.h"
#include "runtime/logger.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"
#include "runtime/process_values.h"
#include "runtime/threads.h"
#include "startup/startup_detail.h"

#include <cstdlib>

namespace qel {

namespace {

// std::atexit has no way to take a handler back, so it is registered once per process, by the first start-up
// that completes; whether it does anything is decided by the armed flag, which every completed start-up sets
// and every completed shut-down clears.
bool g_exit_handler_registered = false;
bool g_exit_shutdown_armed = false;
int g_failing_step = 0;

// At exit the library may be half gone already: the OpenCL runtime's own destructors can run before this
// handler. After an explicit shut-down it is disarmed and touches nothing; otherwise every step of the
// shut-down skips the objects that no longer exist.
void shutdown_at_exit()
{
    if (!g_exit_shutdown_armed)
        return;
    try {
        shutdown_library();
    } catch (...) {
        // The process is ending; nothing is left to report to.
    }
}

// Raises the test hook's failure in place of step `number`.
void check_step(int number)
{
    if (g_failing_step != 0 && g_failing_step == number) {
        g_failing_step = 0;
        throw _nvterror_runtime(
            (_mformat<char>("Start-up step {0} failed") % number).str(), "test hook", QEL_FILE, __LINE__);
    }
}

} // namespace

void init_library()
{
    check_step(1);
    utils::init_allocator();

    check_step(2);
    create_software_name();

    check_step(3);
    set_software_name((_mformat<char>("NVT core library version {0}") % get_version()).str());

    // The logger names logged images through the image model's describer from its first line on.
    check_step(4);
    image::install_logger_image_describer();
    utils::logger::init_logger();

    check_step(5);
    threads::init_thread_count();

    check_step(6);
    common_driver::create_subdriver_pool();

    // The calibrator list must exist before the engines below register their calibrators.
    check_step(7);
    create_library_globals();

    check_step(8);
    utils::enable_sse();

    check_step(9);
    color::initialize();

    check_step(10);
    image::create_qoz_colorspace();

    check_step(11);
    image::register_fast_advanced_calibrator();

    check_step(12);
    utils::locus::initialize();

    check_step(13);
    utils::cl::initialize();

    // Registered after OpenCL came up, so that the handler runs before whatever the OpenCL runtime
    // registered for exit while it loaded.
    check_step(14);
    if (!g_exit_handler_registered) {
        if (std::atexit(shutdown_at_exit) != 0)
            throw _nvterror_runtime("Can't register the library shut-down at exit", "", QEL_FILE, __LINE__);
        g_exit_handler_registered = true;
    }
    g_exit_shutdown_armed = true;
}

void shutdown_library()
{
    utils::cl::finalize();
    utils::locus::finalize();
    image::free_qoz_colorspace();
    color::finalize();
    free_library_globals(); // with it every calibrator the engines registered
    common_driver::free_subdriver_pool();
    utils::logger::remove_logger();
    free_software_name();
    utils::free_allocator();
    g_exit_shutdown_armed = false;
}

namespace detail {

int fail_startup_step_for_testing(int step)
{
    const int before = g_failing_step;
    g_failing_step = step;
    return before;
}

bool exit_shutdown_armed()
{
    return g_exit_shutdown_armed;
}

} // namespace detail

} // namespace qel
