// Block scheduling of the colour engine: block splits at the block length, the
// order of the device steps, runners that give blocks back, failures of runners,
// and the chain runners on interleaved data and planes over several blocks.

#include "color/block_runner.h"
#include "color/brightness.h"
#include "color/ccs_converter.h"
#include "color/conv_map.h"
#include "color/functors.h"
#include "color/locus.h"
#include "compute/cl_device_selection.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include "support/color_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace qel::color {
namespace {

_device_id fake_device(std::uintptr_t n)
{
    return reinterpret_cast<_device_id>(n * 0x100);
}

/// Records every block it is asked to convert, with the thread that converted it.
class _recording_job final : public _block_job {
public:
    struct _block {
        int first;
        int items;
        std::thread::id thread;
    };

    explicit _recording_job(int count, int fail_at_first = -1)
        : _block_job(count, "test.blocks")
        , fail_at_first_(fail_at_first)
    {
    }

    std::vector<_block> blocks() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<_block> sorted = blocks_;
        std::sort(sorted.begin(), sorted.end(), [](const _block& a, const _block& b) { return a.first < b.first; });
        return sorted;
    }
    int direct_runs() const { return direct_runs_; }
    std::thread::id direct_thread() const { return direct_thread_; }

protected:
    void run_direct(_task_controller& controller) override
    {
        ++direct_runs_;
        direct_thread_ = std::this_thread::get_id();
        controller.set_progress(1.f);
    }
    void run_block(int first, int items, _task_controller& slice) override
    {
        if (first == fail_at_first_)
            throw _nvterror_runtime("block failed", "", "test", 1);
        {
            std::lock_guard<std::mutex> hold(lock_);
            blocks_.push_back({ first, items, std::this_thread::get_id() });
        }
        slice.set_progress(1.f);
    }

private:
    mutable std::mutex lock_;
    std::vector<_block> blocks_;
    std::atomic<int> direct_runs_ { 0 };
    std::thread::id direct_thread_;
    int fail_at_first_;
};

/// A device backend under the test's control. OpenCL devices either give back the
/// first block they take (as a device whose kernel fails does) or convert blocks on
/// the CPU; native-CPU slots can be withheld.
class _fake_devices final : public _block_devices_itf {
public:
    _device_list listed; // what devices_for answers
    bool devices_fail = true;
    bool withhold_native = false;
    std::vector<std::string> keys_asked;
    std::vector<int> native_asked;
    std::atomic<int> given_back { 0 };

    _device_list devices_for(const std::string& key) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        keys_asked.push_back(key);
        return listed;
    }
    _device_list native_cpus(int n) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        native_asked.push_back(n);
        return withhold_native ? _device_list {} : utils::cl::native_cpus(n);
    }
    void run_on_device(_block_job& job, _device_id, int) override
    {
        if (!devices_fail) {
            job.run_cpu_body();
            return;
        }
        int block = 0;
        if (job.queue().try_pop(block)) {
            job.queue().push(block);
            ++given_back;
        }
    }

private:
    std::mutex lock_;
};

/// Installs a backend for the duration of a test.
class _backend_scope {
public:
    explicit _backend_scope(_block_devices_itf& backend)
        : previous_(exchange_block_devices_for_testing(&backend))
    {
    }
    ~_backend_scope() { exchange_block_devices_for_testing(previous_); }
    _backend_scope(const _backend_scope&) = delete;
    _backend_scope& operator=(const _backend_scope&) = delete;

private:
    _block_devices_itf* previous_;
};

/// Keeps the highest progress it was given.
class _progress_probe final : public _task_controller {
public:
    void set_progress(float x) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        last = std::max(last, x);
        ++reports;
    }
    float last = 0.f;
    int reports = 0;

private:
    std::mutex lock_;
};

/// Cancels at its first progress report.
class _cancelling_controller final : public _task_controller {
public:
    void set_progress(float) override { throw_cancelled(); }
};

void expect_blocks_cover(const _recording_job& job, int count)
{
    const auto blocks = job.blocks();
    ASSERT_EQ(static_cast<int>(blocks.size()), block_count(count));
    int next = 0;
    for (const auto& block : blocks) {
        EXPECT_EQ(block.first, next);
        EXPECT_EQ(block.items, std::min(k_block_length, count - block.first));
        next += block.items;
    }
    EXPECT_EQ(next, count);
}

TEST(BlockRunner, BlockCountRoundsUpAndNeverOverflows)
{
    EXPECT_EQ(k_block_length, 262144);
    EXPECT_EQ(block_count(-5), 0);
    EXPECT_EQ(block_count(0), 0);
    EXPECT_EQ(block_count(1), 1);
    EXPECT_EQ(block_count(262143), 1);
    EXPECT_EQ(block_count(262144), 1);
    EXPECT_EQ(block_count(262145), 2);
    EXPECT_EQ(block_count(524288), 2);
    EXPECT_EQ(block_count(524289), 3);
    EXPECT_EQ(block_count(2147483647), 8192);
}

TEST(BlockRunner, SplitsAtTheBlockBoundaries)
{
    struct _case {
        int count;
        bool direct;
    };
    for (const _case c : { _case { 1, true }, { 262143, true }, { 262144, true }, { 262145, false }, { 524287, false },
             { 524288, false }, { 524289, false }, { 600000, false } }) {
        SCOPED_TRACE(c.count);
        _recording_job job(c.count);
        _progress_probe progress;
        job.run(progress);
        if (c.direct) {
            // One block or less runs on the calling thread, once, with the caller's controller.
            EXPECT_EQ(job.direct_runs(), 1);
            EXPECT_EQ(job.direct_thread(), std::this_thread::get_id());
            EXPECT_TRUE(job.blocks().empty());
        } else {
            EXPECT_EQ(job.direct_runs(), 0);
            expect_blocks_cover(job, c.count);
        }
        EXPECT_FLOAT_EQ(progress.last, 1.f);
        EXPECT_TRUE(job.queue().empty());
    }
    _recording_job two(262145);
    two.run(dummy_task_controller);
    const auto blocks = two.blocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1].first, 262144);
    EXPECT_EQ(blocks[1].items, 1);
}

TEST(BlockRunner, DeviceStepRunsOnlyWithMoreBlocksThanEntries)
{
    // Four native-CPU entries in the operation's list.
    _fake_devices backend;
    backend.listed = _device_list(4, nullptr);
    _backend_scope scope(backend);

    // Five blocks: the list's four slots take them all, the native step is not needed.
    _recording_job five(4 * k_block_length + 1);
    five.run(dummy_task_controller);
    expect_blocks_cover(five, 4 * k_block_length + 1);
    EXPECT_EQ(backend.keys_asked, std::vector<std::string> { "test.blocks" });
    EXPECT_TRUE(backend.native_asked.empty());

    // Four blocks, as many as entries: the device step starts nothing and the native
    // step asks for one slot per block.
    _recording_job four(4 * k_block_length);
    four.run(dummy_task_controller);
    expect_blocks_cover(four, 4 * k_block_length);
    EXPECT_EQ(backend.native_asked, std::vector<int> { 4 });
}

TEST(BlockRunner, BlocksGivenBackByDevicesGoToNativeCpus)
{
    _fake_devices backend;
    backend.listed = { fake_device(1), fake_device(2) };
    _backend_scope scope(backend);

    _recording_job job(3 * k_block_length);
    job.run(dummy_task_controller);
    expect_blocks_cover(job, 3 * k_block_length);
    EXPECT_EQ(backend.given_back.load(), 2);
    EXPECT_EQ(backend.native_asked, std::vector<int> { 3 });
    for (const auto& block : job.blocks())
        EXPECT_NE(block.thread, std::this_thread::get_id());
}

TEST(BlockRunner, CallingThreadFinishesWhatNoRunnerTook)
{
    _fake_devices backend;
    backend.listed = { fake_device(1), fake_device(2) };
    backend.withhold_native = true;
    _backend_scope scope(backend);

    _recording_job job(3 * k_block_length + 7);
    _progress_probe progress;
    job.run(progress);
    expect_blocks_cover(job, 3 * k_block_length + 7);
    EXPECT_EQ(backend.given_back.load(), 2);
    for (const auto& block : job.blocks())
        EXPECT_EQ(block.thread, std::this_thread::get_id());
    EXPECT_FLOAT_EQ(progress.last, 1.f);
}

TEST(BlockRunner, WorkingDevicesTakeTheBlocks)
{
    _fake_devices backend;
    backend.listed = { fake_device(1), nullptr };
    backend.devices_fail = false;
    _backend_scope scope(backend);

    _recording_job job(5 * k_block_length);
    job.run(dummy_task_controller);
    expect_blocks_cover(job, 5 * k_block_length);
    EXPECT_TRUE(backend.native_asked.empty());
}

TEST(BlockRunner, FailureOfOneRunnerEndsTheCall)
{
    _fake_devices backend;
    backend.listed = _device_list(2, nullptr);
    _backend_scope scope(backend);

    // The runner that takes block 1 fails: the failure arrives by kind, the later
    // steps do not run, and the job is left clean.
    _recording_job job(6 * k_block_length, k_block_length);
    EXPECT_THROW(job.run(dummy_task_controller), _nvterror_runtime);
    EXPECT_TRUE(backend.native_asked.empty());
    EXPECT_TRUE(job.queue().empty());
    for (const auto& block : job.blocks())
        EXPECT_NE(block.first, k_block_length);

    // A cancellation from the caller's controller reaches the caller as a cancellation.
    _recording_job cancelled(3 * k_block_length);
    _cancelling_controller stop;
    EXPECT_THROW(cancelled.run(stop), _nvterror_cancelled);
}

// --- the chain runners over several blocks ----------------------------------------------------

class ChainRunners : public nvt_test::color_model_suite { };

// Qoz colours with brightness 0.05..4 and chroma inside the locus.
void fill_qoz(float* c0, float* c1, float* c2, std::ptrdiff_t step, int count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> B(0.05f, 4.f), r(0.02f, 0.5f), h(-3.1f, 3.1f);
    for (int i = 0; i < count; ++i) {
        const float rad = r(random), hue = h(random);
        c0[i * step] = B(random);
        c1[i * step] = rad * std::cos(hue);
        c2[i * step] = rad * std::sin(hue);
    }
}

TEST_F(ChainRunners, InterleavedStride16ConvertsEveryItemOnce)
{
    // Four floats per item; the fourth is a guard the conversion must not touch.
    constexpr int count = 600000;
    std::vector<float> data(4 * static_cast<std::size_t>(count));
    fill_qoz(&data[0], &data[1], &data[2], 4, count, 7);
    for (int i = 0; i < count; ++i)
        data[4 * static_cast<std::size_t>(i) + 3] = static_cast<float>(i);
    std::vector<float> expected = data;

    const _color2color impl(ccs_Qoz, ccs_qoz);
    // The reference: the chain over the whole array at once, never split.
    apply_interleaved(impl.chain().functors, expected.data(), 16, count, 1.5f, dummy_task_controller);
    impl.run_interleaved(data.data(), 16, count, 1.5f, dummy_task_controller);
    // Bit for bit: converting an item twice (log of a log) or not at all would show.
    EXPECT_EQ(data, expected);
}

TEST_F(ChainRunners, FailingDevicesGiveTheSameResultAsTheCpu)
{
    constexpr int count = 2 * k_block_length + 1000;
    std::vector<float> p0(count), p1(count), p2(count);
    fill_qoz(p0.data(), p1.data(), p2.data(), 1, count, 11);
    const _color2color impl(ccs_Qoz, ccs_bch);

    std::vector<float> cpu0 = p0, cpu1 = p1, cpu2 = p2;
    impl.run_separated(cpu0.data(), cpu1.data(), cpu2.data(), count, 2.f, dummy_task_controller);

    _fake_devices backend;
    backend.listed = { fake_device(1) };
    _backend_scope scope(backend);
    impl.run_separated(p0.data(), p1.data(), p2.data(), count, 2.f, dummy_task_controller);
    EXPECT_EQ(backend.keys_asked, std::vector<std::string> { "color.convert_2_to_5" });
    EXPECT_EQ(backend.given_back.load(), 1);
    EXPECT_EQ(p0, cpu0);
    EXPECT_EQ(p1, cpu1);
    EXPECT_EQ(p2, cpu2);
}

// --- the brightness runner ----------------------------------------------------------------------

TEST(BrightnessRunner, ArraysOfSeveralBlocksMatchTheScalarConversion)
{
    constexpr int count = 2 * k_block_length + 5;
    std::vector<float> linear(count);
    for (int i = 0; i < count; ++i)
        linear[static_cast<std::size_t>(i)] = 1e-3f + static_cast<float>(i) * 1e-5f;
    const _B2b to_log(0.8f);
    std::vector<float> logs(count);
    to_log.convert(linear.data(), logs.data(), count);
    for (int i = 0; i < count; i += 1009)
        ASSERT_EQ(logs[static_cast<std::size_t>(i)], to_log(linear[static_cast<std::size_t>(i)])) << i;
    EXPECT_EQ(logs.back(), to_log(linear.back()));

    const _b2B to_linear(0.8f);
    std::vector<float> back(count);
    _progress_probe progress;
    to_linear.convert_with_progress(logs.data(), back.data(), count, progress);
    EXPECT_FLOAT_EQ(progress.last, 1.f);
    for (int i = 0; i < count; i += 1009)
        ASSERT_EQ(back[static_cast<std::size_t>(i)], to_linear(logs[static_cast<std::size_t>(i)])) << i;

    // The operation's key selects the devices.
    _fake_devices backend;
    _backend_scope scope(backend);
    to_log.convert(linear.data(), logs.data(), count);
    to_linear.convert(logs.data(), back.data(), count);
    EXPECT_EQ(backend.keys_asked, (std::vector<std::string> { "color.B2b", "color.b2B" }));
}

TEST(BrightnessRunner, PlanarBrightnessFunctorChangesPlaneZeroOnly)
{
    constexpr int count = k_block_length + 10;
    std::vector<float> p0(count, 2.f), p1(count, 0.25f), p2(count, -0.5f);
    _Qoz2qoz().run_planar(p0.data(), p1.data(), p2.data(), count, 2.f);
    for (std::size_t i = 0; i < p0.size(); ++i) {
        ASSERT_EQ(p0[i], 0.f) << i;
        ASSERT_EQ(p1[i], 0.25f) << i;
        ASSERT_EQ(p2[i], -0.5f) << i;
    }
}

} // namespace
} // namespace qel::color
