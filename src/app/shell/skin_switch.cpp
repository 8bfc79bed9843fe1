/*
 * Keeps one process-wide flag, off at start, without any locking.
 */
#include "shell/skin_switch.h"

namespace hdrz {

namespace {
bool g_skin_enabled = false;
}

bool isSkinEnabled()
{
    return g_skin_enabled;
}

void setSkinEnabled(bool enabled)
{
    g_skin_enabled = enabled;
}

} // namespace hdrz
