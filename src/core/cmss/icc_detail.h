#pragma once
// Private helpers of the ICC profile reader: its messages and how they are raised.

#include <string>

namespace qel::cmss::icc_detail {

inline constexpr char k_msg_corrupted_data[] = "Corrupted Color Profile data";
inline constexpr char k_msg_size_too_short[] = "Corrupted Color Profile (size is too short).";
inline constexpr char k_msg_bad_signature[] = "Corrupted Color Profile signature";
inline constexpr char k_msg_unknown_class[] = "Unknown Color Profile device class";
inline constexpr char k_msg_bad_colour_space[] = "Incorrect Color Profile data colorspace";
inline constexpr char k_msg_unsupported_pcs[] = "Unsupported Color Profile PCS";
inline constexpr char k_msg_tag_out_of_range[] = "Color Profile tag data for ''{0}'' is out of range.";
inline constexpr char k_msg_tag_duplicated[] = "Color Profile tag ''{0}'' is duplicated.";
inline constexpr char k_msg_tag_missing[] = "Color Profile tag ''{0}'' is missing or invalid.";
inline constexpr char k_msg_cant_decode_number[] = "Color Profile is corrupted, can't decode u8 data block.";
inline constexpr char k_msg_cant_decode_signature[] = "Color Profile is corrupted, can't decode signature";
inline constexpr char k_msg_cant_decode_curve[] = "Can't decode Color Profile curve data.";

/// Throws _nvterror_runtime with `message` translated in the domain "qel_cmss".
[[noreturn]] void fail(const char* file, int line, const char* message);
/// As fail(), with {0} of the translated template filled by `argument`.
[[noreturn]] void fail(const char* file, int line, const char* message, const std::string& argument);

} // namespace qel::cmss::icc_detail
