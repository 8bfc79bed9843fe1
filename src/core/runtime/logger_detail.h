#pragma once
// Pieces of the file logger, exposed for its tests.

#include <ctime>
#include <string>

namespace qel::utils::logger::detail {

/// The local time in the C library's text form "Www Mmm dd hh:mm:ss yyyy" (English names, day padded with a
/// blank), without a line break.
std::string time_stamp(std::time_t when);

/// One log line, line feed included: "<stamp>: <dump> <width> <height> <text>\n".
std::string compose_line(const std::string& stamp, const std::string& dump, const std::string& width,
    const std::string& height, const std::string& text);

/// Appends the bytes to the file at path, creating it when needed. Returns false when the file cannot be
/// opened or written; the bytes are then lost.
bool append_to_file(const std::string& path, const std::string& bytes);

} // namespace qel::utils::logger::detail
