#pragma once
// What the OpenEXR input and output drivers share.

namespace qel::io {

/// The four bytes every OpenEXR file starts with.
inline constexpr char k_exr_magic[4] = { 0x76, 0x2f, 0x31, 0x01 };

} // namespace qel::io
