#pragma once
// The application's debug trace, seen from the core.
//
// The core writes a few progress texts (the pyramid convolver's) to a debug trace that the application
// shows in its trace window. The core knows nothing of that window: the application installs a sink here at
// start-up, and until it does every trace call is a no-op that costs one atomic load.

namespace qel::utils {

/// Receives one formatted trace text (UTF-8, at most k_trace_text_limit bytes, usually ending in a line
/// break). Called on whatever thread traces, possibly several at once; must not throw.
using debug_trace_sink = void (*)(const char* text);

/// Longest trace text handed to the sink, in bytes; longer texts are cut.
inline constexpr int k_trace_text_limit = 1024;

/// Installs the sink (null removes it) and returns the one installed before. Safe from any thread.
debug_trace_sink set_debug_trace_sink(debug_trace_sink sink) noexcept;

/// Formats the printf-style text and hands it to the installed sink; does nothing (and formats nothing)
/// when no sink is installed. Never throws.
void debug_trace(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));

} // namespace qel::utils
