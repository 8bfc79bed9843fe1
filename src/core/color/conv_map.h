#pragma once
// The conversion map of the colour engine: for every ordered pair of coordinate
// systems the shortest chain of one-step functors that leads from the first to
// the second, and beside it the pair's two OpenCL program texts.
//
// The map, the kernel-source map and the functor list exist from
// initialize_conversions() to finalize_conversions(). Registration runs on one
// thread while nothing converts; afterwards the maps are only read, without locks.

#include "color/ccs2ccs.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qel::color {

/// The way from one system to another.
struct _chain {
    /// The largest component count met on the way (2 or 3).
    std::uint64_t width = 0;
    /// The functors to apply, first to last; not owned. Empty for a system to itself.
    std::vector<const _ccs2ccs_itf*> functors;
};

/// The two OpenCL program texts of a pair: with local memory and the "_nolocal" variant.
struct _kernel_sources {
    std::string local;
    std::string nolocal;
};

/// (from id, to id), ordered by from, then by to.
using _ccs_pair = std::pair<int, int>;
/// The chains of every known pair.
using _conversion_map = std::map<_ccs_pair, _chain>;
/// The program texts of every pair that has them.
using _kernel_source_map = std::map<_ccs_pair, _kernel_sources>;

/// Creates the empty conversion map, kernel-source map and functor list, each unless it exists.
void create_conversion_maps();

/// Deletes every registered functor and the three structures; nothing happens for those already gone.
void destroy_conversion_maps();

/// Appends the functor (ownership taken) to the functor list and rebuilds every chain:
/// shortest in number of functors, ties kept by the older chain (see rebuild order in the
/// source). Throws _nvterror_logic when the maps do not exist.
void register_functor(std::unique_ptr<_ccs2ccs_itf> functor);

/// Registers the 22 functors of the engine in their fixed order (the last six need the
/// locus table when they run, not when they are registered).
void register_standard_functors();

/// create_conversion_maps() followed by register_standard_functors(): every one of the 64
/// pairs of the ids 0 to 7 has its chain afterwards.
void initialize_conversions();

/// The same as destroy_conversion_maps(); a second call does nothing.
void finalize_conversions();

/// The chain of the pair (from, to). A pair that is not in the map (an id outside 0 to 7,
/// or no map yet) throws _nvterror_logic "Assertion 'iter != g_conv_map->end()'".
const _chain& find_chain(int from, int to);

/// The program texts of the pair; an empty entry is created when the pair has none.
/// Throws _nvterror_logic when the maps do not exist.
_kernel_sources& kernel_sources(int from, int to);

/// The whole conversion map, for the kernel generator; null when it does not exist.
const _conversion_map* conversion_map();

/// The registered functors in order of registration; empty when the maps do not exist.
std::vector<const _ccs2ccs_itf*> registered_functors();

} // namespace qel::color
