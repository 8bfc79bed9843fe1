#pragma once
// The monitor profile that colour-managed X11 sessions publish: the bytes of an ICC
// profile in the root window's "_ICC_PROFILE" property (screen 0) or "_ICC_PROFILE_<n>"
// (screen n), type CARDINAL, format 8. Nothing here includes Qt; the caller hands in
// the connection it already has.

#include <cstddef>
#include <string>

struct xcb_connection_t;

namespace nvt::platform {

/// The largest profile taken from the root window, 64 MiB; a longer property is refused
/// before its bytes are fetched.
inline constexpr std::size_t k_max_root_profile_bytes = std::size_t { 64 } << 20;

/// The name of the root-window property of X screen `screen` (0: "_ICC_PROFILE").
std::string x11_icc_property_name(int screen);

/// Reads the profile bytes of X screen `screen` through `connection`. Answers an empty
/// string when the connection is null or broken, the screen does not exist, the property
/// is missing, empty, not 8-bit, or longer than k_max_root_profile_bytes. Never throws
/// for any of those; safe to call from any thread (xcb serialises its own requests).
std::string read_x11_icc_profile(xcb_connection_t* connection, int screen);

} // namespace nvt::platform
