#include "platform/virtual_memory.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// Which of the first `pages` pages from `p` are in memory.
std::vector<bool> resident_pages(void* p, std::size_t pages)
{
    std::vector<unsigned char> flags(pages);
    EXPECT_EQ(mincore(p, pages * page_size(), flags.data()), 0);
    std::vector<bool> resident(pages);
    for (std::size_t i = 0; i < pages; ++i)
        resident[i] = (flags[i] & 1) != 0;
    return resident;
}

TEST(VirtualMemory, PopulatingBringsInTheWholePagesOfARangeAndKeepsWhatTheyHold)
{
    const std::size_t page = page_size();
    auto* p = static_cast<unsigned char*>(map_block(8 * page));
    ASSERT_NE(p, nullptr);
    p[2 * page + 5] = 0x77;
    ASSERT_EQ(resident_pages(p, 8), std::vector<bool>({ false, false, true, false, false, false, false, false }));

    // From inside page 1 to just into page 6: pages 2 to 5 are whole in the range.
    EXPECT_TRUE(populate_pages(p + page + 1, 5 * page));
    EXPECT_EQ(resident_pages(p, 8), std::vector<bool>({ false, false, true, true, true, true, false, false }));
    // A range holding no whole page brings in nothing.
    EXPECT_TRUE(populate_pages(p + 1, page - 2));
    EXPECT_FALSE(resident_pages(p, 1)[0]);

    for (std::size_t i = 0; i < 8 * page; ++i)
        ASSERT_EQ(p[i], i == 2 * page + 5 ? 0x77 : 0) << i;
    EXPECT_TRUE(unmap_block(p));
}

TEST(VirtualMemory, PopulatingMemoryThatCannotBeWrittenFails)
{
    const std::size_t page = page_size();
    void* p = mmap(nullptr, 4 * page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    EXPECT_FALSE(populate_pages(p, 4 * page));
    EXPECT_FALSE(populate_pages(nullptr, page));
    munmap(p, 4 * page);
}

} // namespace
