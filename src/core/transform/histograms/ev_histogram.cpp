#include "transform/histograms/ev_histogram.h"

#include "runtime/nvterror.h"
#include "runtime/threads.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace qel::image {

namespace {

// Below this many counted samples one thread counts them all.
constexpr std::int64_t k_parallel_count = std::int64_t { 1 } << 18;

// The bin of value i: black (bin 0) where the source it was made from is black.
int bin_at(const float* values, const float* source, std::int64_t i)
{
    if (source != nullptr && _ev_histogram::bin_of(source[i]) == 0)
        return 0;
    return _ev_histogram::bin_of(values[i]);
}

// Counts the samples step × j for j in a range into bins of its own; the parts are added up.
class _bin_counter {
public:
    _bin_counter(const float* values, const float* source, std::int64_t step)
        : values_(values)
        , source_(source)
        , step_(step)
        , bins_(_ev_histogram::k_bins, 0)
    {
    }
    _bin_counter(_bin_counter& other, threads::split)
        : _bin_counter(other.values_, other.source_, other.step_)
    {
    }
    void operator()(int from, int to)
    {
        for (int j = from; j < to; ++j)
            ++bins_[static_cast<std::size_t>(bin_at(values_, source_, static_cast<std::int64_t>(j) * step_))];
    }
    void join(const _bin_counter& other)
    {
        for (std::size_t i = 0; i < bins_.size(); ++i)
            bins_[i] += other.bins_[i];
    }
    std::vector<int>& bins() { return bins_; }

private:
    const float* values_;
    const float* source_;
    std::int64_t step_;
    std::vector<int> bins_;
};

} // namespace

int _ev_histogram::bin_of(float v)
{
    const float t = std::floor((v + 20.f) * 0.025f * 4800.f + 0.5f);
    if (std::isnan(t))
        return 0;
    // Compared as floats, so infinities saturate instead of reaching an int conversion.
    if (t <= 0.f)
        return 0;
    if (t >= static_cast<float>(k_bins - 1))
        return k_bins - 1;
    return static_cast<int>(t);
}

_ev_histogram::_ev_histogram(const _channel<float>& plane)
    : bins_(k_bins, 0)
{
    count(plane.data(), nullptr, plane.size());
}

_ev_histogram::_ev_histogram(const _channel<float>& plane, const _channel<float>& source)
    : bins_(k_bins, 0)
{
    if (plane.width() != source.width() || plane.height() != source.height())
        throw_bad_argument(QEL_FILE, __LINE__, "The histogram's source differs in size from its plane");
    count(plane.data(), source.data(), plane.size());
}

void _ev_histogram::count(const float* values, const float* source, std::int64_t n)
{
    const auto k = static_cast<std::int64_t>(std::floor(std::sqrt(static_cast<double>(n) / 1e6) + 0.5));
    const std::int64_t step = std::max<std::int64_t>(1, k * k);
    const std::int64_t counted = n > 0 ? (n - 1) / step + 1 : 0;
    if (counted < k_parallel_count) {
        for (std::int64_t i = 0; i < n; i += step)
            ++bins_[static_cast<std::size_t>(bin_at(values, source, i))];
    } else {
        // Whole counts: the sum is the same however the range is split.
        _bin_counter counter(values, source, step);
        threads::parallel_reduce(0, static_cast<int>(counted), counter);
        bins_ = std::move(counter.bins());
    }

    // The threshold follows the whole plane, not the values counted. Black (bin 0: no light, and NaN)
    // takes no part in the lower bound, whatever its share: a black border or a few dead pixels would
    // otherwise put it at the floor. A plane of little else than black keeps the floor.
    const std::int64_t threshold = n / 10000;
    std::int64_t sum = 0;
    for (int i = 1; i < k_bins; ++i) {
        sum += bins_[static_cast<std::size_t>(i)];
        if (sum > threshold) {
            low_bin_ = i;
            min_ev_ = static_cast<float>(i) / 4800.f * 40.f - 20.f;
            break;
        }
    }
    // The upper bound lies where a value lies: with a threshold of 0 (a plane of fewer than 10,000
    // values) the empty bins at the top would otherwise reach it at once and put the bound at the top
    // of the scale, so that a small picture of one colour showed a range of some 30 EV. Nor does it
    // lie below the lower bound: a picture of one colour spans no range.
    // An empty plane has its upper bound in the last bin.
    sum = 0;
    high_bin_ = k_bins - 1;
    for (int i = k_bins - 1; i >= 0; --i) {
        sum += bins_[static_cast<std::size_t>(i)];
        if (sum >= threshold && sum > 0) {
            high_bin_ = std::max(sum == threshold ? i : i - 1, low_bin_);
            break;
        }
    }
    max_ev_ = static_cast<float>(high_bin_) * 40.f / 4800.f - 20.f;

    float weighted = 0.f;
    float total = 0.f;
    for (int i = 0; i < k_bins; ++i) {
        const float c = std::log(static_cast<float>(bins_[static_cast<std::size_t>(i)]) + 1.f);
        weighted += static_cast<float>(i) * c;
        total += c;
    }
    mean_ev_ = weighted / total * 40.f / 4800.f - 20.f;
}

void _ev_histogram::resample(std::vector<float>& out) const
{
    const std::size_t m = out.size();
    if (m == 0)
        return;
    std::fill(out.begin(), out.end(), 0.f);
    const std::int64_t span = static_cast<std::int64_t>(high_bin_) - low_bin_;
    for (std::size_t i = 0; i < m; ++i) {
        const float offset = static_cast<float>(static_cast<std::int64_t>(i) * span)
            / static_cast<float>(static_cast<std::int64_t>(m));
        int j = low_bin_ + static_cast<int>(std::trunc(offset));
        j = std::max(std::min(j, high_bin_ - 1), low_bin_);
        const int count = bins_[static_cast<std::size_t>(j)];
        // Bin 0 gathers everything at the bottom of the range and below: it shows at most 1.
        if (j != 0)
            out[i] = static_cast<float>(count);
        else
            out[i] = count > 0 ? 1.f : 0.f;
    }
    const float g = m == 1 ? out[0] : *std::max_element(out.begin() + 1, out.end());
    if (std::fabs(g) > 1.f) {
        const float scale = 1.f / g;
        for (float& x : out)
            x = x * scale;
    }
}

} // namespace qel::image
