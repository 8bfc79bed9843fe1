#pragma once
// The whole core up for a test: the same start and stop as the application's. OpenCL stays
// off unless NVT_OPENCL says otherwise, so that file and merge tests load no device runtime.
// Test programs that include this link qel_startup.

#include "startup/core.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace nvt_test {

/// Starts the whole core (start_core) with OpenCL off unless NVT_OPENCL is set.
inline void start_core_for_test()
{
    setenv("NVT_OPENCL", "disabled", 0);
    qel::start_core();
}

/// The whole core, up for the lifetime of the object.
class core_scope {
public:
    core_scope() { start_core_for_test(); }
    ~core_scope() { qel::stop_core(); }
    core_scope(const core_scope&) = delete;
    core_scope& operator=(const core_scope&) = delete;
};

/// A fixture whose suite runs with the whole core up.
class core_suite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start_core_for_test(); }
    static void TearDownTestSuite() { qel::stop_core(); }
};

} // namespace nvt_test
