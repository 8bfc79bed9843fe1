// The OpenCL C programs of the edge-aware convolution and the fast advanced average.
//
// Every kernel runs over a 2-D range (work-group size, rows) with one work-group per row: row o of the launch
// is get_global_id(1), and the work-items of the group share the row's columns (or list entries) in steps of
// the group size. Value weights use the exact (native) exponential; the host sums use the range table, so
// results differ slightly between the two.

#include "compute/convolution_detail.h"

namespace qel::image::detail {

namespace {

// Shared head of both programs. The second argument of gaussian is the already squared width,
// which the kernels compute once as range * range; there is no factor 2 in the exponent, so a
// difference of 2 with range 2 gives exp(-4 / 4), about 0.37. The spatial weights from
// upload_spatial_weights have the same form, so a change to one convention should be weighed
// against the other.
const char* const k_prelude = R"(
float gaussian(float x, float s)
{
    return native_exp(-x * x / s);
}
)";

// Plain kernels: every sample is read from global memory.
const char* const k_plain_kernels = R"(
kernel void convolve_2d_nolocal(int radius, float range, int width, global const float* centre_rows,
    global const float* offset_rows, global const float* spatial, global float* den, global float* num)
{
    const size_t row = get_global_id(1) * (size_t)width;
    const float range2 = range * range;
    for (int x = get_local_id(0); x < width; x += get_local_size(0)) {
        const int lo = max(0, x - radius);
        const int hi = min(width, x + radius + 1);
        const float c = centre_rows[row + x];
        float d = 0.0f;
        float n = 0.0f;
        for (int k = lo; k < hi; ++k) {
            const float v = offset_rows[row + k];
            const float g = gaussian(v - c, range2) * spatial[abs(k - x)];
            d += g;
            n += g * v;
        }
        den[row + x] += d;
        num[row + x] += n;
    }
}

kernel void convolve_2d_fast_advanced_nolocal(int radius, float range, int width, int dy,
    global const float* rows, global const int* first, global const float* guides, global const int* columns,
    global const float* spatial, global float* den, global float* num)
{
    const int o = get_global_id(1);
    global const float* row = rows + (size_t)o * width;
    const float range2 = range * range;
    for (int i = first[o] + get_local_id(0); i < first[o + 1]; i += get_local_size(0)) {
        const int x = columns[i];
        if (x < 0)
            continue;
        const int lo = max(0, x - radius);
        const int hi = min(width, x + radius + 1);
        if (lo >= hi)
            continue;
        const float c = guides[i];
        float d = 0.0f;
        float n = 0.0f;
        for (int k = lo; k < hi; ++k) {
            const float v = row[k];
            const float g = gaussian(v - c, range2) * spatial[abs(k - x)];
            d += g;
            n += g * v;
        }
        if (dy == 0 && x >= lo && x < hi) {
            // The centre sample of the reduced plane is replaced by the guide with the full centre weight.
            const float p = row[x];
            const float low = gaussian(p - c, range2) * spatial[0];
            const float full = gaussian(0.0f, range2) * spatial[0];
            d += full - low;
            n += full * c - low * p;
        }
        den[i] += d;
        num[i] += n;
    }
}
)";

// Kernels with __local memory: the spatial row and a piece of the offset row are kept in local memory; the
// row is streamed through it in pieces of cache_bytes / 4 floats, loaded by the whole work-group.
const char* const k_local_kernels = R"(
kernel void convolve_2d(int radius, float range, int width, global const float* centre_rows,
    global const float* offset_rows, global const float* spatial, global float* den, global float* num,
    ulong cache_bytes, local float* cache, local float* weights)
{
    const size_t row = get_global_id(1) * (size_t)width;
    const int id = get_local_id(0);
    const int group = get_local_size(0);
    const float range2 = range * range;
    const int piece = (int)(cache_bytes / 4);
    for (int i = id; i <= radius; i += group)
        weights[i] = spatial[i];
    for (int start = 0; start < width; start += piece) {
        const int length = min(piece, width - start);
        barrier(CLK_GLOBAL_MEM_FENCE | CLK_LOCAL_MEM_FENCE);
        for (int i = id; i < length; i += group)
            cache[i] = offset_rows[row + start + i];
        barrier(CLK_LOCAL_MEM_FENCE);
        for (int x = id; x < width; x += group) {
            const int lo = max(max(0, x - radius), start);
            const int hi = min(min(width, x + radius + 1), start + length);
            if (lo >= hi)
                continue;
            const float c = centre_rows[row + x];
            float d = 0.0f;
            float n = 0.0f;
            for (int k = lo; k < hi; ++k) {
                const float v = cache[k - start];
                const float g = gaussian(v - c, range2) * weights[abs(k - x)];
                d += g;
                n += g * v;
            }
            den[row + x] += d;
            num[row + x] += n;
        }
    }
}

kernel void convolve_2d_fast_advanced(int radius, float range, int width, int dy, global const float* rows,
    global const int* first, global const float* guides, global const int* columns, global const float* spatial,
    global float* den, global float* num, ulong cache_bytes, local float* cache, local float* weights)
{
    const int o = get_global_id(1);
    global const float* row = rows + (size_t)o * width;
    const int id = get_local_id(0);
    const int group = get_local_size(0);
    const float range2 = range * range;
    const int piece = (int)(cache_bytes / 4);
    const int begin = first[o];
    const int end = first[o + 1];
    for (int i = id; i <= radius; i += group)
        weights[i] = spatial[i];
    for (int start = 0; start < width; start += piece) {
        const int length = min(piece, width - start);
        barrier(CLK_GLOBAL_MEM_FENCE | CLK_LOCAL_MEM_FENCE);
        for (int i = id; i < length; i += group)
            cache[i] = row[start + i];
        barrier(CLK_LOCAL_MEM_FENCE);
        for (int i = begin + id; i < end; i += group) {
            const int x = columns[i];
            if (x < 0)
                continue;
            const int lo = max(max(0, x - radius), start);
            const int hi = min(min(width, x + radius + 1), start + length);
            if (lo >= hi)
                continue;
            const float c = guides[i];
            float d = 0.0f;
            float n = 0.0f;
            for (int k = lo; k < hi; ++k) {
                const float v = cache[k - start];
                const float g = gaussian(v - c, range2) * weights[abs(k - x)];
                d += g;
                n += g * v;
            }
            if (dy == 0 && x >= start && x < start + length) {
                const float p = cache[x - start];
                const float low = gaussian(p - c, range2) * weights[0];
                const float full = gaussian(0.0f, range2) * weights[0];
                d += full - low;
                n += full * c - low * p;
            }
            den[i] += d;
            num[i] += n;
        }
    }
}
)";

} // namespace

// A window may straddle pieces of the cached row, so each column adds the part of its window
// inside the current piece. With radius 2 and pieces of 4 floats, column 3 sums samples 1 to 3 in
// the first piece and 4 to 5 in the second. The first barrier keeps the cache from being
// overwritten while others still read it, and on the first pass also completes the weights; the
// second ensures the piece is loaded before use. Every work-item must reach both barriers equally
// often, so the skips stay inside the column loop.
const std::string& local_program()
{
    // Built on the first call; C++ makes this initialisation thread-safe, which matters because
    // runner threads construct their _device_kernel concurrently. The prelude has to come first,
    // since OpenCL C needs gaussian declared before the kernels call it.
    static const std::string text = std::string(k_prelude) + k_local_kernels;
    return text;
}

// Work-items write disjoint columns or entries, so no barriers are needed: in a group of 4, item 1
// takes 1, 5, 9. Sums are added to den and num, which must therefore hold valid values beforehand.
// In the list kernel, row o owns entries first[o] up to first[o + 1], so first needs one element
// more than there are rows, and negative columns are skipped. At dy 0, with guide 10, sample 8,
// range2 4 and centre weight 1, low is about 0.37, so d gains 0.63 and n gains 10 - 2.94 = 7.06.
const std::string& plain_program()
{
    // Kernel names here must equal the local ones plus "_nolocal", the suffix _device_kernel
    // appends. The arguments also match in order up to num; the local kernels then take
    // cache_bytes, cache and weights in addition, so code setting arguments can share all but the
    // last three.
    static const std::string text = std::string(k_prelude) + k_plain_kernels;
    return text;
}

} // namespace qel::image::detail
