#pragma once
// Object addresses in parameter sets: which keys hold them, and forgetting an address whose
// object goes.
//
// A pointer value is read back only when set_pointer() wrote that address in this process and
// its object has not gone since (null is always accepted). A parameter set read from a file
// (presets, option files) names no object of ours: it drops its pointer keys on the way in.

#include <string>

namespace qel {

class _config_params;

/// Whether the key holds an object address: its last dot-separated part is "mask", "files",
/// "save_configuration", "original_raw_image" or "bitmap_image_scaled".
bool is_pointer_key(const std::string& key);

/// Removes every pointer key (is_pointer_key) from a parameter set that was read from a file.
void drop_pointer_keys(_config_params& parameters);

/// Forgets an address set_pointer() has handed out: its object is going away, and a text naming
/// it reads as no pointer from now on. The objects whose addresses travel in parameter sets
/// (images, the merge's file lists and save settings) call it when they are destroyed; an
/// address never handed out is ignored.
void forget_pointer(const void* address) noexcept;

} // namespace qel
