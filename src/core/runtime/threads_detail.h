#pragma once
// Private to the worker-thread sources.

#include <exception>
#include <string>

namespace qel::threads::internal {

/// A failure carried from a worker to the calling thread: the run-time type
/// name of the worker's exception and its message. Only these two travel;
/// the detail and location of an _nvterror stay behind.
class _exception : public std::exception {
public:
    _exception(std::string type_name, std::string message)
        : type_name_(std::move(type_name))
        , message_(std::move(message))
    {
    }
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& type_name() const noexcept { return type_name_; }

private:
    std::string type_name_;
    std::string message_;
};

/// Type name and message of the exception in `failure`: for a standard exception the name of its dynamic
/// type and its what() (every out-of-memory exception is named std::bad_alloc); for anything else the name
/// of std::logic_error and "Unknown exception".
_exception describe(std::exception_ptr failure);

} // namespace qel::threads::internal
