#include "transform/tone_model/atm_model.h"

#include "image/internal_image.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "transform/tone_model/atm_model_detail.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

namespace qel {

namespace atm_detail {

namespace {

// The tap of a Gaussian at an integer position. The rounded 2π and the squares through the power
// function are what the curves were tuned with.
float gaussian_tap(int x, float sigma)
{
    const float square = std::pow(static_cast<float>(x) - 0.f, 2.f);
    return std::exp(-square / (2.f * std::pow(sigma, 2.f))) / (std::sqrt(6.283184f) * sigma);
}

} // namespace

kernel9 smoothing_kernel()
{
    kernel9 k {};
    float sum = 0.f;
    for (int t = 0; t < 9; ++t) {
        k[t] = gaussian_tap(t - 4, 2.f);
        sum += k[t];
    }
    for (float& tap : k)
        tap = tap / sum;
    return k;
}

kernel9 peak_kernel()
{
    const float sigma = 1.f;
    kernel9 k {};
    float sum = 0.f;
    for (int t = 0; t < 9; ++t) {
        const float x = static_cast<float>(t - 4);
        k[t] = (std::pow(x, 2.f) - std::pow(sigma, 2.f)) * gaussian_tap(t - 4, sigma) / std::pow(sigma, 4.f);
        sum += k[t];
    }
    // The taps sum to a small negative number: the division turns the kernel round, so that it
    // answers a peak with a positive value, and makes its taps large.
    for (float& tap : k)
        tap = tap / sum;
    kernel9 sorted = k;
    std::sort(sorted.begin(), sorted.end());
    const float median = sorted[4];
    for (float& tap : k)
        tap = tap - median;
    return k;
}

std::vector<float> convolve_same(const std::vector<float>& v, const kernel9& k)
{
    const std::size_t n = v.size();
    std::vector<float> ext(n + 8);
    std::fill(ext.begin(), ext.begin() + 4, v.front());
    std::copy(v.begin(), v.end(), ext.begin() + 4);
    std::fill(ext.begin() + 4 + static_cast<std::ptrdiff_t>(n), ext.end(), v.back());
    std::vector<float> y(n);
    for (std::size_t j = 0; j < n; ++j) {
        float sum = 0.f;
        for (std::size_t t = 0; t < 9; ++t)
            sum += k[t] * ext[j + t];
        y[j] = sum;
    }
    return y;
}

std::vector<float> upsample_signs(const std::vector<float>& l, int factor, int samples)
{
    std::vector<float> r(static_cast<std::size_t>(samples), 0.f);
    const int length = static_cast<int>(l.size());
    const float o = static_cast<float>(factor);
    for (int i = 0; i + 1 < length; ++i) {
        const float slope = (l[i + 1] - l[i]) / o;
        for (int j = 0; j < factor; ++j) {
            const long long at = static_cast<long long>(i) * factor + j;
            if (at >= samples)
                throw_assertion(
                    QEL_FILE, __LINE__, "Assertion 'i*SubSample+j<image_histogram_laplas_oversamp.size()'", "");
            r[static_cast<std::size_t>(at)] = static_cast<float>(j) * slope + l[i];
        }
    }
    if (length > 0) {
        for (int i = std::max(0, samples - factor); i < samples; ++i)
            r[static_cast<std::size_t>(i)] = l.back();
    }
    for (float& x : r)
        x = x > 0.f ? 2.f : (x < 0.f ? 0.f : 1.f);
    return r;
}

} // namespace atm_detail

namespace {

// The share of the darkest and of the brightest samples that the range and the white point leave out.
constexpr float k_outer_share = 1e-4f;

// A slope is usable when it is finite and comes from a difference that is not lost in rounding.
bool usable_slope(float difference, float slope)
{
    return std::isfinite(slope) && std::fabs(difference) > 1e-6f;
}

} // namespace

_atm_model::_atm_model() = default;

namespace {

constexpr int k_index_block = 4096;

// index() for one full block of values, with a fixed trip count, so that the compiler vectorises it.
void block_indices(const float* __restrict values, int* __restrict at, float min, float range, float samples, float top)
{
    for (int j = 0; j < k_index_block; ++j)
        at[j] = _atm_model::sample_of((values[j] - min) / range * samples, top);
}

} // namespace

void _atm_model::count_samples(const float* values, long long n, std::vector<std::uint32_t>& counts) const
{
    // The indices of a block are worked out first and counted after; four count tables take turns so that
    // runs of equal indices, common in smooth images, do not wait on one another's stores.
    const float min = static_cast<float>(m_histogram_ev_min);
    const float range = static_cast<float>(m_histogram_ev_range);
    const float samples = static_cast<float>(m_samples);
    const float top = static_cast<float>(m_samples - 1);
    const std::size_t stride = counts.size() / 4;
    std::vector<int> indices(static_cast<std::size_t>(k_index_block));
    int* at = indices.data();
    long long start = 0;
    for (; start + k_index_block <= n; start += k_index_block) {
        block_indices(values + start, at, min, range, samples, top);
        for (int j = 0; j < k_index_block; j += 4) {
            ++counts[static_cast<std::size_t>(at[j])];
            ++counts[stride + static_cast<std::size_t>(at[j + 1])];
            ++counts[2 * stride + static_cast<std::size_t>(at[j + 2])];
            ++counts[3 * stride + static_cast<std::size_t>(at[j + 3])];
        }
    }
    for (; start < n; ++start)
        ++counts[static_cast<std::size_t>(index(values[start]))];
    for (std::size_t k = 0; k < stride; ++k)
        counts[k] += counts[stride + k] + counts[2 * stride + k] + counts[3 * stride + k];
}

namespace {

// Zero brightness is stored at this floor of the log brightness (and so is everything darker than e^−20 of the
// reference). A sample there recorded no light: it tells nothing of the picture's tones.
constexpr float k_black = -20.f;

// The values that take part in the range: numbers above `floor_ev` whose truncation an int holds.
bool in_range_scan(float v, float floor_ev)
{
    return v > floor_ev && v >= -2147483648.f && v < 2147483648.f;
}

// The smallest and the largest of the values that take part (lo > hi when none does), and how many they are.
struct _extent {
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    long long count = 0;
};

_extent extent_of(const float* values, long long n, float floor_ev)
{
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    long long count = 0;
    for (long long i = 0; i < n; ++i) {
        const float v = values[i];
        const bool counts = in_range_scan(v, floor_ev);
        lo = counts && v < lo ? v : lo;
        hi = counts && v > hi ? v : hi;
        count += counts ? 1 : 0;
    }
    return { lo, hi, count };
}

// Whether `count` of `total` samples are more than the outer share, compared as the white point compares its share.
bool beyond_share(long long count, long long total)
{
    return static_cast<float>(count) / static_cast<float>(total) > k_outer_share;
}

// The truncation at which the darkest share ends: the lowest t for which more than the outer share of the `total`
// samples that take part (those above `floor_ev`, from lo to hi) truncate to t or below. The share lies among the
// lowest truncations: each pass reads the plane but counts only the few values in a window of them near the
// bottom, and a window that falls short is followed by one four times as wide above it.
int lower_end(const float* values, long long n, float floor_ev, float lo, float hi, long long total)
{
    const long long a = atm_detail::truncate_to_int(lo);
    const long long b = atm_detail::truncate_to_int(hi);
    long long below = 0;
    long long first = a;
    long long width = 2;
    std::vector<long long> counts;
    for (;;) {
        const long long last = std::min(b, first + width - 1);
        counts.assign(static_cast<std::size_t>(last - first + 1), 0);
        // Every value that truncates to `last` or below lies below last + 1.
        const auto above = static_cast<float>(last + 1);
        for (long long i = 0; i < n; ++i) {
            const float v = values[i];
            if (v < above && in_range_scan(v, floor_ev)) {
                const long long t = atm_detail::truncate_to_int(v);
                if (t >= first && t <= last)
                    ++counts[static_cast<std::size_t>(t - first)];
            }
        }
        for (std::size_t k = 0; k < counts.size(); ++k) {
            below += counts[k];
            if (beyond_share(below, total))
                return static_cast<int>(first + static_cast<long long>(k));
        }
        if (last >= b)
            return static_cast<int>(b);
        first = last + 1;
        width = std::min<long long>(width * 4, 1LL << 40);
    }
}

} // namespace

void _atm_model::find_range(const float* values, long long n)
{
    // The range spans the samples that recorded light, less the darkest share (as the white point leaves out the
    // brightest): a few black or dead pixels, a black border, would otherwise stretch it far below the picture and
    // take the middle of the range, the mid EV and the automatic slope with them. What lies below the range falls
    // into its lowest sample. Values that are no number, or whose truncation no int holds, take no part; a plane
    // that holds nothing but black takes its range from the black.
    float floor_ev = k_black;
    _extent extent = extent_of(values, n, floor_ev);
    if (extent.count == 0) {
        floor_ev = -std::numeric_limits<float>::infinity();
        extent = extent_of(values, n, floor_ev);
    }
    int min = INT_MIN;
    int max = INT_MIN;
    if (extent.count > 0) {
        min = atm_detail::truncate_to_int(extent.lo);
        max = atm_detail::truncate_to_int(extent.hi);
        // Below 10,000 samples the darkest one alone is more than the share.
        if (!beyond_share(1, extent.count) && min < max)
            min = lower_end(values, n, floor_ev, extent.lo, extent.hi, extent.count);
    }
    const float four_stops = 4.f * std::log(2.f);
    min = atm_detail::truncate_to_int(static_cast<float>(min) - four_stops);
    max = atm_detail::truncate_to_int(four_stops + static_cast<float>(max));
    const long long range = static_cast<long long>(max) - static_cast<long long>(min);
    m_histogram_ev_min = min;
    m_histogram_ev_max = max;
    m_histogram_ev_range = range > INT_MAX ? 0 : static_cast<int>(range);
    if (range > INT_MAX)
        throw_runtime_error(QEL_FILE, __LINE__, "The brightness values span too wide a range for the tone model");
    if (m_histogram_ev_range <= 0)
        throw_assertion(QEL_FILE, __LINE__, "Assertion 'm_histogram_ev_range>0'", "");
}

void _atm_model::prepare_axes()
{
    const auto n = static_cast<std::size_t>(m_samples);
    const float samples = static_cast<float>(m_samples);
    const float range = static_cast<float>(m_histogram_ev_range);
    const float min = static_cast<float>(m_histogram_ev_min);
    m_ev.assign(n, 0.f);
    m_ev_step.assign(n, 0.f);
    for (std::size_t i = 0; i < n; ++i)
        m_ev[i] = static_cast<float>(i) / samples * range + min;
    for (std::size_t i = 1; i < n; ++i)
        m_ev_step[i] = m_ev[i] - m_ev[i - 1];
    m_weights.assign(n, 1.f);
    m_weights[n - 2] = 0.f;
}

void _atm_model::build_histogram(const image::_internal_image& image, _task_controller& controller)
{
    if (m_has_histogram)
        return;
    const _channel<float>& plane = image.chnb();
    const float* values = plane.data();
    const long long count = plane.size();
    find_range(values, count);
    prepare_axes();

    const int n = m_samples;
    const auto un = static_cast<std::size_t>(n);

    // Raw histogram. Counting in integers and saturating at 2^24 gives the same bins as adding 1.0f
    // (which stops growing there), at a fraction of the cost.
    std::vector<std::uint32_t> counts(4 * un, 0);
    count_samples(values, count, counts);
    std::vector<float> h(un);
    float total = 0.f;
    for (std::size_t i = 0; i < un; ++i) {
        h[i] = static_cast<float>(std::min<std::uint32_t>(counts[i], 1u << 24));
        total += h[i];
    }
    for (float& x : h)
        x = x / total;

    // Lower and upper medians about the middle of the range, and the white point.
    const float samples = static_cast<float>(n);
    const float range = static_cast<float>(m_histogram_ev_range);
    const float min = static_cast<float>(m_histogram_ev_min);
    // The lowest sample holds the samples below the range (black, the darkest share, what is no number): they are
    // no tones of the picture, and the lower median leaves them out.
    const auto median_of = [&](int from, int to) {
        const auto tone = [&](int j) { return j == 0 ? 0.f : h[static_cast<std::size_t>(j)]; };
        float part = 0.f;
        for (int j = from; j < to; ++j)
            part += tone(j);
        float run = 0.f;
        int at = from;
        for (int j = from; j < to; ++j) {
            run += tone(j);
            if (run >= part * 0.5f) {
                at = j;
                break;
            }
        }
        return static_cast<float>(at) / samples * range + min;
    };
    const int half = index(static_cast<float>(m_histogram_ev_min + m_histogram_ev_range / 2));
    const float lower = median_of(0, half);
    const float upper = median_of(half, index(static_cast<float>(m_histogram_ev_max)));
    m_mid_ev = (upper + lower) * 0.5f;
    m_white_index = 0;
    float run = 0.f;
    for (int j = n - 1; j >= 0; --j) {
        run += h[static_cast<std::size_t>(j)];
        if (run > k_outer_share) {
            m_white_index = j;
            break;
        }
    }
    m_white_ev = m_ev[static_cast<std::size_t>(m_white_index)];

    // Gaps between filled bins are bridged linearly; the ends beyond the outer filled bins stay empty. What lies
    // below the range is no peak of the picture: bridged from the lowest sample, it would weigh the whole empty
    // stretch below the picture's darkest tones, and the curves' scale with it.
    std::vector<float> filled = h;
    filled[0] = 0.f;
    int previous = -1;
    for (int i = 0; i < n; ++i) {
        if (!(filled[static_cast<std::size_t>(i)] > 0.f))
            continue;
        if (previous >= 0 && i - previous > 1) {
            const float f0 = filled[static_cast<std::size_t>(previous)];
            const float f1 = filled[static_cast<std::size_t>(i)];
            for (int k = previous + 1; k < i; ++k)
                filled[static_cast<std::size_t>(k)]
                    = f1 + (f0 - f1) * static_cast<float>(k - i) / static_cast<float>(previous - i);
        }
        previous = i;
    }

    analyse_histogram(std::move(filled), controller);

    float largest = 0.f;
    for (float x : m_histogram)
        largest = std::max(largest, std::fabs(x));
    if (largest > 0.f) {
        for (float& x : m_histogram)
            x = x / largest;
    }
    m_has_histogram = true;
}

void _atm_model::analyse_histogram(std::vector<float> filled, _task_controller& controller)
{
    const auto un = static_cast<std::size_t>(m_samples);
    m_histogram.assign(un, 0.f);
    const atm_detail::kernel9 smooth = atm_detail::smoothing_kernel();
    const atm_detail::kernel9 peak = atm_detail::peak_kernel();
    _task_step_counter steps(controller, 6);
    for (int level = 1; level <= 6; ++level) {
        const std::vector<float> smoothed = atm_detail::convolve_same(filled, smooth);
        filled.clear();
        for (std::size_t i = 1; i < smoothed.size(); i += 2)
            filled.push_back(smoothed[i]);
        const std::vector<float> response = atm_detail::convolve_same(filled, peak);
        const std::vector<float> signs = atm_detail::upsample_signs(response, 1 << level, m_samples);
        for (std::size_t i = 0; i < un; ++i)
            m_histogram[i] += signs[i];
        steps.next();
    }
}

void _atm_model::cumulative(float histogram_weight, std::vector<float>& weights, std::vector<float>& c) const
{
    const auto n = static_cast<std::size_t>(m_samples);
    const double keep = 1.0 - static_cast<double>(histogram_weight);
    weights.resize(n);
    c.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float peaks = histogram_weight * m_histogram[i];
        weights[i] = static_cast<float>(keep * static_cast<double>(m_weights[i]) + static_cast<double>(peaks));
    }
    c[0] = 0.f;
    for (std::size_t j = 1; j < n; ++j)
        c[j] = c[j - 1] - weights[j] * m_ev_step[j];
    c[0] = c[1];
    const float top = c[static_cast<std::size_t>(index(static_cast<float>(m_histogram_ev_max)))];
    for (float& x : c)
        x -= top;
    float largest = 0.f;
    for (float x : c)
        largest = std::max(largest, std::fabs(x));
    if (largest > 0.f) {
        for (float& x : c)
            x = x / largest;
    }
}

void _atm_model::compute_curves(
    float highlights, float shadows, float histogram_weight, bool automatic, float& exposure, float& slope)
{
    if (!m_has_histogram)
        return;
    std::vector<float> weights;
    std::vector<float> c;
    cumulative(histogram_weight, weights, c);

    const float white = m_white_ev;
    const float target = white - std::log(2.f) * 3.3f - m_mid_ev;
    m_auto_exposure = -white;
    const auto mid_index = static_cast<std::size_t>(index(m_mid_ev));
    const auto white_index = static_cast<std::size_t>(m_white_index);
    float difference = c[mid_index] - c[white_index];
    m_auto_slope = target / difference;
    if (!usable_slope(difference, m_auto_slope)) {
        // No weighted mass between the mid EV and the white point: take the slope the uniform weights
        // give, and when even they cannot separate the two, no compression at all.
        std::vector<float> uniform_weights;
        std::vector<float> uniform;
        cumulative(0.f, uniform_weights, uniform);
        difference = uniform[mid_index] - uniform[white_index];
        m_auto_slope = target / difference;
        if (!usable_slope(difference, m_auto_slope))
            m_auto_slope = 0.f;
    }
    if (automatic) {
        exposure = m_auto_exposure;
        slope = m_auto_slope;
    }
    compute_curve(m_curve, highlights, shadows, weights, c, exposure, slope, automatic);
    compute_curve(m_neutral_curve, 0.f, 0.f, weights, c, exposure, slope, automatic);
    m_has_curves = m_has_histogram;
}

void _atm_model::compute_curve(std::vector<float>& curve, float highlights, float shadows,
    const std::vector<float>& weights, const std::vector<float>& c, float exposure, float slope, bool automatic) const
{
    float anchor_ev = m_white_ev;
    int anchor = m_white_index;
    if (!automatic) {
        anchor_ev = -exposure;
        anchor = index(anchor_ev);
    }
    const auto n = static_cast<std::size_t>(m_samples);
    const float at_anchor = c[static_cast<std::size_t>(anchor)];
    curve.resize(n);
    for (std::size_t k = 0; k < n; ++k)
        curve[k] = (c[k] - at_anchor) * slope - anchor_ev;
    // The EV each sample is shown at, less the exposure: the sample's EV moved by the slope part of the curve, so
    // the white point shows at its own EV. Without a slope this is the EV itself. The shadows and highlights terms
    // measure their distances from the white in it: with the slope of an HDR picture the scene's range is
    // compressed many times over, and distances in scene EV reach the whole picture from the white (shadows lift
    // its brightest tones too, and highlights reach only its lamps and windows).
    std::vector<float> shown(n);
    const float at_white = c[static_cast<std::size_t>(m_white_index)];
    for (std::size_t k = 0; k < n; ++k)
        shown[k] = m_ev[k] + (c[k] - at_white) * slope;
    shadows_term(curve, -shadows, weights, shown, slope);
    highlights_term(curve, highlights, weights, shown, slope);
}

namespace {

// Adds the weighted integral of the slope of v to the curve: d[i] = weights[i] × the given difference,
// summed from the top down, less the sum at the anchor sample.
void add_weighted_integral(
    std::vector<float>& curve, std::vector<float>& d, const std::vector<float>& weights, std::size_t anchor)
{
    const std::size_t n = d.size();
    for (std::size_t i = 0; i < n; ++i)
        d[i] *= weights[i];
    float run = 0.f;
    for (std::size_t k = n; k-- > 0;) {
        run += d[k];
        d[k] = run;
    }
    const float at_anchor = d[anchor];
    for (std::size_t k = 0; k < n; ++k)
        curve[k] += d[k] - at_anchor;
}

// The sample at which a term is anchored, for distances measured in shown EV: the highest sample shown at or
// below the anchor EV (shadows, whose shaping function is 0 above it), or the last of the samples from the bottom
// that are all shown at or below it (highlights, 0 below it). The shown EV rises with the EV wherever the slope
// keeps the tones in order, and then both are the one sample at which the anchor is crossed.
std::size_t shown_anchor(const std::vector<float>& shown, float anchor_ev, bool from_top)
{
    const std::size_t n = shown.size();
    if (from_top) {
        std::size_t k = n;
        while (k > 0 && shown[k - 1] > anchor_ev)
            --k;
        return k > 0 ? k - 1 : 0;
    }
    std::size_t k = 0;
    while (k < n && shown[k] <= anchor_ev)
        ++k;
    return k > 0 ? k - 1 : 0;
}

} // namespace

void _atm_model::shadows_term(std::vector<float>& curve, float amount, const std::vector<float>& weights,
    const std::vector<float>& shown, float slope) const
{
    const float l = m_white_ev - 1.f;
    const float d = (m_white_ev - m_shadow_extent - 1.f) - l;
    const float denominator = -(2.f * d + 1.f);
    const float k = denominator == 0.f ? 1.f : 1.f / denominator;
    const float kg = k * (1.5f * amount);
    const float bound = -3.f / d;
    const std::size_t n = curve.size();
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float x = shown[i] - l;
        float value = 0.f;
        if (x < -1.f)
            value = -((2.f * x + 1.f) * kg);
        else if (x < 0.f)
            value = kg * x * x;
        if (x < 0.f && value > x * bound)
            value = x * bound;
        v[i] = value;
    }
    std::vector<float> diff(n, 0.f);
    for (std::size_t i = 0; i + 1 < n; ++i)
        diff[i] = v[i] - v[i + 1];
    const std::size_t anchor = slope == 0.f ? static_cast<std::size_t>(index(l)) : shown_anchor(shown, l, true);
    add_weighted_integral(curve, diff, weights, anchor);
}

void _atm_model::highlights_term(std::vector<float>& curve, float amount, const std::vector<float>& weights,
    const std::vector<float>& shown, float slope) const
{
    const float l = m_white_ev - 4.f;
    const float d = (m_white_ev + 1.f) - l;
    const float denominator = 2.f * d - 1.f;
    const float k = denominator == 0.f ? 1.f : 1.f / denominator;
    const float kh = k * amount;
    // Lowering is bounded so the brightest tones keep their order: at full amount (4) a tone moves down by at most
    // x / D. The bound grows with the amount: held at x / D for every amount, it is reached at about a quarter of
    // the way down, and the rest of the slider's lower half then changes nothing.
    const float reach = std::min(std::fabs(amount) / 4.f, 1.f);
    const float bound = -reach / d;
    const std::size_t n = curve.size();
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float x = shown[i] - l;
        float value = 0.f;
        if (x > 1.f)
            value = (2.f * x - 1.f) * kh;
        else if (x >= 0.f)
            value = kh * x * x;
        if (x > 0.f && x * bound > value)
            value = x * bound;
        v[i] = value;
    }
    std::vector<float> diff(n, 0.f);
    for (std::size_t i = 1; i + 1 < n; ++i)
        diff[i] = v[i] - v[i + 1];
    diff[0] = 0.f;
    diff[n - 1] = diff[n - 2];
    const std::size_t anchor = slope == 0.f ? static_cast<std::size_t>(index(l)) : shown_anchor(shown, l, false);
    add_weighted_integral(curve, diff, weights, anchor);
}

} // namespace qel
