#include "runtime/allocator.h"

#include "runtime/channel.h"
#include "runtime/nvterror.h"
#include "runtime/threads.h"

#include "platform/virtual_memory.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace qel::utils;
namespace fs = std::filesystem;

std::size_t round_to_pages(std::size_t n)
{
    const std::size_t page = nvt::platform::page_size();
    return (n + page - 1) / page * page;
}

std::vector<unsigned char> pattern(std::size_t n)
{
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>(i * 197 + 3);
    return v;
}

TEST(Allocator, LargeBlocksAreMappedPagesSmallOnesHeap)
{
    _allocator* a = get_allocator();
    ASSERT_NE(a, nullptr);
    struct {
        int bytes;
        bool mapped;
    } const cases[] = {
        { 1, false },
        { 0x3fffff, false },
        { 0x400000, true },
        { 0x400001, true },
        { 0x1234567, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        auto* p = static_cast<unsigned char*>(a->alloc(c.bytes));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(a->is_zeroed(p, c.bytes), c.mapped) << "only fresh pages are known to be zero";
        p[0] = 1;
        p[c.bytes - 1] = 2;
        const std::size_t mapped = nvt::platform::mapped_block_size(p);
        if (c.mapped) {
            EXPECT_EQ(mapped, round_to_pages(c.bytes));
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % nvt::platform::page_size(), 0u);
        } else {
            EXPECT_EQ(mapped, 0u);
        }
        a->free(p, c.bytes);
        EXPECT_EQ(nvt::platform::mapped_block_size(p), 0u) << "mapped pages go back at once";
    }
}

TEST(Allocator, HeapServesLargeBlockWhenMappingFails)
{
    _allocator* a = get_allocator();
    nvt::platform::inject_map_failures(1);
    auto* p = static_cast<unsigned char*>(a->alloc(0x400000));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(nvt::platform::mapped_block_size(p), 0u);
    EXPECT_FALSE(a->is_zeroed(p, 0x400000)) << "a heap block may hold anything";
    std::memset(p, 0x11, 0x400000);
    a->free(p, 0x400000); // not recorded as mapped: the heap takes it back
}

// A plane is all zero whether its block is fresh pages (only touched) or a heap block that held
// other data (cleared), large enough to be cleared by all threads.
TEST(Allocator, PlanesAreZeroFromFreshPagesAndFromUsedHeapBlocks)
{
    const int side = 2048; // 16 MiB of floats
    for (const bool mapping_fails : { false, true }) {
        SCOPED_TRACE(mapping_fails ? "heap" : "mapped");
        if (mapping_fails) {
            // The heap hands out a block it had before, full of another value, where it can.
            void* used = ::operator new(std::size_t(side) * side * sizeof(float));
            std::memset(used, 0x5a, std::size_t(side) * side * sizeof(float));
            ::operator delete(used);
            nvt::platform::inject_map_failures(1);
        }
        qel::_channel<float> plane(side, side);
        EXPECT_EQ(nvt::platform::mapped_block_size(plane.data()) != 0, !mapping_fails);
        int nonzero = 0;
        for (int i = 0; i < plane.size(); ++i)
            nonzero += plane.data()[i] != 0.f;
        EXPECT_EQ(nonzero, 0);
    }
}

// Pages of a block that the process has touched, out of its whole pages.
std::size_t resident_pages(const void* block, std::size_t bytes)
{
    const std::size_t page = nvt::platform::page_size();
    std::vector<unsigned char> in_core((bytes + page - 1) / page);
    if (mincore(const_cast<void*>(block), bytes, in_core.data()) != 0)
        return SIZE_MAX;
    return static_cast<std::size_t>(
        std::count_if(in_core.begin(), in_core.end(), [](unsigned char c) { return c & 1; }));
}

// A plane asked to leave fresh pages untouched maps them and touches none, yet reads as zero;
// on a used block (one kept in a reuse scope, or the heap's) it is cleared like any plane.
TEST(Allocator, PlaneLeavingFreshPagesUntouchedIsStillZero)
{
    const int side = 2048; // 16 MiB of floats
    const std::size_t bytes = std::size_t(side) * side * sizeof(float);
    {
        const qel::_channel<float> plane(side, side, qel::untouched_pages);
        ASSERT_NE(nvt::platform::mapped_block_size(plane.data()), 0u);
        EXPECT_EQ(resident_pages(plane.data(), bytes), 0u) << "no page touched";
        const qel::_channel<float> touched(side, side);
        EXPECT_EQ(resident_pages(touched.data(), bytes), round_to_pages(bytes) / nvt::platform::page_size())
            << "the usual plane touches every page";
        EXPECT_TRUE(std::all_of(plane.data(), plane.data() + plane.size(), [](float v) { return v == 0.f; }));
    }
    {
        const _block_reuse_scope reuse;
        _allocator* a = get_allocator();
        void* used = a->alloc(static_cast<int>(bytes));
        ASSERT_NE(used, nullptr);
        std::memset(used, 0x5a, bytes);
        a->free(used, static_cast<int>(bytes));
        const qel::_channel<float> plane(side, side, qel::untouched_pages);
        ASSERT_EQ(static_cast<const void*>(plane.data()), used) << "the kept block is handed on";
        EXPECT_TRUE(std::all_of(plane.data(), plane.data() + plane.size(), [](float v) { return v == 0.f; }))
            << "a used block is cleared";
    }
    {
        void* used = ::operator new(bytes);
        std::memset(used, 0x5a, bytes);
        ::operator delete(used);
        nvt::platform::inject_map_failures(1);
        const qel::_channel<float> plane(side, side, qel::untouched_pages);
        EXPECT_EQ(nvt::platform::mapped_block_size(plane.data()), 0u);
        EXPECT_TRUE(std::all_of(plane.data(), plane.data() + plane.size(), [](float v) { return v == 0.f; }))
            << "a heap block is cleared";
    }
}

// In a reuse scope a freed mapped block goes to the next request of its page count, not known to
// be zero, and a plane made on it is cleared; blocks of another size are mapped anew; what is kept
// goes back to the system when the scope ends.
TEST(Allocator, ReuseScopeHandsFreedBlocksOnAndGivesThemBackAtItsEnd)
{
    _allocator* a = get_allocator();
    const int bytes = 2048 * 2048 * 4;
    const int other_bytes = bytes + (8 << 20);
    void* kept = nullptr;
    {
        const _block_reuse_scope reuse;
        auto* first = static_cast<unsigned char*>(a->alloc(bytes));
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(a->is_zeroed(first, bytes));
        std::memset(first, 0x5a, std::size_t(bytes));
        a->free(first, bytes);
        EXPECT_NE(nvt::platform::mapped_block_size(first), 0u) << "kept, not unmapped";

        void* other = a->alloc(other_bytes);
        EXPECT_NE(other, first) << "another page count maps anew";
        EXPECT_TRUE(a->is_zeroed(other, other_bytes));
        a->free(other, other_bytes);

        {
            qel::_channel<float> plane(2048, 2048);
            EXPECT_EQ(static_cast<void*>(plane.data()), static_cast<void*>(first)) << "same page count";
            EXPECT_FALSE(a->is_zeroed(plane.data(), bytes));
            int nonzero = 0;
            for (int i = 0; i < plane.size(); ++i)
                nonzero += plane.data()[i] != 0.f;
            EXPECT_EQ(nonzero, 0) << "a used block is cleared";
            kept = plane.data();
        }
        // Freed again in the scope: kept once more, and fresh pages are known zero again.
        EXPECT_NE(nvt::platform::mapped_block_size(kept), 0u);
    }
    EXPECT_EQ(nvt::platform::mapped_block_size(kept), 0u) << "given back when the scope ends";

    // Without a scope a freed block goes back at once.
    void* p = a->alloc(bytes);
    a->free(p, bytes);
    EXPECT_EQ(nvt::platform::mapped_block_size(p), 0u);
}

TEST(Allocator, EdgeCountsAndNullBlocks)
{
    _allocator* a = get_allocator();
    EXPECT_EQ(a->alloc(-1), nullptr);
    EXPECT_EQ(a->alloc(INT32_MIN), nullptr);
    void* empty = a->alloc(0);
    EXPECT_NE(empty, nullptr) << "a block of 0 bytes is not out of memory";
    a->free(empty, 0);

    a->free(nullptr, 16);
    a->free(nullptr, 0x400000);
    void* p = a->alloc(16);
    ASSERT_NE(p, nullptr);
    a->free(p, 0); // releases nothing
    a->free(p, -5); // releases nothing
    a->free(p, 16);
}

TEST(Allocator, SlotLifecycle)
{
    free_allocator();
    free_allocator(); // harmless when empty
    _allocator* fresh = get_allocator();
    ASSERT_NE(fresh, nullptr);
    init_allocator();
    EXPECT_EQ(get_allocator(), fresh) << "start-up keeps an existing allocator";
    void* p = fresh->alloc(0x400000);
    ASSERT_NE(p, nullptr);
    fresh->free(p, 0x400000);
}

TEST(Allocator, ConcurrentAllocAndFree)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            _allocator* a = get_allocator();
            for (int i = 0; i < 40; ++i) {
                const int bytes = (i + t) % 3 == 0 ? 0x400000 + i * 100 : 1000 + i;
                auto* p = static_cast<unsigned char*>(a->alloc(bytes));
                ASSERT_NE(p, nullptr);
                p[bytes - 1] = static_cast<unsigned char>(t);
                a->free(p, bytes);
            }
        });
    for (auto& th : threads)
        th.join();
}

class Swap : public ::testing::Test {
protected:
    std::vector<fs::path> files() const
    {
        std::vector<fs::path> v;
        // Swap files live in a private folder below TMPDIR; the folder itself stays.
        for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
            if (e.is_regular_file())
                v.push_back(e.path());
        return v;
    }

    // A failed write names the swap file it was writing (in the private folder below TMPDIR)
    // and the system's reason; the text of EFBIG is the C library's.
    void expect_names_file_and_reason(const std::string& what, const std::string& reason) const
    {
        const std::string lead = "Can't write to temporary file ";
        const std::string tail = ": " + reason;
        ASSERT_EQ(what.rfind(lead, 0), 0u) << what;
        ASSERT_GT(what.size(), lead.size() + tail.size()) << what;
        ASSERT_EQ(what.compare(what.size() - tail.size(), tail.size(), tail), 0) << what;
        const fs::path file = what.substr(lead.size(), what.size() - lead.size() - tail.size());
        EXPECT_EQ(file.parent_path().parent_path(), dir_.path()) << what;
        EXPECT_EQ(file.filename().string().rfind(k_swap_file_prefix, 0), 0u) << what;
    }

    nvt_test::temp_dir dir_;
    nvt_test::scoped_env tmpdir_ { "TMPDIR", dir_.path().c_str() };
};

TEST_F(Swap, ReadBackTwiceThenDeleteRemovesFile)
{
    for (std::size_t n : { std::size_t { 0 }, std::size_t { 1 }, std::size_t { 4097 }, std::size_t { 0x500000 } }) {
        SCOPED_TRACE(n);
        const auto data = pattern(n);
        std::unique_ptr<_swap> swap(swap_out_buffer(data.data(), n));
        ASSERT_NE(swap, nullptr);

        const auto on_disk = files();
        ASSERT_EQ(on_disk.size(), 1u);
        EXPECT_EQ(on_disk[0].filename().string().rfind(k_swap_file_prefix, 0), 0u);
        EXPECT_EQ(fs::file_size(on_disk[0]), n);
        struct stat st { };
        ASSERT_EQ(stat(on_disk[0].c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "swap files are private";

        for (int pass = 0; pass < 2; ++pass) {
            std::vector<unsigned char> back(n, 0xee);
            swap->read_back(back.data(), static_cast<int>(n));
            EXPECT_EQ(back, data) << "pass " << pass;
        }
        swap.reset();
        EXPECT_TRUE(files().empty());
    }
}

TEST_F(Swap, FailedWriteLeavesNoFileAndSourceIntact)
{
    const auto data = pattern(256 * 1024);
    const auto copy = data;
    try {
        nvt_test::file_size_limit limit(8192);
        delete swap_out_buffer(data.data(), data.size());
        FAIL() << "a write beyond the limit must fail";
    } catch (const qel::_nvterror_runtime& e) {
        expect_names_file_and_reason(e.what(), "File too large");
        EXPECT_STREQ(e.detail(), "");
    }
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(data, copy);
}

TEST_F(Swap, MissingTemporaryFolder)
{
    nvt_test::scoped_env missing("TMPDIR", (dir_.path() / "gone").c_str());
    const char byte = 1;
    try {
        delete swap_out_buffer(&byte, 1);
        FAIL() << "no folder, no swap";
    } catch (const qel::_nvterror_runtime& e) {
        EXPECT_STREQ(e.what(), "Can't get temporary folder location");
        EXPECT_STREQ(e.detail(), "Contact system administrator");
    }
}

TEST_F(Swap, ShortReadFailsAndKeepsTheCopy)
{
    const auto data = pattern(1000);
    std::unique_ptr<_swap> swap(swap_out_buffer(data.data(), data.size()));
    std::vector<unsigned char> back(2000);
    try {
        swap->read_back(back.data(), 2000);
        FAIL() << "reading more than was stored must fail";
    } catch (const qel::_nvterror_runtime& e) {
        EXPECT_STREQ(e.what(), "Can't read from temporary file");
    }
    EXPECT_EQ(files().size(), 1u);
    swap->read_back(back.data(), 1000);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
}

// A block of 128 MiB and more is parked in several files written side by side.
class LargeSwap : public Swap {
protected:
    static constexpr std::size_t k_bytes = (std::size_t { 128 } << 20) + 4097;

    // The byte at position i of the test block; 251 is prime, so no piece boundary lines up with the pattern.
    static unsigned char byte_at(std::size_t i) { return static_cast<unsigned char>((i * 7 + i / 251) % 251); }

    static std::vector<unsigned char> block()
    {
        std::vector<unsigned char> v(k_bytes);
        for (std::size_t i = 0; i < k_bytes; ++i)
            v[i] = byte_at(i);
        return v;
    }

    // The first position in [from, to) where `v` differs from the pattern, or `to`.
    static std::size_t first_mismatch(const std::vector<unsigned char>& v, std::size_t from, std::size_t to)
    {
        for (std::size_t i = from; i < to; ++i)
            if (v[i] != byte_at(i))
                return i;
        return to;
    }
};

TEST_F(LargeSwap, PiecesHoldTheWholeBlockAndReadBackWholeOrInPart)
{
    std::vector<unsigned char> data = block();
    std::unique_ptr<_swap> swap(swap_out_buffer(data.data(), data.size()));
    EXPECT_EQ(first_mismatch(data, 0, k_bytes), k_bytes) << "the source stays as it was";

    std::uintmax_t stored = 0;
    for (const fs::path& file : files()) {
        EXPECT_EQ(file.filename().string().rfind(k_swap_file_prefix, 0), 0u);
        struct stat st { };
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "swap files are private";
        stored += fs::file_size(file);
    }
    EXPECT_EQ(stored, k_bytes) << "every byte is stored once";
    if (qel::threads::get_thread_count() > 1)
        EXPECT_GT(files().size(), 1u) << "a large block is written in pieces side by side";

    // Whole, then a count that ends inside a later piece: nothing past the count is written.
    for (const std::size_t count : { k_bytes, k_bytes / 2 + 12345, std::size_t { 3 } }) {
        SCOPED_TRACE(count);
        std::fill(data.begin(), data.end(), static_cast<unsigned char>(0xee));
        swap->read_back(data.data(), static_cast<int>(count));
        EXPECT_EQ(first_mismatch(data, 0, count), count);
        EXPECT_TRUE(std::all_of(
            data.begin() + static_cast<std::ptrdiff_t>(count), data.end(), [](unsigned char b) { return b == 0xee; }));
    }

    // One byte more than was stored fails and keeps the copy.
    std::vector<unsigned char> longer(k_bytes + 1);
    try {
        swap->read_back(longer.data(), static_cast<int>(longer.size()));
        FAIL() << "reading more than was stored must fail";
    } catch (const qel::_nvterror_runtime& e) {
        EXPECT_STREQ(e.what(), "Can't read from temporary file");
    }
    swap->read_back(data.data(), static_cast<int>(k_bytes));
    EXPECT_EQ(first_mismatch(data, 0, k_bytes), k_bytes);

    swap.reset();
    EXPECT_TRUE(files().empty()) << "every piece goes with the swap";
}

TEST_F(LargeSwap, FailedWriteOfAnyPieceLeavesNoFile)
{
    const std::vector<unsigned char> data = block();
    try {
        nvt_test::file_size_limit limit(std::size_t { 16 } << 20);
        delete swap_out_buffer(data.data(), data.size());
        FAIL() << "a write beyond the limit must fail";
    } catch (const qel::_nvterror_runtime& e) {
        expect_names_file_and_reason(e.what(), "File too large");
    }
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(first_mismatch(data, 0, k_bytes), k_bytes);
}

} // namespace
