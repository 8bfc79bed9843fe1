#pragma once
// What the edge-aware convolution and the fast advanced average share: the OpenCL program texts, the work
// list of vertical offsets and the runs of runner threads over a device list with their fallback.

#include "compute/cl_device_runtime.h"
#include "compute/cl_device_selection.h"
#include "runtime/concurrent_queue.h"

#include <CL/opencl.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qel::image::detail {

/// The program with the __local kernels convolve_2d and convolve_2d_fast_advanced.
const std::string& local_program();
/// The program with the plain kernels convolve_2d_nolocal and convolve_2d_fast_advanced_nolocal.
const std::string& plain_program();

/// One item per vertical offset dy = k − R of a window of half width R over a plane of height h. Item k
/// covers the rows y whose offset row y + dy lies inside the plane: from next (start max(0, −dy)) up to end
/// (min(h, h − dy)). An item is done when its next row equals its end row; an item whose start lies beyond
/// its end (|dy| > h) never is.
struct _shift_work_list {
    _shift_work_list(int height, int intradius);

    int items() const { return static_cast<int>(dy.size()); }
    bool done(int k) const { return next[static_cast<std::size_t>(k)] == end[static_cast<std::size_t>(k)]; }
    bool all_done() const;

    std::vector<int> dy;
    std::vector<int> next;
    std::vector<int> end;
};

/// Runs one runner thread per entry of the device list, each calling runner(device) while the queue holds
/// item numbers; the queue is filled with 0..items − 1 first and emptied afterwards. A failure that a runner
/// lets out (a cancellation) is thrown here after all have finished.
void run_runners(threads::_concurrent_queue<int>& queue, int items, const utils::cl::device_list& devices,
    const std::function<void(cl_device_id)>& runner);

/// The device attempts: the given devices unless every item is done, then native_cpus(0) for what is left.
/// True when every item is done afterwards.
bool run_with_fallback(_shift_work_list& work, threads::_concurrent_queue<int>& queue,
    const utils::cl::device_list& devices, const std::function<void(cl_device_id)>& runner);

/// The devices the settings choose for an operation; an empty list when they cannot be read.
utils::cl::device_list operation_devices(const char* key);

/// The body of one runner over the queue, with the rule for failures: take_items(held) pops items into
/// `held` (−1 while none is held) and works on them. A cancellation leaves the runner; any other exception
/// ends it quietly after the held item went back into the queue.
void run_guarded(threads::_concurrent_queue<int>& queue, const std::function<void(int& held)>& take_items);

/// Device properties a runner needs to size its launches.
struct _launch_limits {
    std::size_t work_group = 0; // CL_KERNEL_WORK_GROUP_SIZE
    std::size_t max_work_group = 0; // CL_DEVICE_MAX_WORK_GROUP_SIZE
    long long free_local_bytes = 0; // CL_DEVICE_LOCAL_MEM_SIZE − CL_KERNEL_LOCAL_MEM_SIZE
};

/// Reads the limits of the kernel on the device; throws ::cl::Error naming the failing call.
_launch_limits launch_limits(const ::cl::Kernel& kernel, cl_device_id device);

/// Bytes of a reduced or source row piece kept in local memory: min(4 · width, free − reserved), rounded down
/// to whole floats. Throws _nvterror_runtime "Insufficient OpenCL local memory" when not one float fits.
unsigned long long local_row_cache(const _launch_limits& limits, int width, long long reserved);

/// A runner's hold on one device for one convolution kernel: the device locked for the runner's lifetime, its
/// queue, and the kernel `name` of local_program() where the device has local memory, else `name` + "_nolocal"
/// of plain_program(), with its limits. Throws ::cl::Error.
struct _device_kernel {
    _device_kernel(cl_device_id device, const std::string& name);

    std::unique_ptr<utils::cl::_device_lock> hold;
    ::cl::CommandQueue& queue;
    bool local;
    ::cl::Kernel kernel;
    _launch_limits limits;
};

/// Writes the spatial weights exp(−(x² + dy²) / σ²) of x = 0 … r into `spatial` (r + 1 floats), then to
/// `buffer`, and waits.
void upload_spatial_weights(
    ::cl::CommandQueue& queue, ::cl::Buffer& buffer, float* spatial, int r, int dy, float sigma);

/// Waits for everything queued on the queue, ignoring errors; used before host arrays that pending commands
/// read or write go away.
class _queue_drain {
public:
    explicit _queue_drain(::cl::CommandQueue& queue)
        : queue_(queue)
    {
    }
    ~_queue_drain();
    _queue_drain(const _queue_drain&) = delete;
    _queue_drain& operator=(const _queue_drain&) = delete;

private:
    ::cl::CommandQueue& queue_;
};

} // namespace qel::image::detail
