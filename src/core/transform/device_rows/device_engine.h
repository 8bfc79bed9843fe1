#pragma once
// The OpenCL side of a window filter that runs by row offsets: what every such device engine does the same
// way, whatever its planes and kernel arguments.

#include "compute/cl_device_runtime.h"
#include "runtime/buffer.h"
#include "transform/device_rows/device_rows.h"

#include <CL/opencl.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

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

/// A worker's engine on one OpenCL device. It holds the device for its lifetime, takes the local-memory
/// kernel when the device has local memory and room for at least one staged column (beside the spatial
/// weights), otherwise the plain kernel, and waits for its queue before it goes. A derived engine fills
/// the spatial weights per item and launches its kernel per block.
class _device_engine_base : public _block_engine_itf {
public:
    /// `buffers`: how many of the device's buffers the kernel uses; `local_cap`: a limit on the local memory
    /// to use (tests), negative for none.
    _device_engine_base(cl_device_id device, int width, int height, int half, int buffers, const _programs& programs,
        long long local_cap);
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
    /// Queues the kernel over `rows` block rows between two barriers; counts the launch in one of the two
    /// counters by the kernel's form.
    void run_kernel(int rows, std::atomic<int>& local_launches, std::atomic<int>& plain_launches);

    int width_;
    int half_;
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

} // namespace qel::transformation::device_rows
