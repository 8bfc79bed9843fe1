/*
 * Spreads a window filter over devices by vertical offset: item dy covers the rows whose neighbour
 * dy rows away lies inside the image. Workers pop items from a shared queue, compute them block by
 * block and add each block to common sums. Progress within an item is stored after every block, so
 * an item dropped by a failing device resumes where it stopped. What the configured devices leave
 * unfinished gets a second pass on the native CPU devices.
 */
#include "transform/device_rows/device_rows.h"

#include "compute/cl_binding.h"
#include "compute/cl_device_settings.h"
#include "runtime/buffer.h"
#include "runtime/task_controller.h"
#include "runtime/threads.h"

#include <CL/opencl.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace qel::transformation::device_rows {

namespace {

// Not owned; null turns the hooks off. It is loaded anew at each use, so a hooks object must
// outlive the passes that may call it.
std::atomic<_test_hooks_itf*> g_hooks { nullptr };

struct _pass {
    _row_offsets& items;
    _accumulator& sums;
    _task_controller_sliced& slices;
    threads::_concurrent_queue<int>& queue;
    const engine_factory& make_engine;
    int width;
    int height;
};

// Takes items until the queue is empty. `held` is the item being worked on, −1 between items.
void take_items(_pass& pass, cl_device_id device, int key, int& held)
{
    std::unique_ptr<_block_engine_itf> engine = pass.make_engine(device);
    const int rows = std::max(1, std::min(engine->block_rows(), block_rows_for(pass.width, pass.height)));
    const int planes = pass.sums.planes();
    const int block = rows * pass.width;
    std::vector<_buffer<float>> blocks;
    std::vector<float*> pointers;
    for (int p = 0; p < planes; ++p) {
        blocks.emplace_back(block);
        pointers.push_back(blocks.back().data());
    }
    int blocks_done = 0;
    int j = 0;
    while (pass.queue.try_pop(j)) {
        // Recorded before any work, so that an exception from here on tells run_worker which item
        // to put back.
        held = j;
        _task_controller& slice = pass.slices.slice(j);
        const int dy = pass.items.dy(j);
        if (pass.items.next(j) < pass.items.end(j))
            engine->begin_item(dy);
        while (pass.items.next(j) < pass.items.end(j)) {
            if (_test_hooks_itf* hooks = g_hooks.load())
                hooks->before_block(key, device, blocks_done);
            const int u = pass.items.next(j);
            // The last block of an item may be shorter than the buffers.
            const int k = std::min(pass.items.end(j) - u, rows);
            for (float* p : pointers)
                std::memset(p, 0, sizeof(float) * static_cast<std::size_t>(k) * static_cast<std::size_t>(pass.width));
            engine->compute(dy, u, k, pointers.data());
            pass.sums.add(u, k, pointers.data());
            // Moves on only after the sums hold the block. If compute throws, next still points at
            // u, so another worker repeats the block and no row is added twice.
            pass.items.set_next(j, u + k);
            ++blocks_done;
            if (_test_hooks_itf* hooks = g_hooks.load())
                hooks->accumulated(j, u, k);
            slice.set_progress(static_cast<float>(u + k) / static_cast<float>(pass.height));
        }
        // Items with a positive dy end before the last row: at height 100 and dy = 3 the final
        // block reports 0.97. An item already complete when popped also gets its full progress
        // here.
        slice.set_progress(1.0f);
        held = -1;
    }
}

void run_worker(_pass& pass, cl_device_id device, int key)
{
    int held = -1;
    try {
        // Only device errors and failed allocations are absorbed below; others, such as a
        // cancellation, pass through to the caller.
        take_items(pass, device, key, held);
    } catch (const ::cl::Error&) {
        // The device cannot go on: its item, with the rows done so far kept, goes to the other workers.
        if (held >= 0)
            pass.queue.push(held);
    } catch (const std::bad_alloc&) {
        if (held >= 0)
            pass.queue.push(held);
    }
}

void run_pass(_pass& pass, const utils::cl::device_list& devices)
{
    // Empties the queue on every way out. An item put back after the other workers have left would
    // otherwise stay there and be queued twice by the next pass.
    struct _drain {
        threads::_concurrent_queue<int>& queue;
        ~_drain() { queue.clear(); }
    } drain { pass.queue };
    for (int j = 0; j < pass.items.count(); ++j)
        pass.queue.push(j);
    threads::run_keys(static_cast<int>(devices.size()),
        [&pass, &devices](int key) { run_worker(pass, devices[static_cast<std::size_t>(key)], key); });
}

} // namespace

_row_offsets::_row_offsets(int height, int half)
{
    const int n = 2 * half + 1;
    dy_.resize(static_cast<std::size_t>(n));
    next_.resize(static_cast<std::size_t>(n));
    end_.resize(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
        const auto i = static_cast<std::size_t>(j);
        dy_[i] = j - half;
        // Keeps both u and u + dy inside the image. For height 100, dy = −3 gives rows [3, 100)
        // and dy = 3 gives [0, 97).
        next_[i] = std::max(0, -dy_[i]);
        end_[i] = std::min(height, height - dy_[i]);
    }
}

bool _row_offsets::all_finished() const
{
    for (int j = 0; j < count(); ++j) {
        if (!finished(j))
            return false;
    }
    return true;
}

_accumulator::_accumulator(int width, int height, int planes)
{
    planes_.reserve(static_cast<std::size_t>(planes));
    for (int p = 0; p < planes; ++p)
        planes_.emplace_back(width, height);
}

void _accumulator::add(int row, int rows, const float* const* blocks)
{
    // Workers on different offsets write the same rows, so one lock covers the addition to all
    // planes.
    const std::lock_guard<std::mutex> hold(lock_);
    for (std::size_t p = 0; p < planes_.size(); ++p) {
        _channel<float>& plane = planes_[p];
        float* out = plane.row(row);
        plane.row(row + rows - 1);
        const float* in = blocks[p];
        const std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(plane.width());
        // Runs across row ends in one sweep, which relies on the plane's rows lying back to back
        // without padding, as they do in the block.
        for (std::size_t i = 0; i < n; ++i)
            out[i] += in[i];
    }
}

_block_engine_itf::~_block_engine_itf() = default;
_test_hooks_itf::~_test_hooks_itf() = default;

utils::cl::device_list configured_devices(const char* key)
{
    try {
        return utils::cl::devices_for(key, true);
    } catch (const ::cl::Error&) {
        // An empty list makes run_passes go straight to the CPU devices.
        return {};
    }
}

bool window_fits_devices(int width, int height, int half)
{
    if (block_rows_for(width, height) < 1)
        return false;
    return half <= height && sizeof(float) * (static_cast<std::size_t>(half) + 1) <= utils::cl::buffer_size();
}

int block_rows_for(int width, int height)
{
    if (width < 1)
        return 0;
    // A 16 MiB buffer gives 1048576 floats, so a width of 4000 allows 262 rows. The result is 0
    // when not even one row fits, which callers test for.
    const long long floats = static_cast<long long>(utils::cl::buffer_size()) / 4 / 4;
    return static_cast<int>(std::min<long long>(height, floats / width));
}

bool run_passes(_row_offsets& items, _accumulator& sums, _task_controller_sliced& slices,
    const utils::cl::device_list& devices, const engine_factory& make_engine)
{
    const _channel<float>& first = sums.plane(0);
    // Rows wider than a block leave nothing a worker could do: the caller's own path takes the image.
    if (block_rows_for(first.width(), first.height()) < 1)
        return false;
    threads::_concurrent_queue<int> queue;
    _pass pass { items, sums, slices, queue, make_engine, first.width(), first.height() };
    if (!items.all_finished() && !devices.empty())
        run_pass(pass, devices);
    // Queues all items again; the finished ones have no rows left and pass through without being
    // computed.
    if (!items.all_finished())
        run_pass(pass, utils::cl::native_cpus(0));
    // On false after the passes the sums hold only part of the offsets, so they are no usable
    // result.
    return items.all_finished();
}

void set_test_hooks(_test_hooks_itf* hooks)
{
    g_hooks.store(hooks);
}

} // namespace qel::transformation::device_rows
