#pragma once
// Helpers of the OpenCL binding tests: access to the stand-in runtime and a clean binding per test.

#include "compute/cl_binding.h"
#include "compute/cl_registry.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

namespace nvt_test {

/// The controls of the stand-in runtime while the binding holds it loaded.
class stub_controls {
public:
    /// Attaches to the stand-in runtime at path, which must be loaded already.
    explicit stub_controls(const char* path)
        : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD))
    {
        if (!handle_)
            return;
        calls_ = reinterpret_cast<int (*)(const char*)>(dlsym(handle_, "cl_stub_calls"));
        references_ = reinterpret_cast<int (*)(const void*)>(dlsym(handle_, "cl_stub_references"));
        force_ = reinterpret_cast<void (*)(const char*, int)>(dlsym(handle_, "cl_stub_force_result"));
        reset_ = reinterpret_cast<void (*)()>(dlsym(handle_, "cl_stub_reset"));
        reset_();
    }
    ~stub_controls()
    {
        if (handle_)
            dlclose(handle_);
    }
    stub_controls(const stub_controls&) = delete;
    stub_controls& operator=(const stub_controls&) = delete;

    bool attached() const { return handle_ && calls_ && references_ && force_ && reset_; }
    /// How often the runtime's entry point of that name was called.
    int calls(const char* name) const { return calls_(name); }
    /// The runtime's own reference count of a handle (-1 for one it never made).
    int references(const void* handle) const { return references_(handle); }
    /// Makes the runtime's entry point answer the code.
    void force_result(const char* name, int code) const { force_(name, code); }

private:
    void* handle_;
    int (*calls_)(const char*) = nullptr;
    int (*references_)(const void*) = nullptr;
    void (*force_)(const char*, int) = nullptr;
    void (*reset_)() = nullptr;
};

/// Whether a library file is loaded into the process (without loading it).
inline bool library_is_loaded(const char* path)
{
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!handle)
        return false;
    dlclose(handle);
    return true;
}

/// Puts the binding back to its start state: registries swept away, runtime unloaded, default file, no trace.
inline void reset_binding()
{
    using namespace qel::utils::cl;
    for (int kind = 0; kind < k_object_kinds; ++kind)
        release_leftovers(static_cast<object_kind>(kind));
    unload_library();
    set_runtime_file("");
    set_tracing(false);
}

} // namespace nvt_test
