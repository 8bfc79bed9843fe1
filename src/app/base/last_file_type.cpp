/*
 * Holds one process-wide number atomically, so threads can share it without locking.
 */
#include "base/last_file_type.h"

#include <atomic>

namespace {

std::atomic<int> g_last_file_type { 10 };

} // namespace

int lastFileType()
{
    return g_last_file_type.load();
}

void setLastFileType(int typeId)
{
    g_last_file_type.store(typeId);
}
