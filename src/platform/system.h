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

/// Makes a write that runs into the file-size limit (RLIMIT_FSIZE, "ulimit -f") fail with EFBIG
/// ("File too large"), like any other write error, instead of ending the process with SIGXFSZ.
/// For the whole process; called once at start-up, before any thread is made.
void treat_file_size_limit_as_write_error();

} // namespace nvt::platform
