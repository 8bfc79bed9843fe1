#pragma once
// Watching the workers of a window filter that runs by row offsets: the blocks each item added, and
// workers made to fail on purpose.

#include "transform/device_rows/device_rows.h"

#include <CL/opencl.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace nvt_test {

/// Records every block added, and makes chosen workers fail.
class block_watch : public qel::transformation::device_rows::_test_hooks_itf {
public:
    /// A worker fails before its block number fail_after (counted per worker) when fails(key, device) holds.
    std::function<bool(int key, cl_device_id device)> fails = [](int, cl_device_id) { return false; };
    int fail_after = 0;

    void before_block(int key, cl_device_id device, int blocks_done) override
    {
        if (blocks_done >= fail_after && fails(key, device)) {
            ++failures;
            throw ::cl::Error(CL_OUT_OF_RESOURCES, "test failure");
        }
    }
    void accumulated(int item, int row, int rows_) override
    {
        const std::lock_guard<std::mutex> hold(lock_);
        blocks[item].push_back({ row, rows_ });
    }

    std::map<int, std::vector<std::pair<int, int>>> blocks;
    std::atomic<int> failures { 0 };

private:
    std::mutex lock_;
};

/// Every item's blocks follow each other from its first row to its last: each row is counted once.
inline void expect_rows_once(const block_watch& watch, int height, int half)
{
    ASSERT_EQ(static_cast<int>(watch.blocks.size()), 2 * half + 1);
    for (const auto& [item, blocks] : watch.blocks) {
        const int dy = item - half;
        int next = std::max(0, -dy);
        for (const auto& [row, count] : blocks) {
            EXPECT_EQ(row, next) << "item " << item;
            next = row + count;
        }
        EXPECT_EQ(next, std::min(height, height - dy)) << "item " << item;
    }
}

} // namespace nvt_test
