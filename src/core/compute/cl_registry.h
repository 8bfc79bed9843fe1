#pragma once
// Object registries and the trace switch of the core's OpenCL entry points.
//
// The core defines the OpenCL functions it calls itself (see cl_entry_points.cpp). The calls that create,
// retain or release an OpenCL object keep a count per object handle in one registry per object kind, so that
// a release never reaches the runtime more often than the object was created or retained, and so that the
// shut-down can release whatever the system left behind.

#include <cstdint>
#include <string>

namespace qel::utils::cl {

/// The kinds of counted OpenCL objects, one registry each.
enum class object_kind : int { context, command_queue, mem_object, sampler, program, kernel, event };

/// Number of object kinds.
inline constexpr int k_object_kinds = 7;

/// Creates the seven registries, empty (replacing any that exist). Called at OpenCL set-up right after the
/// runtime is loaded.
void create_registries();

/// Counts a handle up by one (entering it with 1 when new). No effect while the kind's registry does not
/// exist or for a null handle.
void registry_add(object_kind kind, const void* handle);

/// Counts a handle down. True when the registry does not exist, or when the handle's count was 1 or more
/// (it is then lowered by one); false, changing nothing, when the handle counts 0. The test and the count
/// down are one atomic step.
bool registry_remove(object_kind kind, const void* handle);

/// The current count of a handle; 0 when it is not registered or the registry does not exist.
std::int32_t registry_count(object_kind kind, const void* handle);

/// The sum of all counts of a kind; 0 when the registry does not exist.
std::int64_t registry_total(object_kind kind);

/// Whether the kind's registry exists (from create_registries to the kind's leftover sweep).
bool registry_exists(object_kind kind);

/// The leftover sweep of one kind at OpenCL shut-down: every handle still counted n > 0 times is released n
/// times through the kind's release entry point (so each call is counted down, reaches the runtime and is
/// traced), in ascending order of handle values; then the registry is destroyed. Does nothing when the
/// registry does not exist. Runs when no other thread uses OpenCL.
void release_leftovers(object_kind kind);

/// Switches the trace of OpenCL calls to the core log on or off (off at start). Kept for the life of the
/// process.
void set_tracing(bool on) noexcept;

/// Whether every OpenCL call writes a trace line to the core log.
bool tracing() noexcept;

/// A handle or pointer as text: the standard stream's rendering of a pointer ("0x7f12a4c0", "0" for null).
/// Used by the trace lines and by device selection, which must render handles the same way.
std::string pointer_text(const void* pointer);

} // namespace qel::utils::cl
