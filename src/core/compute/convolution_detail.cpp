/*
 * Spreads one windowed operation over OpenCL devices, one item per vertical offset of the window.
 * The work list holds each item's row progress and the queue the numbers still to be taken;
 * run_with_fallback makes one pass over the chosen devices and, if items remain, a second over the
 * native CPUs. Under run_guarded a failure other than a cancellation shows only as an item not
 * done, so all_done decides success.
 */
#include "compute/convolution_detail.h"

#include "compute/cl_device_settings.h"
#include "runtime/nvterror.h"
#include "runtime/threads.h"

#include <algorithm>
#include <cmath>

namespace qel::image::detail {

_shift_work_list::_shift_work_list(int height, int intradius)
{
    const int items = 2 * intradius + 1;
    dy.resize(static_cast<std::size_t>(items));
    next.resize(static_cast<std::size_t>(items));
    end.resize(static_cast<std::size_t>(items));
    for (int k = 0; k < items; ++k) {
        const auto i = static_cast<std::size_t>(k);
        dy[i] = k - intradius;
        next[i] = std::max(0, -dy[i]);
        // With height 10 and intradius 2, item 0 has dy = -2 and covers rows 2 to 9 (next 2, end
        // 10), while item 4 has dy = 2 and covers rows 0 to 7 (end 8).
        end[i] = std::min(height, height - dy[i]);
    }
}

bool _shift_work_list::all_done() const
{
    for (int k = 0; k < items(); ++k) {
        if (!done(k))
            return false;
    }
    return true;
}

void run_runners(threads::_concurrent_queue<int>& queue, int items, const utils::cl::device_list& devices,
    const std::function<void(cl_device_id)>& runner)
{
    // Clears the queue on every exit, exceptions included; numbers left over would otherwise
    // appear twice once the fallback pass fills it again.
    struct _drain {
        threads::_concurrent_queue<int>& queue;
        ~_drain() { queue.clear(); }
    } drain { queue };
    for (int k = 0; k < items; ++k)
        queue.push(k);
    threads::run_keys(static_cast<int>(devices.size()),
        [&devices, &runner](int key) { runner(devices[static_cast<std::size_t>(key)]); });
}

bool run_with_fallback(_shift_work_list& work, threads::_concurrent_queue<int>& queue,
    const utils::cl::device_list& devices, const std::function<void(cl_device_id)>& runner)
{
    if (!work.all_done())
        run_runners(queue, work.items(), devices, runner);
    if (!work.all_done())
        run_runners(queue, work.items(), utils::cl::native_cpus(0), runner);
    return work.all_done();
}

utils::cl::device_list operation_devices(const char* key)
{
    try {
        return utils::cl::devices_for(key, true);
    } catch (const ::cl::Error&) {
        // A device whose type cannot be read leaves the work to the CPU.
        return {};
    }
}

void run_guarded(threads::_concurrent_queue<int>& queue, const std::function<void(int& held)>& take_items)
{
    // Item numbers start at 0, so -1 marks none held. take_items must set it back after finishing
    // an item, or a later failure would queue that item again.
    int held = -1;
    try {
        take_items(held);
    } catch (const _nvterror_cancelled&) {
        if (held >= 0)
            queue.push(held);
        throw;
    } catch (...) {
        // OpenCL errors, failed builds, buffers too small, out of memory: the item goes back to the others.
        if (held >= 0)
            queue.push(held);
    }
}

_launch_limits launch_limits(const ::cl::Kernel& kernel, cl_device_id device)
{
    _launch_limits limits;
    cl_int code = clGetKernelWorkGroupInfo(
        kernel(), device, CL_KERNEL_WORK_GROUP_SIZE, sizeof limits.work_group, &limits.work_group, nullptr);
    if (code != CL_SUCCESS)
        throw ::cl::Error(code, "clGetKernelWorkGroupInfo");
    cl_ulong kernel_local = 0;
    code = clGetKernelWorkGroupInfo(
        kernel(), device, CL_KERNEL_LOCAL_MEM_SIZE, sizeof kernel_local, &kernel_local, nullptr);
    if (code != CL_SUCCESS)
        throw ::cl::Error(code, "clGetKernelWorkGroupInfo");
    cl_ulong device_local = 0;
    code = clGetDeviceInfo(device, CL_DEVICE_LOCAL_MEM_SIZE, sizeof device_local, &device_local, nullptr);
    if (code != CL_SUCCESS)
        throw ::cl::Error(code, "clgetDeviceInfo");
    code = clGetDeviceInfo(
        device, CL_DEVICE_MAX_WORK_GROUP_SIZE, sizeof limits.max_work_group, &limits.max_work_group, nullptr);
    if (code != CL_SUCCESS)
        throw ::cl::Error(code, "clgetDeviceInfo");
    if (limits.work_group < 1 || limits.max_work_group < 1)
        throw ::cl::Error(CL_INVALID_WORK_GROUP_SIZE, "clGetKernelWorkGroupInfo");
    limits.free_local_bytes = static_cast<long long>(device_local) - static_cast<long long>(kernel_local);
    return limits;
}

unsigned long long local_row_cache(const _launch_limits& limits, int width, long long reserved)
{
    // With width 1000, 3000 bytes free and 1030 reserved, min(4000, 1970) / 4 * 4 gives 1968
    // bytes, or 492 floats.
    const long long bytes = std::min(4LL * width, limits.free_local_bytes - reserved) / 4 * 4;
    // The local kernels advance along a row by bytes / 4 floats, so a size of 0 would never reach
    // the row's end.
    if (bytes < 4)
        QEL_THROW_RUNTIME("Insufficient OpenCL local memory");
    return static_cast<unsigned long long>(bytes);
}

// Initialisation follows the declaration order: the lock is taken first and released last, local
// picks the program, and the limits need the finished kernel.
_device_kernel::_device_kernel(cl_device_id device, const std::string& name)
    : hold(utils::cl::lock_device(device))
    , queue(utils::cl::device_queue(device))
    , local(utils::cl::use_local_memory(device))
    , kernel(utils::cl::get_kernel(local ? local_program() : plain_program(), local ? name : name + "_nolocal", device))
    , limits(launch_limits(kernel, device))
{
}

void upload_spatial_weights(::cl::CommandQueue& queue, ::cl::Buffer& buffer, float* spatial, int r, int dy, float sigma)
{
    const float s2 = sigma * sigma;
    for (int x = 0; x <= r; ++x)
        spatial[x] = std::exp(-static_cast<float>(x * x + dy * dy) / s2);
    // One side of the window is enough because the kernels index by abs(k - x). The blocking write
    // leaves the host array free for reuse on return.
    queue.enqueueWriteBuffer(buffer, CL_TRUE, 0, sizeof(float) * static_cast<std::size_t>(r + 1), spatial);
}

_queue_drain::~_queue_drain()
{
    if (queue_())
        clFinish(queue_());
}

} // namespace qel::image::detail
