#pragma once
// Per-operation device choice and its timing calibration.
//
// Every operation that can run on OpenCL has an operation key ("color.B2b", "convolution.convolve_2d", ...).
// Its device choice lives in the process-wide calibration settings under keys derived from that key:
//
//   <op>.opencl.use                      whether the operation uses OpenCL at all (default true)
//   <op>.opencl.use_native_cpu           whether the CPU's share runs as native CPU code rather than on
//                                        OpenCL devices of CPU type (default given by the caller)
//   <op>.opencl.<device name>.enable     whether that device of the device list takes part (default true);
//                                        the native CPU's key is "<op>.opencl.native CPU.enable"
//
// Values are "true" and "false"; a missing or unreadable value gives the default. Devices of the device list
// are addressed by position; bit i of a device mask is position i (at most 32 positions).

#include "compute/cl_device_selection.h"

#include <string>

namespace qel {
class _task_controller;
}

namespace qel::utils::cl {

/// The devices an operation runs on: its enabled OpenCL devices in list order (without those of CPU type when
/// the native CPU code is preferred), then one null id per processor when the native CPU is preferred and
/// enabled. Empty when OpenCL is not initialised or the operation does not use it: the engine then runs on
/// the CPU alone. Throws ::cl::Error ("clgetDeviceInfo") when a device's type cannot be read.
device_list devices_for(const std::string& op, bool native_default);

/// Writes the enable key of every position of the device list: true where the mask has the position's bit.
void set_devices(const std::string& op, int mask);

/// The timed operation of a calibration.
class _calibration_func_itf {
public:
    virtual ~_calibration_func_itf();
    /// Mode 1: whether native CPU code and OpenCL CPU devices are compared; mode 0: whether combinations of
    /// devices are timed (otherwise single devices). False for other modes.
    virtual bool accepts_devices(int mode) const = 0;
    /// Runs the operation once on a fixed input with the devices the settings currently choose.
    virtual void run(_task_controller& controller) const = 0;
};

/// Calibrates one operation: a dry pass counts the runs, a real pass times them and leaves the fastest choice
/// in the settings. When nothing could be timed against the native CPU, OpenCL stays off for the operation
/// and its enable keys keep the values they had. Exceptions of the timed operation (cancellation included)
/// leave at once, with the keys written so far.
void calibrate_opencl(_task_controller& controller, const std::string& op, const _calibration_func_itf& function);

/// One pass of the calibration; total is the number of runs the progress is divided into (runs beyond it
/// report as the last step), log switches the log lines on. Returns whether OpenCL is used afterwards.
bool calibrate_opencl_pass(
    _task_controller& controller, const std::string& op, const _calibration_func_itf& function, int total, bool log);

} // namespace qel::utils::cl
