/*
 * Keeps one process-wide flag and signals its changes through a shared notifier.
 */
#include "base/skin_switch.h"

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
    if (g_skin_enabled == enabled)
        return;
    // Stored before the signal, so a slot calling isSkinEnabled() reads the new value.
    g_skin_enabled = enabled;
    emit skinNotifier()->signalSkinChanged(enabled);
}

SkinNotifier* skinNotifier()
{
    static SkinNotifier notifier;
    return &notifier;
}

} // namespace hdrz
