/* Preloaded into a whole sanitized program by the end-to-end check: Mesa's GL libraries stay
 * loaded until the process ends. Unloaded at exit, before the leak checker runs, they would take
 * with them the only references to blocks they keep until then, which the checker would report as
 * leaks with no stack it can name. */
#include <dlfcn.h>

__attribute__((constructor)) static void keep_gl_libraries_loaded(void)
{
    static const char* const names[] = { "libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so" };
    for (unsigned i = 0; i < sizeof names / sizeof names[0]; ++i)
        dlopen(names[i], RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
}
