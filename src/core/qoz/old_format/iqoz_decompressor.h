#pragma once
// The decoder of the old tiled-wavelet Qoz files (format version "0004"). Such a file
// holds each plane as an integer wavelet decomposition: the miniature is the low band
// (big-endian records), every tile one high band, Huffman coded with tables B and C;
// a plane whose table holds one symbol takes no bits at all.

#include "qoz/compressed_data.h"
#include "qoz/old_format/wavelet2d.h"

#include <utility>
#include <vector>

namespace qel::iQoz {

/// The decompressor of format "0004". The object is itself the record it decodes.
///
/// Every inconsistency of the record (sizes, tile list, block lengths, tables, codes, constants) raises the
/// reader's _nvterror_runtime "Corrupted or unsupported Qoz file" with a detail "Qoz input: <what>", before
/// the planes are allocated where the record allows it.
class _iqoz_decompressor : public _decompressor_itf {
public:
    _iqoz_decompressor() = default;
    /// A decompressor of `data` (with or without blocks).
    explicit _iqoz_decompressor(_compressed_data data);

    /// The stored size, or the smallest low band of a whole decomposition level that is not below both
    /// limits; a limit of 0 or less, or above the stored size, means none. Levels are counted while both
    /// sides are at least 20, the low band of a w × h level being ceil(w / 2) × ceil(h / 2). Checks the
    /// header size and the tile list first.
    void decoded_size(int width_limit, int height_limit, int& width, int& height) const override;

    /// Refuses blocks too short for a picture of width × height (see _decompressor_itf).
    void check_blocks(int width, int height) const override;
    /// Decodes into `image`, whose size must be one decoded_size returns (else _nvterror_logic). Sets the
    /// image's "NVT::bnoise" from the stored linear threshold, writes b from its LinLog form and e, f
    /// limited to the chroma radius 0.96, b clamped into the working range. Reports no progress.
    void decode(image::_internal_image& image, _task_controller& controller) const override;

    /// The sub-bands of the stored size after checking the tile list against them (see decoded_size).
    std::vector<old_format::_subband> checked_scheme() const;

    /// The sizes decoded_size can return, from the stored size down to the smallest low band.
    std::vector<std::pair<int, int>> decoded_sizes() const;
};

} // namespace qel::iQoz
