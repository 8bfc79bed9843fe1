/*
 * Blurs a float plane with a normalised Gaussian and builds a blurred mask of its edges. For a
 * large radius the plane is first averaged down by a whole factor, blurred there by a row pass and
 * then a column pass with a proportionally smaller kernel, and interpolated back to full size,
 * optionally blended with the source by a weight plane. The edge mask turns gradient magnitudes
 * into weights and blurs them at full size. Each stage reports into its own slice of the caller's
 * progress range, so the slices follow the order of the stages.
 */
#include "compute/average.h"

#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "runtime/threads.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel::image {

namespace {

// sqrt(-ln 0.01): a Gaussian exp(-t²) has fallen to 0.01 at t = 2.145966.
const float k_extent_factor = std::sqrt(-std::log(0.01f));

// Gradient magnitudes of the edge-mask ramp.
constexpr float k_edge_low = 0.03f;
constexpr float k_edge_high = 0.1f;
// The single-precision reciprocal of k_edge_high - k_edge_low.
constexpr float k_edge_ramp = 14.285714f;

int ceil_div(int a, int b)
{
    // The sum is formed in 64 bits so that a + b - 1 cannot overflow an int. For example, 10
    // pixels in blocks of 4 give 13 / 4 = 3 blocks, the last one partial.
    return static_cast<int>((static_cast<long long>(a) + b - 1) / b);
}

void check_same_size(const _plane& source, const _plane& destination)
{
    // Both dimensions are compared, not the pixel count: a 2 × 8 and a 4 × 4 plane hold equally
    // many pixels, but row indices valid in one would be wrong in the other.
    QEL_ASSERT(source.width() == destination.width());
    QEL_ASSERT(source.height() == destination.height());
}

// The row pass over the rows of `in`, into `out` (same size, a different plane).
void row_pass(const _plane& in, _plane& out, const _gaussian_1d& kernel, _task_controller& controller)
{
    const int w = in.width();
    _task_step_counter steps(controller, in.height());
    threads::parallel_for(0, in.height(), [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            gaussian_row(in.row(y), out.row(y), w, kernel);
            steps.next();
        }
    });
}

// The column pass: output row y is the normalised Gaussian mix of the input rows around y, accumulated
// whole row by row of the input.
void column_pass(const _plane& in, _plane& out, const _gaussian_1d& kernel, _task_controller& controller)
{
    const int w = in.width();
    const int h = in.height();
    const int r = kernel.intradius();
    _task_step_counter steps(controller, h);
    threads::parallel_for(0, h, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            // The window is cut to the rows that exist: with r = 8, row 0 uses offsets 0 to 8
            // only. Offset 0 with weight 1 is part of it at every y, so the sum divided by below
            // cannot be zero.
            const int lo = std::max(-r, -y);
            const int hi = std::min(r, h - 1 - y);
            float sum = 0.0f;
            for (int i = lo; i <= hi; ++i)
                sum += kernel.weight(i);
            float* o = out.row(y);
            // The loop below adds to the row, so it has to start at zero. Since `in` is still read
            // for neighbouring rows, `out` must be a different plane here too.
            std::fill(o, o + w, 0.0f);
            for (int i = lo; i <= hi; ++i) {
                const float f = kernel.weight(i) / sum;
                const float* s = in.row(y + i);
                for (int x = 0; x < w; ++x)
                    o[x] += f * s[x];
            }
            steps.next();
        }
    });
}

// Expansion of the reduced plane p into destination d (factor f), blended by the weight plane when given.
void expand(const _plane& p, _plane& d, int factor, const _plane* weights, _task_controller& controller)
{
    const int w = d.width();
    const int h = d.height();
    _task_step_counter steps(controller, h);
    threads::parallel_for(0, h, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const _interpolation_tap row = interpolation_tap(y, factor, p.height());
            float* out = d.row(y);
            // Weights are indexed as packed rows of w floats, so the weight plane must have the
            // destination's width and no padding between rows.
            const float* m = weights ? weights->data() + static_cast<std::ptrdiff_t>(y) * w : nullptr;
            for (int x = 0; x < w; ++x) {
                const float value = interpolate(p, row, interpolation_tap(x, factor, p.width()));
                if (!m) {
                    out[x] = value;
                } else if (m[x] > 0.0f) {
                    // out[x] must already hold the source pixel. A weight of 0.25 gives a quarter
                    // of the blurred value and three quarters of the source; a weight of 0 skips
                    // the write and keeps the source exactly.
                    out[x] = m[x] * value + (1.0f - m[x]) * out[x];
                }
            }
            steps.next();
        }
    });
}

} // namespace

// --- the 1-D kernel ---------------------------------------------------------------------------------------

_gaussian_1d::_gaussian_1d(float radius)
    : sigma_(0.0f)
    , extent_(0.0f)
    , m_intradius(0)
    , weights_(0)
    , centre_(nullptr)
{
    QEL_ASSERT(radius >= 0.f);
    // The added half keeps sigma above zero, so radius 0 still gives a valid kernel. Radius 3
    // gives sigma 3.5, extent 3.5 × 2.146 = 7.51, half-width 8 and 17 weights.
    sigma_ = radius + 0.5f;
    extent_ = sigma_ * k_extent_factor;
    // Radii beyond any plane size would only ask for an absurd kernel.
    QEL_ASSERT(extent_ < 1.0e7f);
    m_intradius = static_cast<int>(std::ceil(extent_));
    QEL_ASSERT(m_intradius >= 1);
    weights_ = _buffer<float>(2 * m_intradius + 1);
    // The pointer addresses the middle weight, so offsets from -m_intradius to m_intradius index
    // the buffer directly. It points into weights_ and is valid only as long as that storage.
    centre_ = weights_.data() + m_intradius;
    const float s2 = sigma_ * sigma_;
    // The weights are left unnormalised, with 1 at the centre. The row and column passes divide by
    // the sum of the weights they really use, which keeps a constant plane constant up to its
    // borders.
    for (int i = -m_intradius; i <= m_intradius; ++i)
        centre_[i] = std::exp(-static_cast<float>(i * i) / s2);
}

// --- row bodies ---------------------------------------------------------------------------------------------

void gaussian_row(const float* in, float* out, int n, const _gaussian_1d& kernel)
{
    // `in` and `out` must not overlap: pixel x reads samples to its left, which would already have
    // been overwritten.
    const int r = kernel.intradius();
    const float* g = kernel.centre();
    float full = 0.0f;
    for (int j = -r; j <= r; ++j)
        full += g[j];
    for (int x = 0; x < n; ++x) {
        const int lo = std::max(-r, -x);
        const int hi = std::min(r, n - 1 - x);
        float sum = 0.0f;
        float norm = 0.0f;
        const float* s = in + x;
        // Away from the ends the whole kernel fits and the precomputed sum serves as divisor. Near
        // an end only the samples inside the row count; a row shorter than 2r + 1 takes the other
        // branch for every pixel.
        if (lo == -r && hi == r) {
            for (int j = -r; j <= r; ++j)
                sum += g[j] * s[j];
            norm = full;
        } else {
            for (int j = lo; j <= hi; ++j) {
                sum += g[j] * s[j];
                norm += g[j];
            }
        }
        out[x] = sum / norm;
    }
}

_interpolation_tap interpolation_tap(int i, int factor, int size)
{
    // Pixel centres are mapped, hence the two halves. With factor 4, pixel 5 lies at 5.5 / 4 - 0.5
    // = 0.875, giving samples 0 and 1 the weights 0.125 and 0.875. Pixel 0 lies at -0.375 and
    // takes sample 1 with 0.375 and sample 0 with 0.625. Factor 1 gives p = i, which reproduces
    // the sample.
    const float p = (static_cast<float>(i) + 0.5f) / static_cast<float>(factor) - 0.5f;
    const float floor_p = std::floor(p);
    const int base = static_cast<int>(floor_p);
    _interpolation_tap tap;
    // Before the first sample the mirrored one is used; a single sample is its own mirror.
    tap.lower = base < 0 ? std::min(1, size - 1) : base;
    // Past the last centre both taps name the last sample, and as the weights add up to 1 its
    // value is held.
    tap.upper = std::min(base + 1, size - 1);
    tap.lower_weight = floor_p + 1.0f - p;
    tap.upper_weight = p - floor_p;
    return tap;
}

_reduction reduction_for(float radius, float step, int longest)
{
    // Written as a negation so that a NaN radius also ends here, with no reduction.
    if (!(radius > step))
        return { 1, radius };
    const float f = std::floor(radius / step);
    // The quotient is capped by the longest side while still a float, so a huge or infinite one
    // never reaches the cast to int. Radius 12 with step 5 gives factor 2 and a remaining radius
    // of 6, measured in reduced pixels.
    const int factor = std::max(1, static_cast<int>(std::min(f, static_cast<float>(std::max(longest, 1)))));
    return { factor, radius / static_cast<float>(factor) };
}

// --- operations ---------------------------------------------------------------------------------------------

_plane reduce_plane(const _plane& source, _task_controller& controller, int factor)
{
    QEL_ASSERT(factor >= 1);
    const int w = source.width();
    const int h = source.height();
    _plane out(ceil_div(w, factor), ceil_div(h, factor));
    _task_step_counter steps(controller, out.height());
    threads::parallel_for(0, out.height(), [&](int begin, int end) {
        for (int i = begin; i < end; ++i) {
            const int y0 = i * factor;
            const int y1 = std::min(y0 + factor, h);
            float* o = out.row(i);
            for (int j = 0; j < out.width(); ++j) {
                const int x0 = j * factor;
                const int x1 = std::min(x0 + factor, w);
                float sum = 0.0f;
                for (int y = y0; y < y1; ++y) {
                    const float* s = source.row(y);
                    for (int x = x0; x < x1; ++x)
                        sum += s[x];
                }
                // Blocks at the right and bottom borders may be cut short, so the divisor is the
                // number of pixels really summed. A width of 10 with factor 4 gives blocks 4, 4
                // and 2 pixels wide.
                o[j] = sum / static_cast<float>((y1 - y0) * (x1 - x0));
            }
            steps.next();
        }
    });
    return out;
}

void blur_separable(const _plane& source, _task_controller& controller, float radius, _plane& destination)
{
    check_same_size(source, destination);
    const _gaussian_1d kernel(radius);
    // The row pass needs a target other than its input, and the column pass needs the finished
    // rows above and below each pixel, so the intermediate result is a full plane.
    _plane rows(source.width(), source.height());
    {
        _task_controller_scaled part(controller, 0.0, 0.5);
        row_pass(source, rows, kernel, part);
    }
    _task_controller_scaled part(controller, 0.5, 1.0);
    column_pass(rows, destination, kernel, part);
}

void average_into(const _plane& source, _task_controller& controller, float radius, float step, const _plane* weights,
    _plane& destination)
{
    check_same_size(source, destination);
    if (weights)
        check_same_size(source, *weights);
    QEL_ASSERT(radius >= 0.f);
    // An empty plane leaves before the reduction, because interpolation needs at least one reduced
    // sample in each direction.
    if (source.size() == 0)
        return;
    // The copy supplies the source values that the weighted expansion blends with or leaves in
    // place; without weights every pixel is overwritten later. Source and destination must be
    // separate planes, since memcpy does not allow overlap.
    std::memcpy(destination.data(), source.data(), sizeof(float) * static_cast<std::size_t>(source.size()));

    const _reduction reduction = reduction_for(radius, step, std::max(source.width(), source.height()));
    const int factor = reduction.factor;
    const float reduced_radius = reduction.radius;

    _plane reduced(0, 0);
    {
        _task_controller_scaled part(controller, 0.0, 0.1);
        reduced = reduce_plane(source, part, factor);
    }
    const _gaussian_1d kernel(reduced_radius);
    _plane rows(reduced.width(), reduced.height());
    {
        _task_controller_scaled part(controller, 0.1, 0.4);
        row_pass(reduced, rows, kernel, part);
    }
    {
        _task_controller_scaled part(controller, 0.4, 0.7);
        // The reduced plane can be reused as the target because the row pass has finished reading
        // it.
        column_pass(rows, reduced, kernel, part);
    }
    _task_controller_scaled part(controller, 0.7, 1.0);
    expand(reduced, destination, factor, weights, part);
}

_plane average(const _plane& source, _task_controller& controller, float radius)
{
    _plane out(source.width(), source.height());
    // With step 5, radii below 10 are blurred at full size; larger ones are reduced by the whole
    // part of radius / 5, unless the plane's longest side caps the factor.
    average_into(source, controller, radius, 5.0f, nullptr, out);
    return out;
}

_plane average_masked(const _plane& source, _task_controller& controller, float radius, const _plane& weights)
{
    _plane out(source.width(), source.height());
    average_into(source, controller, radius, 5.0f, &weights, out);
    return out;
}

_plane edge_mask(const _plane& source, _task_controller& controller)
{
    const int w = source.width();
    const int h = source.height();
    _plane result(w, h);
    // A single row or column has no gradient in one direction and no edges to speak of: its mask is empty.
    if (std::min(w, h) <= 1) {
        controller.set_progress(1.0f);
        return result;
    }
    _plane energy(w, h);
    {
        _task_controller_scaled part(controller, 0.0, 0.3);
        _task_step_counter steps(part, h);
        for (int y = 0; y < h; ++y) {
            const float* s = source.row(y);
            float* e = energy.row(y);
            // The end pixels use the difference to their single neighbour, one pixel apart, so it
            // is not halved as the central difference over two pixels is.
            const float first = s[1] - s[0];
            e[0] = first * first;
            for (int x = 1; x < w - 1; ++x) {
                const float d = (s[x + 1] - s[x - 1]) * 0.5f;
                e[x] = d * d;
            }
            const float last = s[w - 1] - s[w - 2];
            e[w - 1] = last * last;
            steps.next();
        }
    }
    {
        _task_controller_scaled part(controller, 0.3, 0.6);
        _task_step_counter steps(part, h);
        for (int y = 0; y < h; ++y) {
            const float* above = source.row(y == 0 ? 0 : y - 1);
            const float* below = source.row(y == h - 1 ? h - 1 : y + 1);
            // In the first and last row one of the two pointers is the row itself, so the
            // difference spans one pixel instead of two and keeps its full size.
            const float scale = (y == 0 || y == h - 1) ? 1.0f : 0.5f;
            float* e = energy.row(y);
            for (int x = 0; x < w; ++x) {
                const float d = (below[x] - above[x]) * scale;
                // Adds to the horizontal term, so this pass must run after the one that assigned
                // it; the sum is the squared gradient magnitude.
                e[x] += d * d;
            }
            steps.next();
        }
    }
    {
        // The thresholds apply to each pixel's own gradient magnitude; the energy is not smoothed first, so
        // thin edges keep their full weight before the final blur.
        _task_controller_scaled part(controller, 0.6, 1.0);
        _task_step_counter steps(part, h);
        for (int y = 0; y < h; ++y) {
            float* e = energy.row(y);
            for (int x = 0; x < w; ++x) {
                const float d = std::sqrt(e[x]);
                // A magnitude of 0.065, halfway between the thresholds, gives 0.035 × 14.285714 =
                // 0.5.
                if (d <= k_edge_low)
                    e[x] = 0.0f;
                else if (d >= k_edge_high)
                    e[x] = 1.0f;
                else
                    e[x] = (d - k_edge_low) * k_edge_ramp;
            }
            steps.next();
        }
    }
    // The three passes above have already used the caller's whole progress range, so the final
    // blur reports to a dummy.
    _task_controller_dummy quiet;
    blur_separable(energy, quiet, 3.0f, result);
    return result;
}

} // namespace qel::image
