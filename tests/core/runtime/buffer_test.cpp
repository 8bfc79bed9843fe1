/*
 * Tests the sample storage behind an image plane: _buffer, the raw block, and _channel, which lays
 * width by height samples over one. The fixture swaps in a counting allocator and points TMPDIR at
 * a temporary folder, so a test can see both where the memory went and whether a swap file exists.
 * The tests then drive planes through sizing, resizing, swapping out and in, and moving, some with
 * refusals switched on midway. TearDown demands that no block is left, which makes each fixture
 * test a leak check as well.
 */
#include "runtime/buffer.h"
#include "runtime/channel.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace {

using qel::_buffer;
using qel::_channel;
namespace fs = std::filesystem;

// Stands in for the process-wide allocator: serves blocks from the heap, checks that
// every block comes back once with the byte count it was given out with, and refuses
// on demand.
class checking_allocator final : public qel::utils::_allocator {
public:
    void* alloc(int bytes) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Counted before the refusal below, so a count of zero proves that a request did not get
        // here at all, not even to be turned down.
        ++alloc_calls;
        if (fail || bytes < 0)
            return nullptr;
        void* p = ::operator new(static_cast<std::size_t>(bytes) + 1);
        live_[p] = bytes;
        return p;
    }

    void free(void* block, int bytes) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!block)
            return;
        auto it = live_.find(block);
        if (it == live_.end()) {
            ADD_FAILURE() << "freed a block that is not live";
            return;
        }
        // A wrong count is reported but the block is still released, so one mistake does not also
        // show up as a leak in TearDown.
        EXPECT_EQ(it->second, bytes) << "a block goes back with the byte count it was allocated with";
        live_.erase(it);
        ::operator delete(block);
    }

    std::size_t live_blocks() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return live_.size();
    }
    int live_bytes(const void* p) const
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = live_.find(p);
        // -1 marks an address that is not live, which keeps it apart from a live block of zero
        // bytes.
        return it == live_.end() ? -1 : it->second;
    }

    bool fail = false;
    int alloc_calls = 0;

private:
    mutable std::mutex lock_;
    std::map<const void*, int> live_;
};

class PixelMemory : public ::testing::Test {
protected:
    void SetUp() override { previous_ = qel::utils::exchange_allocator_for_testing(&allocator_); }
    void TearDown() override
    {
        // Runs after the test body has returned, so planes local to the test are already destroyed
        // and have handed their blocks to allocator_.
        qel::utils::exchange_allocator_for_testing(previous_);
        EXPECT_EQ(allocator_.live_blocks(), 0u) << "every block was returned";
    }

    std::size_t swap_files() const
    {
        // Swap files live in a private folder below TMPDIR; the folder itself stays.
        std::size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
            n += e.is_regular_file() ? 1 : 0;
        return n;
    }

    checking_allocator allocator_;
    qel::utils::_allocator* previous_ = nullptr;
    nvt_test::temp_dir dir_;
    // Reads dir_ in its initialiser, so it must stay declared after dir_; members are built in
    // declaration order.
    nvt_test::scoped_env tmpdir_ { "TMPDIR", dir_.path().c_str() };
};

// Quarters of small integers are exact in a float, so has_pattern may compare with == after a trip
// through a file. Sample 0 is -3, sample 12 is 0.
void fill_pattern(_channel<float>& c)
{
    for (int i = 0; i < c.size(); ++i)
        c.data()[i] = 0.25f * static_cast<float>(i) - 3.0f;
}

bool has_pattern(const _channel<float>& c)
{
    for (int i = 0; i < c.size(); ++i)
        if (c.data()[i] != 0.25f * static_cast<float>(i) - 3.0f)
            return false;
    return true;
}

// Only _nvterror_logic is turned into text; another exception, such as std::bad_alloc, leaves this
// function and fails the test.
std::string assertion_text(const std::function<void()>& f)
{
    try {
        f();
    } catch (const qel::_nvterror_logic& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

TEST_F(PixelMemory, BufferByteCountFollowsElementSize)
{
    _buffer<unsigned char> bytes(10);
    _buffer<unsigned short> shorts(10);
    _buffer<float> floats(10);
    EXPECT_EQ(allocator_.live_bytes(bytes.data()), 10);
    EXPECT_EQ(allocator_.live_bytes(shorts.data()), 20);
    EXPECT_EQ(allocator_.live_bytes(floats.data()), 40);
    EXPECT_EQ(floats.count(), 10);
    EXPECT_EQ(floats.byte_count(), 40);
    EXPECT_FALSE(floats.is_swapped_out());
}

TEST_F(PixelMemory, SizesThatCannotBeAllocatedNeverWrap)
{
    // Products and byte counts are 32-bit signed; nothing that overflows reaches the allocator.
    EXPECT_THROW(_buffer<float>(-1), std::bad_alloc);
    EXPECT_THROW(_buffer<float>(536870912), std::bad_alloc); // 2^31 bytes
    EXPECT_THROW(_buffer<unsigned short>(INT_MAX), std::bad_alloc);
    struct {
        int w, h;
    } const planes[] = {
        { 65536, 65536 }, // 2^32: 0 in 32-bit arithmetic
        { 46341, 46341 }, // just above INT_MAX samples
        { 23171, 23171 }, // fits as samples, not as float bytes
        { -1, 5 }, // negative product: out of memory before the size check
        { INT_MIN, -1 },
    };
    for (const auto& p : planes) {
        SCOPED_TRACE(testing::Message() << p.w << " x " << p.h);
        EXPECT_THROW(_channel<float>(p.w, p.h), std::bad_alloc);
    }
    // The sizes above were refused by arithmetic alone. 23171 * 23171 = 536895241 still fits an
    // int, but four bytes for each make 2147580964, past INT_MAX.
    EXPECT_EQ(allocator_.alloc_calls, 0);

    allocator_.fail = true;
    EXPECT_THROW(_buffer<float>(4), std::bad_alloc);
    EXPECT_THROW(_channel<unsigned char>(2, 2), std::bad_alloc);
}

TEST_F(PixelMemory, NewPlanesAreZeroAndRowsAreContiguous)
{
    _channel<float> empty(0, 0);
    EXPECT_EQ(empty.size(), 0);

    _channel<float> c(5, 3);
    EXPECT_EQ(c.width(), 5);
    EXPECT_EQ(c.height(), 3);
    EXPECT_EQ(c.size(), 15);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(c.data()[i], 0.0f);
    EXPECT_EQ(c.row(0), c.data());
    EXPECT_EQ(c.row(2), c.data() + 10);
    auto col = c.column(4);
    EXPECT_EQ(col.step, 5);
    EXPECT_EQ(col.first, c.data() + 4);
    // The end lies one step past the last sample, not just behind it: the column visits offsets 4,
    // 9 and 14, and 14 + 5 = 19 stops it.
    EXPECT_EQ(col.end, c.data() + 4 + 15);
    const _channel<float>& cc = c;
    EXPECT_EQ(cc.row(1), c.data() + 5);
    EXPECT_EQ(cc.column(0).first, c.data());

    _channel<unsigned char> mask(3, 3);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(mask.data()[i], 0);
}

// Large blocks are copied in 1 MiB pieces by several threads: every byte arrives once, at its
// own offset, also in the last short piece and with a destination that is not aligned.
TEST(BlockCopy, EveryByteArrivesAtItsOffset)
{
    const std::size_t mib = std::size_t { 1 } << 20;
    for (const std::size_t bytes :
        { std::size_t { 0 }, std::size_t { 1 }, 8 * mib - 1, 8 * mib, 8 * mib + 12345, 21 * mib + 7 }) {
        SCOPED_TRACE(bytes);
        std::vector<unsigned char> from(bytes);
        // i * 131 alone repeats after 256 bytes, so swapped 1 MiB pieces would look alike. The
        // second term tells them apart: byte 0 is 0, while byte 1048576 gets 0 + 255.
        for (std::size_t i = 0; i < bytes; ++i)
            from[i] = static_cast<unsigned char>((i * 131 + i / 4099) & 0xff);
        // One guard byte before the target and two behind it; the copy starts at index 1, so to[0]
        // and to[bytes + 1] must keep 0xee.
        std::vector<unsigned char> to(bytes + 3, 0xee);
        qel::internal::copy_block(to.data() + 1, from.data(), bytes);
        EXPECT_EQ(to[0], 0xee);
        EXPECT_EQ(to[bytes + 1], 0xee);
        EXPECT_TRUE(std::equal(from.begin(), from.end(), to.begin() + 1));
    }
}

TEST_F(PixelMemory, AssertionsOfPlanes)
{
    _channel<float> c(4, 2);
    const _channel<float>& cc = c;
    const std::string dims = "Assertion '( width >= 0 ) && ( height >= 0 )'";
    const std::string rows = "Assertion '( row >= 0 ) && ( row < height() )'";
    const std::string cols = "Assertion '( col >= 0 ) && ( col < width() )'";
    // The constructor reports a negative product as out of memory first, so its cases use products
    // that are not negative: -1 * -1 = 1 and 0 * -3 = 0. resize looks at the dimensions before
    // that, as -1 x 2 ends in the assertion.
    struct {
        const char* what;
        std::function<void()> call;
        std::string text;
    } const cases[] = {
        { "construct -1 x -1", [] { _channel<float>(-1, -1); }, dims },
        { "construct 0 x -3", [] { _channel<float>(0, -3); }, dims },
        { "resize -1 x 2", [&] { c.resize(-1, 2); }, dims },
        { "resize 2 x -1", [&] { c.resize(2, -1); }, dims },
        { "row -1", [&] { c.row(-1); }, rows },
        { "row height", [&] { c.row(2); }, rows },
        { "const row height", [&] { cc.row(2); }, rows },
        { "column -1", [&] { c.column(-1); }, cols },
        { "column width", [&] { c.column(4); }, cols },
        { "const column width", [&] { cc.column(4); }, cols },
    };
    for (const auto& k : cases)
        EXPECT_EQ(assertion_text(k.call), k.text) << k.what;
    EXPECT_EQ(c.width(), 4);
    EXPECT_EQ(c.height(), 2);
}

TEST_F(PixelMemory, ResizeTakesNewBlockBeforeFreeingOld)
{
    _channel<float> c(4, 3);
    fill_pattern(c);
    const float* old_data = c.data();

    // Out of memory: the plane keeps its size and its samples.
    allocator_.fail = true;
    // resize must obtain the new block before it touches anything, so both refusals, by the
    // allocator here and by the size check next, leave the 12 samples in place.
    EXPECT_THROW(c.resize(8, 8), std::bad_alloc);
    allocator_.fail = false;
    EXPECT_THROW(c.resize(65536, 65536), std::bad_alloc);
    EXPECT_EQ(c.width(), 4);
    EXPECT_EQ(c.height(), 3);
    EXPECT_EQ(c.size(), 12);
    EXPECT_EQ(c.data(), old_data);
    EXPECT_EQ(allocator_.live_bytes(c.data()), 48);
    EXPECT_TRUE(has_pattern(c));

    c.resize(2, 7);
    EXPECT_EQ(c.width(), 2);
    EXPECT_EQ(c.height(), 7);
    EXPECT_EQ(c.size(), 14);
    EXPECT_EQ(allocator_.live_bytes(c.data()), 56);
    EXPECT_EQ(allocator_.live_blocks(), 1u) << "the old block was freed with its own byte count";
    c.row(6)[1] = 1.0f;
    c.resize(0, 0);
    EXPECT_EQ(c.size(), 0);
}

TEST_F(PixelMemory, SwapOutAndBackKeepsSamples)
{
    _channel<float> c(64, 33);
    fill_pattern(c);
    c.buffer().swap_out();
    EXPECT_TRUE(c.buffer().is_swapped_out());
    EXPECT_EQ(c.data(), nullptr);
    EXPECT_EQ(allocator_.live_blocks(), 0u) << "the block went back to the allocator";
    EXPECT_EQ(swap_files(), 1u);
    c.buffer().swap_out(); // already out: written once
    EXPECT_EQ(swap_files(), 1u);

    // No memory for the way back: still swapped out, and the copy survives.
    allocator_.fail = true;
    // The file may be deleted only once its samples are back in memory; removing it earlier would
    // lose them on this failure.
    EXPECT_THROW(c.buffer().swap_in(), std::bad_alloc);
    allocator_.fail = false;
    EXPECT_TRUE(c.buffer().is_swapped_out());
    EXPECT_EQ(allocator_.live_blocks(), 0u);

    c.buffer().swap_in();
    EXPECT_FALSE(c.buffer().is_swapped_out());
    EXPECT_EQ(swap_files(), 0u);
    EXPECT_TRUE(has_pattern(c));
    c.buffer().swap_in(); // resident: nothing to do
    EXPECT_TRUE(has_pattern(c));
}

TEST_F(PixelMemory, DestroyingOrResizingSwappedOutPlaneDeletesItsFile)
{
    {
        _channel<float> c(16, 16);
        c.buffer().swap_out();
        EXPECT_EQ(swap_files(), 1u);
    }
    EXPECT_EQ(swap_files(), 0u);
    EXPECT_EQ(allocator_.live_blocks(), 0u);

    _channel<float> c(16, 16);
    c.buffer().swap_out();
    c.resize(8, 8); // new samples: the parked old ones are of no use any more
    EXPECT_FALSE(c.buffer().is_swapped_out());
    EXPECT_EQ(swap_files(), 0u);
    EXPECT_EQ(allocator_.live_bytes(c.data()), 256);
}

TEST_F(PixelMemory, MovingHandsOverTheBlock)
{
    _channel<float> a(3, 3);
    fill_pattern(a);
    const float* block = a.data();
    _channel<float> b(std::move(a));
    EXPECT_EQ(b.data(), block);
    EXPECT_EQ(a.size(), 0);
    // The source is left with no block and no samples, so its destructor has nothing to free a
    // second time.
    EXPECT_EQ(a.data(), nullptr);
    _channel<float> c(1, 1);
    c = std::move(b);
    EXPECT_EQ(c.width(), 3);
    EXPECT_TRUE(has_pattern(c));
    // Move assignment must release the 1 x 1 block c held before; two live blocks here would mean
    // it was dropped.
    EXPECT_EQ(allocator_.live_blocks(), 1u);
}

} // namespace
