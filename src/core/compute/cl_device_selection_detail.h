#pragma once
// Device selection as a pure function of the option string and what the devices answered, so that the
// token rules can be checked against any set of devices.

#include "compute/cl_device_selection.h"

#include <string>
#include <vector>

namespace qel::utils::cl::detail {

/// What one OpenCL device of the table answered.
struct device_facts {
    cl_device_id id = nullptr;
    bool described = false; ///< type, name, vendor and version texts were all answered
    cl_device_type type = 0;
    std::string name; ///< CL_DEVICE_NAME
    std::string vendor; ///< CL_DEVICE_VENDOR
    std::string version; ///< CL_DEVICE_VERSION
    bool usable = false; ///< CL_DEVICE_AVAILABLE and CL_DEVICE_COMPILER_AVAILABLE were both answered true
};

/// The switches an option string may set; the tokens change them in order.
struct selection_switches {
    bool verbose = false;
    bool local_memory = true;
    bool tracing = false;
};

/// The outcome of one selection.
struct selection {
    device_list list;
    std::vector<std::string> log_lines; ///< in order, "OpenCL initialization: ..." first
};

/// Applies the option string to the OpenCL devices of the table (ascending ids, native CPU not included) on a
/// machine with that many processors, updating the switches.
selection select_from(
    const std::string& options, const std::vector<device_facts>& table, int processors, selection_switches& switches);

} // namespace qel::utils::cl::detail
