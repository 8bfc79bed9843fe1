#pragma once
// Window filters on devices, one vertical offset of the window at a time.
//
// A filter whose output at a pixel is a sum over the pixels of a (2h + 1)-row window splits into 2h + 1 row
// offsets dy = −h .. h: the work item of offset dy adds, for every centre row y whose row y + dy exists, the
// contributions of row y + dy. Every item only needs two rows of the image at a time, so any number of
// OpenCL devices and native CPU slots can share one image, each taking items from a common queue and adding
// its blocks to shared sum planes under one lock. An item remembers the next row it has to do; a worker that
// fails (an OpenCL error, no memory) puts its item back and the next worker resumes there. Items left after
// the devices' pass go to a pass on native CPU slots; whatever is left then is the caller's to compute.

#include "compute/cl_device_selection.h"
#include "runtime/channel.h"
#include "runtime/concurrent_queue.h"
#include "runtime/task_controller.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qel::transformation::device_rows {

/// The items of a window of half height h over a plane of height H. Item j has dy = j − h, next row
/// max(0, −dy) at the start and end row min(H, H − dy); it is finished when next equals end. An item whose
/// offset exceeds the height starts with next beyond end and never finishes.
class _row_offsets {
public:
    _row_offsets(int height, int half);
    int count() const { return static_cast<int>(dy_.size()); }
    int dy(int j) const { return dy_[static_cast<std::size_t>(j)]; }
    int next(int j) const { return next_[static_cast<std::size_t>(j)]; }
    int end(int j) const { return end_[static_cast<std::size_t>(j)]; }
    /// Stores the next row of item j; only the worker holding the item calls it.
    void set_next(int j, int row) { next_[static_cast<std::size_t>(j)] = row; }
    bool finished(int j) const { return next(j) == end(j); }
    bool all_finished() const;

private:
    std::vector<int> dy_;
    std::vector<int> next_;
    std::vector<int> end_;
};

/// Zero-filled sum planes of one size, added to a block of whole rows at a time under one lock.
class _accumulator {
public:
    /// `planes` planes of width × height; std::bad_alloc when they cannot be had.
    _accumulator(int width, int height, int planes);
    _accumulator(const _accumulator&) = delete;
    _accumulator& operator=(const _accumulator&) = delete;

    int planes() const { return static_cast<int>(planes_.size()); }
    /// Adds block p (rows × width floats) to rows row .. row + rows − 1 of plane p, for every plane.
    void add(int row, int rows, const float* const* blocks);
    const _channel<float>& plane(int p) const { return planes_[static_cast<std::size_t>(p)]; }

private:
    std::mutex lock_;
    std::vector<_channel<float>> planes_;
};

/// What a worker computes on its device: made for one worker (an OpenCL device, or a native CPU slot for the
/// null id), used by that worker alone, destroyed when it ends. Errors that hand the item on: ::cl::Error and
/// std::bad_alloc; any other exception stops the whole run.
class _block_engine_itf {
public:
    virtual ~_block_engine_itf();
    /// Rows of one block, at least 1.
    virtual int block_rows() const = 0;
    /// Prepares an unfinished item of offset dy before its first block.
    virtual void begin_item(int dy) = 0;
    /// Adds to `blocks` (one per sum plane, zero-filled, rows × width floats) the sums of centre rows
    /// row .. row + rows − 1 over their neighbour rows row + dy ...
    virtual void compute(int dy, int row, int rows, float* const* blocks) = 0;
};

/// Makes the engine of one worker for its device (null: a native CPU slot).
using engine_factory = std::function<std::unique_ptr<_block_engine_itf>(cl_device_id device)>;

/// Runs the items on the devices, then what is left on one native CPU slot per scheduler thread. Item j
/// reports its progress to slice j of `slices` (next row / height; 1 when done). True when every item is
/// finished; false at once, with nothing run, when not one row fits a block (block_rows_for). Cancellation
/// and other exceptions that are not ::cl::Error or std::bad_alloc leave after all
/// workers of the pass have ended.
bool run_passes(_row_offsets& items, _accumulator& sums, _task_controller_sliced& slices,
    const utils::cl::device_list& devices, const engine_factory& make_engine);

/// The block height for rows of `width` floats: the number of rows one quarter of a device buffer holds, at
/// most `height`. 0 when not one row fits: such images cannot go the device way.
int block_rows_for(int width, int height);

/// The devices chosen for the operation `key`; none when a device's type cannot be read, which leaves the work
/// to the CPU path.
utils::cl::device_list configured_devices(const char* key);

/// True when a window of half height `half` over a width × height plane can go the device way: one row fits a
/// block, the window is not taller than the plane (else its outermost offsets never finish) and its half + 1
/// spatial weights fit one device buffer.
bool window_fits_devices(int width, int height, int half);

/// The device way of a window filter of half height `half` over a width × height image, whole: it checks that
/// the window fits the devices (window_fits_devices) and that devices are chosen for the operation `key`, then
/// runs every item into `planes` sum planes, each OpenCL worker with a `device_t(params, device)` engine and
/// each native CPU slot with a `native_t(params)` one. The sums; none when the image cannot go the device way,
/// which leaves it to the caller's CPU path. `params` outlives the run.
template <typename native_t, typename device_t, typename params_t>
std::unique_ptr<_accumulator> run_window(
    _task_controller& controller, const char* key, int width, int height, int half, int planes, const params_t& params)
{
    if (!window_fits_devices(width, height, half))
        return nullptr;
    const utils::cl::device_list devices = configured_devices(key);
    if (devices.empty())
        return nullptr;
    _row_offsets items(height, half);
    _task_controller_sliced slices(controller, items.count());
    auto sums = std::make_unique<_accumulator>(width, height, planes);
    const bool done = run_passes(
        items, *sums, slices, devices, [&params](cl_device_id device) -> std::unique_ptr<_block_engine_itf> {
            if (device == nullptr)
                return std::make_unique<native_t>(params);
            return std::make_unique<device_t>(params, device);
        });
    return done ? std::move(sums) : nullptr;
}

/// The blocks a filter launched with its local-memory kernel and with its plain one.
struct _kernel_launches {
    int local = 0;
    int plain = 0;
};

/// For tests: watches the workers. before_block runs in the worker before each block and may throw to
/// make it fail; accumulated runs in the worker after a block of an item was added (calls may overlap).
class _test_hooks_itf {
public:
    virtual ~_test_hooks_itf();
    virtual void before_block(int key, cl_device_id device, int blocks_done) = 0;
    virtual void accumulated(int item, int row, int rows) = 0;
};

/// Installs hooks (null removes them); for tests only, while no run is going.
void set_test_hooks(_test_hooks_itf* hooks);

} // namespace qel::transformation::device_rows
