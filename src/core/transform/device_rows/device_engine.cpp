/*
 * Provides the shared OpenCL part of the row-offset filters and their calibration. The constructor
 * takes hold of a device, chooses between the local-memory kernel and the plain one, and derives
 * from that kernel's limits how many rows a block may have. For each block, compute calls the
 * derived launch, which is expected to queue its transfers around run_kernel. Whether a launch
 * fails or the engine is destroyed, the queue is drained first, because queued transfers may still
 * use host memory.
 */
#include "transform/device_rows/device_engine.h"

#include "compute/cl_binding.h"
#include "compute/cl_device_settings.h"
#include "compute/convolution_detail.h"
#include "image/internal_image.h"
#include "runtime/calibration.h"

#include <algorithm>

namespace qel::transformation::device_rows {

namespace clb = utils::cl;

namespace {

class _calibration_func final : public clb::_calibration_func_itf {
public:
    _calibration_func(
        std::unique_ptr<image::_internal_image> (*make_image)(int), image_device_way device_way, image_cpu_way cpu_way)
        : make_image_(make_image)
        , device_way_(device_way)
        , cpu_way_(cpu_way)
    {
    }
    bool accepts_devices(int mode) const override { return mode == 0 || mode == 1; }
    void run(_task_controller& controller) const override
    {
        // Each run gets a new image, since the filter overwrites its input. If the device way
        // reports false, the CPU way filters that same image.
        const std::unique_ptr<image::_internal_image> image = make_image_(k_size);
        if (!device_way_(*image, controller, 5.0f, 0.2f, nullptr))
            cpu_way_(*image, controller, 5.0f, 0.2f, nullptr);
    }

    static constexpr int k_size = 700;

private:
    std::unique_ptr<image::_internal_image> (*make_image_)(int);
    image_device_way device_way_;
    image_cpu_way cpu_way_;
};

class _calibrator final : public calibration::_calibrator_itf {
public:
    _calibrator(std::string name, const char* key, const _calibration_func& function)
        : name_(std::move(name))
        , key_(key)
        , function_(function)
    {
    }
    std::string get_name() const override { return name_; }
    void calibrate(_task_controller& controller) override { clb::calibrate_opencl(controller, key_, function_); }

private:
    std::string name_;
    // Kept as a bare pointer, unlike the name, so the key's text must outlive the calibrator.
    const char* key_;
    _calibration_func function_;
};

} // namespace

_device_engine_base::_device_engine_base(cl_device_id device, int width, int height, int half, int buffers,
    const _programs& programs, _device_test_state& tests)
    : width_(width)
    , half_(half)
    , tests_(tests)
    , hold_(clb::lock_device(device))
    , queue_(clb::device_queue(device))
    , buffers_(static_cast<std::size_t>(buffers), nullptr)
    , spatial_(half + 1)
{
    // Used for whichever kernel is chosen, as the limits belong to the kernel and not only to the
    // device.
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
        const long long local_cap = tests_.local_memory_limit();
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
    // A second test rather than an else, because the branch above may have cleared local_ for lack
    // of room.
    if (!local_) {
        kernel_ = clb::get_kernel(*programs.plain_text, programs.plain_kernel, device);
        set_limits(image::detail::launch_limits(kernel_, device));
    }
    for (int i = 0; i < buffers; ++i)
        buffers_[static_cast<std::size_t>(i)] = &clb::device_buffer(device, i);
}

_device_engine_base::~_device_engine_base()
{
    // An exception must not leave a destructor. The device lock is a member, so it is still held
    // while this waits.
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
        // The inner handler has ended by now, so this rethrows the error from launch and not one
        // from finish.
        throw;
    }
}

void _device_engine_base::upload_spatial(int i)
{
    queue_.enqueueWriteBuffer(*buffers_[static_cast<std::size_t>(i)], CL_TRUE, 0,
        sizeof(float) * static_cast<std::size_t>(half_ + 1), spatial_.data());
}

void _device_engine_base::run_kernel(int rows)
{
    queue_.enqueueBarrier();
    // The local size is group_ × 1, so each block row forms one work group.
    queue_.enqueueNDRangeKernel(
        kernel_, ::cl::NullRange, ::cl::NDRange(group_, static_cast<std::size_t>(rows)), ::cl::NDRange(group_, 1));
    // Reached only once the kernel was queued without an exception, so a failed enqueue is not
    // counted.
    tests_.count_launch(local_);
    queue_.enqueueBarrier();
}

void add_calibrator(const std::string& name, const char* key,
    std::unique_ptr<image::_internal_image> (*make_image)(int size), image_device_way device_way, image_cpu_way cpu_way)
{
    calibration::add_calibrator(new _calibrator(name, key, _calibration_func(make_image, device_way, cpu_way)));
}

} // namespace qel::transformation::device_rows
