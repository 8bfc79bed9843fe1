/*
 * Carries a system error from the stream buffer that met it to the code that reports it.
 * throw_if_read_failed asks the buffer and throws, and read_failure_of recovers the code from the
 * caught exception. An empty code means that no reason is known.
 */
#include "io/read_failure.h"

#include "io/io_detail.h"
#include "runtime/charconv.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"

namespace qel::io {

_read_failure_source::~_read_failure_source() = default;

_read_failed_error::_read_failed_error(const std::string& message, std::error_code reason, const char* file, int line)
    : _nvterror_runtime(message, std::string(), file, line)
    , reason_(reason)
{
}

_read_failed_error::~_read_failed_error() = default;

std::error_code read_failure_of(const std::exception& error) noexcept
{
    const auto* failed = dynamic_cast<const _read_failed_error*>(&error);
    return failed != nullptr ? failed->reason() : std::error_code();
}

std::error_code read_failure(const std::istream& in)
{
    // This casts across to an unrelated base, so it finds the interface only on buffers that also
    // derive from it; a null buffer gives null too.
    const auto* source = dynamic_cast<const _read_failure_source*>(in.rdbuf());
    return source != nullptr ? source->read_failure() : std::error_code();
}

void throw_if_read_failed(const std::istream& in, const std::wstring& file, const char* source, int line)
{
    const std::error_code reason = read_failure(in);
    if (!reason)
        return;
    throw _read_failed_error(
        (_mformat<char>(detail::translate("Cannot read {0}: {1}")) % utils::wide_to_utf8(file) % reason.message())
            .str(),
        reason, source, line);
}

} // namespace qel::io
