#include "platform/system.h"

#include <gtest/gtest.h>

#include <thread>

TEST(PlatformSystem, ProcessorsAndIds)
{
    EXPECT_GE(nvt::platform::processor_count(), 1);
    EXPECT_GT(nvt::platform::process_id(), 0);
    auto main_id = nvt::platform::thread_id();
    std::int64_t other = 0;
    std::thread([&] { other = nvt::platform::thread_id(); }).join();
    EXPECT_NE(main_id, other);
}
