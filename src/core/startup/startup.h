#pragma once
// Start-up and shut-down of the core library.
//
// The library keeps its process-wide objects (allocator, software name, logger, thread count, subdriver pool,
// calibration settings and calibrator list, colour engine, "qoz" descriptor, spectral-locus table, OpenCL
// runtime) in globals that live from init_library to shutdown_library. Both run on the application's main
// thread while no other thread uses the library.

namespace qel {

/// Brings the library up, each step relying on the ones before it: allocator, software name
/// ("NVT core library version 6.0.5407"), logger (with its image describer), thread count, subdriver pool,
/// calibration settings and calibrator list, SSE loops, colour engine, "qoz" descriptor, the convolution
/// engines' calibrators, spectral-locus table, OpenCL; last it arms the shut-down to run at process exit.
/// The debug trace stays a no-op until the application installs its sink. An exception of a step reaches
/// the caller: the steps taken before stay in effect, the exit shut-down is not armed, and the library must
/// not be used (shutdown_library still cleans up what was built).
void init_library();

/// Tears the library down in the reverse order of start-up: OpenCL, locus table, "qoz" descriptor, colour
/// engine, calibrators with their list and the settings, subdriver pool, logger, software name, allocator.
/// Every step deletes only what exists and leaves its global empty, so a second call does nothing, and the
/// exit shut-down does nothing after an explicit one. A later init_library builds everything afresh.
void shutdown_library();

} // namespace qel
