// The row-offset items and the locked sum planes that window filters share on devices.

#include "runtime/nvterror.h"
#include "transform/device_rows/device_rows.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace rows = qel::transformation::device_rows;

namespace {

// Checks the pieces a window filter uses to work by row offset: the row range of each offset item,
// the block height for a given width, and sum planes that several threads add to. An item with
// offset dy starts at max(0, -dy) and ends at min(height, height - dy). For height 5 and half 2,
// item 0 covers rows 2 to 4 and item 4 rows 0 to 2.
TEST(DeviceRows, ItemsCoverTheRowsWhoseNeighbourRowExists)
{
    struct case_ {
        int height, half;
        std::vector<int> next, end;
        bool finished;
    };
    const case_ cases[] = {
        { 5, 2, { 2, 1, 0, 0, 0 }, { 5, 5, 5, 4, 3 }, false },
        // Height equal to the half window: the outer items start finished.
        { 2, 2, { 2, 1, 0, 0, 0 }, { 2, 2, 2, 1, 0 }, false },
        // Height below it: the outer items start beyond their end and never finish.
        { 1, 2, { 2, 1, 0, 0, 0 }, { 1, 1, 1, 0, -1 }, false },
        { 1, 0, { 0 }, { 1 }, false },
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(testing::Message() << "height " << c.height << " half " << c.half);
        rows::_row_offsets items(c.height, c.half);
        ASSERT_EQ(items.count(), 2 * c.half + 1);
        for (int j = 0; j < items.count(); ++j) {
            EXPECT_EQ(items.dy(j), j - c.half);
            EXPECT_EQ(items.next(j), c.next[static_cast<std::size_t>(j)]) << j;
            EXPECT_EQ(items.end(j), c.end[static_cast<std::size_t>(j)]) << j;
        }
        EXPECT_EQ(items.all_finished(), c.finished);
    }
    rows::_row_offsets exact(2, 2);
    EXPECT_TRUE(exact.finished(0));
    EXPECT_TRUE(exact.finished(4));
    rows::_row_offsets short_(1, 2);
    EXPECT_FALSE(short_.finished(0));
    EXPECT_FALSE(short_.finished(4));
}

TEST(DeviceRows, BlockHeightIsAQuarterOfADeviceBuffer)
{
    // 65536 / 1000 rounds down to 65 rows, and the image height caps the result at 40 in the next
    // case. A width of 65537 gives 0, meaning not even one row fits.
    EXPECT_EQ(rows::block_rows_for(1000, 5000), 65);
    EXPECT_EQ(rows::block_rows_for(1000, 40), 40);
    EXPECT_EQ(rows::block_rows_for(65536, 40), 1);
    EXPECT_EQ(rows::block_rows_for(65537, 40), 0);
}

TEST(DeviceRows, AccumulationFromManyThreadsLosesNothing)
{
    rows::_accumulator sums(7, 9, 2);
    std::vector<float> ones(7 * 3, 1.0f);
    std::vector<float> twos(7 * 3, 2.0f);
    const float* blocks[] = { ones.data(), twos.data() };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Start rows run from 0 to 6, so three-row blocks overlap between threads yet end
            // within the 9 rows.
            for (int i = 0; i < 100; ++i)
                sums.add((t + i) % 7, 3, blocks);
        });
    for (std::thread& t : threads)
        t.join();
    double total0 = 0, total1 = 0;
    for (int i = 0; i < 63; ++i) {
        total0 += sums.plane(0).data()[i];
        total1 += sums.plane(1).data()[i];
    }
    // Each add puts 21 ones in plane 0, giving 16800 in total. Sums of small whole numbers are
    // exact in float, so a lost update would break equality.
    EXPECT_EQ(total0, 8 * 100 * 21);
    EXPECT_EQ(total1, 2 * 8 * 100 * 21);
    // Rows 7 to 9 would need a tenth row.
    EXPECT_THROW(sums.add(7, 3, blocks), qel::_nvterror_logic);
}

} // namespace
