#pragma once
// The sample histogram of an 8-bit three-channel bitmap (a thumbnail of an ordinary
// image): 256 bins counting all three samples of every pixel, with peak clipping and
// resampling for display.

#include <cstdint>
#include <vector>

namespace qel::image {

class _bitmap_image_uint8;

/// Histogram of the R, G and B samples of an 8-bit bitmap.
class _ldr_histogram {
public:
    /// Counts every sample of the bitmap, rows packed without gaps. Throws _nvterror_logic
    /// "Assertion '0 != width * height'" for an empty bitmap and _nvterror_bad_argument for a bitmap
    /// without three samples per pixel.
    explicit _ldr_histogram(const _bitmap_image_uint8& bitmap);

    /// The 256 counts.
    const std::vector<std::uint32_t>& bins() const { return bins_; }
    /// width × height × 3 at construction, lowered by clip_peaks.
    std::uint32_t total() const { return total_; }

    /// Lowers the bins above 15 % of the total: each pass keeps 60 % of every such bin and takes the
    /// other 40 % off the total, and passes repeat while one clipped something (at most 501). A second
    /// call after convergence changes nothing.
    void clip_peaks();

    /// Fills every entry of out (one per display bin; nothing for an empty out) with the bin it samples
    /// (display bin i shows bin trunc(i × 256 / size)); then, when the largest entry exceeds 1, scales all
    /// entries so that it becomes 1.
    void resample(std::vector<float>& out) const;

private:
    std::vector<std::uint32_t> bins_;
    std::uint32_t total_ = 0;
};

} // namespace qel::image
