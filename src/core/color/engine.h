#pragma once
// Start-up and shut-down of the colour engine.
//
// initialize() builds the conversion map (the 22 functors and the chain of every
// pair), generates the OpenCL program texts of every pair and registers the
// engine's calibrators: "B2b", "b2B" and one per pair of different systems
// (convert_0_1 to convert_7_6), 58 in all. finalize() deletes the functors, the
// kernel texts and the map; the calibrators stay with the calibrator list, which
// deletes them at library shut-down. Both run on the thread that starts or stops
// the library while nothing converts.

namespace qel::color {

/// Builds the engine and registers its calibrators; nothing happens while it is built
/// already. Needs the calibrator list (qel::create_library_globals): without it
/// _nvterror_logic is thrown and the engine stays unbuilt. std::bad_alloc when memory
/// runs out.
void initialize();

/// Tears the engine down; a second call, or one before initialize(), does nothing.
void finalize();

/// Whether the engine is built.
bool is_initialized();

} // namespace qel::color
