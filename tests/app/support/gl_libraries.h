#pragma once
// Mesa's GL libraries are unloaded at exit, before the leak checker runs, which then reports
// what they keep until exit without their names. A program that draws with GL includes this
// header once: the libraries stay loaded, and their records are suppressed by name
// (tests/lsan.supp).

#include <dlfcn.h>

namespace nvt_app_test {

inline const bool g_keepGlLibraries = [] {
    for (const char* name : { "libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so" })
        dlopen(name, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    return true;
}();

} // namespace nvt_app_test
