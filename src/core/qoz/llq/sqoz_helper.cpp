/*
 * Turns a three-plane float image into a pyramid of quantised levels and back. The smallest level
 * is quantised outright; each finer one stores only the rounded difference from a smooth 3:1
 * expansion of the level reconstructed before it, so coding has to run from coarse to fine. Images
 * are reduced by block means, and the quantisation factors are indexed like the quantised levels,
 * coarsest first, while the float pyramid is finest first. The encoding loop and the
 * reconstruction functions share the same expansion formulas and reciprocals, which keeps their
 * predictions equal. A final scan finds the symbol ranges over all levels.
 */
#include "qoz/llq/sqoz_helper.h"

#include "color/ccs2ccs.h"
#include "runtime/intl.h"
#include "runtime/threads.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <limits>
#include <new>
#include <optional>

namespace qel::iQoz {
namespace {

// Values per work item of the element-wise loops: large enough to keep the scheduling cost small, small
// enough to spread a level over every worker.
constexpr std::int64_t k_chunk = 1 << 16;

// Runs body(begin, end) over [0, n) in chunks of k_chunk, in parallel. Every value is computed exactly as
// in a sequential loop, so results do not depend on the thread count.
template <class Body> void for_chunks(std::int64_t n, const Body& body)
{
    // An empty range must stop here, since the body is never meant to see begin == end.
    if (n <= 0)
        return;
    // Rounds up so that a partial last chunk is counted: 65536 values give 1 chunk, 65537 give 2.
    const std::int64_t chunks = (n + k_chunk - 1) / k_chunk;
    // Small inputs run on the calling thread and skip the scheduler altogether.
    if (chunks == 1) {
        body(std::int64_t(0), n);
        return;
    }
    threads::parallel_for(0, static_cast<int>(chunks), [&body, n](int from, int to) {
        // k_chunk is 64 bits wide, so the product c * k_chunk is too and cannot overflow an int.
        // The last chunk is cut off at n.
        for (int c = from; c < to; ++c)
            body(c * k_chunk, std::min(n, (c + 1) * k_chunk));
    });
}

// Runs body(row) for every row in [0, rows) in parallel.
template <class Body> void for_rows(int rows, const Body& body)
{
    if (rows <= 0)
        return;
    threads::parallel_for(0, rows, [&body](int from, int to) {
        for (int r = from; r < to; ++r)
            body(r);
    });
}

// Float to integer without undefined conversions: values beyond the type saturate.
// NaN gives the minimum (callers report NaN inputs separately).
std::int32_t saturate_int32(float x)
{
    // 2^31 is exactly representable as a float while the largest int32 is not, so the test is made
    // against 2^31. The next float below it is 2147483520, which converts without overflow.
    if (x >= 2147483648.0f)
        return std::numeric_limits<std::int32_t>::max();
    // The negated comparison is also true for NaN, which therefore takes the minimum instead of
    // reaching the undefined cast.
    if (!(x >= -2147483648.0f))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(x);
}

// Chroma residuals can overshoot 16 bits where the expansion overshoots at saturated, alternating
// chroma and the factor is large; they are clamped rather than wrapped. The encoder reconstructs from
// the clamped value, so the next finer level corrects the difference.
std::int16_t saturate_int16(float x)
{
    if (x >= 32767.0f)
        return 32767;
    if (!(x > -32768.0f)) // also NaN
        return -32768;
    // The value lies strictly between the two limits here, so going through int32 loses nothing
    // but the fraction.
    return static_cast<std::int16_t>(static_cast<std::int32_t>(x));
}

// floorf without a library call (the baseline instruction set has no rounding instruction): exact for
// every float, NaN included.
inline float floor_exact(float x)
{
    if (!(std::fabs(x) < 8388608.0f)) // 2^23: already an integer, or infinite or NaN
        return x;
    // Truncation rounds negative fractions up: one less then. Counted in integers so that no branch is
    // taken on it, as the sign of a prediction error is as good as random.
    std::int32_t i = static_cast<std::int32_t>(x);
    // The comparison counts as 1 when truncation went up: -1.25 truncates to -1, which is greater,
    // and becomes -2. An exact -2.0 stays -2, and positive values are never corrected.
    i -= static_cast<std::int32_t>(static_cast<float>(i) > x);
    return static_cast<float>(i);
}

// Brightness is quantised with 0.3 times the chroma factor, so its step is 1 / (0.3 v): a factor
// of 20 gives 6 steps per unit for brightness and 20 for chroma. The negated test also refuses
// NaN.
float b_factor(float v)
{
    const float quant_val = v * 0.3f;
    if (!(quant_val > 0))
        throw_assertion(QEL_FILE, __LINE__, "Assertion 'quant_val > 0'", "");
    return quant_val;
}

// Requires a reciprocal strictly between 0 and 1, meaning more than one quantisation step per
// unit. NaN fails the first test and the infinity from a zero factor fails the second. For
// brightness, 1 / (0.3 v) passes only when v is above about 3.33.
void check_reciprocal(float m_dequant_reciprocal)
{
    if (!(m_dequant_reciprocal > 0))
        throw_assertion(QEL_FILE, __LINE__, "Assertion 'm_dequant_reciprocal > 0'", "");
    if (!(m_dequant_reciprocal < 1))
        throw_assertion(QEL_FILE, __LINE__, "Assertion 'm_dequant_reciprocal < 1'", "");
}

// The caller hands in its own line, so the error points at the check that met the NaN and not at
// this helper.
[[noreturn]] void nan_error(int line, const char* text)
{
    throw_runtime_error(QEL_FILE, line, intl::safe_gettext(intl::k_domain_io, text));
}

// The forward LinLog transfer of one brightness value, given 1 - h.
inline float linlog_value(float b, float one_minus_h)
{
    // From b = h upwards the transfer is a plain shift; below it, an exponential that stays
    // positive. Both branches give 1 with slope 1 at b = h, so they join smoothly. With h = 2, b =
    // 2 gives 1 and b = 0 gives exp(-2), about 0.135. NaN fails the comparison and is passed on,
    // to be noticed by the quantiser.
    float u = one_minus_h + b;
    if (u < 1.0f)
        u = std::exp(u - 1.0f);
    return u;
}

// One row of quantised prediction errors: q = saturate(floorf((level - prediction) × factor + 0.5)).
// Returns whether a level or prediction value was NaN.
template <class Q, class Saturate>
bool quantize_row(const float* level, const float* predicted, Q* q, int n, float factor, Saturate saturate)
{
    // Collects NaN over the row with bitwise operators, so the loop has no branch. When the result
    // is true, the row in q holds saturated fill at those places and the caller has to raise the
    // error.
    bool nan = false;
    for (int x = 0; x < n; ++x) {
        const float lv = level[x];
        const float pv = predicted[x];
        nan |= std::isnan(lv) | std::isnan(pv);
        // Adding 0.5 before the floor rounds to nearest, halves upwards. With factor 10, an error
        // of 0.24 gives floor(2.9) = 2 and an error of -0.25 gives floor(-2.0) = -2.
        q[x] = saturate(floor_exact((lv - pv) * factor + 0.5f));
    }
    return nan;
}

// Raises the error of the first NaN of a row, level before prediction at each position.
void raise_first_nan(
    const float* level, const float* predicted, int n, const char* level_text, const char* predicted_text)
{
    // A second pass, needed only after quantize_row has reported a NaN; it finds the position and
    // plane so that the right message can be chosen. It returns normally when the row has none.
    for (int x = 0; x < n; ++x) {
        if (std::isnan(level[x]))
            nan_error(__LINE__, level_text);
        if (std::isnan(predicted[x]))
            nan_error(__LINE__, predicted_text);
    }
}

// One row of a reconstruction: q × reciprocal + prediction.
template <class Q> void dequantize_row(const Q* q, const float* predicted, float* out, int n, float reciprocal)
{
    // Inverse of quantize_row up to half a step, unless the symbol was saturated: q = 2 with
    // reciprocal 0.1 restores an error of 0.2 where 0.24 was measured.
    for (int x = 0; x < n; ++x)
        out[x] = static_cast<float>(q[x]) * reciprocal + predicted[x];
}

// Weights of the expansion formulas. They are stored as rounded floats and shared by expand_line,
// expand_columns and expand_column_row, so that all three round alike.
constexpr float k_third = 0.33333334f;
constexpr float k_sixth = 0.16666667f;
constexpr float k_54th = 0.018518519f;
constexpr float k_fifth = 0.2f;

// Compares two planes of equal length and stops at the first NaN a worker meets, level before
// prediction. quantize_level differs here: it replaces NaN by a fixed value and goes on.
void quantize_b_error(const float* level, const float* predicted, std::int32_t* out, std::int64_t n, float fb)
{
    for_chunks(n, [=](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) {
            const float lv = level[i];
            const float pv = predicted[i];
            if (std::isnan(lv))
                nan_error(__LINE__, "Qoz file error: original b value is NaN");
            if (std::isnan(pv))
                nan_error(__LINE__, "Qoz file error: predict b value is NaN");
            out[i] = saturate_int32(floor_exact((lv - pv) * fb + 0.5f));
        }
    });
}

// The chroma counterpart of quantize_b_error: it takes the full factor v without the 0.3 and
// saturates to 16 bits.
void quantize_ef_error(const float* level, const float* predicted, std::int16_t* out, std::int64_t n, float v)
{
    for_chunks(n, [=](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) {
            const float lv = level[i];
            const float pv = predicted[i];
            if (std::isnan(lv))
                nan_error(__LINE__, "Qoz file error: original ef value is NaN");
            if (std::isnan(pv))
                nan_error(__LINE__, "Qoz file error: predict ef value is NaN");
            out[i] = saturate_int16(floor_exact((lv - pv) * v + 0.5f));
        }
    });
}

} // namespace

// Works in place, so a second call on the same plane would transform it twice. linlog_inverse with
// the same h undoes it.
void linlog_forward(float* b, std::int64_t n, float h)
{
    const float one_minus_h = 1.0f - h;
    for_chunks(n, [=](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i)
            b[i] = linlog_value(b[i], one_minus_h);
    });
}

void linlog_inverse(float* v, std::int64_t n, float h)
{
    const float h_minus_one = h - 1.0f;
    for_chunks(n, [=](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) {
            const float x = v[i];
            float j;
            // A reconstructed value can land at or below zero, which the forward transfer does not
            // normally produce and where the logarithm has no finite value. Such values take the
            // floor of -20, giving h - 21 as brightness.
            if (x <= 0.0f)
                j = -20.0f;
            else if (x < 1.0f)
                j = std::max(-20.0f, 1.0f + std::log(x));
            else
                j = x;
            // Adding h - 1 undoes the shift of the forward transfer. With h = 2, an input of 1
            // returns 2, and exp(-2) gives j = -1 and returns 0. NaN fails both comparisons above
            // and passes through.
            v[i] = h_minus_one + j;
        }
    });
}

// The depth is the number of 3:1 reductions and depends on the shorter side alone. A shorter side
// of 29 gives 0, 30 gives 1 and 3000 gives 5. Tiny images make the logarithm negative, hence the
// clamp to 0.
int compute_depth(int width, int height)
{
    if (!(width > 0 && height > 0))
        throw_assertion(QEL_FILE, __LINE__, "Assertion 'width > 0 && height > 0'", "");
    const float m = static_cast<float>(std::min(width, height));
    const float x = std::log(m * 0.1f / std::log(3.0f));
    const int n = static_cast<int>(std::trunc(x));
    return n < 0 ? 0 : n;
}

// Lists the sizes after each reduction, without the starting size, until one side has come down to
// 1. With sides divided by three and rounded up, 10 × 4 gives 4 × 2 and then 2 × 1. An image that
// already has a side of 1 gives an empty list.
std::vector<std::pair<int, int>> compute_level_sizes(int width, int height)
{
    if (!((width > 0) && (height > 0)))
        throw_assertion(QEL_FILE, __LINE__, "Assertion '( width > 0 ) && ( height > 0 )'", "");
    std::vector<std::pair<int, int>> sizes;
    while (width > 1 && height > 1) {
        width = reduce_side(width);
        height = reduce_side(height);
        sizes.emplace_back(width, height);
    }
    return sizes;
}

// The count includes the miniature, so it is one more than the depth. The full size goes to the
// last element and the sizes shrink towards element 0: three levels for 10 × 4 are 2 × 1, 4 × 2
// and 10 × 4.
std::vector<_sqoz_image> create_quant_levels(int count, int width, int height)
{
    if (!((width > 0) && (height > 0)))
        throw_assertion(QEL_FILE, __LINE__, "Assertion '( width > 0 ) && ( height > 0 )'", "");
    if (!(count > 0))
        throw_assertion(QEL_FILE, __LINE__, "Assertion 'depth > 0'", "");
    std::vector<_sqoz_image> levels(static_cast<std::size_t>(count));
    // Counts an unsigned index down: the test comes before the decrement, so the body still sees 0
    // and the loop ends without wrapping into it.
    for (std::size_t i = levels.size(); i-- > 0;) {
        levels[i].resize(width, height);
        width = reduce_side(width);
        height = reduce_side(height);
    }
    return levels;
}

// Gives one factor per quantised level, element 0 for the miniature and the last for the full
// size. A smaller precision value means a larger factor and finer steps. Precision 5 with depth 3
// gives 540, 180, 60 and 20.
std::vector<float> compute_quant_factors(float precision, int depth)
{
    QEL_ASSERT(depth >= 0);
    float p = precision;
    // The precision is held within 0.01 to 100, so the finest factor lies between 1 and 10000.
    if (p > 100.0f)
        p = 100.0f;
    if (!(p >= 0.01f)) // also NaN
        p = 0.01f;
    std::vector<float> v(static_cast<std::size_t>(depth) + 1);
    v[static_cast<std::size_t>(depth)] = 100.0f / p;
    for (int k = depth; k >= 1; --k) {
        const float finer = 3.0f * v[static_cast<std::size_t>(k)];
        // The cap of 10000 stops the tripling: with precision 0.1 the factors towards the coarse
        // end are 1000, 3000, 9000 and then 10000 from there on.
        v[static_cast<std::size_t>(k) - 1] = finer > 10000.0f ? 10000.0f : finer;
    }
    return v;
}

namespace {

// reduce_image with plane 0 read through load0.
template <class Load0> void reduce_image_with(const _qoz_image_t& source, _qoz_image_t& target, const Load0& load0)
{
    const int w = source.get_width();
    const int h = source.get_height();
    const int tw = reduce_side(w);
    const int th = reduce_side(h);
    // A target that already has the right size and storage is reused; every value of it is
    // overwritten below.
    if (target.get_width() != tw || target.get_height() != th || !target.plane(0))
        target.resize(tw, th);
    // Mean of a block of 1 .. 9 pixels by its count.
    static constexpr float k_mean[10]
        = { 0.0f, 1.0f, 0.5f, 0.33333334f, 0.25f, 0.0f, 0.16666667f, 0.0f, 0.0f, 0.11111111f };
    const std::array<const float*, 3> sources { source.plane(0), source.plane(1), source.plane(2) };
    const std::array<float*, 3> targets { target.plane(0), target.plane(1), target.plane(2) };
    const auto reduce_row = [&](int Y, const float* src, float* dst, const auto& load) {
        const int y0 = 3 * Y;
        // The last block row may be cut off by the lower edge: with a height of 10, block row 3
        // starts at row 9 and covers one row. The same holds for the columns.
        const int rows = std::min(3, h - y0);
        float* out = dst + static_cast<std::ptrdiff_t>(Y) * tw;
        for (int X = 0; X < tw; ++X) {
            const int x0 = 3 * X;
            const int cols = std::min(3, w - x0);
            float sum = 0.0f;
            for (int r = 0; r < rows; ++r) {
                const float* p = src + static_cast<std::ptrdiff_t>(y0 + r) * w + x0;
                for (int c = 0; c < cols; ++c)
                    sum += load(p[c]);
            }
            // Both factors are 1 to 3, so the count can only be 1, 2, 3, 4, 6 or 9. The zero
            // entries of the table are never read.
            const int count = rows * cols;
            out[X] = count == 1 ? sum : sum * k_mean[count];
        }
    };
    // The rows of the three planes form one flat range, which lets the workers share them evenly.
    // With th = 4, row 6 is row 2 of plane 1.
    for_rows(3 * th, [&](int row) {
        const int k = row / th;
        const int Y = row % th;
        const float* src = sources[static_cast<std::size_t>(k)];
        float* dst = targets[static_cast<std::size_t>(k)];
        // Only brightness goes through load0; chroma is averaged as it stands.
        if (k == 0)
            reduce_row(Y, src, dst, load0);
        else
            reduce_row(Y, src, dst, [](float x) { return x; });
    });
}

} // namespace

void reduce_image(const _qoz_image_t& source, _qoz_image_t& target)
{
    reduce_image_with(source, target, [](float x) { return x; });
}

// The transfer is applied to each pixel before averaging, so the result is a mean of LinLog values
// and not the LinLog of a mean. With h = 2, brightness 0 and 2 average to about 0.57, while their
// mean 1 would give 0.37. The source keeps its untransformed brightness.
void reduce_image_linlog(const _qoz_image_t& source, _qoz_image_t& target, float h)
{
    const float one_minus_h = 1.0f - h;
    reduce_image_with(source, target, [one_minus_h](float x) { return linlog_value(x, one_minus_h); });
}

// Spreads the (a + 2) / 3 values of c over a values of y. Each coarse value is the mean of the
// block it stands for, and the formulas keep that: up to rounding, averaging a block of y gives
// its coarse value back. y must not overlap c, since later steps read neighbours of values already
// used.
void expand_line(const float* c, int a, float* y)
{
    const int n = (a + 2) / 3;
    if (n < 2) {
        // A single coarse value carries no slope: the line is constant.
        for (int i = 0; i < a; ++i)
            y[i] = c[0];
        return;
    }
    // Index of the last coarse value, n - 1. With at least two coarse values a is at least 4, so
    // the first block below is complete and is not also the last.
    const int m = (a - 1) / 3;
    {
        // The first block has no left neighbour and gets a straight line towards the second. Block
        // centres are three pixels apart, so a third of the difference is the slope per pixel.
        const float d = (c[1] - c[0]) * k_third;
        y[0] = c[0] - d;
        y[1] = c[0];
        y[2] = d + c[0];
    }
    // Inner blocks follow the parabola whose means over the three neighbouring blocks are p, g and
    // q. For 0, 3 and 12, t is 0.111 and s is 2, which gives 1.111, 2.778 and 5.111: their mean is
    // 3 again. With only two coarse values the loop does not run.
    for (int k = 1; k < m; ++k) {
        const float p = c[k - 1];
        const float g = c[k];
        const float q = c[k + 1];
        const float t = ((q + p) - g * 2.0f) * k_54th;
        const float s = (q - p) * k_sixth;
        y[3 * k] = (t + g) - s;
        y[3 * k + 1] = (g - t) - t;
        y[3 * k + 2] = (t + g) + s;
    }
    const float L = c[m];
    const float P = c[m - 1];
    float* last = y + 3 * m;
    // The last block has 3, 1 or 2 pixels, depending on the remainder, and follows a straight line
    // from its left neighbour.
    switch (a % 3) {
    case 0: {
        const float d = (L - P) * k_third;
        last[0] = L - d;
        last[1] = L;
        last[2] = d + L;
        break;
    }
    case 1:
        last[0] = L;
        break;
    default: {
        // The centre of a two-pixel block is 2.5 pixels from that of the block before it, and each
        // pixel lies half a pixel from the centre, hence a fifth. P = 5 and L = 10 give 9 and 11,
        // whose mean is 10.
        const float d = (L - P) * k_fifth;
        last[0] = L - d;
        last[1] = d + L;
        break;
    }
    }
}

// Writes height rows of cw values to mid, which must not share memory with coarse because the rows
// are written while others are still read.
void expand_columns(int height, const float* coarse, int cw, int ch, float* mid)
{
    QEL_ASSERT(height > 0 && cw > 0);
    QEL_ASSERT(ch == reduce_side(height));
    // Vertical pass, a whole coarse row at a time: every intermediate value is the expand_line formula of
    // its column, so the result is that of expanding each column on its own. Each coarse row writes its
    // own output rows, so the rows run in parallel.
    auto crow = [=](int k) { return coarse + static_cast<std::ptrdiff_t>(k) * cw; };
    auto mrow = [=](int r) { return mid + static_cast<std::ptrdiff_t>(r) * cw; };
    if (ch < 2) {
        for_rows(height, [&](int r) { std::copy_n(crow(0), cw, mrow(r)); });
    } else {
        const int m = (height - 1) / 3;
        // Work item k writes rows 3k to 3k + 2, fewer for the last one, so no two items touch the
        // same row. ch is at least 2 here, so m is at least 1 and the item for k = 0 is never also
        // the last.
        for_rows(m + 1, [&](int k) {
            if (k == 0) {
                const float* c0 = crow(0);
                const float* c1 = crow(1);
                float* y0 = mrow(0);
                float* y1 = mrow(1);
                float* y2 = mrow(2);
                for (int x = 0; x < cw; ++x) {
                    const float d = (c1[x] - c0[x]) * k_third;
                    y0[x] = c0[x] - d;
                    y1[x] = c0[x];
                    y2[x] = d + c0[x];
                }
                return;
            }
            if (k < m) {
                const float* pr = crow(k - 1);
                const float* gr = crow(k);
                const float* qr = crow(k + 1);
                float* y0 = mrow(3 * k);
                float* y1 = mrow(3 * k + 1);
                float* y2 = mrow(3 * k + 2);
                for (int x = 0; x < cw; ++x) {
                    const float p = pr[x];
                    const float g = gr[x];
                    const float q = qr[x];
                    // The grouping of these sums matches expand_line and expand_column_row.
                    // Floating-point addition is not associative, so regrouping them in one place
                    // alone could change the last bits and make the predictions differ.
                    const float t = ((q + p) - g * 2.0f) * k_54th;
                    const float s = (q - p) * k_sixth;
                    y0[x] = (t + g) - s;
                    y1[x] = (g - t) - t;
                    y2[x] = (t + g) + s;
                }
                return;
            }
            const float* Lr = crow(m);
            const float* Pr = crow(m - 1);
            // The cut-off last block, with the same three cases and weights as the end of
            // expand_line.
            switch (height % 3) {
            case 0: {
                float* y0 = mrow(3 * m);
                float* y1 = mrow(3 * m + 1);
                float* y2 = mrow(3 * m + 2);
                for (int x = 0; x < cw; ++x) {
                    const float d = (Lr[x] - Pr[x]) * k_third;
                    y0[x] = Lr[x] - d;
                    y1[x] = Lr[x];
                    y2[x] = d + Lr[x];
                }
                break;
            }
            case 1:
                std::copy_n(Lr, cw, mrow(3 * m));
                break;
            default: {
                float* y0 = mrow(3 * m);
                float* y1 = mrow(3 * m + 1);
                for (int x = 0; x < cw; ++x) {
                    const float d = (Lr[x] - Pr[x]) * k_fifth;
                    y0[x] = Lr[x] - d;
                    y1[x] = d + Lr[x];
                }
                break;
            }
            }
        });
    }
}

namespace {

// The product is formed in 64 bits, and a plane beyond the signed 32-bit range is reported as an
// allocation failure before anything is allocated.
_scratch<float> make_mid(int cw, int height)
{
    const std::int64_t mid_count = static_cast<std::int64_t>(cw) * height;
    if (mid_count > INT_MAX)
        throw std::bad_alloc();
    return _scratch<float>(mid_count);
}

// The vertical passes of the three planes of `coarse` for a level of width × height: the first half of
// expand_plane. The horizontal pass is then done a row at a time by whoever uses the prediction, so no
// full-size prediction is ever stored.
std::vector<_scratch<float>> expand_all_columns(const _qoz_image_t& coarse, int width, int height)
{
    const int cw = reduce_side(width);
    const int ch = reduce_side(height);
    // The coarse image may be larger than needed, but its values are read as packed rows of cw
    // from the start of each plane, whatever its own width is.
    QEL_ASSERT(coarse.get_width() >= cw && coarse.get_height() >= ch);
    std::vector<_scratch<float>> mids;
    mids.reserve(3);
    for (int k = 0; k < 3; ++k) {
        mids.push_back(make_mid(cw, height));
        expand_columns(height, coarse.plane(k), cw, ch, mids.back().data());
    }
    return mids;
}

// Runs body(row, prediction rows of the three planes) for every row of a width × height level in
// parallel; the prediction rows are the horizontal expansion of the mids, in scratch memory of the task.
template <class Body>
void for_predicted_rows(const std::vector<_scratch<float>>& mids, int width, int height, const Body& body)
{
    const int cw = reduce_side(width);
    threads::parallel_for(0, height, [&](int from, int to) {
        // Allocated once per task and reused for its rows, so the body must not keep the row
        // pointers after it returns.
        std::vector<float> scratch(3 * static_cast<std::size_t>(width));
        float* rows[3]
            = { scratch.data(), scratch.data() + width, scratch.data() + 2 * static_cast<std::ptrdiff_t>(width) };
        for (int r = from; r < to; ++r) {
            for (int k = 0; k < 3; ++k)
                expand_line(
                    mids[static_cast<std::size_t>(k)].data() + static_cast<std::ptrdiff_t>(r) * cw, width, rows[k]);
            body(r, rows);
        }
    });
}

// Row r of the vertical pass of expand_columns for one plane (coarse rows of cw values, ch of them, expanded
// to `height` rows), computed for that row alone with the same formula per value.
void expand_column_row(const float* coarse, int cw, int ch, int height, int r, float* out)
{
    // Has to give the same bits as the matching row of expand_columns, so a change to the formulas
    // there must be repeated here, and the other way round.
    auto crow = [=](int k) { return coarse + static_cast<std::ptrdiff_t>(k) * cw; };
    if (ch < 2) {
        std::copy_n(crow(0), cw, out);
        return;
    }
    const int m = (height - 1) / 3;
    // Coarse row k and position j within its block of three: output row 7 is position 1 of block
    // 2.
    const int k = r / 3;
    const int j = r % 3;
    if (k == 0) {
        const float* c0 = crow(0);
        const float* c1 = crow(1);
        // In the first block, and in a complete last one, the middle row is the coarse row itself.
        if (j == 1) {
            std::copy_n(c0, cw, out);
            return;
        }
        for (int x = 0; x < cw; ++x) {
            const float d = (c1[x] - c0[x]) * k_third;
            out[x] = j == 0 ? c0[x] - d : d + c0[x];
        }
        return;
    }
    if (k < m) {
        const float* pr = crow(k - 1);
        const float* gr = crow(k);
        const float* qr = crow(k + 1);
        for (int x = 0; x < cw; ++x) {
            const float p = pr[x];
            const float g = gr[x];
            const float q = qr[x];
            const float t = ((q + p) - g * 2.0f) * k_54th;
            const float s = (q - p) * k_sixth;
            out[x] = j == 0 ? (t + g) - s : j == 1 ? (g - t) - t : (t + g) + s;
        }
        return;
    }
    const float* Lr = crow(m);
    const float* Pr = crow(m - 1);
    switch (height % 3) {
    case 0:
        if (j == 1) {
            std::copy_n(Lr, cw, out);
            return;
        }
        for (int x = 0; x < cw; ++x) {
            const float d = (Lr[x] - Pr[x]) * k_third;
            out[x] = j == 0 ? Lr[x] - d : d + Lr[x];
        }
        return;
    // With one row left over, j can only be 0 and the row is a plain copy.
    case 1:
        std::copy_n(Lr, cw, out);
        return;
    // With two rows left over, j is 0 or 1, so the test for 0 is enough to choose the sign.
    default:
        for (int x = 0; x < cw; ++x) {
            const float d = (Lr[x] - Pr[x]) * k_fifth;
            out[x] = j == 0 ? Lr[x] - d : d + Lr[x];
        }
        return;
    }
}

// As for_predicted_rows, with the vertical pass made a row at a time from `coarse` itself, so that no
// intermediate plane is stored; rows[3] is a spare row of width values for the body. `coarse` must not
// share memory with what the body writes.
template <class Body> void for_coarse_rows(const _qoz_image_t& coarse, int width, int height, const Body& body)
{
    const int cw = reduce_side(width);
    const int ch = reduce_side(height);
    QEL_ASSERT(coarse.get_width() >= cw && coarse.get_height() >= ch);
    const std::array<const float*, 3> planes { coarse.plane(0), coarse.plane(1), coarse.plane(2) };
    threads::parallel_for(0, height, [&](int from, int to) {
        // Per task: three prediction rows and the spare one, each of the full width, then one row
        // of cw values for the vertical pass.
        std::vector<float> scratch(4 * static_cast<std::size_t>(width) + static_cast<std::size_t>(cw));
        float* rows[4]
            = { scratch.data(), scratch.data() + width, scratch.data() + 2 * static_cast<std::ptrdiff_t>(width),
                  scratch.data() + 3 * static_cast<std::ptrdiff_t>(width) };
        float* mid = scratch.data() + 4 * static_cast<std::ptrdiff_t>(width);
        for (int r = from; r < to; ++r) {
            for (std::size_t k = 0; k < 3; ++k) {
                // Vertical first and then horizontal, the order expand_plane uses; the other order
                // could round differently. Up to nine output rows read the same coarse row, so its
                // memory has to stay unchanged until the whole loop has ended.
                expand_column_row(planes[k], cw, ch, height, r, mid);
                expand_line(mid, width, rows[k]);
            }
            body(r, rows);
        }
    });
}

} // namespace

// The vertical pass is complete in its own buffer before the first value of target is written, so
// target may overlap coarse.
void expand_plane(int width, int height, float* target, const float* coarse, int cw, int ch)
{
    QEL_ASSERT(width > 0 && height > 0);
    QEL_ASSERT(cw == reduce_side(width) && ch == reduce_side(height));
    _scratch<float> mid = make_mid(cw, height);
    expand_columns(height, coarse, cw, ch, mid.data());
    const float* m = mid.data();
    for_rows(height, [=](int r) {
        expand_line(m + static_cast<std::ptrdiff_t>(r) * cw, width, target + static_cast<std::ptrdiff_t>(r) * width);
    });
}

// Quantises the values themselves, with no prediction, as is done for the miniature. With v = 540
// the brightness factor is 162, so brightness 2.5 becomes 405 and chroma 0.25 becomes 135.
void quantize_level(const _qoz_image_t& level, _sqoz_image& out, float v)
{
    out.resize(level.get_width(), level.get_height());
    const std::int64_t n = level.size();
    const float fb = b_factor(v);
    const float ef_nan = color::ef_max();
    const float* b = level.plane(0);
    std::int32_t* ob = out.b();
    for_chunks(n, [=](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) {
            // NaN is not an error at this level: brightness takes 1000, and chroma takes ef_max in
            // the loop further down.
            const float x = std::isnan(b[i]) ? 1000.0f : b[i];
            ob[i] = saturate_int32(floor_exact(fb * x + 0.5f));
        }
    });
    for (int k = 1; k < 3; ++k) {
        const float* src = level.plane(k);
        std::int16_t* dst = k == 1 ? out.e() : out.f();
        for_chunks(n, [=](std::int64_t begin, std::int64_t end) {
            for (std::int64_t i = begin; i < end; ++i) {
                const float x = std::isnan(src[i]) ? ef_nan : src[i];
                // Chroma is limited to 16 bits, which matters for large factors: at 10000, values
                // from about 3.28 upwards saturate.
                dst[i] = saturate_int16(floor_exact(v * x + 0.5f));
            }
        });
    }
}

void quantize_error(
    const _qoz_image_t& level, const _qoz_image_t& prediction, _sqoz_image& out, float v, _task_controller& controller)
{
    // Both images are walked with one index, so the sizes must be equal and not merely large
    // enough.
    QEL_ASSERT(prediction.get_width() == level.get_width() && prediction.get_height() == level.get_height());
    out.resize(level.get_width(), level.get_height());
    const std::int64_t n = level.size();
    // Progress advances once per plane.
    _task_step_counter steps(controller, 3);
    quantize_b_error(level.plane(0), prediction.plane(0), out.b(), n, b_factor(v));
    steps.next();
    quantize_ef_error(level.plane(1), prediction.plane(1), out.e(), n, v);
    steps.next();
    quantize_ef_error(level.plane(2), prediction.plane(2), out.f(), n, v);
    steps.next();
}

void dequantize_level(const _sqoz_image& quant_in, _qoz_image_t& recon_out, float v)
{
    // A larger output is accepted, but the values are written as packed rows of the quantised
    // width. Whoever reads them must use that width and not the one of recon_out.
    QEL_ASSERT(recon_out.get_width() >= quant_in.get_width());
    QEL_ASSERT(recon_out.get_height() >= quant_in.get_height());
    // The 0.3 must be the same as in b_factor, or brightness would come back at a different scale.
    const float rb = 1.0f / (v * 0.3f);
    check_reciprocal(rb);
    const float re = 1.0f / v;
    check_reciprocal(re);
    const std::int64_t n = quant_in.size();
    float* b = recon_out.plane(0);
    float* e = recon_out.plane(1);
    float* f = recon_out.plane(2);
    const std::int32_t* qb = quant_in.b();
    const std::int16_t* qe = quant_in.e();
    const std::int16_t* qf = quant_in.f();
    for_chunks(n, [=](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) {
            b[i] = static_cast<float>(qb[i]) * rb;
            e[i] = static_cast<float>(qe[i]) * re;
            f[i] = static_cast<float>(qf[i]) * re;
        }
    });
}

// Adds the prediction to the dequantised errors, value by value. Each position is read before it
// is written and no other position is touched, so prediction and reconstruction may be the same
// image.
void reconstruct_level(
    const _sqoz_image& quant_in, const _qoz_image_t& prediction, _qoz_image_t& reconstruction, float v)
{
    QEL_ASSERT(reconstruction.get_width() >= quant_in.get_width());
    QEL_ASSERT(reconstruction.get_height() >= quant_in.get_height());
    const float rb = 1.0f / (v * 0.3f);
    check_reciprocal(rb);
    const float re = 1.0f / v;
    check_reciprocal(re);
    const std::int64_t n = quant_in.size();
    float* b = reconstruction.plane(0);
    float* e = reconstruction.plane(1);
    float* f = reconstruction.plane(2);
    const float* pb = prediction.plane(0);
    const float* pe = prediction.plane(1);
    const float* pf = prediction.plane(2);
    const std::int32_t* qb = quant_in.b();
    const std::int16_t* qe = quant_in.e();
    const std::int16_t* qf = quant_in.f();
    for_chunks(n, [=](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) {
            b[i] = static_cast<float>(qb[i]) * rb + pb[i];
            e[i] = static_cast<float>(qe[i]) * re + pe[i];
            f[i] = static_cast<float>(qf[i]) * re + pf[i];
        }
    });
}

void reconstruct_from_coarse(
    const _sqoz_image& quant_in, const _qoz_image_t& coarse, _qoz_image_t& reconstruction, float v)
{
    // The quantised level sets the size, and rows are packed at its width even when the
    // reconstruction is larger.
    const int w = quant_in.get_width();
    const int h = quant_in.get_height();
    QEL_ASSERT(reconstruction.get_width() >= w);
    QEL_ASSERT(reconstruction.get_height() >= h);
    const float rb = 1.0f / (v * 0.3f);
    check_reciprocal(rb);
    const float re = 1.0f / v;
    check_reciprocal(re);
    // The coarse planes are read completely here, before the first value is written below.
    const std::vector<_scratch<float>> mids = expand_all_columns(coarse, w, h);
    float* b = reconstruction.plane(0);
    float* e = reconstruction.plane(1);
    float* f = reconstruction.plane(2);
    const std::int32_t* qb = quant_in.b();
    const std::int16_t* qe = quant_in.e();
    const std::int16_t* qf = quant_in.f();
    // Only the horizontal pass is left to do here, into task scratch. The stored vertical results
    // take about a third of the level's size per plane.
    for_predicted_rows(mids, w, h, [=](int r, float* const* p) {
        const std::ptrdiff_t o = static_cast<std::ptrdiff_t>(r) * w;
        for (int x = 0; x < w; ++x) {
            b[o + x] = static_cast<float>(qb[o + x]) * rb + p[0][x];
            e[o + x] = static_cast<float>(qe[o + x]) * re + p[1][x];
            f[o + x] = static_cast<float>(qf[o + x]) * re + p[2][x];
        }
    });
}

// Expects target to hold the dequantised errors of its level already and turns them into the
// reconstruction. The coarse image is read while rows of target are being written, so the two must
// not share memory.
void add_prediction(const _qoz_image_t& coarse, _qoz_image_t& target)
{
    const int w = target.get_width();
    const int h = target.get_height();
    QEL_ASSERT(w > 0 && h > 0);
    const std::array<float*, 3> t { target.plane(0), target.plane(1), target.plane(2) };
    for_coarse_rows(coarse, w, h, [=](int r, float* const* p) {
        const std::ptrdiff_t o = static_cast<std::ptrdiff_t>(r) * w;
        for (std::size_t k = 0; k < 3; ++k) {
            float* row = t[k] + o;
            const float* pk = p[k];
            for (int x = 0; x < w; ++x)
                row[x] = row[x] + pk[x];
        }
    });
}

namespace {

// quantize_pyramid; with `linlog`, plane 0 of pyramid[0] is brightness before the LinLog transfer with
// 1 - h = *linlog.
void quantize_pyramid_impl(const std::vector<_qoz_image_t>& pyramid, std::vector<_sqoz_image>& levels, float precision,
    int depth, const std::optional<float>& linlog, _task_controller& controller)
{
    QEL_ASSERT(depth >= 0);
    // The two vectors run in opposite directions: pyramid[0] is the full size and levels[0] the
    // miniature, so levels[i] belongs to pyramid[depth - i]. The factors follow the order of
    // levels.
    QEL_ASSERT(pyramid.size() == static_cast<std::size_t>(depth) + 1);
    QEL_ASSERT(levels.size() == static_cast<std::size_t>(depth) + 1);
    const std::vector<float> v = compute_quant_factors(precision, depth);
    const auto at = [](auto& vec, int i) -> auto&
    {
        return vec[static_cast<std::size_t>(i)];
    };

    // With at least one reduction, the coarser levels are expected in LinLog form already. Without
    // one, the only level still holds plain brightness and has to be transformed before it is
    // quantised.
    if (depth == 0 && linlog) {
        // The image is its own miniature: quantised from a LinLog copy of its brightness.
        const _qoz_image_t& L = pyramid[0];
        _scratch<float> b(L.size());
        const float* raw = L.plane(0);
        const float one_minus_h = *linlog;
        float* out = b.data();
        for_chunks(L.size(), [=](std::int64_t begin, std::int64_t end) {
            for (std::int64_t k = begin; k < end; ++k)
                out[k] = linlog_value(raw[k], one_minus_h);
        });
        // The wrapper needs writable pointers, but quantize_level takes the image as const and
        // only reads it. The scratch buffer must live until that call has returned.
        const _qoz_image_t copy = _qoz_image_t::wrap(
            L.get_width(), L.get_height(), b.data(), const_cast<float*>(L.plane(1)), const_cast<float*>(L.plane(2)));
        quantize_level(copy, levels[0], v[0]);
        return;
    }
    quantize_level(at(pyramid, depth), levels[0], v[0]);
    _qoz_image_t recon = _qoz_image_t::sized(levels[0].get_width(), levels[0].get_height());
    // Prediction starts from the dequantised miniature and not from the original, because a
    // decoder has only the quantised values. Each level then also corrects what the coarser ones
    // lost, and rounding errors do not add up from level to level.
    dequantize_level(levels[0], recon, v[0]);

    for (int i = 1; i <= depth; ++i) {
        const _qoz_image_t& L = at(pyramid, depth - i);
        const int w = L.get_width();
        const int h = L.get_height();
        _task_controller_scaled sub(controller, i - 1, depth);
        sub.set_progress(0.25f);
        // The prediction is the expansion of recon, made a row at a time where it is used; none of it is
        // stored. Every value is computed as by expand_plane, quantize_error and reconstruct_level in turn.
        sub.set_progress(0.5f);
        _sqoz_image& out = at(levels, i);
        out.resize(w, h);
        // Nothing is predicted from the finest level, so its reconstruction is neither allocated
        // nor computed, and its reciprocals are not checked.
        const bool last = i == depth;
        _qoz_image_t next;
        if (!last)
            next = _qoz_image_t::sized(w, h);
        const float fb = b_factor(at(v, i));
        const float ve = at(v, i);
        const float rb = 1.0f / (ve * 0.3f);
        const float re = 1.0f / ve;
        if (!last) {
            check_reciprocal(rb);
            check_reciprocal(re);
        }
        const float* lb = L.plane(0);
        const float* le = L.plane(1);
        const float* lf = L.plane(2);
        std::int32_t* qb = out.b();
        std::int16_t* qe = out.e();
        std::int16_t* qf = out.f();
        float* nb = next.plane(0);
        float* ne = next.plane(1);
        float* nf = next.plane(2);
        // Only the full-size level holds brightness before the transfer; transforming a coarser
        // one would apply it twice.
        const bool transform = last && linlog.has_value();
        const float one_minus_h = linlog.value_or(0.0f);
        for_coarse_rows(recon, w, h, [=](int r, float* const* p) {
            const std::ptrdiff_t o = static_cast<std::ptrdiff_t>(r) * w;
            // The brightness row, through the LinLog transfer when the level holds it before that.
            const float* lrow = lb + o;
            // The transformed row goes to the spare scratch row, so the caller's image stays
            // untouched and no full-size copy is needed.
            if (transform) {
                for (int x = 0; x < w; ++x)
                    p[3][x] = linlog_value(lrow[x], one_minus_h);
                lrow = p[3];
            }
            // Plain loops without exits, checked for NaN afterwards, so that the compiler can keep them tight.
            const auto sat32 = [](float x) { return saturate_int32(x); };
            const auto sat16 = [](float x) { return saturate_int16(x); };
            if (quantize_row(lrow, p[0], qb + o, w, fb, sat32))
                raise_first_nan(
                    lrow, p[0], w, "Qoz file error: original b value is NaN", "Qoz file error: predict b value is NaN");
            if (quantize_row(le + o, p[1], qe + o, w, ve, sat16))
                raise_first_nan(le + o, p[1], w, "Qoz file error: original ef value is NaN",
                    "Qoz file error: predict ef value is NaN");
            if (quantize_row(lf + o, p[2], qf + o, w, ve, sat16))
                raise_first_nan(lf + o, p[2], w, "Qoz file error: original ef value is NaN",
                    "Qoz file error: predict ef value is NaN");
            // The same arithmetic as reconstruct_level: symbol times reciprocal plus prediction,
            // taken from the saturated symbol. A clamped error therefore shows up in the next
            // level's difference.
            if (!last) {
                dequantize_row(qb + o, p[0], nb + o, w, rb);
                dequantize_row(qe + o, p[1], ne + o, w, re);
                dequantize_row(qf + o, p[2], nf + o, w, re);
            }
        });
        // recon can be replaced only now that all rows are done, since every row of next was
        // predicted from it.
        if (!last)
            recon = std::move(next);
        sub.set_progress(1.0f);
    }
}

} // namespace

void quantize_pyramid(const std::vector<_qoz_image_t>& pyramid, std::vector<_sqoz_image>& levels, float precision,
    int depth, _task_controller& controller)
{
    quantize_pyramid_impl(pyramid, levels, precision, depth, std::nullopt, controller);
}

void quantize_pyramid_linlog(const std::vector<_qoz_image_t>& pyramid, std::vector<_sqoz_image>& levels,
    float precision, int depth, float h, _task_controller& controller)
{
    // Hands on 1 - h and not h, the form linlog_value takes. The coarser levels of the pyramid
    // must have been made with the same h, as reduce_image_linlog does, or the finest level would
    // be compared with a prediction on another scale.
    quantize_pyramid_impl(pyramid, levels, precision, depth, 1.0f - h, controller);
}

namespace {

// Smallest and largest symbols of a slice of the level values, joined over the slices.
class _range_scan {
public:
    // Keeps references only, so the levels and starts must outlive the scan and all its splits.
    explicit _range_scan(const std::vector<_sqoz_image>& levels, const std::vector<std::int64_t>& starts)
        : m_levels(levels)
        , m_starts(starts)
    {
    }
    // Takes over the references but not the limits found so far. The new part begins with the
    // empty range of the member initialisers, and join brings the results together.
    _range_scan(_range_scan& other, threads::split)
        : m_levels(other.m_levels)
        , m_starts(other.m_starts)
    {
    }

    // Chunks [from, to) of k_chunk values over the levels laid end to end.
    void operator()(int from, int to)
    {
        for (int c = from; c < to; ++c) {
            std::int64_t begin = c * k_chunk;
            const std::int64_t end = std::min(m_starts.back(), begin + k_chunk);
            while (begin < end) {
                // Finds the level that holds position begin: the last start not above it. With
                // starts 0, 2, 10 and 50, position 5 is in level 1 at offset 3. Levels without
                // values share their start with the next one and are skipped.
                const std::size_t l = static_cast<std::size_t>(
                    std::upper_bound(m_starts.begin(), m_starts.end(), begin) - m_starts.begin() - 1);
                // A chunk can cross several small levels, so each pass stops at the end of the
                // current one and the loop goes on in the next.
                const std::int64_t stop = std::min(end, m_starts[l + 1]);
                scan(m_levels[l], begin - m_starts[l], stop - m_starts[l]);
                begin = stop;
            }
        }
    }

    void join(const _range_scan& other)
    {
        b_min = std::min(b_min, other.b_min);
        b_max = std::max(b_max, other.b_max);
        e_min = std::min(e_min, other.e_min);
        e_max = std::max(e_max, other.e_max);
        f_min = std::min(f_min, other.f_min);
        f_max = std::max(f_max, other.f_max);
    }

    // Inverted limits stand for an empty range: the first value scanned replaces both, and joining
    // a part that saw nothing changes nothing.
    std::int32_t b_min = std::numeric_limits<std::int32_t>::max();
    std::int32_t b_max = std::numeric_limits<std::int32_t>::min();
    std::int16_t e_min = 32767, e_max = -32768, f_min = 32767, f_max = -32768;

private:
    void scan(const _sqoz_image& level, std::int64_t begin, std::int64_t end)
    {
        const std::int32_t* b = level.b();
        const std::int16_t* e = level.e();
        const std::int16_t* f = level.f();
        // Works on local copies that start from the limits so far, which widens them over repeated
        // calls without writing members inside the loop.
        std::int32_t bmin = b_min, bmax = b_max;
        std::int16_t emin = e_min, emax = e_max, fmin = f_min, fmax = f_max;
        for (std::int64_t i = begin; i < end; ++i) {
            bmin = std::min(bmin, b[i]);
            bmax = std::max(bmax, b[i]);
            emin = std::min(emin, e[i]);
            emax = std::max(emax, e[i]);
            fmin = std::min(fmin, f[i]);
            fmax = std::max(fmax, f[i]);
        }
        b_min = bmin, b_max = bmax, e_min = emin, e_max = emax, f_min = fmin, f_max = fmax;
    }

    const std::vector<_sqoz_image>& m_levels;
    const std::vector<std::int64_t>& m_starts;
};

} // namespace

// With no values at all the minima stay above the maxima, so a caller has to look at total before
// using the ranges.
_symbol_range compute_symbol_range(const std::vector<_sqoz_image>& levels)
{
    QEL_ASSERT(!levels.empty());
    // One entry more than there are levels: entry l is where level l starts and the last is the
    // total. Sizes of 2, 8 and 40 give 0, 2, 10 and 50.
    std::vector<std::int64_t> starts { 0 };
    for (const _sqoz_image& level : levels)
        starts.push_back(starts.back() + level.size());
    _range_scan scan(levels, starts);
    const std::int64_t chunks = (starts.back() + k_chunk - 1) / k_chunk;
    threads::parallel_reduce(0, static_cast<int>(chunks), scan);
    _symbol_range r {};
    r.b_min = scan.b_min;
    r.b_max = scan.b_max;
    r.e_min = scan.e_min;
    r.e_max = scan.e_max;
    r.f_min = scan.f_min;
    r.f_max = scan.f_max;
    r.total = starts.back();
    // The last level is the full-size one in the order create_quant_levels uses.
    r.last_width = levels.back().get_width();
    r.last_height = levels.back().get_height();
    return r;
}

} // namespace qel::iQoz
