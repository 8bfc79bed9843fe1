#include "hdri/rgb_histogram.h"

#include "runtime/nvterror.h"
#include "runtime/threads.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace qel::hdri {

namespace {

const float k_inv_ln2 = 1.f / std::log(2.f);

// Samples per parallel work item.
constexpr std::int64_t k_block = 1 << 16;

// The bin from the sample's bits for the samples in [2^-16, 1) that lie clearly inside a
// bin: the exponent gives the stop, the mantissa m in [1, 2) the bin within it, which is
// k with 2^(k/64) <= m < 2^((k+1)/64). Samples within a relative 1e-4 of a bin edge
// (far beyond the few ulps by which the logarithm errs) return -1 and take the exact path.
class _fast_bins {
public:
    _fast_bins()
    {
        for (int k = 0; k <= k_per_stop; ++k)
            edge_[k] = std::exp2(static_cast<double>(k) / k_per_stop);
        for (int k = 0; k < k_per_stop; ++k) {
            // The last bin has no upper neighbour: no mantissa reaches 2.
            upper_edge_[k] = k + 1 < k_per_stop ? static_cast<float>(edge_[k + 1]) : 2.0f;
            inner_lo_[k] = static_cast<float>(edge_[k] * (1.0 + 1e-4));
            inner_hi_[k] = static_cast<float>(edge_[k + 1] * (1.0 - 1e-4));
        }
        // The bins are wider than a segment of the mantissa's top 8 bits, so a segment
        // starts in bin k and reaches at most into bin k + 1.
        int k = 0;
        for (int seg = 0; seg < k_segments; ++seg) {
            const double start = 1.0 + static_cast<double>(seg) / k_segments;
            while (k + 1 < k_per_stop && edge_[k + 1] <= start)
                ++k;
            first_[seg] = static_cast<std::uint8_t>(k);
        }
    }

    int operator()(float sample) const
    {
        std::uint32_t bits;
        std::memcpy(&bits, &sample, sizeof bits);
        const int exponent = static_cast<int>(bits >> 23) - 127; // sign bit set: far out of range
        if (exponent < -16 || exponent > -1) {
            // Clipped highlights (1 and above) and black, negative and tiny samples are common.
            if (sample >= 1.0f && sample <= FLT_MAX)
                return _rgb_histogram::k_bins - 1;
            if (sample < k_below_range)
                return 0;
            return -1;
        }
        std::uint32_t mantissa_bits = (bits & 0x7fffffu) | 0x3f800000u;
        float m;
        std::memcpy(&m, &mantissa_bits, sizeof m);
        // Without branches: which side of an edge a sample lies on is not predictable.
        int k = first_[(bits >> 15) & 0xffu];
        k += static_cast<int>(m >= upper_edge_[k]);
        if (!((m >= inner_lo_[k]) & (m < inner_hi_[k])))
            return -1;
        return (exponent + 16) * k_per_stop + k;
    }

private:
    static constexpr int k_per_stop = 64;
    // Clearly below 2^-16, where every sample falls in the first bin.
    static constexpr float k_below_range = 0x1p-16f * (1.0f - 1e-4f);
    static constexpr int k_segments = 256;
    double edge_[k_per_stop + 1];
    float upper_edge_[k_per_stop];
    float inner_lo_[k_per_stop];
    float inner_hi_[k_per_stop];
    std::uint8_t first_[k_segments];
};

const _fast_bins& fast_bins()
{
    static const _fast_bins bins;
    return bins;
}

int bin_of(float sample)
{
    const float l = std::log(sample) * k_inv_ln2;
    if (l >= 0.f)
        return _rgb_histogram::k_bins - 1;
    if (l > -16.f) {
        // Just below 1 the product can round up to 1024.
        const int b = static_cast<int>(std::floor((l + 16.f) * 64.f));
        return std::clamp(b, 0, _rgb_histogram::k_bins - 1);
    }
    return 0; // l <= -16, zero, negative and NaN samples
}

class _counter {
public:
    _counter(const float* samples, std::int64_t count)
        : samples_(samples)
        , count_(count)
        , bins_(_rgb_histogram::k_bins, 0)
    {
    }
    _counter(_counter& other, threads::split)
        : samples_(other.samples_)
        , count_(other.count_)
        , bins_(_rgb_histogram::k_bins, 0)
    {
    }
    void operator()(int from, int to)
    {
        for (int block = from; block < to; ++block) {
            const std::int64_t begin = block * k_block;
            const std::int64_t end = std::min(count_, begin + k_block);
            // Neighbouring samples mostly share a bin; four counting lanes keep each
            // increment from waiting for the one before it. A block fits in 32 bits.
            std::uint32_t lanes[4][_rgb_histogram::k_bins] = {};
            for (std::int64_t i = begin; i < end; ++i) {
                int bin = fast_(samples_[i]);
                if (bin < 0)
                    bin = bin_of(samples_[i]);
                ++lanes[i & 3][bin];
            }
            for (int b = 0; b < _rgb_histogram::k_bins; ++b)
                bins_[static_cast<std::size_t>(b)]
                    += std::uint64_t { lanes[0][b] } + lanes[1][b] + lanes[2][b] + lanes[3][b];
        }
    }
    void join(_counter& other)
    {
        for (std::size_t b = 0; b < bins_.size(); ++b)
            bins_[b] += other.bins_[b];
    }
    std::vector<std::uint64_t>& bins() { return bins_; }

private:
    const float* samples_;
    std::int64_t count_;
    const _fast_bins& fast_ = fast_bins();
    std::vector<std::uint64_t> bins_;
};

} // namespace

_rgb_histogram::_rgb_histogram(const float* samples, std::int64_t count)
{
    QEL_ASSERT(0 != count);
    QEL_ASSERT(count > 0 && samples != nullptr);
    _counter counter(samples, count);
    const std::int64_t blocks = (count + k_block - 1) / k_block;
    threads::parallel_reduce(0, static_cast<int>(blocks), counter);
    bins_ = std::move(counter.bins());
    total_ = static_cast<std::uint64_t>(count);

    std::size_t first = 0;
    while (first < bins_.size() && bins_[first] == 0)
        ++first;
    if (first == bins_.size()) {
        table_ = { { k_bins - 1, 0 }, { k_bins, total_ } };
        return;
    }
    table_.push_back({ first, 0 });
    std::uint64_t below = 0;
    for (std::size_t b = first; b < bins_.size();) {
        below += bins_[b];
        std::size_t next = b + 1;
        while (next < bins_.size() && bins_[next] == 0)
            ++next;
        table_.push_back({ next, below });
        b = next;
    }
}

float _rgb_histogram::position_level(std::uint64_t position)
{
    return static_cast<float>(position) / static_cast<float>(k_bins) * 16.f - 16.f;
}

float _rgb_histogram::level(std::size_t j) const
{
    return position_level(table_[j].position);
}

float _rgb_histogram::fraction(std::size_t j) const
{
    return static_cast<float>(static_cast<double>(table_[j].count) / static_cast<double>(total_));
}

// Both look-ups bisect on the table entry itself (level(mid), fraction(mid)), so the
// final pair always brackets the argument and the interpolation never extrapolates.
float _rgb_histogram::fraction_below(float x) const
{
    const std::size_t last = table_.size() - 1;
    if (!(x > level(0)))
        return 0.f;
    if (x >= level(last))
        return 1.f;
    std::size_t lo = 0;
    std::size_t hi = last;
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        if (x < level(mid))
            hi = mid;
        else
            lo = mid;
    }
    const float result = fraction(lo) + (x - level(lo)) / (level(hi) - level(lo)) * (fraction(hi) - fraction(lo));
    return std::clamp(result, fraction(lo), fraction(hi));
}

float _rgb_histogram::level_at(float f) const
{
    const std::size_t last = table_.size() - 1;
    if (!(f > fraction(0)))
        return lowest_level();
    if (f >= fraction(last))
        return 0.f;
    std::size_t lo = 0;
    std::size_t hi = last;
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        if (f < fraction(mid))
            hi = mid;
        else
            lo = mid;
    }
    const float result = level(lo) + (f - fraction(lo)) / (fraction(hi) - fraction(lo)) * (level(hi) - level(lo));
    return std::clamp(result, level(lo), level(hi));
}

double _rgb_histogram::mean_level() const
{
    double sum = 0.;
    for (int b = 1; b < k_bins - 1; ++b)
        sum += static_cast<double>(bins_[static_cast<std::size_t>(b)]) * ((b + 0.5) / k_bins_per_stop - 16.);
    sum += static_cast<double>(bins_[0]) * -16.;
    return sum / static_cast<double>(total_);
}

} // namespace qel::hdri
