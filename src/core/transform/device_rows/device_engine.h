#pragma once
// The OpenCL side of a window filter that runs by row offsets: what every such device engine does the same
// way, whatever its planes and kernel arguments.

#include "compute/cl_device_runtime.h"
#include "runtime/buffer.h"
#include "runtime/channel.h"
#include "transform/device_rows/device_rows.h"

#include <CL/opencl.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace qel::image {
class _internal_image;
}

namespace qel::transformation::device_rows {

/// The two forms of a filter's program: one that stages neighbour rows in local memory, and a plain one for
/// devices without (enough) local memory.
struct _programs {
    const std::string* local_text;
    const char* local_kernel;
    const std::string* plain_text;
    const char* plain_kernel;
    /// Rows of the width's floats the local kernel stages at once (one per neighbour plane it reads).
    int staged_rows;
};

/// What the tests of one filter's device way set and read: a cap on the local memory its engines believe a
/// device has, and the counts of its launches. One per filter, shared by all its workers.
class _device_test_state {
public:
    /// Caps the local memory (bytes; below 0: no cap).
    void limit_local_memory(long long bytes) { local_cap_.store(bytes); }
    long long local_memory_limit() const { return local_cap_.load(); }
    void count_launch(bool local) { (local ? local_ : plain_).fetch_add(1); }
    /// The counts since the last call; both are reset.
    _kernel_launches take_launches() { return { local_.exchange(0), plain_.exchange(0) }; }

private:
    std::atomic<long long> local_cap_ { -1 };
    std::atomic<int> local_ { 0 };
    std::atomic<int> plain_ { 0 };
};

/// A worker's engine on one OpenCL device. It holds the device for its lifetime, takes the local-memory
/// kernel when the device has local memory and room for at least one staged column (beside the spatial
/// weights), otherwise the plain kernel, and waits for its queue before it goes. A derived engine fills
/// the spatial weights per item and launches its kernel per block.
class _device_engine_base : public _block_engine_itf {
public:
    /// `buffers`: how many of the device's buffers the kernel uses; `tests`: the filter's test state (its local
    /// memory cap is read here, its launches counted by run_kernel), which outlives the engine.
    _device_engine_base(cl_device_id device, int width, int height, int half, int buffers, const _programs& programs,
        _device_test_state& tests);
    ~_device_engine_base() override;

    int block_rows() const final { return rows_; }
    /// Runs launch(); on failure waits for the queue first, since pending writes and reads may still refer to
    /// the blocks, which the caller frees on the way out.
    void compute(int dy, int row, int rows, float* const* blocks) final;

protected:
    /// Queues the block's writes, the kernel (run_kernel) and the reads, and waits for them.
    virtual void launch(int dy, int row, int rows, float* const* blocks) = 0;

    /// Writes the spatial weights (half + 1 floats) to buffer i and waits.
    void upload_spatial(int i);
    /// Queues the kernel over `rows` block rows between two barriers; counts the launch by the kernel's form.
    void run_kernel(int rows);

    int width_;
    int half_;
    _device_test_state& tests_;
    std::unique_ptr<utils::cl::_device_lock> hold_;
    ::cl::CommandQueue& queue_;
    ::cl::Kernel kernel_;
    std::vector<::cl::Buffer*> buffers_;
    _buffer<float> spatial_;
    bool local_ = false;
    int staging_ = 0; // floats of one staged row of the local kernel
    std::size_t group_ = 1;
    int rows_ = 1;
};

/// A window filter's device way (true when it wrote its result) and CPU way over a whole image, with the
/// filter's radius, sigma and optional mask.
using image_device_way = bool (*)(image::_internal_image& image, _task_controller& controller, float radius,
    float sigma, const _channel<float>* mask);
using image_cpu_way = void (*)(image::_internal_image& image, _task_controller& controller, float radius, float sigma,
    const _channel<float>* mask);

/// Registers with the calibrator list the calibrator `name` of the operation `key`: it times the filter at
/// radius 5 and sigma 0.2 on a 700 × 700 image from `make_image(700)`, the device way first and the CPU way
/// where that could not finish. Once per filter, at library start-up.
void add_calibrator(const std::string& name, const char* key,
    std::unique_ptr<image::_internal_image> (*make_image)(int size), image_device_way device_way,
    image_cpu_way cpu_way);

} // namespace qel::transformation::device_rows
