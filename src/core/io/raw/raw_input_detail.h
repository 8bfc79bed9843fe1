#pragma once
// Pieces of the RAW input that work without LibRaw, open to the tests.

#include "color/color.h"
#include "color/colorspace.h"
#include "image/bitmap_image.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qel::io::raw_input::detail {

/// The saturation guess over the first `count` 16-bit values of the sensor data: a
/// histogram of all levels; top = the highest occupied level below 65535. With a window
/// lo = top - sqrt(top / 10) .. top that holds on average at least one value per level,
/// and the half of its count reached within the upper third of the window (walking
/// down from top), that level is where the data saturate. Returns it, or nothing when
/// top < maximum / 3 or the window is too thin or too broad. Throws std::bad_alloc when
/// the histogram cannot be had.
std::optional<unsigned> guess_saturation(const std::uint16_t* values, std::size_t count, unsigned maximum);

/// The fraction LibRaw's progress stage (a power of two) and step reach, out of 1.
float progress_fraction(int stage, int iteration, int expected);

/// The ISO speed of a Nikon ISO byte b: 100 × 2^((b − 60) / 12).
float nikon_iso_from_byte(unsigned char b);

/// The first standard ISO speed within a twelfth of a stop of the Nikon ISO byte b, or
/// nothing.
std::optional<int> nikon_standard_iso(unsigned char b);

/// The first byte of tag 37 (ISO information) of the first IFD of the TIFF structure in
/// `bytes`. The container's errors pass through.
unsigned char nikon_iso_byte(const std::string& bytes);

/// The chroma (e, f) that the white of `colorspace` (three channels) takes when its
/// channels are divided by the multipliers m. (0, 0) when a multiplier is not a
/// positive finite number. Conversion errors pass through.
color::_ef white_of_multipliers(const color::_colorspace& colorspace, const std::array<float, 3>& m);

/// The thumbnail of a bitmap preview of `colors` (1 or 3) 8-bit samples a pixel; throws
/// "RAW file error: Can't decompress thumbnail" for other colour counts, an empty size or
/// fewer bytes than the size needs.
std::unique_ptr<image::_bitmap_image_uint8> bitmap_preview(
    const unsigned char* data, std::size_t length, int width, int height, int colors);

} // namespace qel::io::raw_input::detail
