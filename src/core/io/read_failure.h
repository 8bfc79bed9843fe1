#pragma once
// Why reading a file failed, when the system said why. Readers see a failed read as data that
// stop, as at the end of a truncated file; the stream buffer that made the read keeps the
// system's reason, so that a disk that fails is named as such and not as a damaged file.

#include <istream>
#include <string>
#include <system_error>

namespace qel::io {

/// A stream buffer that keeps the reason of the first read of its source that failed.
class _read_failure_source {
public:
    virtual ~_read_failure_source();
    /// The system's reason for the first failed read; empty while none failed.
    virtual std::error_code read_failure() const = 0;
};

/// The system's reason for a failed read of `in`, when its buffer keeps one; empty otherwise.
std::error_code read_failure(const std::istream& in);

/// Throws _nvterror_runtime "Cannot read <file>: <reason>" (raised at file and line) when a read
/// of `in` failed with a system error; does nothing otherwise.
void throw_if_read_failed(const std::istream& in, const std::wstring& file, const char* source, int line);

} // namespace qel::io
