#pragma once
// The runner bodies of the colour engine on an OpenCL device.
//
// A body locks the device for its whole run, takes blocks from the job's queue,
// moves each block into the device's buffers, runs the kernel and reads the
// block back, one wait per block. An OpenCL error (a failed build included) or
// running out of memory puts the block it held back into the queue and ends the
// body normally, so the CPU steps convert the rest; any other failure (a
// cancellation, a failed check) leaves the body.

#include "color/block_runner.h"

#include <CL/opencl.hpp>

namespace qel::color {

class _color2color;

/// The OpenCL body for a brightness job (_bb_block_job), an interleaved or a separated
/// chain job of _color2color; jobs of other kinds take no block. position is the entry
/// of the step's device list (not used: each device has one body at a time).
void run_on_opencl_device(_block_job& job, _device_id device, int position);

/// The converter's kernel on the device: the local-memory program and kernel when the
/// device may use local memory (qel::utils::cl::use_local_memory), else the "_nolocal"
/// ones, built and cached by qel::utils::cl::get_kernel. Throws ::cl::Error when the
/// build fails and _nvterror_logic when the pair has no program text.
::cl::Kernel chain_kernel(const _color2color& converter, _device_id device);

} // namespace qel::color
