#pragma once
// Base64 (standard alphabet, "=" padding, no line breaks) for byte blocks and
// serialised objects kept in meta tags as text.

#include <string>

namespace qel::utils {

/// Encodes bytes as Base64 text. Throws _nvterror_logic for inputs beyond the
/// 32-bit count range, std::bad_alloc when memory runs out.
std::string base64_encode(const std::string& data);

/// Decodes Base64 text to bytes. Throws _nvterror_runtime (translated in "qel_core")
/// with "Inconsistent base64 stream length", "Bad char in base64 alphabet" or
/// "Inconsistent padding in base64 stream".
std::string base64_decode(const std::string& text);

} // namespace qel::utils
