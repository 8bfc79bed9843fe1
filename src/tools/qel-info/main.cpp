// qel-info: prints what the core library knows about itself. It is what
// `./dev run` starts until the application exists.
//
// Set NVT_LOG_FILE=<file> to have it write its log lines there.

#include "platform/system.h"
#include "runtime/dll.h"
#include "runtime/logger.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"
#include "runtime/process_values.h"
#include "runtime/stopwatch.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// Whether the OpenCL runtime can be loaded on this machine (the core falls back to the CPU without it).
std::string opencl_runtime_state()
{
    try {
        auto library = qel::utils::dll::load_library(L"libOpenCL.so.1");
        library->symbol(L"clGetPlatformIDs");
        return "libOpenCL.so.1 found";
    } catch (const qel::_nvterror& e) {
        return (qel::_mformat<char>("libOpenCL.so.1 not usable ({0}); work runs on the CPU") % e.what()).str();
    }
}

// Size of the file, or 0 when it does not exist or cannot be read.
std::uintmax_t file_size_or_zero(const std::string& path)
{
    std::error_code error;
    std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

void shut_down()
{
    qel::utils::logger::remove_logger();
    qel::free_software_name();
}

} // namespace

int main()
{
    int user_ms = 0, kernel_ms = 0, elapsed_ms = 0;
    try {
        {
            qel::utils::_stopwatch watch(&user_ms, &kernel_ms, &elapsed_ms);

            std::string log_file = qel::utils::getenv_string("NVT_LOG_FILE");
            std::uintmax_t log_size = file_size_or_zero(log_file);

            qel::create_software_name();
            qel::set_software_name((qel::_mformat<char>("NVT core library version {0}") % qel::get_version()).str());
            qel::utils::logger::init_logger();

            std::printf("%s\n", qel::get_software_name().c_str());
            std::printf("version: %s\n", qel::get_version().c_str());
            std::printf("OpenCL runtime: %s\n", opencl_runtime_state().c_str());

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
        shut_down();
        return 1;
    }
    shut_down();
    return 0;
}
