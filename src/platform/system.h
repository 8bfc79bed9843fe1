#pragma once
// Facts about the running process and machine.

#include <cstdint>

namespace nvt::platform {

/// Number of processors this process may run on (at least 1).
int processor_count();

/// Id of the running process.
int process_id();

/// Kernel id of the calling thread.
std::int64_t thread_id();

} // namespace nvt::platform
