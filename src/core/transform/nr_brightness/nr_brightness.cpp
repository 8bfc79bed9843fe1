#include "transform/nr_brightness/nr_brightness.h"

#include "compute/cl_binding.h"
#include "compute/cl_device_runtime.h"
#include "compute/convolution_detail.h"
#include "image/internal_image.h"
#include "runtime/buffer.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "runtime/threads.h"
#include "transform/device_rows/device_engine.h"
#include "transform/device_rows/device_rows.h"
#include "transform/mask.h"

#include <CL/opencl.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qel::transformation::nr_brightness {

namespace {

using device_rows::_accumulator;
using device_rows::_block_engine_itf;

device_rows::_device_test_state g_tests;

// Both programs compute, for the block row Y (global index 1) and every column x the work item owns
// (x = lx, lx + G, …), Σw and Σw·s over the neighbour row's columns a in [max(0, x − n), min(W, x + n + 1)),
// with w = gaussian2(0.09·(s − c)², σr²) · spatial[|a − x|].
const std::string& plain_program()
{
    static const std::string text
        = "float gaussian2(float x,float k){return native_exp(-x/k);}"
          "__kernel void nr_brightness_nolocal(int n,float sr,int w,__global const float*cb,__global const float*nb,"
          "__global const float*sp,__global float*ow,__global float*os){"
          "int g=get_local_size(0);int row=get_global_id(1)*w;float k=sr*sr;"
          "for(int x=get_local_id(0);x<w;x+=g){int i=row+x;float c=cb[i];float sw=0.0f;float ss=0.0f;"
          "int z=min(w,x+n+1);for(int a=max(0,x-n);a<z;++a){float s=nb[row+a];float d=s-c;"
          "float v=gaussian2(0.09f*d*d,k)*sp[abs(a-x)];sw+=v;ss+=v*s;}"
          "ow[i]+=sw;os[i]+=ss;}}";
    return text;
}

// The neighbour row goes through local memory in chunks of `bytes` / 4 columns, the spatial weights too; every
// work item adds, chunk by chunk, the contributions of the chunk's columns to its own columns (the same
// columns in every chunk, so no two work items add to one sum).
const std::string& local_program()
{
    static const std::string text
        = "float gaussian2(float x,float k){return native_exp(-x/k);}"
          "__kernel void nr_brightness(int n,float sr,int w,__global const float*cb,__global const float*nb,"
          "__global const float*sp,__global float*ow,__global float*os,ulong bytes,__local float*lb,"
          "__local float*ls){"
          "int g=get_local_size(0);int lx=get_local_id(0);int row=get_global_id(1)*w;float k=sr*sr;"
          "int cap=(int)(bytes/4);"
          "for(int i=lx;i<=n;i+=g)ls[i]=sp[i];"
          "for(int c0=0;c0<w;c0+=cap){int m=min(cap,w-c0);"
          "barrier(CLK_GLOBAL_MEM_FENCE|CLK_LOCAL_MEM_FENCE);"
          "for(int i=lx;i<m;i+=g)lb[i]=nb[row+c0+i];"
          "barrier(CLK_LOCAL_MEM_FENCE);"
          "int x0=max(0,c0-n);int x1=min(w,c0+m+n);int x=x0+((lx-x0)%g+g)%g;"
          "for(;x<x1;x+=g){int i=row+x;float c=cb[i];float sw=0.0f;float ss=0.0f;"
          "int lo=max(max(0,x-n),c0);int hi=min(min(w,x+n+1),c0+m);"
          "for(int a=lo;a<hi;++a){float s=lb[a-c0];float d=s-c;float v=gaussian2(0.09f*d*d,k)*ls[abs(a-x)];"
          "sw+=v;ss+=v*s;}"
          "ow[i]+=sw;os[i]+=ss;}}}";
    return text;
}

// Eight floats at a time; the compiler maps them onto whatever vector registers the target has.
using _v8 = float __attribute__((vector_size(32)));
using _vi8 = int __attribute__((vector_size(32)));

// Loads and stores stay inside the loop's own function: passing such vectors by value would depend on the
// target's vector registers.
#define NVT_LOAD8(v, p) std::memcpy(&(v), (p), sizeof(_v8))
#define NVT_STORE8(p, v) std::memcpy((p), &(v), sizeof(_v8))

// The borrowed plane and the parameters one device run works with.
struct _params {
    const _channel<float>& b;
    float radius;
    float sigma;
    int half;
};

// --- native CPU slot -----------------------------------------------------------------------------------------

class _native_engine final : public _block_engine_itf {
public:
    explicit _native_engine(const _params& params)
        : p_(params)
        , width_(params.b.width())
        , spatial_(static_cast<std::size_t>(params.half) + 1)
    {
        for (int i = 0; i < 1024; ++i)
            table_[i] = std::exp(static_cast<float>(i) * (-1.0f / 1024.0f) * 16.0f);
        spatial_factor_ = 1.0f / (p_.radius * p_.radius);
        const float sr = p_.sigma * 0.01f;
        range_factor_ = 1.0f / (sr * sr);
    }

    int block_rows() const override { return device_rows::block_rows_for(width_, p_.b.height()); }

    // The spatial weights of the item's row offset, one per |dx| (they do not depend on the pixel).
    void begin_item(int dy) override
    {
        const float fy = static_cast<float>(dy);
        const float dy_term = fy * fy * 64.0f;
        for (int dx = 0; dx <= p_.half; ++dx) {
            const float fx = static_cast<float>(dx);
            spatial_[static_cast<std::size_t>(dx)] = weight((fx * fx * 64.0f + dy_term) * spatial_factor_);
        }
    }

    void compute(int dy, int row, int rows, float* const* blocks) override
    {
        const int w = width_;
        const int n = p_.half;
        // Columns whose window lies inside the row go eight at a time; each lane adds its taps in the same
        // order as a single column does, so the sums do not depend on the grouping.
        const int lo = std::min(n, w);
        const int hi = std::max(lo, w - n);
        for (int y = row; y < row + rows; ++y) {
            const float* cb = p_.b.row(y);
            const float* nb = p_.b.row(y + dy);
            float* out_w = blocks[0] + static_cast<std::ptrdiff_t>(y - row) * w;
            float* out_s = blocks[1] + static_cast<std::ptrdiff_t>(y - row) * w;
            int x = 0;
            for (; x < lo; ++x)
                column(cb, nb, x, out_w, out_s);
            for (; x + 8 <= hi; x += 8)
                columns8(cb, nb, x, out_w, out_s);
            for (; x < w; ++x)
                column(cb, nb, x, out_w, out_s);
        }
    }

private:
    void column(const float* cb, const float* nb, int x, float* out_w, float* out_s) const
    {
        const float c = cb[x];
        float sw = 0.0f;
        float ss = 0.0f;
        const int hi = std::min(width_ - 1, x + p_.half);
        for (int a = std::max(0, x - p_.half); a <= hi; ++a) {
            const float s = nb[a];
            const float spatial = spatial_[static_cast<std::size_t>(a < x ? x - a : a - x)];
            const float range = weight((s - c) * 0.09f * (s - c) * 64.0f * range_factor_);
            const float v = spatial * range;
            if (v > 0.0f) {
                sw += v;
                ss += v * s;
            }
        }
        out_w[x] = sw;
        out_s[x] = ss;
    }

    // Columns x … x + 7, all with their whole window inside the row.
    void columns8(const float* cb, const float* nb, int x, float* out_w, float* out_s) const
    {
        _v8 c;
        NVT_LOAD8(c, cb + x);
        _v8 sw = {};
        _v8 ss = {};
        const int n = p_.half;
        for (int t = -n; t <= n; ++t) {
            _v8 s;
            NVT_LOAD8(s, nb + x + t);
            const _v8 index = (s - c) * 0.09f * (s - c) * 64.0f * range_factor_;
            // The same cases as weight(): from 1024 on or not a number, the zero past the table's end; below 0,
            // entry 0.
            _v8 clamped = index < 1024.0f ? index : 1024.0f;
            clamped = clamped > 0.0f ? clamped : 0.0f;
            const _vi8 entry = __builtin_convertvector(clamped, _vi8);
            _v8 range;
            for (int k = 0; k < 8; ++k)
                range[k] = table_[entry[k]];
            const _v8 v = spatial_[static_cast<std::size_t>(t < 0 ? -t : t)] * range;
            sw += v;
            ss += v > 0.0f ? v * s : 0.0f;
        }
        NVT_STORE8(out_w + x, sw);
        NVT_STORE8(out_s + x, ss);
    }

    // The table entry at the index truncated toward zero. Below 0: weight 1. From 1024 on, however far (the
    // index does not wrap round to a negative integer, which would give a far neighbour full weight), and for
    // an index that is not a number: 0.
    float weight(float index) const
    {
        if (index < 0.0f)
            return 1.0f;
        if (!(index < 1024.0f))
            return 0.0f;
        return table_[static_cast<int>(index)];
    }

    const _params& p_;
    int width_;
    float table_[1025] = {}; // the last entry, 0, stands for every index past the table
    float spatial_factor_ = 0.0f;
    float range_factor_ = 0.0f;
    std::vector<float> spatial_;
};

// --- OpenCL device -------------------------------------------------------------------------------------------

class _device_engine final : public device_rows::_device_engine_base {
public:
    _device_engine(const _params& params, cl_device_id device)
        : _device_engine_base(device, params.b.width(), params.b.height(), params.half, 5,
            { &local_program(), "nr_brightness", &plain_program(), "nr_brightness_nolocal", 1 }, g_tests)
        , p_(params)
    {
    }

    void begin_item(int dy) override
    {
        const float r2 = p_.radius * p_.radius;
        const float fy = static_cast<float>(dy);
        for (int i = 0; i <= p_.half; ++i) {
            const float fx = static_cast<float>(i);
            spatial_.data()[i] = std::exp(-(fx * fx + fy * fy) / r2);
        }
        upload_spatial(4);
    }

private:
    void launch(int dy, int row, int rows, float* const* blocks) override
    {
        const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(rows) * static_cast<std::size_t>(width_);
        queue_.enqueueWriteBuffer(*buffers_[0], CL_FALSE, 0, bytes, p_.b.row(row));
        queue_.enqueueWriteBuffer(*buffers_[1], CL_FALSE, 0, bytes, p_.b.row(row + dy));
        queue_.enqueueWriteBuffer(*buffers_[2], CL_FALSE, 0, bytes, blocks[0]);
        queue_.enqueueWriteBuffer(*buffers_[3], CL_FALSE, 0, bytes, blocks[1]);
        kernel_.setArg(0, p_.half);
        kernel_.setArg(1, p_.sigma * 0.01f);
        kernel_.setArg(2, width_);
        kernel_.setArg(3, *buffers_[0]);
        kernel_.setArg(4, *buffers_[1]);
        kernel_.setArg(5, *buffers_[4]);
        kernel_.setArg(6, *buffers_[2]);
        kernel_.setArg(7, *buffers_[3]);
        if (local_) {
            const std::size_t chunk = sizeof(float) * static_cast<std::size_t>(staging_);
            kernel_.setArg(8, static_cast<cl_ulong>(chunk));
            kernel_.setArg(9, ::cl::Local(chunk));
            kernel_.setArg(10, ::cl::Local(sizeof(float) * static_cast<std::size_t>(p_.half + 1)));
        }
        run_kernel(rows);
        queue_.enqueueReadBuffer(*buffers_[3], CL_FALSE, 0, bytes, blocks[1]);
        queue_.enqueueReadBuffer(*buffers_[2], CL_FALSE, 0, bytes, blocks[0]);
        queue_.finish();
    }

    const _params& p_;
};

// --- CPU path ---------------------------------------------------------------------------------------------

// The window offsets of one row offset dy whose spatial weight is above 0: dx = −m … m, with the weight
// 1 − d²/E of each.
struct _offset_row {
    int dy = 0;
    int m = 0;
    std::vector<float> spatial; // 2m + 1 entries, dx = −m first
};

// The CPU path's row body over rows [y0, y1): reads the source copy, writes the output plane.
class _cpu_rows {
public:
    struct _shared {
        const _channel<float>* source;
        _channel<float>* out;
        _task_step_counter* steps;
        const std::vector<_offset_row>* offsets;
        float range_factor; // 0.09 / F
        const _channel<float>* mask;
    };

    explicit _cpu_rows(const _shared& shared)
        : s_(shared)
    {
    }

    void operator()(int y0, int y1) const
    {
        const int w = s_.source->width();
        const int hgt = s_.source->height();
        std::vector<float> sw(static_cast<std::size_t>(w));
        std::vector<float> ss(static_cast<std::size_t>(w));
        for (int y = y0; y < y1; ++y) {
            s_.steps->next();
            std::fill(sw.begin(), sw.end(), 0.0f);
            std::fill(ss.begin(), ss.end(), 0.0f);
            const float* cb = s_.source->row(y);
            for (const _offset_row& o : *s_.offsets) {
                if (y + o.dy < 0 || y + o.dy >= hgt)
                    continue;
                add_row(cb, s_.source->row(y + o.dy), w, o, sw.data(), ss.data());
            }
            const float* m = s_.mask ? s_.mask->row(y) : nullptr;
            float* out = s_.out->row(y);
            for (int x = 0; x < w; ++x) {
                const auto i = static_cast<std::size_t>(x);
                const float c = cb[x];
                // No weight at all (a limit F that rounds to 0, a value that is not a number): the pixel keeps
                // its value rather than become 0/0.
                if (!(sw[i] > 0.0f)) {
                    out[x] = c;
                } else if (!m) {
                    out[x] = ss[i] / sw[i];
                } else {
                    const float mx = m[x];
                    out[x] = mx > 0.0f ? mx * (ss[i] / sw[i]) + (1.0f - mx) * c : c;
                }
            }
        }
    }

private:
    // The weight of neighbour value s for centre value c at spatial weight sp; 0 outside the limit F.
    float weight(float s, float c, float sp) const
    {
        const float d = s - c;
        const float u = 1.0f - d * d * s_.range_factor;
        return u > 0.0f ? sp * (u * u) : 0.0f;
    }

    // One column with its window clipped at the row's ends.
    void add_column(const float* cb, const float* nb, int w, const _offset_row& o, int x, float* sw, float* ss) const
    {
        const float c = cb[x];
        const int lo = std::max(-o.m, -x);
        const int hi = std::min(o.m, w - 1 - x);
        float aw = 0.0f;
        float as = 0.0f;
        for (int dx = lo; dx <= hi; ++dx) {
            const float s = nb[x + dx];
            const float v = weight(s, c, o.spatial[static_cast<std::size_t>(dx + o.m)]);
            aw += v;
            as += v * s;
        }
        sw[x] += aw;
        ss[x] += as;
    }

    // Adds the contributions of neighbour row nb (one row offset, all its dx) to the sums of centre row cb.
    void add_row(const float* cb, const float* nb, int w, const _offset_row& o, float* sw, float* ss) const
    {
        const int lo = std::min(o.m, w);
        const int hi = std::max(lo, w - o.m);
        for (int x = 0; x < lo; ++x)
            add_column(cb, nb, w, o, x, sw, ss);
        const float* sp = o.spatial.data();
        const int taps = 2 * o.m + 1;
        const float k = s_.range_factor;
        int x = lo;
        for (; x + 8 <= hi; x += 8) {
            _v8 c;
            NVT_LOAD8(c, cb + x);
            _v8 aw = {};
            _v8 as = {};
            const float* base = nb + x - o.m;
            for (int i = 0; i < taps; ++i) {
                _v8 s;
                NVT_LOAD8(s, base + i);
                const _v8 d = s - c;
                const _v8 u = 1.0f - d * d * k;
                const _v8 v = u > 0.0f ? sp[i] * (u * u) : _v8 {};
                aw += v;
                as += v * s;
            }
            _v8 old_w;
            _v8 old_s;
            NVT_LOAD8(old_w, sw + x);
            NVT_LOAD8(old_s, ss + x);
            old_w += aw;
            old_s += as;
            NVT_STORE8(sw + x, old_w);
            NVT_STORE8(ss + x, old_s);
        }
        for (; x < w; ++x)
            add_column(cb, nb, w, o, x, sw, ss);
    }

    _shared s_;
};

#undef NVT_LOAD8
#undef NVT_STORE8

// The offsets of the CPU window: d² = dx² + dy² < E = (r + 1)², |dx|, |dy| ≤ n, and within the image's size.
std::vector<_offset_row> cpu_offsets(float radius, int half, int width, int height)
{
    const float e = (radius + 1.0f) * (radius + 1.0f);
    const int reach_y = std::min(half, height - 1);
    const int reach_x = std::min(half, width - 1);
    std::vector<_offset_row> rows;
    for (int dy = -reach_y; dy <= reach_y; ++dy) {
        _offset_row o;
        o.dy = dy;
        int m = -1;
        for (int dx = 0; dx <= reach_x; ++dx) {
            const float d2
                = static_cast<float>(dx) * static_cast<float>(dx) + static_cast<float>(dy) * static_cast<float>(dy);
            if (d2 < e)
                m = dx;
            else
                break;
        }
        if (m < 0)
            continue;
        o.m = m;
        for (int dx = -m; dx <= m; ++dx) {
            const float d2
                = static_cast<float>(dx) * static_cast<float>(dx) + static_cast<float>(dy) * static_cast<float>(dy);
            o.spatial.push_back(1.0f - d2 / e);
        }
        rows.push_back(std::move(o));
    }
    return rows;
}

} // namespace

int half_window(float radius)
{
    // Far beyond any image's height: such a window is clipped to the image by both paths.
    const double n = std::ceil(2.0 * static_cast<double>(radius) + 0.5);
    if (!(n < 1e8))
        return 100000000;
    return std::max(1, static_cast<int>(n));
}

std::unique_ptr<image::_internal_image> make_calibration_image(int size)
{
    auto image = std::make_unique<image::_internal_image>(size, size, -30.0f);
    const float area = static_cast<float>(size) * static_cast<float>(size);
    for (int i = 0; i < size; ++i) {
        float* b = image->chnb().row(i);
        for (int j = 0; j < size; ++j)
            b[j] = static_cast<float>(i) * static_cast<float>(j) / area;
        std::fill(image->chne().row(i), image->chne().row(i) + size, 0.0f);
        std::fill(image->chnf().row(i), image->chnf().row(i) + size, 0.0f);
    }
    return image;
}

void run(
    image::_internal_image& image, _task_controller& controller, float radius, float sigma, const _channel<float>* mask)
{
    if (!run_opencl(image, controller, radius, sigma, mask))
        run_cpu(image, controller, radius, sigma, mask);
}

bool run_opencl(
    image::_internal_image& image, _task_controller& controller, float radius, float sigma, const _channel<float>* mask)
{
    check_mask(mask, image);
    const int w = image.get_width();
    const int hgt = image.get_height();
    const int half = half_window(radius);
    const _params params { image.chnb(), radius, sigma, half };
    const std::unique_ptr<_accumulator> sums
        = device_rows::run_window<_native_engine, _device_engine>(controller, k_key, w, hgt, half, 2, params);
    if (!sums)
        return false;

    const float* sw = sums->plane(0).data();
    const float* ss = sums->plane(1).data();
    float* b = image.chnb().data();
    const float* m = mask ? mask->data() : nullptr;
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(hgt);
    for (std::size_t i = 0; i < count; ++i) {
        const float mx = m ? m[i] : 1.0f;
        // Without weight (a sigma whose width rounds to 0, a value that is not a number) the pixel keeps its
        // value rather than become 0.
        if (!(mx > 0.0f) || !(sw[i] > 0.0f))
            continue;
        const float v = ss[i] / sw[i];
        b[i] = m ? (1.0f - mx) * b[i] + mx * v : v;
    }
    return true;
}

void run_cpu(
    image::_internal_image& image, _task_controller& controller, float radius, float sigma, const _channel<float>* mask)
{
    check_mask(mask, image);
    const int w = image.get_width();
    const int hgt = image.get_height();
    _task_step_counter steps(controller, hgt);
    _channel<float> source(w, hgt);
    _channel<float> out(w, hgt);
    std::copy(image.chnb().data(), image.chnb().data() + image.chnb().size(), source.data());
    const std::vector<_offset_row> offsets = cpu_offsets(radius, half_window(radius), w, hgt);
    const float limit = 0.0153f * sigma;
    const float f = limit * limit;
    const _cpu_rows::_shared shared { &source, &out, &steps, &offsets, 0.09f / f, mask };
    threads::parallel_for(0, hgt, _cpu_rows(shared));
    std::copy(out.data(), out.data() + out.size(), image.chnb().data());
}

void register_calibrator()
{
    device_rows::add_calibrator("nr-brightness", k_key, &make_calibration_image, &run_opencl, &run_cpu);
}

void limit_local_memory_for_testing(long long bytes)
{
    g_tests.limit_local_memory(bytes);
}

_kernel_launches take_kernel_launches_for_testing()
{
    return g_tests.take_launches();
}

} // namespace qel::transformation::nr_brightness
