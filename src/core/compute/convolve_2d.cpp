/*
 * Computes the bilateral average of a float plane, either row by row on the CPU or split by
 * vertical window offset over several runners. convolve_2d_into builds the window and the value
 * table once, then calls convolve_2d_rows or queues work items, each holding one offset and a
 * range of rows. A runner sums its offset's taps into private staging arrays and adds them under a
 * lock to the shared den and num planes. The two are divided into the destination only after the
 * items are finished. If the runners cannot finish, the row path recomputes the plane from the
 * source, without the shared sums.
 */
#include "compute/convolve_2d.h"

#include "compute/cl_binding.h"
#include "compute/cl_device_runtime.h"
#include "compute/cl_device_settings.h"
#include "compute/convolution_detail.h"
#include "runtime/calibration.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "runtime/threads.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <climits>
#include <cstddef>
#include <mutex>
#include <new>

namespace qel::image {

namespace {

using detail::_shift_work_list;

// sqrt(-ln 0.01): beyond this many ranges the value weight is below 0.01 and counts as 0.
const float k_range_extent = std::sqrt(-std::log(0.01f));

// The state the runners of one call share. The call owns it and outlives every runner thread.
struct _convolve_state {
    const _plane& source;
    const _gaussian_2d& window;
    const _range_table& table;
    float range;
    _task_controller_sliced& slices;
    // The next entry of an item is written without the lock, because only the runner that popped
    // the item advances it.
    _shift_work_list& work;
    threads::_concurrent_queue<int> queue;
    // Sum of the weights per pixel; num holds the sum of weight times value. Both gather over all
    // offsets, so a pixel is meaningful only once the last item is in.
    _plane den;
    _plane num;
    std::mutex lock; // guards the additions into den and num

    _convolve_state(const _plane& s, const _gaussian_2d& w, const _range_table& t, float r, _task_controller_sliced& sl,
        _shift_work_list& wl)
        : source(s)
        , window(w)
        , table(t)
        , range(r)
        , slices(sl)
        , work(wl)
        , den(s.width(), s.height())
        , num(s.width(), s.height())
    {
    }

    // Adds rows [first, first + count) of the staging arrays into the planes.
    void add(int first, int count, const float* d, const float* n)
    {
        // Two runners with different offsets can hold the same rows, so their additions may meet
        // in one pixel. The runners gather whole chunks first, which keeps the lock to one short
        // pass per chunk.
        std::lock_guard<std::mutex> hold(lock);
        const std::size_t offset = static_cast<std::size_t>(first) * static_cast<std::size_t>(source.width());
        const std::size_t length = static_cast<std::size_t>(count) * static_cast<std::size_t>(source.width());
        float* dd = den.data() + offset;
        float* nn = num.data() + offset;
        for (std::size_t i = 0; i < length; ++i) {
            dd[i] += d[i];
            nn[i] += n[i];
        }
    }
};

// Rows of one chunk: as many as fit a quarter of a device buffer, and at most the plane's height. 0 when a
// single row does not fit (planes wider than 65,536 samples).
int chunk_rows(int width, int height)
{
    // A row takes 4 · width bytes. A quarter buffer that just holds 65,536 samples has 262,144
    // bytes, so a width of 1,000 gives 262,144 / 4,000 = 65 rows. The width must not be 0;
    // convolve_2d_into sends empty planes to the row path before a runner starts.
    const long long fit = static_cast<long long>(utils::cl::buffer_size() / 4) / (4LL * width);
    return static_cast<int>(std::min<long long>(height, fit));
}

// Pops items until the queue is empty and works through each in chunks of at most rows rows. held
// names the item in hand and returns to -1 only when the item is complete, so the caller can tell
// after an exception which item was left open.
void run_native(_convolve_state& st, int rows, int& held)
{
    const int w = st.source.width();
    const int h = st.source.height();
    const int r = st.window.intradius();
    _buffer<float> den(rows * w);
    _buffer<float> num(rows * w);
    int k = 0;
    while (st.queue.try_pop(k)) {
        held = k;
        const auto i = static_cast<std::size_t>(k);
        const int dy = st.work.dy[i];
        _task_controller& slice = st.slices.slice(k);
        const float* window_row = st.window.row(dy);
        // Nothing below clips first + y + dy, so the item's range must already leave out rows
        // whose partner row lies outside the plane.
        while (st.work.next[i] < st.work.end[i]) {
            const int first = st.work.next[i];
            slice.set_progress(static_cast<float>(first) / static_cast<float>(h));
            const int count = std::min(st.work.end[i] - first, rows);
            // offset_row_sums adds to what it finds, so the chunk's part of the staging arrays is
            // cleared before each use.
            std::fill(den.data(), den.data() + count * w, 0.0f);
            std::fill(num.data(), num.data() + count * w, 0.0f);
            for (int y = 0; y < count; ++y) {
                offset_row_sums(st.source.row(first + y), st.source.row(first + y + dy), den.data() + y * w,
                    num.data() + y * w, w, window_row, r, st.table);
            }
            // The sums are added before next moves on. If something throws earlier in the chunk,
            // next still points at its first row, and whoever resumes the item repeats the chunk
            // without counting a row twice.
            st.add(first, count, den.data(), num.data());
            st.work.next[i] = first + count;
        }
        // The progress above is measured against the plane's height, not the item's own range, so
        // the slice is closed explicitly.
        slice.set_progress(1.0f);
        held = -1;
    }
}

// The device counterpart of run_native: each launch uploads the centre rows and the rows dy away,
// lets the kernel sum one offset, and reads den and num back to be added to the shared planes.
void run_opencl(_convolve_state& st, cl_device_id device, int rows, int& held)
{
    namespace clb = utils::cl;
    const int w = st.source.width();
    const int h = st.source.height();
    const int r = st.window.intradius();
    detail::_device_kernel dk(device, "convolve_2d");
    ::cl::CommandQueue& queue = dk.queue;
    const bool local = dk.local;
    ::cl::Kernel& kernel = dk.kernel;
    const detail::_launch_limits& limits = dk.limits;
    // One launch uses one work-group per row; its row count is bounded by max_work_group as well
    // as by what the buffers hold.
    const int launch_rows
        = static_cast<int>(std::min<std::size_t>(limits.max_work_group, static_cast<std::size_t>(rows)));
    const unsigned long long cache = local ? detail::local_row_cache(limits, w, 4LL * st.window.side()) : 0;

    ::cl::Buffer& centre = clb::device_buffer(device, 0);
    ::cl::Buffer& offset = clb::device_buffer(device, 1);
    ::cl::Buffer& den_buffer = clb::device_buffer(device, 2);
    ::cl::Buffer& num_buffer = clb::device_buffer(device, 3);
    ::cl::Buffer& spatial_buffer = clb::device_buffer(device, 4);

    _buffer<float> den(launch_rows * w);
    _buffer<float> num(launch_rows * w);
    // Source of the uploads that clear the device's sums before each launch; it stays zero
    // throughout.
    _buffer<float> zeros(launch_rows * w);
    std::fill(zeros.data(), zeros.data() + zeros.count(), 0.0f);
    _buffer<float> spatial(r + 1);
    // Locals are destroyed in reverse order, so this one goes before the host arrays above, which
    // non-blocking reads may still be filling when an exception leaves the function.
    const detail::_queue_drain drain(queue);

    int k = 0;
    while (st.queue.try_pop(k)) {
        held = k;
        const auto i = static_cast<std::size_t>(k);
        const int dy = st.work.dy[i];
        _task_controller& slice = st.slices.slice(k);
        // These weights depend on dy and not on the rows, so one upload serves all chunks of the
        // item.
        detail::upload_spatial_weights(queue, spatial_buffer, spatial.data(), r, dy, st.window.sigma());
        while (st.work.next[i] < st.work.end[i]) {
            const int first = st.work.next[i];
            slice.set_progress(static_cast<float>(first) / static_cast<float>(h));
            const int count = std::min(st.work.end[i] - first, launch_rows);
            const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(count) * static_cast<std::size_t>(w);
            queue.enqueueWriteBuffer(centre, CL_TRUE, 0, bytes, st.source.row(first));
            // The same number of rows, shifted by dy: line n of this buffer is the partner of line
            // n of centre.
            queue.enqueueWriteBuffer(offset, CL_TRUE, 0, bytes, st.source.row(first + dy));
            queue.enqueueWriteBuffer(den_buffer, CL_TRUE, 0, bytes, zeros.data());
            queue.enqueueWriteBuffer(num_buffer, CL_TRUE, 0, bytes, zeros.data());
            queue.enqueueBarrier();
            kernel.setArg(0, r);
            kernel.setArg(1, st.range);
            kernel.setArg(2, w);
            kernel.setArg(3, centre);
            kernel.setArg(4, offset);
            kernel.setArg(5, spatial_buffer);
            kernel.setArg(6, den_buffer);
            kernel.setArg(7, num_buffer);
            // Only the variant with local memory has these three further arguments: the size of
            // the row cache, the cache itself and room for one full window row.
            if (local) {
                kernel.setArg(8, static_cast<cl_ulong>(cache));
                kernel.setArg(9, ::cl::Local(static_cast<std::size_t>(cache)));
                kernel.setArg(10, ::cl::Local(sizeof(float) * static_cast<std::size_t>(st.window.side())));
            }
            // The groups are one row high. With a work_group of 64 and 10 rows, 640 work-items run
            // as 10 groups of 64, one group per row.
            queue.enqueueNDRangeKernel(
                kernel, ::cl::NullRange, ::cl::NDRange(limits.work_group, count), ::cl::NDRange(limits.work_group, 1));
            queue.enqueueBarrier();
            queue.enqueueReadBuffer(num_buffer, CL_FALSE, 0, bytes, num.data());
            queue.enqueueReadBuffer(den_buffer, CL_FALSE, 0, bytes, den.data());
            // The two reads do not block, so den and num on the host are complete only after this
            // wait.
            queue.finish();
            st.add(first, count, den.data(), num.data());
            st.work.next[i] = first + count;
        }
        slice.set_progress(1.0f);
        held = -1;
    }
}

// One runner: an OpenCL device or, for the null id, the native CPU.
void run_convolve(_convolve_state& st, cl_device_id device)
{
    detail::run_guarded(st.queue, [&st, device](int& held) {
        // Computed for the native runner too, and before an item is popped, so a plane that is too
        // wide fails here with no work in hand.
        const int rows = chunk_rows(st.source.width(), st.source.height());
        // A row wider than the chunk cannot be split by offset at all; the CPU path computes such planes.
        if (rows < 1)
            QEL_THROW_RUNTIME("Insufficient OpenCL buffer size");
        if (device == nullptr)
            run_native(st, rows, held);
        else
            run_opencl(st, device, rows, held);
    });
}

class _calibration_func final : public utils::cl::_calibration_func_itf {
public:
    bool accepts_devices(int mode) const override { return mode == 0 || mode == 1; }
    // Runs the public path with the key that is being calibrated, so the measured call follows the
    // device settings in force at that moment.
    void run(_task_controller& controller) const override
    {
        const _plane source(500, 500);
        _plane destination(500, 500);
        convolve_2d_into(source, controller, 7.0f, 0.2f, nullptr, destination);
    }
};

class _calibrator final : public calibration::_calibrator_itf {
public:
    std::string get_name() const override { return "convolve_2d"; }
    void calibrate(_task_controller& controller) override
    {
        utils::cl::calibrate_opencl(controller, k_convolve_2d_key, _calibration_func());
    }
};

} // namespace

// --- windows and tables ----------------------------------------------------------------------------------

_gaussian_2d::_gaussian_2d(float radius)
    : r_(0)
    , sigma_(0.0f)
    , weights_(0)
{
    const _gaussian_1d g(radius);
    r_ = g.intradius();
    sigma_ = g.sigma();
    // In 64 bits: the window of an absurd radius cannot be had, rather than wrapping to a small block.
    const long long count = static_cast<long long>(side()) * side();
    // The limit keeps the block's size in bytes within an int. R = 11,584 gives a side of 23,169
    // and passes; R = 11,585 gives 23,171² = 536,895,241 entries, above the limit of 536,870,911.
    if (count > INT_MAX / static_cast<long long>(sizeof(float)))
        throw std::bad_alloc();
    weights_ = _buffer<float>(static_cast<int>(count));
    for (int dy = -r_; dy <= r_; ++dy) {
        // Points at the centre of the row, so dx can be negative. For R = 2 and dy = -1 that is
        // entry 1 · 5 + 2 = 7.
        float* row = weights_.data() + static_cast<std::ptrdiff_t>(dy + r_) * side() + r_;
        for (int dx = -r_; dx <= r_; ++dx)
            row[dx] = g.weight(dy) * g.weight(dx);
    }
}

_range_table::_range_table(float inverse_range)
{
    // ceil(sqrt(2) · exp(-0.5) · sqrt(-ln 0.01) / 0.01) in single precision: 185 steps, fine enough that a
    // step changes the weight by less than 0.01.
    n_ = static_cast<int>(std::ceil(std::sqrt(2.0f) * std::exp(-0.5f) * k_range_extent / 0.01f));
    // The step count comes from a floating-point formula but the array is fixed at 186 entries, so
    // the fit is checked before the loop and the closing entry write to it.
    QEL_ASSERT(n_ + 1 <= static_cast<int>(sizeof values_ / sizeof values_[0]));
    for (int i = 0; i < n_; ++i) {
        // Entry i holds the weight at the lower edge of its step. As weight() truncates the
        // position, a looked-up weight inside the table is the exact one or slightly more.
        const float t = static_cast<float>(i) * k_range_extent / static_cast<float>(n_);
        values_[i] = std::exp(-(t * t));
    }
    // A true 0 instead of about 0.01 ends the table. Far values, and NaN positions, which fail the
    // comparison in weight(), land here and drop out of the sums.
    values_[n_] = 0.0f;
    // Folds the inverse range into one factor. For a range of 0.2 it is about 431: a difference of
    // 0.1 reaches position 43.1 and takes entry 43, about 0.780 against an exact 0.779; a
    // difference of 0.43 passes 185 and weighs 0.
    scale_ = static_cast<float>(n_) / k_range_extent * inverse_range;
}

// --- row bodies ---------------------------------------------------------------------------------------------

float bilateral_at(const _plane& p, int x, int y, const _gaussian_2d& window, const _range_table& table, float c)
{
    const int r = window.intradius();
    const int w = p.width();
    const int h = p.height();
    // The offsets are clipped once here, so the loops need no bounds test per tap. With w = 10, x
    // = 1 and R = 3, dx runs from -1 to 3, which is columns 0 to 4.
    const int y0 = std::max(-r, -y);
    const int y1 = std::min(r, h - 1 - y);
    const int x0 = std::max(-r, -x);
    const int x1 = std::min(r, w - 1 - x);
    float s = 0.0f;
    float t = 0.0f;
#if defined(__SSE2__)
    // Four columns at a time: the sums of one tap after the other are bound by the latency of the adds; the
    // table lookups stay scalar (the same index rule as _range_table::weight, NaN and far values to entry N).
    const float* values = table.values();
    const __m128 guide = _mm_set1_ps(c);
    const __m128 scale = _mm_set1_ps(table.scale());
    const __m128 last = _mm_set1_ps(static_cast<float>(table.steps()));
    const __m128i last_index = _mm_set1_epi32(table.steps());
    // Only the sign bit is set, so the and-not below clears the sign and yields the absolute
    // difference.
    const __m128 sign = _mm_set1_ps(-0.0f);
    __m128 s4 = _mm_setzero_ps();
    __m128 t4 = _mm_setzero_ps();
    for (int dy = y0; dy <= y1; ++dy) {
        const float* row = p.data() + static_cast<std::ptrdiff_t>(y + dy) * w + x;
        const float* k = window.row(dy);
        int dx = x0;
        // A group is taken only if all four columns lie in the clipped window, so the unaligned
        // loads stay inside the row.
        for (; dx + 3 <= x1; dx += 4) {
            const __m128 v = _mm_loadu_ps(row + dx);
            const __m128 position = _mm_mul_ps(_mm_andnot_ps(sign, _mm_sub_ps(v, guide)), scale);
            // All bits set where the position is inside the table. The comparison is false for
            // NaN, which sends that lane to the last entry.
            const __m128i inside = _mm_castps_si128(_mm_cmplt_ps(position, last));
            // Converting a NaN or a too large position yields INT_MIN; the mask removes that
            // before it could be used as an index.
            const __m128i index
                = _mm_or_si128(_mm_and_si128(inside, _mm_cvttps_epi32(position)), _mm_andnot_si128(inside, last_index));
            alignas(16) int i4[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(i4), index);
            const __m128 range_weight = _mm_setr_ps(values[i4[0]], values[i4[1]], values[i4[2]], values[i4[3]]);
            const __m128 weight = _mm_mul_ps(_mm_loadu_ps(k + dx), range_weight);
            s4 = _mm_add_ps(s4, weight);
            t4 = _mm_add_ps(t4, _mm_mul_ps(weight, v));
        }
        // At most three columns remain. A full window of R = 3 has 7 taps: four in a vector step
        // and three here.
        for (; dx <= x1; ++dx) {
            const float v = row[dx];
            const float weight = k[dx] * table.weight(v - c);
            s += weight;
            t += weight * v;
        }
    }
    alignas(16) float sl[4];
    alignas(16) float tl[4];
    _mm_store_ps(sl, s4);
    _mm_store_ps(tl, t4);
    // s and t already hold the leftover columns of all rows; the four lanes are added to them once
    // at the end.
    s += (sl[0] + sl[1]) + (sl[2] + sl[3]);
    t += (tl[0] + tl[1]) + (tl[2] + tl[3]);
#else
    for (int dy = y0; dy <= y1; ++dy) {
        const float* row = p.data() + static_cast<std::ptrdiff_t>(y + dy) * w + x;
        const float* k = window.row(dy);
        for (int dx = x0; dx <= x1; ++dx) {
            const float v = row[dx];
            const float weight = k[dx] * table.weight(v - c);
            s += weight;
            t += weight * v;
        }
    }
#endif
    // The centre sample is replaced by the guide with the full centre weight; with c equal to the centre
    // value both corrections are exactly 0.
    const float b = p.data()[static_cast<std::ptrdiff_t>(y) * w + x];
    // k0 is the weight the loop gave the centre sample, k1 the one it should carry as the guide.
    const float k0 = window.row(0)[0] * table.weight(b - c);
    const float k1 = window.row(0)[0] * table.value(0);
    // Swaps k0 · b for k1 · c in the sums. If no finite sample is close to c, s, t and k0 are 0
    // and k1 is 1, so the result is c itself and not 0 / 0.
    return (t + (k1 * c - k0 * b)) / (s + (k1 - k0));
}

void offset_row_sums(const float* centre, const float* offset, float* den, float* num, int n, const float* window_row,
    int intradius, const _range_table& table)
{
    for (int x = 0; x < n; ++x) {
        // Taps outside the row are left out rather than repeated. Their weight is missing from den
        // as well, so the later division keeps the mean correct at the edges.
        const int lo = std::max(x - intradius, 0);
        const int hi = std::min(x + intradius, n - 1);
        const float c = centre[x];
        // Shifted so that k[i] is the weight for distance i - x. Only the indices lo to hi fall
        // inside the window row.
        const float* k = window_row - x;
        float d = 0.0f;
        float s = 0.0f;
        for (int i = lo; i <= hi; ++i) {
            const float v = offset[i];
            const float weight = k[i] * table.weight(v - c);
            d += weight;
            s += weight * v;
        }
        den[x] += d;
        num[x] += s;
    }
}

// --- operations ---------------------------------------------------------------------------------------------

void convolve_2d_rows(const _plane& source, _task_controller& controller, float radius, float range,
    const _plane* weights, _plane& destination)
{
    QEL_ASSERT(source.width() == destination.width());
    QEL_ASSERT(source.height() == destination.height());
    const _gaussian_2d window(radius);
    const _range_table table(1.0f / range);
    const int w = source.width();
    _task_step_counter steps(controller, source.height());
    // Each row writes its own destination row but reads source rows up to R away, so source and
    // destination must be different planes.
    threads::parallel_for(0, source.height(), [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const float* s = source.row(y);
            float* d = destination.row(y);
            const float* m = weights ? weights->row(y) : nullptr;
            for (int x = 0; x < w; ++x) {
                const float wt = m ? m[x] : 1.0f;
                // The pixel keeps what the destination held, and the costly window sum is saved.
                if (wt <= 0.0f)
                    continue;
                const float b = bilateral_at(source, x, y, window, table, s[x]);
                d[x] = (1.0f - wt) * s[x] + wt * b;
            }
            // Counted once per row even where the weights skip every pixel, so the counter still
            // reaches the plane's height.
            steps.next();
        }
    });
}

void convolve_2d_into(const _plane& source, _task_controller& controller, float radius, float range,
    const _plane* weights, _plane& destination)
{
    QEL_ASSERT(source.width() == destination.width());
    QEL_ASSERT(source.height() == destination.height());
    if (weights) {
        QEL_ASSERT(source.width() == weights->width());
        QEL_ASSERT(source.height() == weights->height());
    }
    const _gaussian_2d window(radius);
    const _range_table table(1.0f / range);
    const utils::cl::device_list devices = detail::operation_devices(k_convolve_2d_key);
    if (devices.empty() || source.size() == 0) {
        convolve_2d_rows(source, controller, radius, range, weights, destination);
        return;
    }

    _shift_work_list work(source.height(), window.intradius());
    bool finished = false;
    {
        // The inner block ends the life of the slices and the shared state before the fallback
        // below reports to the same controller.
        _task_controller_sliced slices(controller, work.items());
        _convolve_state st(source, window, table, range, slices, work);
        finished = detail::run_with_fallback(
            work, st.queue, devices, [&st](cl_device_id device) { run_convolve(st, device); });
        // The destination is untouched up to here. After a failure the row path therefore still
        // finds the original values of the pixels whose weight is 0 or less.
        if (finished) {
            const int n = source.size();
            const float* den = st.den.data();
            const float* num = st.num.data();
            const float* s = source.data();
            const float* m = weights ? weights->data() : nullptr;
            float* d = destination.data();
            for (int i = 0; i < n; ++i) {
                // A NaN centre gives every tap weight 0 in offset_row_sums, so den stays 0 there
                // and the pixel becomes 0 instead of 0 / 0.
                const float v = den[i] > 0.0f ? num[i] / den[i] : 0.0f;
                if (!m)
                    d[i] = v;
                else if (m[i] > 0.0f)
                    d[i] = (1.0f - m[i]) * s[i] + m[i] * v;
            }
        }
    }
    if (!finished)
        convolve_2d_rows(source, controller, radius, range, weights, destination);
}

_plane convolve_2d(const _plane& source, _task_controller& controller, float radius, float range)
{
    _plane out(source.width(), source.height());
    convolve_2d_into(source, controller, radius, range, nullptr, out);
    return out;
}

_plane convolve_2d_masked(
    const _plane& source, _task_controller& controller, float radius, float range, const _plane& weights)
{
    _plane out(source.width(), source.height());
    convolve_2d_into(source, controller, radius, range, &weights, out);
    return out;
}

void register_convolve_2d_calibrator()
{
    calibration::add_calibrator(new _calibrator());
}

} // namespace qel::image
