/*
 * Approximates a bilateral average of large radius on a reduced copy of the plane. fast_average
 * shrinks the source, averages the small plane with convolve_2d_into and passes both to
 * fast_advanced_into. There a pixel close to the interpolated reduced plane takes the interpolated
 * average; the others are marked -1 in the destination and summed exactly over the reduced plane,
 * by runners or, if those give no result, by a CPU loop. The marks are the only link between the
 * two steps, so they must stay intact until the exact step has its results, and blending with the
 * weights comes last.
 */
#include "compute/fast_average.h"

#include "compute/cl_binding.h"
#include "compute/cl_device_runtime.h"
#include "compute/cl_device_settings.h"
#include "compute/convolution_detail.h"
#include "compute/convolve_2d.h"
#include "runtime/calibration.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "runtime/threads.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <new>

namespace qel::image {

namespace {

using detail::_shift_work_list;

// Entries of one block row are padded to a multiple of this, so that the work-items of a row get equal
// shares.
constexpr int k_entry_padding = 32;

// Rounds up for positive b; the sum is formed in 64 bits so that it cannot overflow. ceil_div(10,
// 4) = 13 / 4 = 3.
int ceil_div(int a, int b)
{
    return static_cast<int>((static_cast<long long>(a) + b - 1) / b);
}

// The pixels the exact step computes, grouped by block row (a row of the reduced plane). Within a block
// row entries are ordered by block column, then full row, then full column; filler entries (−1 in the
// integer arrays) pad every block row to a multiple of 32.
struct _outlier_list {
    // The reduction factor: a block is e by e full-size pixels and stands for one pixel of the
    // reduced plane.
    int e;
    int nb; // block rows: the reduced plane's height
    std::vector<int> offsets; // first entry of each block row
    std::vector<int> counts; // entries of each block row, padding included
    // The largest padded count of a single block row. The runners size their staging arrays and
    // chunks by it.
    int maximum = 0;
    int total = 0;
    // The full-size source value of the pixel, against which the reduced samples are weighted.
    _buffer<float> guide;
    _buffer<int> block_column;
    _buffer<int> full_column;
    _buffer<int> full_row;

    // Works in two passes: the first counts the marked pixels per block row to fix offsets and
    // sizes, the second fills the arrays. A pixel is marked when its value in marks is negative.
    _outlier_list(const _plane& source, const _plane& marks, int factor)
        : e(factor)
        , nb(ceil_div(source.height(), factor))
        , offsets(static_cast<std::size_t>(nb))
        , counts(static_cast<std::size_t>(nb))
        , guide(0)
        , block_column(0)
        , full_column(0)
        , full_row(0)
    {
        const int w = source.width();
        const int h = source.height();
        long long sum = 0;
        for (int i = 0; i < nb; ++i) {
            int n = 0;
            // The last block row may be shorter. With h = 10 and e = 4, block row 2 covers only
            // rows 8 and 9.
            for (int y = i * e; y < std::min(i * e + e, h); ++y) {
                const float* d = marks.row(y);
                for (int x = 0; x < w; ++x)
                    n += d[x] < 0.0f ? 1 : 0;
            }
            // Rounds up to the padding: 33 marked pixels take 64 entries, 32 take 32, and a block
            // row without any takes none.
            const int padded = static_cast<int>(
                (static_cast<long long>(n) + k_entry_padding - 1) / k_entry_padding * k_entry_padding);
            // The running sum may exceed an int before the loop ends. Clamping keeps the
            // conversion well defined, and the check after the loop throws before a clamped offset
            // is used.
            offsets[static_cast<std::size_t>(i)] = static_cast<int>(std::min<long long>(sum, INT_MAX));
            counts[static_cast<std::size_t>(i)] = padded;
            maximum = std::max(maximum, padded);
            sum += padded;
        }
        // Keeps the size in bytes of each array of 4-byte entries within an int.
        if (sum > INT_MAX / 4)
            throw std::bad_alloc();
        total = static_cast<int>(sum);
        guide = _buffer<float>(total);
        block_column = _buffer<int>(total);
        full_column = _buffer<int>(total);
        full_row = _buffer<int>(total);

        const int blocks_across = ceil_div(w, e);
        // Must find exactly the pixels the first pass counted, as at is not checked against stop
        // while writing; marks may not change in between.
        for (int i = 0; i < nb; ++i) {
            int at = offsets[static_cast<std::size_t>(i)];
            const int stop = at + counts[static_cast<std::size_t>(i)];
            for (int m = 0; m < blocks_across; ++m) {
                for (int y = i * e; y < std::min(i * e + e, h); ++y) {
                    const float* s = source.row(y);
                    const float* d = marks.row(y);
                    for (int x = m * e; x < std::min(m * e + e, w); ++x) {
                        if (d[x] < 0.0f) {
                            guide.data()[at] = s[x];
                            block_column.data()[at] = m;
                            full_column.data()[at] = x;
                            full_row.data()[at] = y;
                            ++at;
                        }
                    }
                }
            }
            // The negative column and row tell the consumers to skip the entry, and its guide is
            // set only to have a defined value.
            for (; at < stop; ++at) {
                guide.data()[at] = 0.0f;
                block_column.data()[at] = -1;
                full_column.data()[at] = -1;
                full_row.data()[at] = -1;
            }
        }
    }

    // Entries of block rows [first, first + count).
    int entries(int first, int count) const
    {
        // End of the last block row minus start of the first, so count must be at least 1. With
        // offsets 0, 32, 32 and counts 32, 0, 64, entries(1, 2) = 32 + 64 - 32 = 64.
        const auto last = static_cast<std::size_t>(first + count - 1);
        return offsets[last] + counts[last] - offsets[static_cast<std::size_t>(first)];
    }
};

// What the runners of one exact step share; the call owns it and outlives every runner thread.
struct _fast_state {
    const _plane& reduced;
    const _outlier_list& list;
    const _gaussian_2d& window;
    float range;
    _task_controller_sliced& slices;
    _shift_work_list& work;
    threads::_concurrent_queue<int> queue;
    // One sum per list entry, padding included, and not per pixel; the index is the same as in the
    // list's arrays.
    _buffer<float> den;
    _buffer<float> num;
    std::mutex lock; // guards the additions into den and num

    _fast_state(const _plane& r, const _outlier_list& l, const _gaussian_2d& w, float rg, _task_controller_sliced& sl,
        _shift_work_list& wl)
        : reduced(r)
        , list(l)
        , window(w)
        , range(rg)
        , slices(sl)
        , work(wl)
        , den(l.total)
        , num(l.total)
    {
        // add() only accumulates over the offsets, so both arrays have to start at 0.
        std::fill(den.data(), den.data() + den.count(), 0.0f);
        std::fill(num.data(), num.data() + num.count(), 0.0f);
    }

    void add(int first_entry, int n, const float* d, const float* s)
    {
        // Items with different offsets cover the same entries, so two runners can add to one entry
        // at the same time.
        std::lock_guard<std::mutex> hold(lock);
        for (int i = 0; i < n; ++i) {
            den.data()[first_entry + i] += d[i];
            num.data()[first_entry + i] += s[i];
        }
    }
};

// Sums one vertical offset for the listed pixels on the host. Rows here are block rows: entry i of
// block row b is compared with the reduced row b + dy around its block column, using the full-size
// value as guide.
void run_native(_fast_state& st, int rows, int& held)
{
    const int w = st.reduced.width();
    const int h = st.reduced.height();
    const int r = st.window.intradius();
    const _range_table table(1.0f / st.range);
    // The centre weight of a sample that equals the guide, the most a tap can weigh.
    const float full = st.window.row(0)[0] * table.value(0);
    // Room for a chunk in which each block row is as full as the fullest one.
    _buffer<float> den(rows * st.list.maximum);
    _buffer<float> num(rows * st.list.maximum);
    int k = 0;
    while (st.queue.try_pop(k)) {
        held = k;
        const auto item = static_cast<std::size_t>(k);
        const int dy = st.work.dy[item];
        const float* window_row = st.window.row(dy);
        _task_controller& slice = st.slices.slice(k);
        while (st.work.next[item] < st.work.end[item]) {
            const int first = st.work.next[item];
            const int count = std::min(st.work.end[item] - first, rows);
            // The staging arrays start at the chunk's first entry, so list index i is found at i -
            // base.
            const int base = st.list.offsets[static_cast<std::size_t>(first)];
            // May be 0 when no pixel of these block rows is marked; the fills and the addition
            // then do nothing and the chunk is just counted as done.
            const int n = st.list.entries(first, count);
            std::fill(den.data(), den.data() + n, 0.0f);
            std::fill(num.data(), num.data() + n, 0.0f);
            for (int b = first; b < first + count; ++b) {
                const float* row = st.reduced.row(b + dy);
                const int begin = st.list.offsets[static_cast<std::size_t>(b)];
                const int end = begin + st.list.counts[static_cast<std::size_t>(b)];
                for (int i = begin; i < end; ++i) {
                    const int x = st.list.block_column.data()[i];
                    // Padding has no pixel behind it; its staged sums stay 0.
                    if (x < 0)
                        continue;
                    const float c = st.list.guide.data()[i];
                    // Shifted so that kr[j] is the weight for distance j - x, valid only within
                    // the clipped range of the loop below.
                    const float* kr = window_row - x;
                    float d = 0.0f;
                    float s = 0.0f;
                    for (int j = std::max(x - r, 0); j <= std::min(x + r, w - 1); ++j) {
                        const float v = row[j];
                        const float weight = kr[j] * table.weight(v - c);
                        d += weight;
                        s += weight * v;
                    }
                    // Replaces the reduced centre sample by the guide, as bilateral_at does. The
                    // centre lies in the row of offset 0, so only that item applies it, once per
                    // entry. With guide 0.9, sample 0.4 and range 0.2 the distance is 2.5 ranges,
                    // low is 0, and the entry gains weight 1 and value 0.9.
                    if (dy == 0) {
                        const float q = row[x];
                        const float low = st.window.row(0)[0] * table.weight(q - c);
                        d += full - low;
                        s += full * c - low * q;
                    }
                    den.data()[i - base] += d;
                    num.data()[i - base] += s;
                }
            }
            // Added before next advances, so an interrupted chunk is repeated from its first block
            // row and is never added twice.
            st.add(base, n, den.data(), num.data());
            st.work.next[item] = first + count;
            slice.set_progress(static_cast<float>(first + count) / static_cast<float>(h));
        }
        slice.set_progress(1.0f);
        held = -1;
    }
}

// Does the work of run_native on a device. The kernel receives the reduced rows dy away, the
// entries' guides and block columns, and a table of where each block row's entries begin.
void run_opencl(_fast_state& st, cl_device_id device, int rows, int& held)
{
    namespace clb = utils::cl;
    const int w = st.reduced.width();
    const int h = st.reduced.height();
    const int r = st.window.intradius();
    detail::_device_kernel dk(device, "convolve_2d_fast_advanced");
    ::cl::CommandQueue& queue = dk.queue;
    const bool local = dk.local;
    ::cl::Kernel& kernel = dk.kernel;
    const detail::_launch_limits& limits = dk.limits;
    // The local copy of the spatial weights holds r + 1 values, one side of the window, so that
    // much is set aside beside the row cache.
    const unsigned long long cache = local ? detail::local_row_cache(limits, w, 4LL * (r + 1)) : 0;

    ::cl::Buffer& rows_buffer = clb::device_buffer(device, 0);
    ::cl::Buffer& first_buffer = clb::device_buffer(device, 1);
    ::cl::Buffer& columns_buffer = clb::device_buffer(device, 2);
    ::cl::Buffer& guides_buffer = clb::device_buffer(device, 3);
    ::cl::Buffer& den_buffer = clb::device_buffer(device, 4);
    ::cl::Buffer& num_buffer = clb::device_buffer(device, 5);
    ::cl::Buffer& spatial_buffer = clb::device_buffer(device, 6);

    _buffer<float> den(rows * st.list.maximum);
    _buffer<float> num(rows * st.list.maximum);
    // Sized like the sums, so it can clear the device buffers for the largest possible chunk.
    _buffer<float> zeros(rows * st.list.maximum);
    std::fill(zeros.data(), zeros.data() + zeros.count(), 0.0f);
    // One more than the rows, as the closing slot marks the end of the last block row.
    _buffer<int> first_entries(rows + 1);
    _buffer<float> spatial(r + 1);
    // Declared after the host arrays and so destroyed before them, while non-blocking reads may
    // still be under way after an exception.
    const detail::_queue_drain drain(queue);

    int k = 0;
    while (st.queue.try_pop(k)) {
        held = k;
        const auto item = static_cast<std::size_t>(k);
        const int dy = st.work.dy[item];
        _task_controller& slice = st.slices.slice(k);
        detail::upload_spatial_weights(queue, spatial_buffer, spatial.data(), r, dy, st.window.sigma());
        while (st.work.next[item] < st.work.end[item]) {
            const int first = st.work.next[item];
            const int count = std::min(st.work.end[item] - first, rows);
            const int base = st.list.offsets[static_cast<std::size_t>(first)];
            const int n = st.list.entries(first, count);
            // A chunk without marked pixels needs no transfer and no launch; it only reports
            // progress and advances next.
            if (n > 0) {
                // Makes the starts relative to the chunk, as the device sees only its entries.
                // Offsets 64, 96, 96 with n = 64 become 0, 32, 32, 64; two equal neighbours mean
                // an empty block row.
                for (int i = 0; i <= count; ++i)
                    first_entries.data()[i]
                        = i < count ? st.list.offsets[static_cast<std::size_t>(first + i)] - base : n;
                const std::size_t entry_bytes = sizeof(float) * static_cast<std::size_t>(n);
                // Only the shifted rows are sent. The centre values come from the guides, so the
                // reduced rows at first itself are not needed.
                queue.enqueueWriteBuffer(rows_buffer, CL_TRUE, 0,
                    sizeof(float) * static_cast<std::size_t>(count) * static_cast<std::size_t>(w),
                    st.reduced.row(first + dy));
                queue.enqueueWriteBuffer(
                    first_buffer, CL_TRUE, 0, sizeof(int) * static_cast<std::size_t>(count + 1), first_entries.data());
                queue.enqueueWriteBuffer(columns_buffer, CL_TRUE, 0, entry_bytes, st.list.block_column.data() + base);
                queue.enqueueWriteBuffer(guides_buffer, CL_TRUE, 0, entry_bytes, st.list.guide.data() + base);
                queue.enqueueWriteBuffer(den_buffer, CL_TRUE, 0, entry_bytes, zeros.data());
                queue.enqueueWriteBuffer(num_buffer, CL_TRUE, 0, entry_bytes, zeros.data());
                queue.enqueueBarrier();
                queue.finish();
                kernel.setArg(0, r);
                kernel.setArg(1, st.range);
                kernel.setArg(2, w);
                kernel.setArg(3, dy);
                kernel.setArg(4, rows_buffer);
                kernel.setArg(5, first_buffer);
                // Guides come before columns here, the reverse of the upload order above. Both
                // buffers hold 4-byte entries of equal number, so swapped arguments would give
                // wrong sums without an error.
                kernel.setArg(6, guides_buffer);
                kernel.setArg(7, columns_buffer);
                kernel.setArg(8, spatial_buffer);
                kernel.setArg(9, den_buffer);
                kernel.setArg(10, num_buffer);
                if (local) {
                    kernel.setArg(11, static_cast<cl_ulong>(cache));
                    kernel.setArg(12, ::cl::Local(static_cast<std::size_t>(cache)));
                    kernel.setArg(13, ::cl::Local(sizeof(float) * static_cast<std::size_t>(r + 1)));
                }
                // One work-group per block row. The counts are multiples of 32, so a group whose
                // size divides 32 splits its entries evenly.
                queue.enqueueNDRangeKernel(kernel, ::cl::NullRange, ::cl::NDRange(limits.work_group, count),
                    ::cl::NDRange(limits.work_group, 1));
                queue.enqueueBarrier();
                queue.enqueueReadBuffer(num_buffer, CL_FALSE, 0, entry_bytes, num.data());
                queue.enqueueReadBuffer(den_buffer, CL_FALSE, 0, entry_bytes, den.data());
                // Waits for both reads; the host arrays may not be added before that.
                queue.finish();
                st.add(base, n, den.data(), num.data());
                slice.set_progress(static_cast<float>(first) / static_cast<float>(h));
            } else {
                slice.set_progress(static_cast<float>(first + count) / static_cast<float>(h));
            }
            st.work.next[item] = first + count;
        }
        slice.set_progress(1.0f);
        held = -1;
    }
}

void run_fast(_fast_state& st, cl_device_id device)
{
    detail::run_guarded(st.queue, [&st, device](int& held) {
        // The bytes one block row needs in its largest buffer: either a reduced row or the entries
        // of the fullest block row. A reduced width of 125 and a maximum of 4,000 entries give
        // 16,000 bytes, so densely marked planes run in smaller chunks.
        const long long widest = std::max(4LL * st.reduced.width(), 4LL * st.list.maximum);
        const int rows = static_cast<int>(
            std::min<long long>(st.reduced.height(), static_cast<long long>(utils::cl::buffer_size()) / widest));
        // Even one block row can be too large for a buffer. This is found before an item is
        // popped, so no work is in hand.
        if (rows < 1)
            QEL_THROW_RUNTIME("Insufficient OpenCL buffer size");
        if (device == nullptr)
            run_native(st, rows, held);
        else
            run_opencl(st, device, rows, held);
    });
}

// Sizes must match rounded up, so that each pixel at the right and bottom edge still has a block:
// 10 columns at factor 4 need 3 reduced columns.
void check_reduced(const _plane& source, const _plane& reduced, int factor)
{
    QEL_ASSERT(factor >= 1);
    QEL_ASSERT(reduced.width() == ceil_div(source.width(), factor));
    QEL_ASSERT(reduced.height() == ceil_div(source.height(), factor));
}

_plane fast_average(const _plane& source, _task_controller& controller, float radius, float range, float threshold,
    float step, const _plane* weights)
{
    // Also rejects a NaN radius, for which the comparison is false.
    QEL_ASSERT(radius >= 0.f);
    // Yields the factor and the radius to use on the reduced plane; the latter serves both the
    // reduced convolution and the exact step.
    const _reduction reduction = reduction_for(radius, step, std::max(source.width(), source.height()));
    const int e = reduction.factor;
    // An empty plane to assign to, so that the progress part below can end with its block before
    // the next one starts.
    _plane reduced(0, 0);
    {
        _task_controller_scaled part(controller, 0.0, 0.1);
        reduced = reduce_plane(source, part, e);
    }
    _plane convolved(reduced.width(), reduced.height());
    const float reduced_radius = reduction.radius;
    {
        _task_controller_scaled part(controller, 0.1, 0.5);
        convolve_2d_into(reduced, part, reduced_radius, range, nullptr, convolved);
    }
    _plane out(source.width(), source.height());
    // The three stages take 10, 40 and 50 percent of the progress.
    _task_controller_scaled part(controller, 0.5, 1.0);
    fast_advanced_into(source, part, reduced, convolved, reduced_radius, range, threshold, e, weights, out);
    return out;
}

class _calibration_func final : public utils::cl::_calibration_func_itf {
public:
    bool accepts_devices(int mode) const override { return mode == 0 || mode == 1; }
    void run(_task_controller& controller) const override
    {
        _plane source(1000, 1000);
        std::fill(source.data(), source.data() + source.size(), 0.5f);
        float* first = source.row(0);
        // Four neighbouring columns average 0.5, but 0.9 and 0.1 lie 0.4 away from that, above the
        // threshold of 0.1. Row 0 and its copies hold 500 · 500 = 250,000 such pixels, a quarter
        // of the plane, which gives the exact step real work.
        for (int k = 0; k < 250; ++k) {
            first[4 * k + 1] = 0.9f;
            first[4 * k + 2] = 0.1f;
        }
        for (int y = 2; y < 1000; y += 2)
            std::copy(first, first + 1000, source.row(y));
        const _plane result = fast_advanced_average(source, controller, 80.0f, 0.2f, 0.1f, 10.0f);
    }
};

class _calibrator final : public calibration::_calibrator_itf {
public:
    std::string get_name() const override { return "convolve_2d_fast"; }
    void calibrate(_task_controller& controller) override
    {
        utils::cl::calibrate_opencl(controller, k_convolve_2d_fast_key, _calibration_func());
    }
};

} // namespace

_plane fast_advanced_average(
    const _plane& source, _task_controller& controller, float radius, float range, float threshold, float step)
{
    return fast_average(source, controller, radius, range, threshold, step, nullptr);
}

_plane fast_advanced_average_masked(const _plane& source, _task_controller& controller, float radius, float range,
    float threshold, float step, const _plane& weights)
{
    return fast_average(source, controller, radius, range, threshold, step, &weights);
}

void fast_advanced_into(const _plane& source, _task_controller& controller, const _plane& reduced_source,
    const _plane& reduced_convolved, float reduced_radius, float range, float threshold, int factor,
    const _plane* weights, _plane& destination)
{
    QEL_ASSERT(source.width() == destination.width());
    QEL_ASSERT(source.height() == destination.height());
    check_reduced(source, reduced_source, factor);
    QEL_ASSERT(reduced_convolved.width() == reduced_source.width());
    QEL_ASSERT(reduced_convolved.height() == reduced_source.height());
    if (weights) {
        QEL_ASSERT(source.width() == weights->width());
        QEL_ASSERT(source.height() == weights->height());
    }
    const int w = source.width();
    const int h = source.height();
    if (source.size() == 0)
        return;

    // First step: pixels that agree with the expanded reduced plane take the expanded convolved value; the
    // others are marked for the exact step.
    threads::parallel_for(0, h, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            // The vertical position is the same for the whole row, so it is worked out once; the
            // horizontal one changes with each pixel.
            const _interpolation_tap row = interpolation_tap(y, factor, reduced_source.height());
            const float* s = source.row(y);
            float* d = destination.row(y);
            for (int x = 0; x < w; ++x) {
                const _interpolation_tap col = interpolation_tap(x, factor, reduced_source.width());
                const float expanded = interpolate(reduced_source, row, col);
                // With a threshold of 0.1, a pixel of 0.9 over an expanded 0.5 differs by 0.4 and
                // is marked. The comparison is strict and false for NaN, so a threshold of 0 marks
                // every pixel. The sign alone is the mark: a negative interpolated average is also
                // computed exactly.
                d[x] = threshold > std::fabs(s[x] - expanded) ? interpolate(reduced_convolved, row, col) : -1.0f;
            }
        }
    });

    bool done = false;
    // Success is the only case in which the call has changed the destination. After false or an
    // exception from the runners the marks are still there for the CPU loop.
    try {
        done = fast_advanced_opencl(source, controller, reduced_source, reduced_radius, range, factor, destination);
    } catch (const std::exception&) {
        // A cancellation included: the CPU step below reports to the same controller, which cancels again.
        done = false;
    }
    if (!done) {
        const _gaussian_2d window(reduced_radius);
        const _range_table table(1.0f / range);
        _task_step_counter steps(controller, h);
        threads::parallel_for(0, h, [&](int begin, int end) {
            for (int y = begin; y < end; ++y) {
                const float* s = source.row(y);
                float* d = destination.row(y);
                for (int x = 0; x < w; ++x) {
                    if (d[x] < 0.0f)
                        d[x] = bilateral_at(reduced_source, x / factor, y / factor, window, table, s[x]);
                }
                steps.next();
            }
        });
    }

    // Must follow the exact step, because blending would change the negative marks.
    if (weights) {
        threads::parallel_for(0, h, [&](int begin, int end) {
            for (int y = begin; y < end; ++y) {
                const float* s = source.row(y);
                const float* m = weights->row(y);
                float* d = destination.row(y);
                for (int x = 0; x < w; ++x) {
                    // A weight that is negative or NaN counts as 0 and yields the source value.
                    // Here such pixels are written, whereas convolve_2d_into leaves them as they
                    // were.
                    const float f = m[x] > 0.0f ? m[x] : 0.0f;
                    d[x] = (1.0f - f) * s[x] + f * d[x];
                }
            }
        });
    }
}

// The destination is input as well as output: its negative values choose the pixels to compute. On
// false it is unchanged.
bool fast_advanced_opencl(const _plane& source, _task_controller& controller, const _plane& reduced_source,
    float reduced_radius, float range, int factor, _plane& destination)
{
    QEL_ASSERT(source.width() == destination.width());
    QEL_ASSERT(source.height() == destination.height());
    check_reduced(source, reduced_source, factor);
    const utils::cl::device_list devices = detail::operation_devices(k_convolve_2d_fast_key);
    if (devices.empty() || source.size() == 0)
        return false;

    const _gaussian_2d window(reduced_radius);
    const _outlier_list list(source, destination, factor);
    // Rows are counted in the reduced plane, as are the window and its offsets.
    _shift_work_list work(reduced_source.height(), window.intradius());
    _task_controller_sliced slices(controller, work.items());
    // Holds references to the objects above, so it is declared last and destroyed first.
    _fast_state st(reduced_source, list, window, range, slices, work);
    if (!detail::run_with_fallback(work, st.queue, devices, [&st](cl_device_id device) { run_fast(st, device); }))
        return false;

    // Back from list order to pixels: only marked pixels are overwritten, and padding is
    // recognised by its negative row.
    for (int i = 0; i < list.total; ++i) {
        const int y = list.full_row.data()[i];
        if (y < 0)
            continue;
        const float d = st.den.data()[i];
        destination.row(y)[list.full_column.data()[i]] = d > 0.0f ? st.num.data()[i] / d : 0.0f;
    }
    return true;
}

void register_fast_advanced_calibrator()
{
    // The reduced plane is averaged by convolve_2d_into under its own key, so that operation's
    // calibrator is registered along with this one.
    register_convolve_2d_calibrator();
    calibration::add_calibrator(new _calibrator());
}

} // namespace qel::image
