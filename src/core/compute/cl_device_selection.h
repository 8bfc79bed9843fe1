#pragma once
// The process-wide device list: the devices the compute engines run on, chosen by an option string.
//
// The option string is a comma-separated list of tokens, matched exactly and case-sensitively (not trimmed;
// empty pieces are skipped), handled from left to right:
//
//   "v", "verbose"            verbose switch on          "q", "quiet"     verbose switch off
//   "nolocal", "nolocalmem"   local-memory switch off    "trace"          OpenCL call trace on
//   "notrace"                 OpenCL call trace off
//   "cpu"                     OpenCL devices of CPU type, then one native-CPU entry
//   "gpu"                     OpenCL devices of GPU type
//   "accelerator", "accel"    OpenCL devices of accelerator type
//   "all"                     every OpenCL device, then one native-CPU entry
//   "any"                     every OpenCL device, no native-CPU entry
//   any other text            OpenCL devices whose name, vendor or version text begins with it, or whose id
//                             written as pointer text is exactly it
//
// Only devices that are available and have a compiler are taken, each at most once; the native CPU (the null
// id) enters once per "cpu" or "all". Within one token devices come in ascending order of their ids.
//
// The list is published as an immutable snapshot: a selection builds a new list and swaps it in as a whole,
// so readers on other threads keep walking the list they took while the preferences select anew.

#include <CL/cl.h>

#include <memory>
#include <string>
#include <vector>

namespace qel::utils::cl {

/// An ordered list of device ids; the null id stands for the native CPU.
using device_list = std::vector<cl_device_id>;

/// Fills the device list from the option string and sets the switches it names; logs
/// "OpenCL initialization: <options>" and one line per device taken. True when the list holds at least one
/// entry afterwards. Devices whose queries fail are skipped silently. Before initialize and after finalize
/// the switches are still set, but no list exists and the result is false. Safe to call while other threads
/// read the list.
bool select_devices(const std::string& options);

/// The current device list (a copy); empty before initialize and after finalize.
device_list devices();

/// The current device list as a shared immutable snapshot, valid for as long as the caller holds it; null
/// before initialize and after finalize. Safe from any thread.
std::shared_ptr<const device_list> device_snapshot();

/// A list of m null ids: m is n, or the processor count when n is below 1 or above the processor count.
device_list native_cpus(int n);

/// The number of native-CPU entries native_cpus gives for n on a machine with that many processors.
int native_cpu_count(int n, int processors) noexcept;

/// Creates the empty device list (OpenCL set-up only).
void create_device_list();

/// Frees the device list (OpenCL shut-down only); snapshots that readers still hold stay valid.
void free_device_list();

} // namespace qel::utils::cl
