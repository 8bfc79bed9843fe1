#pragma once
// The catalog of named transformations and its registration.

#include <array>

namespace qel::transformation {

/// The names of the catalog in registration order, which is also the order in which a lookup by name tries
/// them.
extern const std::array<const char*, 43> k_catalog_names;

/// Creates one object of each catalog transformation and registers it under "transformation_driver", in
/// catalog order; the noise reductions add their calibrators to the calibrator list just before their
/// entries. Called once per library start (start_core), after the file drivers; needs the subdriver pool
/// and the calibrator list (_nvterror_logic otherwise).
void register_transformations();

} // namespace qel::transformation
