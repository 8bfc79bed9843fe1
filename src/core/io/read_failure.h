#pragma once
// Why reading a file failed, when the system said why. Readers see a failed read as data that
// stop, as at the end of a truncated file; the stream buffer that made the read keeps the
// system's reason, so that a disk that fails is named as such and not as a damaged file.

#include "runtime/nvterror.h"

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

/// A read of a file that the system failed: the message says "Cannot read <file>: <reason>", and
/// the system's error code travels with it, so that a caller can say the reason in its own words
/// without reading the message.
class _read_failed_error : public _nvterror_runtime {
public:
    _read_failed_error(const std::string& message, std::error_code reason, const char* file, int line);
    ~_read_failed_error() override;
    /// The system's reason for the failed read (errno in the generic category).
    std::error_code reason() const noexcept { return reason_; }

private:
    std::error_code reason_;
};

/// The system's reason for a failed read that `error` tells (a _read_failed_error); empty for any
/// other failure.
std::error_code read_failure_of(const std::exception& error) noexcept;

/// The system's reason for a failed read of `in`, when its buffer keeps one; empty otherwise.
std::error_code read_failure(const std::istream& in);

/// Throws _read_failed_error "Cannot read <file>: <reason>" (raised at file and line) when a read
/// of `in` failed with a system error; does nothing otherwise.
void throw_if_read_failed(const std::istream& in, const std::wstring& file, const char* source, int line);

} // namespace qel::io
