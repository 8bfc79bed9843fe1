// qel-info: prints what the core library knows about itself. It is what
// `./dev run` starts until the application exists.
//
// Set NVT_LOG_FILE=<file> to have it write its log lines there, NVT_OPENCL to
// choose the OpenCL devices ("disabled" switches OpenCL off) and
// NVT_NUM_THREADS to fix the worker-thread count.

#include "compute/cl_device_runtime.h"
#include "platform/system.h"
#include "runtime/logger.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"
#include "runtime/process_values.h"
#include "runtime/stopwatch.h"
#include "runtime/threads.h"
#include "startup/core.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// Size of the file, or 0 when it does not exist or cannot be read.
std::uintmax_t file_size_or_zero(const std::string& path)
{
    std::error_code error;
    std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

// The devices the library found: the native CPU first, then one line per OpenCL device.
void print_devices()
{
    const auto devices = qel::utils::cl::table_devices();
    std::printf("devices: %zu\n", devices.size());
    for (cl_device_id device : devices)
        std::printf("  %s\n", qel::utils::cl::device_name(device).c_str());
    if (devices.size() <= 1)
        std::printf("  (no OpenCL device; work runs on the CPU)\n");
}

} // namespace

int main()
{
    int user_ms = 0, kernel_ms = 0, elapsed_ms = 0;
    int status = 0;
    try {
        {
            qel::utils::_stopwatch watch(&user_ms, &kernel_ms, &elapsed_ms);

            std::string log_file = qel::utils::getenv_string("NVT_LOG_FILE");
            std::uintmax_t log_size = file_size_or_zero(log_file);

            qel::start_core();

            std::printf("%s\n", qel::get_software_name().c_str());
            std::printf("version: %s\n", qel::get_version().c_str());
            std::printf("threads: %d%s\n", qel::threads::get_thread_count(),
                qel::threads::is_single_threaded() ? " (single-thread mode)" : "");
            print_devices();

            qel::_mformat<char> hello("{0} says hello from process {1} (''{2}'' and '{braces}' are kept)");
            std::string message = (hello % "qel-info" % nvt::platform::process_id() % "quotes").str();
            std::printf("formatted: %s\n", message.c_str());

            qel::utils::logger::log(message);
            if (!qel::utils::logger::logging_enabled())
                std::printf("log: off (set NVT_LOG_FILE=<file> to write one)\n");
            else if (file_size_or_zero(log_file) > log_size)
                std::printf("log: lines appended to %s\n", log_file.c_str());
            else
                std::printf("log: %s cannot be written; its lines were dropped\n", log_file.c_str());
        }
        std::printf("time: %d ms elapsed, %d ms user CPU, %d ms kernel CPU\n", elapsed_ms, user_ms, kernel_ms);
    } catch (const qel::_nvterror& e) {
        std::fprintf(stderr, "qel-info: %s (%s)\n", e.what(), e.location());
        status = 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qel-info: %s\n", e.what());
        status = 1;
    }
    // Shut down explicitly rather than leave it to the exit handlers, which may run after the OpenCL
    // runtime's own clean-up.
    qel::stop_core();
    return status;
}
