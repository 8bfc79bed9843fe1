#pragma once
// The LinLogQoz decompressor: the coded record of a Qoz file (any format version but
// the old tiled-wavelet one) back into a working image, at the stored size or at one of
// its 3:1 reductions.

#include "qoz/compressed_data.h"

#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

namespace qel::iQoz {

/// The most pixels a stored image may have: each float plane's byte count must fit the allocator's signed
/// 32-bit counts.
inline constexpr std::int64_t k_max_decoded_pixels = INT_MAX / 4;

/// The decompressor of the current format. The object is itself the record it decodes.
///
/// Every inconsistency of the record (sizes, counts, block lengths, tables, codes, precision) raises
/// _nvterror_runtime "Qoz file read error" with a detail that says what is wrong, before any large
/// allocation where the record allows it.
class _sqoz_decompressor : public _decompressor_itf {
public:
    _sqoz_decompressor() = default;
    /// A decompressor of `data` (with or without blocks).
    explicit _sqoz_decompressor(_compressed_data data);

    /// The smallest stored size (the full size, a tile's size or the miniature's) that is not below the
    /// limits in both directions; a limit of 0 or less, or above the stored size, means none. Never below
    /// the miniature. Checks the header size, the tile count and every stored level size first.
    void decoded_size(int width_limit, int height_limit, int& width, int& height) const override;

    /// Refuses blocks too short for a picture of width × height (see _decompressor_itf).
    void check_blocks(int width, int height) const override;
    /// Decodes into `image`, whose size must be one decoded_size returns (else _nvterror_logic). Writes all
    /// three planes: b from LinLog form with the threshold of the stored linear threshold (with the image's
    /// "NVT::bnoise" when that is not a positive finite number), clamped into the working range. The
    /// image's meta is not changed. Progress and cancellation through `controller`. Work runs on the
    /// library's worker threads.
    void decode(image::_internal_image& image, _task_controller& controller) const override;

    /// The stored level sizes after the checks of decoded_size: element j is the full size reduced j
    /// times, from (width, height) down to the miniature (one element per tile, then the miniature).
    std::vector<std::pair<int, int>> stored_sizes() const;
};

} // namespace qel::iQoz
