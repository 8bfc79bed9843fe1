#pragma once
// Two pieces of work at once: one on the core's worker threads, one on the calling thread.

#include <functional>

/// Runs `job` on one of the core's worker threads while `here` runs on the calling thread, and
/// returns when both are done. While it waits for `job`, the calling thread takes on no other work
/// of the workers than what `job` hands out. A failure of `here` passes first; otherwise a failure
/// of `job` passes to the caller. With the core's threading off, `job` runs first and then `here`,
/// both on the calling thread.
void runAlongside(const std::function<void()>& job, const std::function<void()>& here);
