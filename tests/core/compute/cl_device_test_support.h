#pragma once
// Helpers of the device runtime tests: the installed runtime (PoCL's CPU device behind the system's ICD
// loader) kept mapped for the whole program, a started and stopped device runtime per test, and the core
// log read back line by line.

#include "compute/cl_binding.h"
#include "compute/cl_device_runtime.h"
#include "compute/cl_registry.h"
#include "runtime/calibration.h"
#include "runtime/logger.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace nvt_test {

/// The ICD loader keeps its platform tables on the heap, reachable only from its own globals, and frees
/// nothing when it is unloaded; LeakSanitizer would report them after every finalize. Keeping the loader
/// mapped for the whole program keeps that state reachable. Register once per test program.
class pinned_icd_loader : public ::testing::Environment {
public:
    void SetUp() override
    {
        handle_ = dlopen(qel::utils::cl::k_default_runtime_file, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    }
    void TearDown() override
    {
        if (handle_)
            dlclose(handle_);
    }

private:
    void* handle_ = nullptr;
};

/// A test with the device runtime started from an option string and stopped again afterwards, the calibration
/// settings created and freed, and the core log going to a private file.
class device_runtime_test : public ::testing::Test {
protected:
    void TearDown() override
    {
        qel::utils::cl::finalize();
        qel::utils::cl::set_runtime_file("");
        qel::utils::cl::set_tracing(false);
        qel::free_library_globals();
        qel::utils::logger::remove_logger();
    }

    /// Starts the device runtime with NVT_OPENCL set to options (unset for null).
    void start(const char* options, const char* runtime_file = nullptr)
    {
        qel::create_library_globals();
        log_env_.reset();
        log_env_ = std::make_unique<scoped_env>("NVT_LOG_FILE", log_path().c_str());
        qel::utils::logger::init_logger();
        if (runtime_file)
            qel::utils::cl::set_runtime_file(runtime_file);
        scoped_env opencl("NVT_OPENCL", options);
        qel::utils::cl::initialize();
    }

    /// The OpenCL device of the table (PoCL's CPU device), or null when there is none.
    static cl_device_id opencl_device()
    {
        for (cl_device_id id : qel::utils::cl::table_devices()) {
            if (id)
                return id;
        }
        return nullptr;
    }

    std::string log_path() const { return (dir_ / "core.log").string(); }

    /// The texts of the log lines written so far (without time and image fields).
    std::vector<std::string> log_lines() const
    {
        std::vector<std::string> lines;
        std::istringstream log(read_file(log_path()));
        for (std::string line; std::getline(log, line);) {
            const auto text = line.find(": - - - ");
            if (text != std::string::npos)
                lines.push_back(line.substr(text + 8));
        }
        return lines;
    }

    /// How many log lines begin with prefix.
    int count_lines(const std::string& prefix) const
    {
        int count = 0;
        for (const std::string& line : log_lines())
            count += line.starts_with(prefix) ? 1 : 0;
        return count;
    }

private:
    temp_dir dir_;
    std::unique_ptr<scoped_env> log_env_;
};

} // namespace nvt_test
