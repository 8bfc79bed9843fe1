#pragma once
// Start and stop of the whole core: the library's process-wide objects, then the registries
// of the layers above it, each in its fixed order. The application, the tools, the
// benchmarks and the tests all come up through here.

namespace qel {

/// A registration of a layer above the file drivers (the transformations), run by start_core.
using _registration = void (*)();

/// Brings the whole core up: init_library, then every file driver with the Qoz drivers
/// leading both pools, then `transformations` when given. Runs on the main thread while no
/// other thread uses the library. When a step throws, what the steps before built is torn
/// down again (stop_core) and the exception reaches the caller: the core is either wholly up
/// or wholly down.
void start_core(_registration transformations = nullptr);

/// Tears the whole core down: the registries go with the subdriver pool, then the rest of
/// the library in the reverse order of start-up (shutdown_library). A second call does nothing.
void stop_core();

} // namespace qel
