/*
 * Implements the exception family's shared root and the helpers that throw its kinds. The helpers
 * differ mainly in the class they throw, which is what a catch clause selects on; a bad argument
 * is also caught as a runtime error. Each passes file and line to the root constructor, which
 * composes the location text once.
 */
#include "runtime/nvterror.h"

namespace qel {

std::string compose_location(const std::string& file, int line)
{
    return file + ", " + std::to_string(line);
}

_nvterror::_nvterror(const std::string& message, const std::string& detail, const std::string& file, int line)
    : message_(message)
    , location_(compose_location(file, line))
    , detail_(detail)
{
}

_nvterror::~_nvterror() = default;

const char* _nvterror::what() const noexcept
{
    // Points into this object, so the text must be copied if it is needed after the exception is
    // gone.
    return message_.c_str();
}

const char* _nvterror::detail() const noexcept
{
    return detail_.empty() ? "" : detail_.c_str();
}

const char* _nvterror::location() const noexcept
{
    return location_.c_str();
}

void throw_logic_error(const char* file, int line, const char* message)
{
    throw _nvterror_logic(message, "", file, line);
}

void throw_logic_error(const char* file, int line, const std::string& message)
{
    throw _nvterror_logic(message, "", file, line);
}

void throw_assertion(const char* file, int line, const char* message, const char* detail)
{
    // A null detail becomes empty text here, because std::string cannot be built from a null
    // pointer; message has no such fallback and must not be null.
    throw _nvterror_logic(message, detail ? detail : "", file, line);
}

void throw_runtime_error(const char* file, int line, const char* message)
{
    throw _nvterror_runtime(message, "", file, line);
}

void throw_runtime_error(const char* file, int line, const std::string& message)
{
    throw _nvterror_runtime(message, "", file, line);
}

void throw_bad_argument(const char* file, int line, const std::string& message)
{
    throw _nvterror_bad_argument(message, "", file, line);
}

void throw_bad_argument(const char* file, int line, const std::string& message, const std::string& detail)
{
    throw _nvterror_bad_argument(message, detail, file, line);
}

void throw_not_implemented(const char* file, int line, const char* message)
{
    throw _nvterror_not_implemented(message, "", file, line);
}

void throw_cancelled_at(const char* file, int line, const char* message)
{
    throw _nvterror_cancelled(message, "", file, line);
}

void throw_cancelled()
{
    // The location is fixed, so it does not tell which caller was cancelled; throw_cancelled_at
    // records the caller's own.
    throw _nvterror_cancelled("Cancelled by user", "", "src/qellib/qellibsrc/qelrror", 132);
}

} // namespace qel
