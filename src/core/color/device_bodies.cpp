#include "color/device_bodies.h"

#include "color/brightness.h"
#include "color/ccs_converter.h"
#include "color/cl_kernels.h"
#include "color/locus.h"
#include "compute/cl_device_runtime.h"
#include "runtime/buffer.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <cstring>
#include <new>

namespace qel::color {

namespace {

namespace clr = utils::cl;

constexpr std::size_t k_locus_bytes = sizeof(float) * utils::locus::_radius_table::size;

// Waits for everything queued before host memory that pending transfers use goes away
// or is handed back; errors are ignored (the body is failing already, or has waited).
class _queue_drain {
public:
    explicit _queue_drain(::cl::CommandQueue& queue)
        : queue_(queue)
    {
    }
    ~_queue_drain()
    {
        if (queue_())
            clFinish(queue_());
    }
    _queue_drain(const _queue_drain&) = delete;
    _queue_drain& operator=(const _queue_drain&) = delete;

private:
    ::cl::CommandQueue& queue_;
};

// Runs take_blocks(held); on an OpenCL error or out of memory the block held (held >= 0)
// goes back into the queue and the body ends normally. Other failures leave.
template <class Body> void run_guarded(_block_job& job, const Body& take_blocks)
{
    int held = -1;
    try {
        take_blocks(held);
    } catch (const ::cl::Error&) {
        if (held >= 0)
            job.queue().push(held);
    } catch (const std::bad_alloc&) {
        if (held >= 0)
            job.queue().push(held);
    }
}

inline float* item(float* data, std::ptrdiff_t stride, int i)
{
    return reinterpret_cast<float*>(reinterpret_cast<char*>(data) + stride * i);
}

std::size_t bytes_of(int items)
{
    return sizeof(float) * static_cast<std::size_t>(items);
}

// The brightness runner: one float per item, the prelude's kernel "B2b" or "b2B".
//
// Every block is read back into the body's own array and copied into the job's data
// only after the device has finished it, so a block given back after a failure is
// still unconverted when the CPU takes it.
void run_bb(_bb_block_job& job, _device_id device)
{
    run_guarded(job, [&job, device](int& held) {
        const auto hold = clr::lock_device(device);
        ::cl::CommandQueue& queue = clr::device_queue(device);
        ::cl::Kernel kernel = clr::get_kernel(kernel_prelude(false), job.functor().get_name(), device);
        ::cl::Buffer& buffer = clr::device_buffer(device, 0);
        kernel.setArg(0, job.functor().get_B0());
        kernel.setArg(1, buffer);
        _buffer<float> host(job.block_length());
        const _queue_drain drain(queue);

        while (job.queue().try_pop(held)) {
            const int first = job.block_first(held);
            const int m = job.block_items(held);
            const std::size_t bytes = bytes_of(m);
            queue.enqueueWriteBuffer(buffer, CL_FALSE, 0, bytes, job.data() + first);
            queue.enqueueBarrier();
            queue.enqueueNDRangeKernel(kernel, ::cl::NullRange, ::cl::NDRange(static_cast<std::size_t>(m)));
            queue.enqueueBarrier();
            queue.enqueueReadBuffer(buffer, CL_FALSE, 0, bytes, host.data());
            queue.finish();
            std::memcpy(job.data() + first, host.data(), bytes);
            const int done = held;
            held = -1;
            job.slice(done).set_progress(1.f);
        }
    });
}

// Where a chain body reads its items from and writes them back to.
class _chain_io {
public:
    virtual ~_chain_io() = default;
    /// Components 0..k-1 of items [first, first + m) into the three host arrays.
    virtual void gather(int first, int m, int k, float* const host[3]) const = 0;
    /// Components 0..k-1 of the host arrays back into items [first, first + m).
    virtual void scatter(int first, int m, int k, const float* const host[3]) const = 0;
};

class _interleaved_io final : public _chain_io {
public:
    explicit _interleaved_io(const _color2color::_runner_interleaved& job)
        : job_(job)
    {
    }
    void gather(int first, int m, int k, float* const host[3]) const override
    {
        for (int i = 0; i < m; ++i) {
            const float* p = item(job_.data(), job_.stride(), first + i);
            for (int c = 0; c < k; ++c)
                host[c][i] = p[c];
        }
    }
    void scatter(int first, int m, int k, const float* const host[3]) const override
    {
        for (int i = 0; i < m; ++i) {
            float* p = item(job_.data(), job_.stride(), first + i);
            for (int c = 0; c < k; ++c)
                p[c] = host[c][i];
        }
    }

private:
    const _color2color::_runner_interleaved& job_;
};

class _separated_io final : public _chain_io {
public:
    explicit _separated_io(const _color2color::_runner_separated& job)
        : job_(job)
    {
    }
    void gather(int first, int m, int k, float* const host[3]) const override
    {
        for (int c = 0; c < k; ++c)
            std::memcpy(host[c], job_.plane(c) + first, bytes_of(m));
    }
    void scatter(int first, int m, int k, const float* const host[3]) const override
    {
        for (int c = 0; c < k; ++c)
            std::memcpy(job_.plane(c) + first, host[c], bytes_of(m));
    }

private:
    const _color2color::_runner_separated& job_;
};

bool needs_locus(const _chain& chain)
{
    for (const _ccs2ccs_itf* functor : chain.functors) {
        if (dynamic_cast<const _ccs2ccs_locus_itf*>(functor) != nullptr)
            return true;
    }
    return false;
}

// The chain runners: items converted in three planes of the device, one work-group row
// over the whole block. Host arrays hold a block on its way to and from the device, so a
// block given back after a failure is still unconverted when the CPU takes it.
void run_chain(_block_job& job, const _color2color& converter, float B0, const _chain_io& io, _device_id device)
{
    // A pair whose texts were never generated has no kernel: the CPU converts it all.
    if (converter.kernel_sources().local.empty() || converter.kernel_sources().nolocal.empty())
        return;
    const int cin = ccs_components(converter.from());
    const int cout = ccs_components(converter.to());
    const utils::locus::_radius_table* table = utils::locus::table();
    if (table == nullptr && needs_locus(converter.chain()))
        throw_assertion(QEL_FILE, __LINE__, "Assertion 'utils::locus::table() != nullptr'", "");

    run_guarded(job, [&](int& held) {
        const auto hold = clr::lock_device(device);
        ::cl::CommandQueue& queue = clr::device_queue(device);
        ::cl::Kernel kernel = chain_kernel(converter, device);

        cl_uint units = 0;
        cl_int code = clGetDeviceInfo(device, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof units, &units, nullptr);
        if (code != CL_SUCCESS)
            throw ::cl::Error(code, "clgetDeviceInfo");
        std::size_t group = 0;
        code = clGetKernelWorkGroupInfo(kernel(), device, CL_KERNEL_WORK_GROUP_SIZE, sizeof group, &group, nullptr);
        if (code != CL_SUCCESS)
            throw ::cl::Error(code, "clGetKernelWorkGroupInfo");
        if (units < 1 || group < 1)
            throw ::cl::Error(CL_INVALID_WORK_GROUP_SIZE, "clGetKernelWorkGroupInfo");

        _buffer<float> host0(job.block_length());
        _buffer<float> host1(job.block_length());
        _buffer<float> host2(job.block_length());
        float* const host[3] = { host0.data(), host1.data(), host2.data() };
        ::cl::Buffer* const buffers[3]
            = { &clr::device_buffer(device, 0), &clr::device_buffer(device, 1), &clr::device_buffer(device, 2) };
        ::cl::Buffer& locus = clr::device_buffer(device, 3);
        const _queue_drain drain(queue);
        if (table != nullptr)
            queue.enqueueWriteBuffer(locus, CL_FALSE, 0, k_locus_bytes, table->data());

        while (job.queue().try_pop(held)) {
            const int first = job.block_first(held);
            const int m = job.block_items(held);
            const std::size_t bytes = bytes_of(m);
            io.gather(first, m, cin, host);
            for (int c = 0; c < cin; ++c)
                queue.enqueueWriteBuffer(*buffers[c], CL_FALSE, 0, bytes, host[c]);
            queue.enqueueBarrier();
            kernel.setArg(0, *buffers[0]);
            kernel.setArg(1, *buffers[1]);
            kernel.setArg(2, *buffers[2]);
            kernel.setArg(3, m);
            kernel.setArg(4, job.block_length());
            kernel.setArg(5, B0);
            kernel.setArg(6, locus);
            queue.enqueueNDRangeKernel(kernel, ::cl::NullRange, ::cl::NDRange(group, units), ::cl::NDRange(group, 1));
            queue.enqueueBarrier();
            for (int c = 0; c < cout; ++c)
                queue.enqueueReadBuffer(*buffers[c], CL_FALSE, 0, bytes, host[c]);
            queue.finish();
            io.scatter(first, m, cout, host);
            const int done = held;
            held = -1;
            job.slice(done).set_progress(1.f);
        }
    });
}

} // namespace

::cl::Kernel chain_kernel(const _color2color& converter, _device_id device)
{
    const _kernel_sources& sources = converter.kernel_sources();
    const bool local = clr::use_local_memory(device);
    const std::string& text = local ? sources.local : sources.nolocal;
    if (text.empty())
        throw_assertion(QEL_FILE, __LINE__, "Assertion '!text.empty()'", "");
    return clr::get_kernel(text, kernel_name(converter.from(), converter.to(), local), device);
}

void run_on_opencl_device(_block_job& job, _device_id device, int)
{
    QEL_ASSERT(device != nullptr);
    if (auto* bb = dynamic_cast<_bb_block_job*>(&job)) {
        run_bb(*bb, device);
    } else if (auto* interleaved = dynamic_cast<_color2color::_runner_interleaved*>(&job)) {
        run_chain(job, interleaved->owner(), interleaved->B0(), _interleaved_io(*interleaved), device);
    } else if (auto* separated = dynamic_cast<_color2color::_runner_separated*>(&job)) {
        run_chain(job, separated->owner(), separated->B0(), _separated_io(*separated), device);
    }
}

} // namespace qel::color
