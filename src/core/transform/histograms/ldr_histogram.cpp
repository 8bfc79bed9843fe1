/*
 * Counts the samples of an 8-bit bitmap into 256 bins and prepares them for display. The
 * constructor fills the bins and their total, clip_peaks may then lower both together, and
 * resample only reads the bins, so clipping shows in a plot only when it runs first.
 */
#include "transform/histograms/ldr_histogram.h"

#include "image/bitmap_image.h"
#include "runtime/nvterror.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace qel::image {

_ldr_histogram::_ldr_histogram(const _bitmap_image_uint8& bitmap)
    : bins_(256, 0)
{
    const std::size_t width = static_cast<std::size_t>(bitmap.get_width());
    const std::size_t height = static_cast<std::size_t>(bitmap.get_height());
    if (width * height == 0)
        throw_assertion(QEL_FILE, __LINE__, "Assertion '0 != width * height'", "");
    // Three bytes are read per pixel: a bitmap of fewer samples would be read past its end.
    if (bitmap.channels() != 3)
        throw_bad_argument(QEL_FILE, __LINE__, "The sample histogram needs a bitmap of three samples per pixel");
    const std::size_t samples = width * height * 3;
    total_ = static_cast<std::uint32_t>(samples);
    const unsigned char* data = bitmap.data();
    for (std::size_t i = 0; i < samples; ++i)
        ++bins_[data[i]];
}

void _ldr_histogram::clip_peaks()
{
    // The threshold is fixed at the start of a pass and the reduced total takes effect in the
    // next, so the order of the bins does not decide which are clipped. With a total of 1200, a
    // bin of 600 exceeds 180: it becomes 360 and the total 960, which makes the next threshold
    // 144.
    for (int pass = 0; pass < 501; ++pass) {
        const double threshold = 0.15 * static_cast<double>(total_);
        std::uint32_t running = total_;
        bool clipped = false;
        for (std::uint32_t& bin : bins_) {
            if (static_cast<double>(bin) > threshold) {
                // Truncation can leave the total a little below the sum of the bins: never below 0.
                const double lowered = static_cast<double>(running) - 0.4 * static_cast<double>(bin);
                running = lowered > 0.0 ? static_cast<std::uint32_t>(lowered) : 0u;
                bin = static_cast<std::uint32_t>(0.6 * static_cast<double>(bin));
                clipped = true;
            }
        }
        total_ = running;
        if (!clipped)
            break;
    }
}

void _ldr_histogram::resample(std::vector<float>& out) const
{
    const std::size_t m = out.size();
    if (m == 0)
        return;
    std::fill(out.begin(), out.end(), 0.f);
    for (std::size_t i = 0; i < m; ++i) {
        // Picks one bin without summing neighbours: 512 display bins show each bin twice, 128 show
        // every second one.
        const float at = static_cast<float>(i * 256) / static_cast<float>(m);
        // Rounding can reach 256 for very many display bins.
        const auto j = std::min<std::size_t>(static_cast<std::size_t>(at), 255);
        out[i] = static_cast<float>(bins_[j]);
    }
    const float g = *std::max_element(out.begin(), out.end());
    // Counts are whole, so a largest entry of 0 or 1 needs no scaling, and an all-zero plot is
    // never divided by 0.
    if (std::fabs(g) > 1.f) {
        const float scale = 1.f / g;
        for (float& x : out)
            x = x * scale;
    }
}

} // namespace qel::image
