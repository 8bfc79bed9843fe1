#pragma once
// The catalog of named transformations and its registration.

#include <array>

namespace qel::transformation {

/// The names of the catalog in registration order, which is also the order in which a lookup by name tries
/// them.
extern const std::array<const char*, 43> k_catalog_names;

/// Creates one object of each catalog transformation this build has and registers it under
/// "transformation_driver", in catalog order. Called once at library start, after the file drivers.
void register_transformations();

} // namespace qel::transformation
