#pragma once
// Trace lines of the core's OpenCL entry points: "<name> (<arguments>) = <result>", one per call.
//
// Arguments are written by kind, joined by single blanks: handles and pointers as pointer text, 32-bit and
// 64-bit unsigned values in decimal, and the build options text as it is (empty when null).

#include "compute/cl_registry.h"

#include <cstdint>
#include <string>
#include <type_traits>

namespace qel::utils::cl::detail {

/// A handle or pointer argument (object or function pointer).
struct H {
    template <class P> H(P pointer)
    {
        if constexpr (std::is_function_v<std::remove_pointer_t<P>>)
            value = reinterpret_cast<const void*>(pointer);
        else
            value = static_cast<const void*>(pointer);
    }
    const void* value;
};

/// A 32-bit unsigned argument.
struct U {
    std::uint32_t value;
};

/// A 64-bit unsigned argument: sizes, offsets, bit fields.
struct W {
    std::uint64_t value;
};

/// A text argument; null is written as an empty text.
struct T {
    const char* value;
};

inline void append_argument(std::string& text, H argument)
{
    text += pointer_text(argument.value);
}
inline void append_argument(std::string& text, U argument)
{
    text += std::to_string(argument.value);
}
inline void append_argument(std::string& text, W argument)
{
    text += std::to_string(argument.value);
}
inline void append_argument(std::string& text, T argument)
{
    if (argument.value)
        text += argument.value;
}

/// The result of a call that returns a code.
inline std::string result_text(std::int32_t code)
{
    return std::to_string(code);
}
/// The result of a call that returns a new handle.
inline std::string result_text(const void* handle)
{
    return pointer_text(handle);
}

/// Formats one trace line and passes it to the core log (which drops it when no logger is installed).
void write_trace(const char* name, const std::string& arguments, const std::string& result);

/// Builds and writes the trace line of one call. Call only when tracing() is on.
template <class Result, class... Arguments> void trace(const char* name, Result result, const Arguments&... arguments)
{
    std::string text;
    bool first = true;
    ((text += first ? "" : " ", first = false, append_argument(text, arguments)), ...);
    write_trace(name, text, result_text(result));
}

} // namespace qel::utils::cl::detail
