/*
 * Runs functor chains over colours in place and moves components between interleaved records and
 * separate planes. A conversion is a copy into the destination layout followed by one of the apply
 * functions on that destination. The chain functions share one pattern, a full pass over the
 * colours per functor, and the copies share the component check and the byte-stride addressing.
 */
#include "color/ccs2ccs.h"

#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <cstring>

namespace qel::color {

namespace {

// Called before count is looked at, so a wrong k throws even when there is nothing to copy.
void check_components(int k)
{
    if (k != 2 && k != 3)
        throw _nvterror_logic("Wrong color components count", "", "", 0);
}

// The stride counts bytes, hence the detour through char: with stride 12, record 2 starts 24
// bytes, or six floats, after data.
inline const float* record(const float* data, std::ptrdiff_t stride, int i)
{
    return reinterpret_cast<const float*>(reinterpret_cast<const char*>(data) + stride * i);
}

inline float* record(float* data, std::ptrdiff_t stride, int i)
{
    return reinterpret_cast<float*>(reinterpret_cast<char*>(data) + stride * i);
}

inline void copy_plane(const float* src, float* dst, int count)
{
    // count must not be negative here, since the cast to size_t would turn it into a huge length;
    // copy_planar returns before that can happen.
    if (src != dst)
        std::memmove(dst, src, sizeof(float) * static_cast<std::size_t>(count));
}

} // namespace

void apply_interleaved(
    _functor_chain chain, float* data, std::ptrdiff_t stride, int count, float B0, _task_controller& controller)
{
    if (chain.empty())
        return;
    _task_step_counter steps(controller, static_cast<int>(chain.size()));
    // Each functor reads what the previous one left, so the order is fixed. A cancellation thrown
    // by next() leaves the data in the system reached so far, not in the source or the target
    // system.
    for (const _ccs2ccs_itf* functor : chain) {
        functor->run_interleaved(data, stride, count, B0);
        steps.next();
    }
}

void apply_separated(
    _functor_chain chain, float* c0, float* c1, float* c2, int count, float B0, _task_controller& controller)
{
    if (chain.empty())
        return;
    _task_step_counter steps(controller, static_cast<int>(chain.size()));
    for (const _ccs2ccs_itf* functor : chain) {
        functor->run_planar(c0, c1, c2, count, B0);
        steps.next();
    }
}

void copy_planar_to_interleaved(
    const float* p0, const float* p1, const float* p2, float* dst, std::ptrdiff_t dst_stride, int k, int count)
{
    check_components(k);
    if (k == 3) {
        // Components go straight from plane to record without being held first, so dst must not
        // overlap the planes.
        for (int i = 0; i < count; ++i) {
            float* d = record(dst, dst_stride, i);
            d[0] = p0[i];
            d[1] = p1[i];
            d[2] = p2[i];
        }
    } else {
        for (int i = 0; i < count; ++i) {
            float* d = record(dst, dst_stride, i);
            d[0] = p0[i];
            d[1] = p1[i];
        }
    }
}

void copy_interleaved_to_planar(
    const float* src, std::ptrdiff_t src_stride, float* p0, float* p1, float* p2, int k, int count)
{
    check_components(k);
    if (k == 3) {
        for (int i = 0; i < count; ++i) {
            const float* s = record(src, src_stride, i);
            const float x = s[0], y = s[1], z = s[2];
            p0[i] = x;
            p1[i] = y;
            p2[i] = z;
        }
    } else {
        for (int i = 0; i < count; ++i) {
            const float* s = record(src, src_stride, i);
            const float x = s[0], y = s[1];
            p0[i] = x;
            p1[i] = y;
        }
    }
}

void copy_interleaved(
    const float* src, std::ptrdiff_t src_stride, float* dst, std::ptrdiff_t dst_stride, int k, int count)
{
    check_components(k);
    if (src == dst && src_stride == dst_stride)
        return;
    // Each record is read whole before it is written, so a record may overlap itself.
    if (k == 3) {
        // Records go front to back, so packing within one buffer works: from stride 16 to 12,
        // record 1 is written at bytes 12 to 23 while record 2 is still unread at byte 32.
        for (int i = 0; i < count; ++i) {
            const float* s = record(src, src_stride, i);
            const float x = s[0], y = s[1], z = s[2];
            float* d = record(dst, dst_stride, i);
            d[0] = x;
            d[1] = y;
            d[2] = z;
        }
    } else {
        for (int i = 0; i < count; ++i) {
            const float* s = record(src, src_stride, i);
            const float x = s[0], y = s[1];
            float* d = record(dst, dst_stride, i);
            d[0] = x;
            d[1] = y;
        }
    }
}

void copy_planar(const float* s0, const float* s1, const float* s2, float* d0, float* d1, float* d2, int k, int count)
{
    check_components(k);
    if (count < 1)
        return;
    // The planes are copied one after another, so d0 must not overlap s1 or s2, and d1 must not
    // overlap s2, or a source would be overwritten before its turn.
    copy_plane(s0, d0, count);
    copy_plane(s1, d1, count);
    if (k == 3)
        copy_plane(s2, d2, count);
}

} // namespace qel::color
