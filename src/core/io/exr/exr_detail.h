#pragma once
// What the OpenEXR input and output drivers share.

namespace qel::io {

/// The four bytes every OpenEXR file starts with.
inline constexpr char k_exr_magic[4] = { 0x76, 0x2f, 0x31, 0x01 };

/// The integer attribute (value 1) that marks a picture saved with its tone applied
/// (image::k_tone_applied_tag); other readers skip attributes they do not know.
inline constexpr char k_exr_tone_applied_attribute[] = "nvtToneApplied";

} // namespace qel::io
