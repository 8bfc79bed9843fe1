#pragma once
// The OpenCL program texts of the colour engine.
//
// Every pair of coordinate systems gets two programs, generated once at engine
// start-up from the pair's chain and the statement texts of its functors: one
// whose kernel copies the spectral-locus radii into __local memory
// ("convert_<from>_<to>") and one that reads them from global memory
// ("convert_<from>_<to>_nolocal"). Each program is a prelude (the brightness
// conversions, the normalising curve of the polar chroma, the locus lookup and
// the two brightness kernels "B2b" and "b2B") followed by the pair's kernel.
//
// Kernel arguments: cs0, cs1, cs2 (global float planes, converted in place),
// count (items in the block), blocksize (items per work-group row), B0, and the
// 720 locus radii (global). A launch of global size (G, U) and local size (G, 1)
// lets work-group row 0 convert items [0, count) in strides of G.

#include <string>

namespace qel::color {

/// "convert_<from>_<to>" for the local-memory kernel, "convert_<from>_<to>_nolocal" for the other.
std::string kernel_name(int from, int to, bool local);

/// The prelude of the local-memory programs (local true) or of the "_nolocal" programs.
/// Both hold the brightness kernels "B2b" and "b2B" (float B0, global float* values).
const std::string& kernel_prelude(bool local);

/// The pair's kernel without the prelude, built from its chain (find_chain: _nvterror_logic
/// for an unknown pair). An identity pair gets a kernel with an empty body.
std::string kernel_text(int from, int to, bool local);

/// Fills the kernel-source map with both programs of every pair of the conversion map, and
/// adds one calibrator per pair of different systems to the calibrator list (in map order).
/// Throws _nvterror_logic when the maps or the calibrator list do not exist.
void generate_kernels();

} // namespace qel::color
