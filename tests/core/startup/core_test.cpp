// Start and stop of the whole core: the library and every registry come up in order, go down together,
// and a failure on the way up leaves nothing started.

#include "startup/core.h"

#include "color/engine.h"
#include "io/factories.h"
#include "runtime/common_driver.h"
#include "runtime/nvterror.h"
#include "runtime/process_values.h"
#include "startup/startup_detail.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace {

std::vector<std::string> member_names(const common_driver::_common_driver& pool)
{
    std::vector<std::string> names;
    for (const auto& member : pool.subdrivers())
        names.push_back(member->describe().name());
    return names;
}

class CoreStart : public ::testing::Test {
protected:
    void TearDown() override
    {
        detail::fail_startup_step_for_testing(0);
        stop_core();
    }
    nvt_test::scoped_env opencl_ { "NVT_OPENCL", "disabled" };
};

bool g_transformations_registered = false;

TEST_F(CoreStart, RegistersEveryDriverWithQozFirstAndThenTheLayerAbove)
{
    g_transformations_registered = false;
    start_core([] {
        // The layer above sees the drivers already in place.
        g_transformations_registered = io::input_factories().subdrivers().size() == 9u;
    });
    EXPECT_TRUE(color::is_initialized());
    EXPECT_TRUE(g_transformations_registered);
    const std::vector<std::string> inputs { "qoz", "bmp", "coolscan", "bin", "jpeg", "exr", "pic", "raw", "tiff" };
    const std::vector<std::string> outputs { "qoz", "bmp", "jpeg", "meta", "exr", "pic", "tiff" };
    EXPECT_EQ(member_names(io::input_factories()), inputs);
    EXPECT_EQ(member_names(io::output_factories()), outputs);

    stop_core();
    EXPECT_FALSE(common_driver::subdriver_pool_exists());
    EXPECT_FALSE(color::is_initialized());
    EXPECT_EQ(get_software_name(), "");
    stop_core(); // twice is harmless

    start_core(); // and it comes up again
    EXPECT_EQ(member_names(io::input_factories()), inputs);
}

// Whether the library or a registration above it fails, the core is left wholly down.
TEST_F(CoreStart, FailureLeavesNothingStarted)
{
    detail::fail_startup_step_for_testing(9);
    EXPECT_THROW(start_core(), _nvterror_runtime);
    EXPECT_FALSE(common_driver::subdriver_pool_exists());
    EXPECT_EQ(get_software_name(), "");
    EXPECT_FALSE(detail::exit_shutdown_armed());

    EXPECT_THROW(start_core([] { throw _nvterror_runtime("refused", "", "test", 1); }), _nvterror_runtime);
    EXPECT_FALSE(common_driver::subdriver_pool_exists());
    EXPECT_FALSE(color::is_initialized());
    EXPECT_FALSE(detail::exit_shutdown_armed());
}

} // namespace
} // namespace qel
