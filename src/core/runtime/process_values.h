#pragma once
// The library's version text and the process-wide software name.

#include <string>

namespace qel {

/// The library's version text, "6.0.5407".
std::string get_version();

/// Creates the empty process-wide software name unless it exists (library start-up).
void create_software_name();
/// Replaces the software name (creating it when needed).
void set_software_name(const std::string& name);
/// A copy of the software name; empty before start-up and after shut-down.
std::string get_software_name();
/// Deletes the software name (library shut-down); harmless when it does not exist.
void free_software_name();

} // namespace qel
