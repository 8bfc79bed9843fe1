#pragma once
// The coded form of one Qoz image as it travels between the codec and the file: the
// header values, the background (constants, Huffman tables and miniature) and the
// stored pyramid levels ("tiles"), coarsest first. Also the two codec interfaces built
// on it, the version texts and the miniature's byte form.

#include "runtime/task_controller.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qel::image {
class _internal_image;
} // namespace qel::image

namespace qel::iQoz {

class _sqoz_image;

/// The format version the writer stores ("0100").
inline constexpr std::uint32_t k_format_version = 0x10000;
/// The colour-space version the writer stores ("0204").
inline constexpr std::uint32_t k_colorspace_version = 0x20004;
/// The old tiled-wavelet format ("0004").
inline constexpr std::uint32_t k_old_format_version = 4;

/// The linear threshold of an image is e^bnoise times this factor.
inline constexpr float k_linear_threshold_factor = 1.416372f;
/// The brightness multiplier every file stores: 0.3 × 100 in single precision (bits 0x41F00001).
inline constexpr float k_brightness_multiplier = 30.000002f;
/// The chroma multiplier every file stores.
inline constexpr float k_chroma_multiplier = 100.0f;

/// Header values of a stored image.
struct _header {
    std::int32_t width = 0; ///< width of the stored image in pixels
    std::int32_t height = 0; ///< height of the stored image in pixels
    std::string meta; ///< the image meta as XML text; empty when absent
    float precision = 0.0f; ///< quantisation precision on the MacAdam scale; 0 when absent
    std::string format_version; ///< 4-byte version text, set by the reader
    std::string colorspace_version; ///< 4-byte version text, set by the reader
};

/// Background values: constants, the two Huffman code tables and the miniature.
struct _background {
    float linear_threshold = 0.0f; ///< e^bnoise × 1.416372 of the compressed image
    float brightness_multiplier = 0.0f; ///< always 30.000002 in files this codec writes
    float chroma_multiplier = 0.0f; ///< always 100 in files this codec writes
    std::string tableB; ///< stored code-length table of the b symbols; empty without tiles
    std::string tableC; ///< stored code-length table of the e and f symbols; empty without tiles
    std::int32_t i32MiniatureWidth = 0;
    std::int32_t i32MiniatureHeight = 0;
    std::string miniature; ///< the quantised coarsest level, 8 bytes per pixel (serialize_miniature)
};

/// One stored pyramid level.
struct _tile {
    std::int32_t i32TileWidth = 0;
    std::int32_t i32TileHeight = 0;
    std::string data; ///< the Huffman-coded values of the level
};

/// The coded image. Plain value: copying copies every byte string.
class _compressed_data {
public:
    _header m_header;
    _background m_background;
    /// Stored levels from the coarsest to the full size.
    std::vector<_tile> m_tiles;
};

/// A compressor fills its own record from a working image.
class _compressor_itf : public _compressed_data {
public:
    /// Compresses `pimage` (read only) at `precision`; on return the record holds the header size and
    /// precision, the whole background and the tiles. Progress and cancellation through `controller`.
    virtual void compress(const image::_internal_image* pimage, float precision, _task_controller& controller) = 0;
    virtual ~_compressor_itf();
};

/// A decompressor decodes its own record into a working image.
class _decompressor_itf : public _compressed_data {
public:
    virtual ~_decompressor_itf();
    /// The size decode will produce for the given limits (a limit of 0 or less, or above the stored size,
    /// means none). Needs only the header and the level sizes, not the blocks.
    virtual void decoded_size(int width_limit, int height_limit, int& width, int& height) const = 0;
    /// Throws the reader's error when the loaded blocks cannot hold a picture of `width` × `height` (a size
    /// decoded_size returned), so that nothing of that size is allocated for a damaged file. Needs the blocks.
    virtual void check_blocks(int width, int height) const = 0;
    /// Fills the planes of `image`, whose size is one that decoded_size returned. Needs the blocks.
    virtual void decode(image::_internal_image& image, _task_controller& controller) const = 0;
};

/// The 4-byte version text of v: for each byte from the most significant, that byte + '0' (low 8 bits).
/// 0x10000 gives "0100", 0x20004 "0204", 4 "0004".
std::string version_text(std::uint32_t v);

/// Stores `level` (the quantised coarsest level) as the miniature of `data`: per pixel in row order b as 4
/// bytes, e and f as 2 bytes each, all little-endian; sets i32MiniatureWidth and i32MiniatureHeight.
void serialize_miniature(_compressed_data& data, const _sqoz_image& level);

} // namespace qel::iQoz
