#pragma once
// The brightness histogram of a working image for display: 4800 bins of 1/120 unit over
// log brightness −20 … 20, with robust bounds that leave out the extreme 1e-4 of the
// pixels at each end and black at the lower, a log-weighted mean, and resampling onto display bins.

#include "runtime/channel.h"

#include <cstdint>
#include <vector>

namespace qel::image {

/// Histogram of a log-brightness plane (natural logarithm of brightness).
class _ev_histogram {
public:
    /// The number of bins.
    static constexpr int k_bins = 4800;

    /// Counts the plane's values in memory order (every value below 2.25 million values, every 4th from
    /// 2.25 million, every 9th from 6.25 million, …; NaN counts in bin 0, values at or above 20 in the last
    /// bin) and finds the bounds and the mean. An empty plane keeps the lower bound at −20, puts the upper
    /// at bin 4799 and gives a NaN mean.
    explicit _ev_histogram(const _channel<float>& plane);
    /// The same for a plane made from `source` pixel by pixel (a toned copy of it): where the source is black
    /// (bin 0: no light recorded, or NaN), the value counts as black whatever it was made into, so that what
    /// the source never saw takes no part in the lower bound here either. Throws _nvterror_bad_argument when
    /// the two differ in size.
    _ev_histogram(const _channel<float>& plane, const _channel<float>& source);

    /// The lower bound: the first bin above bin 0 at which more than n × 1e-4 values lie in the bins from 1
    /// up to it; black (bin 0) takes no part. −20 when no such bin exists.
    float min_ev() const { return min_ev_; }
    /// The log-weighted mean: bins weighted by ln(count + 1).
    float mean_ev() const { return mean_ev_; }
    /// The upper bound: about n × 1e-4 values lie above it. It lies at a bin that holds a value, or one
    /// below, and never below the lower bound, so that a plane of one value spans no range.
    float max_ev() const { return max_ev_; }

    int low_bin() const { return low_bin_; }
    int high_bin() const { return high_bin_; }
    const std::vector<int>& bins() const { return bins_; }

    /// The bin of a value: (v + 20) × 120 rounded to nearest, clamped to [0, 4799]; NaN gives 0.
    static int bin_of(float v);

    /// Fills every entry of out (its size is the number of display bins; nothing for an empty out) with the
    /// count of the bin between the bounds it falls on, bin 0 showing at most 1; then, when the largest
    /// entry after the first exceeds 1, scales all entries so that it becomes 1.
    void resample(std::vector<float>& out) const;

private:
    // Counts every step-th value (black where `source`, when given, is black), then finds the bounds and the mean.
    void count(const float* values, const float* source, std::int64_t n);

    std::vector<int> bins_;
    int low_bin_ = 0;
    int high_bin_ = k_bins;
    float min_ev_ = -20.f;
    float mean_ev_ = 0.f;
    float max_ev_ = 20.f;
};

} // namespace qel::image
