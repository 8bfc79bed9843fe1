/*
 * Spreads the conversion of a large array over runner threads that take block indices from one
 * shared queue. run() fills the queue, makes a progress slice per block and then goes through its
 * steps, each of which works only on the indices still queued. Subclasses supply the conversion
 * itself, run_direct() for a small array and run_block() for one block. Device lists and OpenCL
 * runs go through a backend that can be exchanged.
 */
#include "color/block_runner.h"

#include "color/brightness.h"
#include "color/device_bodies.h"
#include "compute/cl_device_settings.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "runtime/threads.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace qel::color {

namespace {

// The engine's own backend: device lists from the per-operation device settings, and
// the OpenCL bodies of the runners (device_bodies.cpp).
class _engine_devices final : public _block_devices_itf {
public:
    _device_list devices_for(const std::string& key) override { return utils::cl::devices_for(key, true); }
    _device_list native_cpus(int n) override { return utils::cl::native_cpus(n); }
    void run_on_device(_block_job& job, _device_id device, int position) override
    {
        run_on_opencl_device(job, device, position);
    }
};

_engine_devices g_engine_devices;
// Atomic because runner threads also read it, through block_devices(). Null selects
// g_engine_devices.
std::atomic<_block_devices_itf*> g_test_devices { nullptr };

// Empties the queue and drops the slices when a runner call ends, also by an exception.
class _job_cleanup {
public:
    _job_cleanup(threads::_concurrent_queue<int>& queue, std::unique_ptr<_task_controller_sliced>& slices)
        : queue_(queue)
        , slices_(slices)
    {
    }
    ~_job_cleanup()
    {
        slices_.reset();
        // After an exception, indices may still be queued. Left there, they would mix with those
        // the next run() pushes, and blocks would be converted twice.
        queue_.clear();
    }
    _job_cleanup(const _job_cleanup&) = delete;
    _job_cleanup& operator=(const _job_cleanup&) = delete;

private:
    threads::_concurrent_queue<int>& queue_;
    std::unique_ptr<_task_controller_sliced>& slices_;
};

} // namespace

// 262,144 items make 1 block, 262,145 make 2.
int block_count(int count)
{
    if (count < 1)
        return 0;
    // In 64 bits: count + block length - 1 overflows int for counts near INT_MAX.
    return static_cast<int>((static_cast<std::int64_t>(count) + k_block_length - 1) / k_block_length);
}

// --- the job ----------------------------------------------------------------------

_block_job::_block_job(int count, std::string key)
    : count_(count)
    , key_(std::move(key))
{
}

_block_job::~_block_job() = default;

int _block_job::block_first(int i) const
{
    // Fits an int for every valid block: a count of INT_MAX gives 8,192 blocks, and the last one
    // starts at 8,191 × 262,144 = 2,147,221,504.
    return i * k_block_length;
}

int _block_job::block_items(int i) const
{
    // With 600,000 items, block 2 starts at 524,288 and gets the remaining 75,712.
    return std::min(k_block_length, count_ - block_first(i));
}

_task_controller& _block_job::slice(int i)
{
    QEL_ASSERT(slices_ != nullptr);
    return slices_->slice(i);
}

void _block_job::run(_task_controller& controller)
{
    const int blocks = block_count(count_);
    // A count below 1 gives 0 blocks and also ends in run_direct(), so an override must cope with
    // an empty array.
    if (blocks <= 1) {
        run_direct(controller);
        return;
    }

    // Stands before the first push, so that a throw while the queue or the slices are being set up
    // is cleaned up too.
    _job_cleanup cleanup(queue_, slices_);
    for (int i = 0; i < blocks; ++i)
        queue_.push(i);
    // Needed before any step starts, since the runners call slice() for each block they take.
    slices_ = std::make_unique<_task_controller_sliced>(controller, blocks);
    _block_devices_itf& devices = block_devices();

    // The operation's devices, only when each entry can have a block of its own.
    if (!queue_.empty()) {
        const _device_list chosen = devices.devices_for(key_);
        // The comparison is strict: 3 blocks with 3 entries skip this step and go to the native
        // CPUs.
        if (queue_.size() > chosen.size())
            run_step(chosen);
    }
    // Native CPUs for whatever the devices left or gave back.
    if (!queue_.empty())
        run_step(devices.native_cpus(static_cast<int>(std::min<std::size_t>(queue_.size(), blocks))));
    // Last resort: the calling thread.
    if (!queue_.empty())
        run_cpu_body();
}

void _block_job::run_step(const _device_list& devices)
{
    // The lambda holds a reference to the list, which is a temporary in the native CPU step, so no
    // runner may outlive this call.
    threads::run_keys(
        static_cast<int>(devices.size()), [this, &devices](int position) { run_device_body(devices, position); });
}

void _block_job::run_device_body(const _device_list& devices, int position)
{
    const _device_id device = devices.at(static_cast<std::size_t>(position));
    if (device == nullptr)
        run_cpu_body();
    else
        block_devices().run_on_device(*this, device, position);
}

void _block_job::run_cpu_body()
{
    int i = 0;
    // Each popped index belongs to this runner alone. If run_block() throws, the index is not put
    // back and the exception leaves the loop.
    while (queue_.try_pop(i))
        run_block(block_first(i), block_items(i), slice(i));
}

// --- the brightness job -----------------------------------------------------------------

_bb_block_job::_bb_block_job(float* data, int count, const _bb_itf& functor, std::string key)
    : _block_job(count, std::move(key))
    , data_(data)
    , functor_(functor)
{
}

void _bb_block_job::run_direct(_task_controller& controller)
{
    functor_.run(data_, count(), controller);
}

void _bb_block_job::run_block(int first, int items, _task_controller& slice)
{
    // Blocks do not overlap, so several threads can write to the one array without a lock. They
    // share the functor, whose run() must therefore keep no state between calls.
    functor_.run(data_ + first, items, slice);
}

// --- the backend --------------------------------------------------------------------------

_block_devices_itf::~_block_devices_itf() = default;

_block_devices_itf& block_devices()
{
    // Loaded once, so that the null test and the returned reference use the same pointer even
    // during an exchange.
    _block_devices_itf* replacement = g_test_devices.load();
    return replacement ? *replacement : g_engine_devices;
}

_block_devices_itf* exchange_block_devices_for_testing(_block_devices_itf* replacement)
{
    // A running job asks for the backend again for each OpenCL runner, so an exchange in the
    // middle of run() would mix two backends.
    return g_test_devices.exchange(replacement);
}

} // namespace qel::color
