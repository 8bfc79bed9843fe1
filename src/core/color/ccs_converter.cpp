/*
 * Converts colour arrays between two coordinate systems for the four combinations of interleaved
 * and planar source and destination. A converter method copies the source components into the
 * destination and lets _color2color run the functor chain there in place, through a block job that
 * works on the whole range or on blocks of it. Where the destination lacks room for a third
 * component that the chain needs, the work goes through a temporary, in chunks if the count is
 * large. A count below 1 returns before anything is touched.
 */
#include "color/ccs_converter.h"

#include "runtime/buffer.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>

namespace qel::color {

namespace {

// A temporary item of three floats.
constexpr std::ptrdiff_t k_temporary_stride = 3 * sizeof(float);

// Zero means no cap. Atomic because conversions on other threads may read it while it is
// exchanged.
std::atomic<int> g_temporary_item_cap { 0 };

inline const float* advance(const float* data, std::ptrdiff_t stride, int first)
{
    return reinterpret_cast<const float*>(reinterpret_cast<const char*>(data) + stride * first);
}

inline float* advance(float* data, std::ptrdiff_t stride, int first)
{
    return reinterpret_cast<float*>(reinterpret_cast<char*>(data) + stride * first);
}

// Keeps an absent third plane null; adding an offset would make it look like a real plane to the
// null checks further on.
inline const float* plane_at(const float* plane, int first)
{
    return plane ? plane + first : nullptr;
}

inline float* plane_at(float* plane, int first)
{
    return plane ? plane + first : nullptr;
}

// Runs body(temporary, first, items, controller) over count items in chunks that
// fit one temporary of `floats_per_item` floats per item. The temporary is
// allocated once, before anything is written, and freed on every exit. Chunks
// beyond the first get their share of the progress through scaled controllers.
template <class Body>
void for_temporary_chunks(int count, int floats_per_item, _task_controller& controller, const Body& body)
{
    // The limit keeps the temporary's size in bytes within an int, so chunk * floats_per_item
    // below cannot overflow.
    const int limit = temporary_item_limit(floats_per_item * static_cast<int>(sizeof(float)));
    // count must be at least 1, which the callers ensure; a zero chunk would divide by zero two
    // lines below.
    const int chunk = std::min(count, limit);
    _buffer<float> temporary(chunk * floats_per_item);
    // Rounds up, in 64 bits because count + chunk - 1 can exceed an int. With count 10 and chunk 4
    // this gives 13 / 4 = 3 chunks, starting at 0, 4 and 8 and holding 4, 4 and 2 items.
    const int chunks = static_cast<int>((static_cast<std::int64_t>(count) + chunk - 1) / chunk);
    if (chunks == 1) {
        body(temporary.data(), 0, count, controller);
        return;
    }
    for (int c = 0; c < chunks; ++c) {
        const int first = static_cast<int>(static_cast<std::int64_t>(c) * chunk);
        const int items = std::min(chunk, count - first);
        _task_controller_scaled part(controller, c, chunks);
        body(temporary.data(), first, items, part);
    }
}

} // namespace

std::string operation_key(int from, int to)
{
    // Both runners and the pair calibrator build their key here, so timings and conversions meet
    // under the same name. The ids are part of it: renumbering _ccs_id would change the keys.
    return "color.convert_" + std::to_string(from) + "_to_" + std::to_string(to);
}

int temporary_item_limit(int item_bytes)
{
    QEL_ASSERT(item_bytes > 0);
    // For a temporary of three floats, 12 bytes, this starts at 178,956,970 items before the
    // rounding to whole blocks.
    int limit = INT_MAX / item_bytes;
    // Whole blocks per chunk, so the runners' blocks stay aligned across chunks.
    if (limit > k_block_length)
        limit -= limit % k_block_length;
    // Read once, so the test and the minimum see the same value. The cap applies after the
    // rounding and need not be a multiple of the block length.
    const int cap = g_temporary_item_cap.load();
    return cap > 0 ? std::min(limit, cap) : limit;
}

int exchange_temporary_item_cap_for_testing(int items)
{
    // Returns the previous cap so that a test can put it back; a negative value counts as 0, no
    // cap.
    return g_temporary_item_cap.exchange(items < 0 ? 0 : items);
}

// --- the implementation and its runners ---------------------------------------------------

_color2color::_color2color(int from, int to)
    : from_(from)
    , to_(to)
    , chain_(find_chain(from, to))
    , sources_(color::kernel_sources(from, to))
{
}

void _color2color::run_interleaved(
    float* data, std::ptrdiff_t stride, int count, float B0, _task_controller& controller) const
{
    _runner_interleaved job(*this, data, stride, count, B0);
    job.run(controller);
}

void _color2color::run_separated(
    float* c0, float* c1, float* c2, int count, float B0, _task_controller& controller) const
{
    _runner_separated job(*this, c0, c1, c2, count, B0);
    job.run(controller);
}

_color2color::_runner_interleaved::_runner_interleaved(
    const _color2color& owner, float* data, std::ptrdiff_t stride, int count, float B0)
    : _block_job(count, operation_key(owner.from(), owner.to()))
    , owner_(owner)
    , data_(data)
    , stride_(stride)
    , B0_(B0)
{
}

void _color2color::_runner_interleaved::run_direct(_task_controller& controller)
{
    apply_interleaved(owner_.chain().functors, data_, stride_, count(), B0_, controller);
}

void _color2color::_runner_interleaved::run_block(int first, int items, _task_controller& slice)
{
    // Takes one block through the whole chain. Blocks cover disjoint records and the functors keep
    // no state, so no block depends on another's result.
    apply_interleaved(owner_.chain().functors, advance(data_, stride_, first), stride_, items, B0_, slice);
}

_color2color::_runner_separated::_runner_separated(
    const _color2color& owner, float* c0, float* c1, float* c2, int count, float B0)
    : _block_job(count, operation_key(owner.from(), owner.to()))
    , owner_(owner)
    , planes_ { c0, c1, c2 }
    , B0_(B0)
{
}

void _color2color::_runner_separated::run_direct(_task_controller& controller)
{
    apply_separated(owner_.chain().functors, planes_[0], planes_[1], planes_[2], count(), B0_, controller);
}

void _color2color::_runner_separated::run_block(int first, int items, _task_controller& slice)
{
    // The third plane may be null when the chain works on two components, so it alone goes through
    // plane_at.
    apply_separated(owner_.chain().functors, planes_[0] + first, planes_[1] + first, plane_at(planes_[2], first), items,
        B0_, slice);
}

// --- the converter ----------------------------------------------------------------------------

_ccs_converter::_ccs_converter(int from, int to)
    : impl_(std::make_unique<_color2color>(from, to))
{
}

_ccs_converter::~_ccs_converter() = default;

int _ccs_converter::from() const
{
    return impl_->from();
}

int _ccs_converter::to() const
{
    return impl_->to();
}

namespace {

// Component counts that decide where a conversion can run. width is the number of components the
// chain needs while it works, which can exceed what source and target hold.
struct _shape {
    int from_components;
    int to_components;
    int width;
    bool same_system;
    // The chain passes through three components but the target has two: the
    // destination cannot hold the intermediate values, a temporary must.
    bool needs_temporary() const { return width == 3 && to_components == 2; }
    // A buffer that serves as both source and destination has room for the larger of the two
    // systems. With 3 source components, 2 target components and width 3 this is true although
    // needs_temporary() is true as well, so the in-place case has to be tested first.
    bool converts_in_place() const { return std::max(from_components, to_components) >= width; }
};

_shape shape_of(const _color2color& impl)
{
    // An empty chain counts as the same system: the conversion is then a plain copy, and the
    // controller receives no progress from it.
    return _shape { ccs_components(impl.from()), ccs_components(impl.to()), static_cast<int>(impl.chain().width),
        impl.from() == impl.to() || impl.chain().functors.empty() };
}

} // namespace

void _ccs_converter::convert_interleaved(const float* src, std::ptrdiff_t src_stride, float* dst,
    std::ptrdiff_t dst_stride, int count, float B0, _task_controller& controller) const
{
    if (count < 1)
        return;
    const _shape shape = shape_of(*impl_);
    const auto run = [&](float* data, std::ptrdiff_t stride, int items, _task_controller& progress) {
        if (!shape.same_system)
            impl_->run_interleaved(data, stride, items, B0, progress);
    };

    if (src == dst && shape.converts_in_place()) {
        run(dst, dst_stride, count, controller);
        return;
    }
    if (shape.needs_temporary()) {
        for_temporary_chunks(count, 3, controller, [&](float* temporary, int first, int items, _task_controller& part) {
            // With a two-component source the temporary's third float stays unset here; the
            // functor that leaves ef or ch writes it.
            copy_interleaved(advance(src, src_stride, first), src_stride, temporary, k_temporary_stride,
                shape.from_components, items);
            run(temporary, k_temporary_stride, items, part);
            // Copies back two floats, so whatever follows them in a destination record is left
            // alone.
            copy_interleaved(temporary, k_temporary_stride, advance(dst, dst_stride, first), dst_stride, 2, items);
        });
        return;
    }
    // Here the destination record is wide enough for the chain, so it doubles as the working
    // space.
    copy_interleaved(src, src_stride, dst, dst_stride, shape.from_components, count);
    run(dst, dst_stride, count, controller);
}

void _ccs_converter::convert_interleaved_to_planar(const float* src, std::ptrdiff_t src_stride, float* dst0,
    float* dst1, float* dst2, int count, float B0, _task_controller& controller) const
{
    if (count < 1)
        return;
    const _shape shape = shape_of(*impl_);
    if (shape.needs_temporary() && dst2 == nullptr) {
        for_temporary_chunks(count, 1, controller, [&](float* plane, int first, int items, _task_controller& part) {
            // The temporary plane stands in for dst2. As it is not null, the inner call cannot
            // enter this branch again, and the recursion ends after one level.
            convert_interleaved_to_planar(
                advance(src, src_stride, first), src_stride, dst0 + first, dst1 + first, plane, items, B0, part);
        });
        return;
    }
    QEL_ASSERT(dst0 != nullptr && dst1 != nullptr && (dst2 != nullptr || shape.width < 3));
    // A dst2 that is given serves as working space even when the target has two components, so its
    // old content is lost.
    copy_interleaved_to_planar(src, src_stride, dst0, dst1, dst2, shape.from_components, count);
    if (!shape.same_system)
        impl_->run_separated(dst0, dst1, dst2, count, B0, controller);
}

void _ccs_converter::convert_planar_to_interleaved(const float* src0, const float* src1, const float* src2, float* dst,
    std::ptrdiff_t dst_stride, int count, float B0, _task_controller& controller) const
{
    if (count < 1)
        return;
    const _shape shape = shape_of(*impl_);
    QEL_ASSERT(src0 != nullptr && src1 != nullptr && (src2 != nullptr || shape.from_components < 3));
    const auto run = [&](float* data, std::ptrdiff_t stride, int items, _task_controller& progress) {
        if (!shape.same_system)
            impl_->run_interleaved(data, stride, items, B0, progress);
    };

    // An interleaved destination of two components has no spare third float to offer, unlike a
    // planar one, whose caller may pass a third plane.
    if (shape.needs_temporary()) {
        for_temporary_chunks(count, 3, controller, [&](float* temporary, int first, int items, _task_controller& part) {
            copy_planar_to_interleaved(src0 + first, src1 + first, plane_at(src2, first), temporary, k_temporary_stride,
                shape.from_components, items);
            run(temporary, k_temporary_stride, items, part);
            copy_interleaved(temporary, k_temporary_stride, advance(dst, dst_stride, first), dst_stride, 2, items);
        });
        return;
    }
    copy_planar_to_interleaved(src0, src1, src2, dst, dst_stride, shape.from_components, count);
    run(dst, dst_stride, count, controller);
}

void _ccs_converter::convert_planar(const float* src0, const float* src1, const float* src2, float* dst0, float* dst1,
    float* dst2, int count, float B0, _task_controller& controller) const
{
    if (count < 1)
        return;
    const _shape shape = shape_of(*impl_);
    QEL_ASSERT(src0 != nullptr && src1 != nullptr && (src2 != nullptr || shape.from_components < 3));

    // Needs all three pointers to match. If dst2 is null but src2 is not, the branch below takes
    // over, and copy_planar skips the planes that coincide. Running in place also overwrites the
    // third source plane with intermediate values when the target has two components.
    if (dst0 == src0 && dst1 == src1 && dst2 == src2 && shape.converts_in_place()) {
        QEL_ASSERT(dst2 != nullptr || shape.width < 3);
        if (!shape.same_system)
            impl_->run_separated(dst0, dst1, dst2, count, B0, controller);
        return;
    }
    if (shape.needs_temporary() && dst2 == nullptr) {
        // Chunks are also fine when dst0 and dst1 are the source planes, since a chunk reads and
        // writes the same index range.
        for_temporary_chunks(count, 1, controller, [&](float* plane, int first, int items, _task_controller& part) {
            convert_planar(
                src0 + first, src1 + first, plane_at(src2, first), dst0 + first, dst1 + first, plane, items, B0, part);
        });
        return;
    }
    QEL_ASSERT(dst0 != nullptr && dst1 != nullptr && (dst2 != nullptr || shape.width < 3));
    // Copies the source's own components; for ef or ch the third plane is filled by the chain.
    copy_planar(src0, src1, src2, dst0, dst1, dst2, shape.from_components, count);
    if (!shape.same_system)
        impl_->run_separated(dst0, dst1, dst2, count, B0, controller);
}

} // namespace qel::color
