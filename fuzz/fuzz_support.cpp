#include "fuzz_support.h"

#include "io/factories.h"
#include "qoz/qoz_drivers.h"
#include "startup/startup.h"

#include <cstdlib>
#include <mutex>

namespace nvt_fuzz {

void start()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // One thread: a finding reproduces from its input alone.
        setenv("NVT_NUM_THREADS", "1", 1);
        qel::init_library();
        qel::io::register_drivers(qel::io::register_qoz_drivers);
    });
}

} // namespace nvt_fuzz
