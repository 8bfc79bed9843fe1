#pragma once
// Loading shared libraries at run time and resolving their symbols by name.

#include <string>

namespace nvt::platform {

/// Handle of a library loaded by open_library; null stands for "not loaded".
using library_handle = void*;

/// Loads the shared library at the given path (UTF-8), resolving all its symbols now and keeping them
/// private to this handle. A name without a slash is searched the way the system loader searches.
/// Returns null when the library cannot be loaded; the loader's reason then goes to *reason, if given.
/// Never shows anything to the user.
library_handle open_library(const std::string& path, std::string* reason = nullptr);

/// Address of the named symbol of a loaded library, or null when the library does not define it.
void* library_symbol(library_handle library, const std::string& name);

/// Unloads a library loaded by open_library; a null handle is ignored.
void close_library(library_handle library);

/// Keeps a library that this process has already loaded mapped until the process ends,
/// whatever later closes it. Does nothing when the library is not loaded.
void pin_loaded_library(const std::string& path);

} // namespace nvt::platform
