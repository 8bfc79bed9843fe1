/*
 * Sequences library start-up and registrations, unwinding a partial start on failure.
 */
#include "startup/core.h"

#include "io/factories.h"
#include "qoz/qoz_drivers.h"
#include "startup/startup.h"

namespace qel {

void start_core(_registration transformations)
{
    try {
        init_library();
        // Must follow init_library, which creates the subdriver pool.
        io::register_drivers(io::register_qoz_drivers);
        if (transformations)
            transformations();
    } catch (...) {
        // Works after a partial start because shutdown_library skips whatever was never built.
        stop_core();
        throw;
    }
}

void stop_core()
{
    shutdown_library();
}

} // namespace qel
