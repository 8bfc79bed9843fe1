#pragma once
// Whether an ICC profile describes sRGB: the test that tells a writer whether the samples
// it embeds a profile for may be labelled sRGB elsewhere in the file (the EXIF ColorSpace).

#include <string>

namespace qel::cmss {

/// True when `bytes` are a readable RGB matrix/TRC profile whose colorants are those of
/// sRGB adapted to the D50 connection space (within 0.003 in each of X, Y and Z) and whose
/// three tone curves follow the sRGB curve (within 0.005 at 17 inputs from 0 to 1). Every
/// other profile, a LUT-based one or bytes that are no profile included, answers false.
bool is_srgb_profile(const std::string& bytes) noexcept;

} // namespace qel::cmss
