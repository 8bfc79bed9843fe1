#pragma once
// Facts about the running process and machine, and how it meets the file-size limit.

#include <csignal>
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
/// For the whole process; called once at start-up, before any thread is made. The signal is
/// caught by a handler that does nothing rather than ignored, so that programs this process
/// starts begin with the default disposition (an exec resets a caught signal, not an ignored one).
void treat_file_size_limit_as_write_error();

/// Installs the handler of treat_file_size_limit_as_write_error() again when something else has
/// replaced it since (a library's crash handler, which may end the process when the signal comes);
/// nothing before that function was called. Answers true when the handler had to be installed
/// again. Cheap (one system call): called where libraries are known to install their own handlers
/// and before each save.
bool keep_file_size_limit_a_write_error();

/// Once treat_file_size_limit_as_write_error() was called, while it lives, SIGXFSZ is held back
/// on the calling thread, and a SIGXFSZ raised there (by a write past the file-size limit, which
/// then fails with EFBIG) is taken off the thread before the thread's signal mask is put back: no
/// handler runs for it, whatever one is installed. Does nothing in a process that did not make
/// that call. Keeps errno as the guarded code left it. Made around the writes of saves and
/// temporary files.
class file_size_signal_hold {
public:
    file_size_signal_hold() noexcept;
    ~file_size_signal_hold();
    file_size_signal_hold(const file_size_signal_hold&) = delete;
    file_size_signal_hold& operator=(const file_size_signal_hold&) = delete;

private:
    bool active_;
    sigset_t previous_;
};

} // namespace nvt::platform
