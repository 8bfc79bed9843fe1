#pragma once
// Helpers of the colour-space converter, open to its tests: the texts of its log
// line and the percentile that sets a working image's noise floor.

#include <cstdint>
#include <string>

namespace qel::image {
class _bitmap_image_source;
class _generic_image;
class _generic_image_meta;
class _internal_image;
} // namespace qel::image

namespace qel::cmss::detail {

/// The text of a descriptor state: 0 "external", 1 "linearized", 2 "internal", any other "unknown".
std::string state_name(int state);

/// The float tag "NVT::bnoise" of the meta as the formatter writes it ("-5", "-6.93147"), or
/// "unknown" when the tag is missing or not a float.
std::string describe_bnoise(const image::_generic_image_meta& meta);
/// "bitmap(bnoise <bnoise>, <space> <state>, hdr|non-hdr, highlight <EV> EV)".
std::string describe_bitmap_source(const image::_generic_image& image, const image::_bitmap_image_source& rows);
/// "bitmap(bnoise <bnoise>, <space> <state>, highlight <EV> EV)".
std::string describe_bitmap_dest(const image::_generic_image& image);
/// "internal(bnoise <bnoise>, highlight <EV> EV)".
std::string describe_internal(const image::_internal_image& image);

/// The element of rank floor(n / 100), counting from 0, of the n samples in ascending order, NaN
/// ordered after every number; n ≥ 1. Exactly what partially sorting a copy would put there, but
/// found in three parallel counting passes over the samples without a copy.
float first_percentile(const float* samples, std::int64_t n);

/// The noise floor set from the 1st percentile p of b: the larger of p and -10 EV (-10 × ln 2);
/// a NaN percentile gives -10 EV.
float noise_floor_from_percentile(float p);

} // namespace qel::cmss::detail
