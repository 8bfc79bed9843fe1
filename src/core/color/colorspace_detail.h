#pragma once
// Helpers shared by the descriptor kinds (colorspace.cpp, icc_descriptor.cpp).

#include "color/color.h"

namespace qel::color::detail {

/// Detail text of the errors raised for a descriptor read from a file's metadata.
inline constexpr char k_corrupted_input_detail[] = "Corrupted or unsupported input file?";

/// An XYZ triple converted to DEF with the XYZ → DEF matrix of the colour functors.
_color def_from_xyz(float X, float Y, float Z);

/// The XYZ of chromaticity (x, y) with Y = 1, converted to DEF.
_color def_from_xy(float x, float y);

} // namespace qel::color::detail
