#pragma once
// The RGB histogram of a merge raster on a logarithmic scale: 1024 bins of 1/64 stop
// from 2^-16 to 1, and a cumulative table from which two look-ups read the fraction of
// samples below a level and the level below which a fraction of the samples lies. The
// exposure ordering and the response curves are built on these look-ups.

#include <cstdint>
#include <vector>

namespace qel::hdri {

/// Log2 histogram of every sample (R, G and B alike) of a float raster. Immutable once built.
class _rgb_histogram {
public:
    /// Number of bins.
    static constexpr int k_bins = 1024;
    /// Bins per stop.
    static constexpr int k_bins_per_stop = 64;

    /// One entry of the cumulative table: a bin edge (0 to 1024) and the number of samples
    /// in all bins below it.
    struct _pair {
        std::uint64_t position;
        std::uint64_t count;
    };

    /// Counts `count` samples. A sample with log2 level l counts in bin 1023 when l >= 0,
    /// in bin floor((l + 16) × 64) when -16 < l < 0, and in bin 0 otherwise (l <= -16,
    /// zero, negative and NaN samples). Throws _nvterror_logic "Assertion '0 != count'"
    /// for no samples.
    _rgb_histogram(const float* samples, std::int64_t count);

    /// Number of samples counted.
    std::uint64_t total() const { return total_; }
    /// Samples in bin b (0 to 1023); no range check.
    std::uint64_t bin(int b) const { return bins_[static_cast<std::size_t>(b)]; }
    /// The cumulative table: (first non-empty bin, 0), then one pair per further
    /// non-empty bin edge, ending with (1024, total). Positions and counts both rise.
    const std::vector<_pair>& table() const { return table_; }

    /// Fraction (0 to 1) of the samples below the log2 level x, interpolated linearly
    /// between the table's bin edges: 0 at or below the first edge, 1 at or above level 0.
    /// Never leaves [0, 1] and never falls as x rises.
    float fraction_below(float x) const;
    /// The log2 level (-16 to 0) below which the fraction f of the samples lies: -16 for
    /// f <= 0, 0 for f >= 1, else interpolated linearly between the table's edges. Never
    /// falls as f rises.
    float level_at(float f) const;
    /// The lowest level the histogram can tell: -16.
    static float lowest_level() { return -16.f; }

    /// The mean log2 level of the samples, each clamped to [-16, 0] (bin centres; bin 0
    /// counts as -16, bin 1023 as 0). For two exposures of one scene it rises with the
    /// exposure, which makes it an order key when exposure values are missing.
    double mean_level() const;

    /// The log2 level of a table position: p / 64 - 16.
    static float position_level(std::uint64_t position);

private:
    float level(std::size_t j) const;
    float fraction(std::size_t j) const;

    std::vector<std::uint64_t> bins_;
    std::uint64_t total_ = 0;
    std::vector<_pair> table_;
};

} // namespace qel::hdri
