#include "platform/virtual_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using namespace nvt::platform;

bool page_aligned(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p) % page_size() == 0;
}

TEST(VirtualMemory, MapsWholeZeroedPagesAndRecordsThem)
{
    const std::size_t page = page_size();
    ASSERT_GT(page, 0u);
    struct {
        std::size_t asked;
        std::size_t mapped;
    } const cases[] = {
        { 1, page },
        { page - 1, page },
        { page, page },
        { page + 1, 2 * page },
        { 0x400000, 0x400000 }, // a whole number of pages on every page size up to 4 MiB
        { 0x400001, 0x400000 + page },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        auto* p = static_cast<unsigned char*>(map_block(c.asked));
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(page_aligned(p));
        EXPECT_EQ(mapped_block_size(p), c.mapped);
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[c.mapped - 1], 0);
        std::memset(p, 0xab, c.mapped); // the whole rounded block is usable
        EXPECT_TRUE(unmap_block(p));
        EXPECT_EQ(mapped_block_size(p), 0u);
        EXPECT_FALSE(unmap_block(p)) << "a block is given back once";
    }
}

TEST(VirtualMemory, NeverUnmapsWhatItDidNotMap)
{
    // A page-aligned heap block looks just like a mapped one to munmap.
    const std::size_t page = page_size();
    auto* heap = static_cast<unsigned char*>(std::aligned_alloc(page, 4 * page));
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(mapped_block_size(heap), 0u);
    EXPECT_FALSE(unmap_block(heap));
    std::memset(heap, 0x5a, 4 * page); // still ours
    EXPECT_EQ(heap[4 * page - 1], 0x5a);
    std::free(heap);

    EXPECT_FALSE(unmap_block(nullptr));
    EXPECT_EQ(map_block(0), nullptr);
}

TEST(VirtualMemory, InjectedFailuresRefuseTheNextMaps)
{
    inject_map_failures(2);
    EXPECT_EQ(map_block(page_size()), nullptr);
    EXPECT_EQ(map_block(page_size()), nullptr);
    void* p = map_block(page_size());
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(unmap_block(p));
}

} // namespace
