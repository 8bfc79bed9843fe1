#include "transform/device_rows/device_engine.h"

#include "compute/cl_binding.h"
#include "compute/convolution_detail.h"

#include <algorithm>

namespace qel::transformation::device_rows {

namespace clb = utils::cl;

_device_engine_base::_device_engine_base(
    cl_device_id device, int width, int height, int half, int buffers, const _programs& programs, long long local_cap)
    : width_(width)
    , half_(half)
    , hold_(clb::lock_device(device))
    , queue_(clb::device_queue(device))
    , buffers_(static_cast<std::size_t>(buffers), nullptr)
    , spatial_(half + 1)
{
    const auto set_limits = [this, height](const image::detail::_launch_limits& limits) {
        group_ = limits.work_group;
        rows_ = static_cast<int>(
            std::min<std::size_t>(limits.max_work_group, static_cast<std::size_t>(block_rows_for(width_, height))));
    };
    local_ = clb::use_local_memory(device);
    if (local_) {
        kernel_ = clb::get_kernel(*programs.local_text, programs.local_kernel, device);
        const image::detail::_launch_limits limits = image::detail::launch_limits(kernel_, device);
        long long free_bytes = limits.free_local_bytes;
        if (local_cap >= 0)
            free_bytes = std::min(free_bytes, local_cap);
        // The staged rows and the half + 1 spatial weights; without room for one column the chunk loop could
        // not advance, so the plain kernel takes over.
        const long long staging = (free_bytes - 4LL * (half_ + 1)) / (4LL * programs.staged_rows);
        staging_ = static_cast<int>(std::min<long long>(width_, std::max(0LL, staging)));
        if (staging_ < 1)
            local_ = false;
        else
            set_limits(limits);
    }
    if (!local_) {
        kernel_ = clb::get_kernel(*programs.plain_text, programs.plain_kernel, device);
        set_limits(image::detail::launch_limits(kernel_, device));
    }
    for (int i = 0; i < buffers; ++i)
        buffers_[static_cast<std::size_t>(i)] = &clb::device_buffer(device, i);
}

_device_engine_base::~_device_engine_base()
{
    try {
        queue_.finish();
    } catch (...) {
        // The device failed already; nothing is pending that could still touch host memory.
    }
}

void _device_engine_base::compute(int dy, int row, int rows, float* const* blocks)
{
    try {
        launch(dy, row, rows, blocks);
    } catch (...) {
        try {
            queue_.finish();
        } catch (...) {
        }
        throw;
    }
}

void _device_engine_base::upload_spatial(int i)
{
    queue_.enqueueWriteBuffer(*buffers_[static_cast<std::size_t>(i)], CL_TRUE, 0,
        sizeof(float) * static_cast<std::size_t>(half_ + 1), spatial_.data());
}

void _device_engine_base::run_kernel(int rows, std::atomic<int>& local_launches, std::atomic<int>& plain_launches)
{
    queue_.enqueueBarrier();
    queue_.enqueueNDRangeKernel(
        kernel_, ::cl::NullRange, ::cl::NDRange(group_, static_cast<std::size_t>(rows)), ::cl::NDRange(group_, 1));
    (local_ ? local_launches : plain_launches).fetch_add(1);
    queue_.enqueueBarrier();
}

} // namespace qel::transformation::device_rows
