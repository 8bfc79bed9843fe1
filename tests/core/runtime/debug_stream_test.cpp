#include "runtime/debug_stream.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(DebugStream, CollectsTextButNothingReachesTheTarget)
{
    std::ostringstream target;
    {
        qel::utils::_debug_stream stream(target, "OpenCL devices");
        stream << "device " << 1 << ": " << 2.5f << '\n';
        EXPECT_TRUE(stream.good());
    }
    EXPECT_EQ(target.str(), "");
}

} // namespace
