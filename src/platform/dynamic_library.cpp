/*
 * Thin layer over the system's dynamic loader, where the handle from a successful open is what
 * symbol lookup and closing take.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace nvt::platform {

library_handle open_library(const std::string& path, std::string* reason)
{
    // An empty name would hand back the main program instead of a library.
    if (path.empty()) {
        if (reason)
            *reason = "empty library name";
        return nullptr;
    }
    // Clears any earlier failure's message, so the text read below belongs to this dlopen.
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle && reason) {
        const char* text = dlerror();
        *reason = text ? text : "unknown loader error";
    }
    return handle;
}

void* library_symbol(library_handle library, const std::string& name)
{
    if (!library || name.empty())
        return nullptr;
    return dlsym(library, name.c_str());
}

void close_library(library_handle library)
{
    if (library)
        dlclose(library);
}

void pin_loaded_library(const std::string& path)
{
    // RTLD_NODELETE outlasts the dlclose below, which drops only the reference taken here.
    if (void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD | RTLD_NODELETE))
        dlclose(h);
}

} // namespace nvt::platform
