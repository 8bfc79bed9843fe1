#pragma once
// Helpers shared by the file layer's sources: texts of the domain "qel_io" and the
// write error every writer raises.

#include "runtime/intl.h"
#include "runtime/nvterror.h"

#include <string>

namespace qel::io::detail {

/// The translation of `identifier` in the domain "qel_io" (the identifier itself without a catalogue).
inline std::string translate(const char* identifier)
{
    return intl::safe_gettext(intl::k_domain_io, identifier);
}

/// Throws _nvterror_runtime "I/O error, can't write data", raised at file and line.
[[noreturn]] inline void throw_write_error(const char* file, int line)
{
    throw_runtime_error(file, line, translate("I/O error, can't write data"));
}

} // namespace qel::io::detail
