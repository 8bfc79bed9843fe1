/*
 * Formats trace text into a stack buffer and hands it to one process-wide sink, which is swapped
 * atomically.
 */
#include "compute/debug_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace qel::utils {

namespace {

std::atomic<debug_trace_sink> g_sink { nullptr };

} // namespace

debug_trace_sink set_debug_trace_sink(debug_trace_sink sink) noexcept
{
    return g_sink.exchange(sink);
}

void debug_trace(const char* format, ...) noexcept
{
    // Loaded once into a local, so a sink removed meanwhile cannot turn the call below into a null
    // call.
    const debug_trace_sink sink = g_sink.load();
    if (!sink)
        return;
    char text[k_trace_text_limit + 1];
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (written < 0)
        return;
    sink(text);
}

} // namespace qel::utils
