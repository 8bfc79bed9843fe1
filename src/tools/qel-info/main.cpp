// qel-info: prints what the core library knows about itself. It is what
// `./dev run` starts until the application exists.

#include "runtime/nvterror.h"

#include <cstdio>

int main()
{
    try {
        qel::throw_runtime_error(QEL_FILE, __LINE__, "qel core library is alive");
    } catch (const qel::_nvterror& e) {
        std::printf("%s (%s)\n", e.what(), e.location());
    }
    return 0;
}
