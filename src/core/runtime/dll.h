#pragma once
// Shared libraries loaded at run time, with their symbols resolved by name.

#include <memory>
#include <string>

namespace qel::utils::dll {

/// A loaded library; destroying it unloads the library.
class _library {
public:
    virtual ~_library();
    /// The address of the named symbol, never null. Throws _nvterror_runtime
    /// "Initialization error: can't find symbol in dynamic library" when the library does not define it.
    virtual void* symbol(const std::wstring& name) = 0;
};

/// Loads the library file (a path, or a bare name searched the way the system loader searches), resolving
/// all its symbols at once. Shows nothing to the user. Throws _nvterror_runtime
/// "Initialization error: can't load a dynamic library" (translated) when it cannot be loaded.
std::unique_ptr<_library> load_library(const std::wstring& file_name);

} // namespace qel::utils::dll
