#pragma once
// The OpenCL device runtime: one record per device found at start-up, the program and kernel cache, and the
// library's set-up and shut-down of OpenCL.
//
// Every OpenCL device of every platform gets a record of its own (a context for that one device, an
// out-of-order queue where the device offers one, 16 device buffers of buffer_size() bytes, a lock and a
// local-memory capability flag); the null device id stands for the native CPU, the library's own CPU code,
// and has a record too. Records are built by initialize and stay unchanged until finalize, so looking one up
// takes no lock.
//
// A device job runs as: lock_device, device_queue, get_kernel, device_buffer (0 and further ones), then
// writes, kernel runs and reads on that queue in blocks of at most buffer_size() bytes, then the lock holder
// is destroyed. The native CPU never comes here.

#include <CL/opencl.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qel::utils::cl {

/// Number of device buffers of every record.
inline constexpr int k_device_buffers = 16;

/// The held lock of one device: created on the device's lock, which it enters; destroying it leaves the lock.
class _device_lock {
public:
    /// Enters the lock, blocking until it is free. The lock belongs to a device record and outlives this.
    explicit _device_lock(std::recursive_mutex& lock);
    /// Leaves the lock.
    ~_device_lock();
    _device_lock(const _device_lock&) = delete;
    _device_lock& operator=(const _device_lock&) = delete;

private:
    std::recursive_mutex& lock_;
};

/// Sets up OpenCL at library start-up: loads the runtime (its absence is no error), creates the object
/// registries, the OpenCL lock and the empty program cache, builds the device table, creates the empty
/// device list and selects devices from NVT_OPENCL ("accelerator,gpu,cpu" when unset or empty). Each step is
/// skipped when its object exists already. Runs while no compute work runs. Never throws for OpenCL errors:
/// a platform whose devices cannot be set up contributes the records made before the failure.
void initialize();

/// Shuts OpenCL down: releases every cached kernel, frees the device list, destroys the device table (every
/// record releases its buffers, queue and context), releases what the object registries still count and
/// unloads the runtime. A second call finds nothing to do; a later initialize starts afresh. Runs while no
/// compute work runs.
void finalize();

/// Whether the device table exists and the device list holds at least one entry.
bool is_available();

/// The ids of the device table in ascending order, the null id (the native CPU) first. Empty before
/// initialize and after finalize.
std::vector<cl_device_id> table_devices();

/// The device's name: its vendor text, a blank and its name text; "native CPU" for the null id. Throws
/// _nvterror_logic for an id that is not in the table.
const std::string& device_name(cl_device_id device);

/// Whether kernels with __local memory may run on the device: the local-memory switch and the device's flag
/// are both set. Throws _nvterror_logic for an id that is not in the table.
bool use_local_memory(cl_device_id device);

/// The device's command queue; an empty queue object for the null id. Throws _nvterror_logic for an id that
/// is not in the table.
::cl::CommandQueue& device_queue(cl_device_id device);

/// The device's i-th pre-allocated buffer (0 to 15) of buffer_size() bytes; an empty buffer object for the
/// null id. Throws std::out_of_range for another index and _nvterror_logic for an id not in the table.
::cl::Buffer& device_buffer(cl_device_id device, int i);

/// Enters the device's lock (blocking until it is free) and returns its holder; the lock is left when the
/// holder is destroyed. Throws _nvterror_logic for an id that is not in the table.
std::unique_ptr<_device_lock> lock_device(cl_device_id device);

/// The kernel kernel_name of the program built from source for the device. A program is built once per source
/// text (compared byte for byte) and device, with the options of NVT_OPENCL_FLAGS, and all its kernels are
/// kept until finalize; a failed build is logged and tried again at the next request. Serialised for all
/// threads by the process-wide OpenCL lock. Callers copy the handle before setting arguments. Throws
/// ::cl::Error when an OpenCL call fails (the build included), _nvterror_logic "Can't find kernel <name>"
/// when the program has no such kernel, and _nvterror_logic for the null id or an id not in the table.
::cl::Kernel& get_kernel(const std::string& source, const std::string& kernel_name, cl_device_id device);

/// The verbose switch: kernel requests and build logs are logged. Off at initialize.
bool verbose() noexcept;
/// Sets the verbose switch (device selection's "v"/"verbose" and "q"/"quiet").
void set_verbose(bool on) noexcept;

/// The local-memory switch. On at initialize.
bool local_memory_switch() noexcept;
/// Turns the local-memory switch off for the rest of this initialisation (device selection's "nolocal").
void disable_local_memory() noexcept;

/// Whether a device may use __local memory, from its CL_DEVICE_LOCAL_MEM_TYPE and its name text (the
/// CL_DEVICE_NAME part): dedicated local memory, except on the early Radeon parts whose name begins with
/// "ATI RV7" or "Radeon HD 4", where __local kernels are known to misbehave.
bool local_memory_capable(cl_device_local_mem_type type, const std::string& name_text);

/// For tests only: replaces the local-memory flag of a device's record, so that the __local kernel variants
/// can run on a device that reports global local memory. Throws _nvterror_logic for an id not in the table.
void override_local_memory_flag(cl_device_id device, bool flag);

} // namespace qel::utils::cl
