#pragma once
// Test hooks of library start-up.

namespace qel::detail {

/// For tests only: start-up step `step` (1 to 14; 0 switches the hook off) throws _nvterror_runtime instead
/// of running, once. Returns the step set before.
int fail_startup_step_for_testing(int step);

/// Whether the shut-down would run at process exit now: armed by a completed start-up, disarmed by
/// shutdown_library.
bool exit_shutdown_armed();

} // namespace qel::detail
