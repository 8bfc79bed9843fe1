#pragma once
// Block scheduling of the colour engine.
//
// A large array is cut into blocks of k_block_length items (one block of floats
// fills one device buffer). The block indices go into a concurrent queue, and
// runners take blocks from it until it is empty:
//   1. one block or less: the whole array on the calling thread, no threads;
//   2. one runner thread per entry of the operation's device list (OpenCL
//      devices, then native-CPU slots), when there are more blocks than entries;
//   3. native-CPU slots for whatever is left (one per block, at most one per processor);
//   4. the calling thread for anything still left.
// A runner on an OpenCL device that fails with an OpenCL error or out of memory
// puts its block back and stops, so a later step converts that block on the CPU.
// Any other failure of a runner (a cancellation, a failed check) ends the call:
// the remaining runners of the step finish, the first failure is thrown by kind,
// and the later steps do not run.

#include "runtime/concurrent_queue.h"

#include <memory>
#include <string>
#include <vector>

// The OpenCL device handle type, without the OpenCL headers.
struct _cl_device_id;

namespace qel {
class _task_controller;
class _task_controller_sliced;
} // namespace qel

namespace qel::color {

class _bb_itf;

/// An OpenCL device id; the null id stands for one native-CPU slot.
using _device_id = _cl_device_id*;
/// The devices a step runs on, one runner per entry.
using _device_list = std::vector<_device_id>;

/// Items per block: the 1 MiB device buffer divided by 4 (262,144).
inline constexpr int k_block_length = 0x100000 / 4;

/// Number of blocks of count items (rounded up); 0 for count <= 0.
int block_count(int count);

/// The work of one runner call, shared by its runner threads: the array behind
/// it, the queue of blocks nobody has taken yet and one progress slice per block.
class _block_job {
public:
    /// A job over count items under the operation key (e.g. "color.convert_2_6").
    _block_job(int count, std::string key);
    virtual ~_block_job();
    _block_job(const _block_job&) = delete;
    _block_job& operator=(const _block_job&) = delete;

    /// Converts all count items: directly for one block or less, else block by block
    /// through the steps above. Progress goes to controller (which may cancel).
    void run(_task_controller& controller);

    /// Number of items.
    int count() const { return count_; }
    /// Items per block (k_block_length).
    int block_length() const { return k_block_length; }
    /// The operation key that selects the devices.
    const std::string& key() const { return key_; }
    /// First item of block i.
    int block_first(int i) const;
    /// Items of block i: the block length, less for the last block.
    int block_items(int i) const;

    /// Indices of the blocks nobody has taken yet. A device body pops blocks from it
    /// and pushes back a block it could not convert.
    threads::_concurrent_queue<int>& queue() { return queue_; }
    /// Progress of block i, valid while run() is running the blocks; may throw a cancellation.
    _task_controller& slice(int i);

    /// The runner body of entry `position` of `devices`: the CPU body for a null id,
    /// else the OpenCL device body of the engine's device backend.
    void run_device_body(const _device_list& devices, int position);
    /// The CPU body: converts blocks taken from the queue until it is empty.
    void run_cpu_body();

protected:
    /// Converts all count items on the calling thread with the caller's controller.
    virtual void run_direct(_task_controller& controller) = 0;
    /// Converts items [first, first + items) on the CPU, reporting to the block's slice.
    virtual void run_block(int first, int items, _task_controller& slice) = 0;

private:
    void run_step(const _device_list& devices);

    int count_;
    std::string key_;
    threads::_concurrent_queue<int> queue_;
    std::unique_ptr<_task_controller_sliced> slices_;
};

/// The brightness runner's job: one brightness functor over an array of floats.
class _bb_block_job final : public _block_job {
public:
    /// data[0..count) converted in place by functor (not owned) under key ("color.B2b" or "color.b2B").
    _bb_block_job(float* data, int count, const _bb_itf& functor, std::string key);

    float* data() const { return data_; }
    const _bb_itf& functor() const { return functor_; }

protected:
    void run_direct(_task_controller& controller) override;
    void run_block(int first, int items, _task_controller& slice) override;

private:
    float* data_;
    const _bb_itf& functor_;
};

/// Where the runners get their device lists and how a block runs on an OpenCL device.
/// The engine's own backend asks the per-operation device settings of the OpenCL runtime
/// (qel::utils::cl::devices_for and native_cpus); tests put in their own.
class _block_devices_itf {
public:
    virtual ~_block_devices_itf();
    /// The devices enabled for the operation key (OpenCL devices, then native-CPU slots,
    /// with native CPUs allowed by default); empty when OpenCL is not set up.
    virtual _device_list devices_for(const std::string& key) = 0;
    /// n native-CPU slots (null ids); the processor count of them when n < 1 or n is larger.
    virtual _device_list native_cpus(int n) = 0;
    /// The runner body on OpenCL device `device` (never null), entry `position` of the
    /// step's list: converts blocks from job.queue() until it is empty. On an OpenCL error
    /// or out of memory it pushes the block it held back into the queue and returns normally.
    virtual void run_on_device(_block_job& job, _device_id device, int position) = 0;
};

/// The backend the runners use now.
_block_devices_itf& block_devices();

/// For tests only: puts `replacement` (not owned; null restores the engine's own backend)
/// in place and returns the one before (null when it was the engine's own).
_block_devices_itf* exchange_block_devices_for_testing(_block_devices_itf* replacement);

} // namespace qel::color
