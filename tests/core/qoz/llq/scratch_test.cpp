// The codec's scratch pool: large blocks come back to the next taker instead of being mapped anew,
// small ones go straight back, the kept total stays bounded, and trim frees everything.

#include "qoz/llq/scratch.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <new>
#include <vector>

namespace qel::iQoz {
namespace {

constexpr std::int64_t k_mib = 1 << 20;

TEST(ScratchPool, LargeBlocksAreReusedSmallOnesAreNot)
{
    _scratch_pool& pool = _scratch_pool::instance();
    pool.trim();
    const float* first = nullptr;
    {
        _scratch<float> a(4 * k_mib);
        ASSERT_NE(a.data(), nullptr);
        EXPECT_EQ(a.count(), 4 * k_mib);
        std::memset(a.data(), 0x5A, static_cast<std::size_t>(a.count()) * sizeof(float)); // usable throughout
        first = a.data();
    }
    EXPECT_GE(pool.kept_bytes(), static_cast<std::size_t>(16 * k_mib));
    {
        // A slightly smaller request takes the kept block; a much smaller one does not.
        _scratch<float> b(4 * k_mib - 1000);
        EXPECT_EQ(b.data(), first);
        EXPECT_EQ(pool.kept_bytes(), 0u);
        _scratch<float> c(k_mib / 2);
        EXPECT_NE(c.data(), first);
    }
    const std::size_t kept = pool.kept_bytes();
    {
        _scratch<char> tiny(100);
        ASSERT_NE(tiny.data(), nullptr);
    }
    EXPECT_EQ(pool.kept_bytes(), kept); // small blocks are not kept
    pool.trim();
    EXPECT_EQ(pool.kept_bytes(), 0u);
}

TEST(ScratchPool, KeptTotalIsBounded)
{
    _scratch_pool& pool = _scratch_pool::instance();
    pool.trim();
    {
        std::vector<_scratch<char>> blocks;
        const std::int64_t block = 64 * k_mib;
        const std::int64_t count = static_cast<std::int64_t>(_scratch_pool::k_kept_limit) / block + 3;
        for (std::int64_t i = 0; i < count; ++i)
            blocks.emplace_back(block);
    }
    EXPECT_LE(pool.kept_bytes(), _scratch_pool::k_kept_limit);
    EXPECT_GT(pool.kept_bytes(), _scratch_pool::k_kept_limit / 2);
    release_codec_scratch();
    EXPECT_EQ(pool.kept_bytes(), 0u);
}

TEST(ScratchPool, EmptyMovedAndOversizedScratch)
{
    _scratch<std::int32_t> none(0);
    EXPECT_EQ(none.data(), nullptr);
    EXPECT_EQ(none.count(), 0);
    _scratch<std::int32_t> a(1000);
    std::int32_t* p = a.data();
    _scratch<std::int32_t> b(std::move(a));
    EXPECT_EQ(b.data(), p);
    EXPECT_EQ(a.data(), nullptr); // NOLINT(bugprone-use-after-move): a moved-from scratch is empty
    a = std::move(b);
    EXPECT_EQ(a.data(), p);
    EXPECT_THROW(_scratch<float>(std::int64_t(INT_MAX) / 4 + 1), std::bad_alloc);
    EXPECT_THROW(_scratch<double>(std::int64_t(1) << 62), std::bad_alloc);
}

} // namespace
} // namespace qel::iQoz
