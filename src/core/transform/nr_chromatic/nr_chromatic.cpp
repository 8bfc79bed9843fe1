#include "transform/nr_chromatic/nr_chromatic.h"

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
#include <memory>
#include <string>
#include <vector>

namespace qel::transformation::nr_chromatic {

namespace {

using device_rows::_accumulator;
using device_rows::_block_engine_itf;

device_rows::_device_test_state g_tests;

// Both programs compute, for the block row Y (global index 1) and every column x of it that the work item
// owns (x = lx, lx + G, …), the sums Σw, Σw·e', Σw·f' over the neighbour row's columns x' in
// [max(0, x − h), min(W, x + h + 1)), with w = native_exp(−D²/c²) · spatial[|x' − x|].
const std::string& plain_program()
{
    static const std::string text
        = "__kernel void nr_chromatic_nolocal(int h,float c,int w,__global const float*cb,__global const float*ce,"
          "__global const float*cf,__global const float*nb,__global const float*ne,__global const float*nf,"
          "__global const float*sp,__global float*ow,__global float*oe,__global float*of){"
          "int g=get_local_size(0);int row=get_global_id(1)*w;float c2=c*c;"
          "for(int x=get_local_id(0);x<w;x+=g){int i=row+x;float b=cb[i];float k=fmin(1.0f,fmax(0.0f,b));"
          "float e=ce[i]*k;float f=cf[i]*k;float sw=0.0f;float se=0.0f;float sf=0.0f;"
          "int z=min(w,x+h+1);for(int q=max(0,x-h);q<z;++q){int j=row+q;float b2=nb[j];float "
          "k2=fmin(1.0f,fmax(0.0f,b2));"
          "float e2=ne[j];float f2=nf[j];float db=0.3f*(b2-b);float de=e2*k2-e;float df=f2*k2-f;"
          "float d2=db*db+de*de+df*df;float v=native_exp(-d2/c2)*sp[abs(q-x)];"
          "sw+=v;se+=v*e2;sf+=v*f2;}"
          "ow[i]+=sw;oe[i]+=se;of[i]+=sf;}}";
    return text;
}

// The neighbour row goes through local memory in chunks of L columns; every work item adds, chunk by chunk,
// the contributions of the chunk's columns to its own outputs.
const std::string& local_program()
{
    static const std::string text
        = "__kernel void nr_chromatic(int h,float c,int w,__global const float*cb,__global const float*ce,"
          "__global const float*cf,__global const float*nb,__global const float*ne,__global const float*nf,"
          "__global const float*sp,__global float*ow,__global float*oe,__global float*of,ulong bytes,"
          "__local float*lb,__local float*le,__local float*lf,__local float*ls){"
          "int g=get_local_size(0);int lx=get_local_id(0);int row=get_global_id(1)*w;float c2=c*c;"
          "int n=(int)(bytes/4);"
          "for(int i=lx;i<=h;i+=g)ls[i]=sp[i];"
          "for(int c0=0;c0<w;c0+=n){int m=min(n,w-c0);"
          "barrier(CLK_GLOBAL_MEM_FENCE|CLK_LOCAL_MEM_FENCE);"
          "for(int i=lx;i<m;i+=g){lb[i]=nb[row+c0+i];le[i]=ne[row+c0+i];lf[i]=nf[row+c0+i];}"
          "barrier(CLK_LOCAL_MEM_FENCE);"
          "int x0=max(0,c0-h);int x1=min(w,c0+m+h);int x=x0+((lx-x0)%g+g)%g;"
          "for(;x<x1;x+=g){int i=row+x;float b=cb[i];float k=fmin(1.0f,fmax(0.0f,b));float e=ce[i]*k;float f=cf[i]*k;"
          "float sw=0.0f;float se=0.0f;float sf=0.0f;"
          "int a=max(max(0,x-h),c0);int z=min(min(w,x+h+1),c0+m);"
          "for(int q=a;q<z;++q){int j=q-c0;float b2=lb[j];float k2=fmin(1.0f,fmax(0.0f,b2));float e2=le[j];float "
          "f2=lf[j];"
          "float db=0.3f*(b2-b);float de=e2*k2-e;float df=f2*k2-f;float d2=db*db+de*de+df*df;"
          "float v=native_exp(-d2/c2)*ls[abs(q-x)];sw+=v;se+=v*e2;sf+=v*f2;}"
          "ow[i]+=sw;oe[i]+=se;of[i]+=sf;}}}";
    return text;
}

// The weight of a pixel's chroma in the colour distance: its log brightness b limited to [0, 1], that is
// clamp(b, 0, 1) and not only capped at 1 (min(1, b)). Plane b is log brightness, so every pixel darker than
// the reference white has b < 0, down to −30; with the cap alone its scale would be negative. A negative
// scale flips the chroma's sign, so that opposite colours of a dark and a bright pixel would count as equal,
// and its size grows with darkness, so the chroma of the darkest, noisiest pixels would weigh most (up to 30
// times a bright pixel's). Below 0 the scale is therefore 0. Both device programs use the same scale
// (fmin(1, fmax(0, b))).
float chroma_scale(float b)
{
    return b > 0.0f ? (b < 1.0f ? b : 1.0f) : 0.0f;
}

// The borrowed planes and the parameters one run works with.
struct _planes {
    const _channel<float>& b;
    const _channel<float>& e;
    const _channel<float>& f;
    float radius;
    float sigma;
    int half;
};

// --- native CPU slot -----------------------------------------------------------------------------------------

class _native_engine final : public _block_engine_itf {
public:
    explicit _native_engine(const _planes& planes)
        : p_(planes)
        , width_(planes.b.width())
        , scaled_e_(width_)
        , scaled_f_(width_)
    {
        for (int i = 0; i < 1024; ++i)
            table_[i] = std::exp(-static_cast<float>(i) * 16.0f / 1024.0f);
        spatial_factor_ = 1.0f / (p_.radius * p_.radius);
        const float c = 0.01f * p_.sigma;
        colour_factor_ = 1.0f / (c * c);
    }

    int block_rows() const override { return device_rows::block_rows_for(width_, p_.b.height()); }

    void begin_item(int) override { }

    void compute(int dy, int row, int rows, float* const* blocks) override
    {
        const int w = width_;
        const int h = p_.half;
        const float dy_term = static_cast<float>(dy * dy) * 1024.0f * 0.0625f;
        for (int y = row; y < row + rows; ++y) {
            const float* cb = p_.b.row(y);
            const float* ce = p_.e.row(y);
            const float* cf = p_.f.row(y);
            const float* nb = p_.b.row(y + dy);
            const float* ne = p_.e.row(y + dy);
            const float* nf = p_.f.row(y + dy);
            for (int x = 0; x < w; ++x) {
                const float k = chroma_scale(nb[x]);
                scaled_e_.data()[x] = ne[x] * k;
                scaled_f_.data()[x] = nf[x] * k;
            }
            const float* se_row = scaled_e_.data();
            const float* sf_row = scaled_f_.data();
            float* out_w = blocks[0] + static_cast<std::ptrdiff_t>(y - row) * w;
            float* out_e = blocks[1] + static_cast<std::ptrdiff_t>(y - row) * w;
            float* out_f = blocks[2] + static_cast<std::ptrdiff_t>(y - row) * w;
            for (int x = 0; x < w; ++x) {
                const float b = cb[x];
                const float k = chroma_scale(b);
                const float e = ce[x] * k;
                const float f = cf[x] * k;
                float sw = 0.0f;
                float sum_e = 0.0f;
                float sum_f = 0.0f;
                const int hi = std::min(w - 1, x + h);
                for (int q = std::max(0, x - h); q <= hi; ++q) {
                    const int dx = q - x;
                    const float si = (static_cast<float>(dx * dx) * 1024.0f * 0.0625f + dy_term) * spatial_factor_;
                    const float db = 0.3f * (nb[q] - b);
                    const float de = se_row[q] - e;
                    const float df = sf_row[q] - f;
                    const float ci = (db * db + de * de + df * df) * 1024.0f * 0.0625f * colour_factor_;
                    const float v = weight(si) * weight(ci);
                    if (v > 0.0f) {
                        sw += v;
                        sum_e += v * ne[q];
                        sum_f += v * nf[q];
                    }
                }
                out_w[x] = sw;
                out_e[x] = sum_e;
                out_f[x] = sum_f;
            }
        }
    }

private:
    // Index below 0: weight 1; from 1024 on (or not a number): 0; otherwise the table entry at the index
    // truncated toward zero.
    float weight(float index) const
    {
        if (index < 0.0f)
            return 1.0f;
        if (!(index < 1024.0f))
            return 0.0f;
        return table_[static_cast<int>(index)];
    }

    const _planes& p_;
    int width_;
    _buffer<float> scaled_e_;
    _buffer<float> scaled_f_;
    float table_[1024];
    float spatial_factor_ = 0.0f;
    float colour_factor_ = 0.0f;
};

// --- OpenCL device -------------------------------------------------------------------------------------------

class _device_engine final : public device_rows::_device_engine_base {
public:
    _device_engine(const _planes& planes, cl_device_id device)
        : _device_engine_base(device, planes.b.width(), planes.b.height(), planes.half, 10,
            { &local_program(), "nr_chromatic", &plain_program(), "nr_chromatic_nolocal", 3 }, g_tests)
        , p_(planes)
    {
    }

    void begin_item(int dy) override
    {
        const float r2 = p_.radius * p_.radius;
        for (int i = 0; i <= p_.half; ++i)
            spatial_.data()[i] = std::exp(-static_cast<float>(i * i + dy * dy) / r2);
        upload_spatial(9);
    }

private:
    void launch(int dy, int row, int rows, float* const* blocks) override
    {
        const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(rows) * static_cast<std::size_t>(width_);
        const _channel<float>* planes[3] = { &p_.b, &p_.e, &p_.f };
        for (int i = 0; i < 3; ++i) {
            queue_.enqueueWriteBuffer(*buffers_[i], CL_FALSE, 0, bytes, planes[i]->row(row));
            queue_.enqueueWriteBuffer(*buffers_[3 + i], CL_FALSE, 0, bytes, planes[i]->row(row + dy));
            queue_.enqueueWriteBuffer(*buffers_[6 + i], CL_FALSE, 0, bytes, blocks[i]);
        }
        kernel_.setArg(0, p_.half);
        kernel_.setArg(1, 0.01f * p_.sigma);
        kernel_.setArg(2, width_);
        for (int i = 0; i < 9; ++i)
            kernel_.setArg(3 + i, *buffers_[i]);
        kernel_.setArg(9, *buffers_[9]);
        kernel_.setArg(10, *buffers_[6]);
        kernel_.setArg(11, *buffers_[7]);
        kernel_.setArg(12, *buffers_[8]);
        if (local_) {
            const std::size_t staging = sizeof(float) * static_cast<std::size_t>(staging_);
            kernel_.setArg(13, static_cast<cl_ulong>(staging));
            kernel_.setArg(14, ::cl::Local(staging));
            kernel_.setArg(15, ::cl::Local(staging));
            kernel_.setArg(16, ::cl::Local(staging));
            kernel_.setArg(17, ::cl::Local(sizeof(float) * static_cast<std::size_t>(p_.half + 1)));
        }
        run_kernel(rows);
        queue_.enqueueReadBuffer(*buffers_[7], CL_FALSE, 0, bytes, blocks[1]);
        queue_.enqueueReadBuffer(*buffers_[8], CL_FALSE, 0, bytes, blocks[2]);
        queue_.enqueueReadBuffer(*buffers_[6], CL_FALSE, 0, bytes, blocks[0]);
        queue_.finish();
    }

    const _planes& p_;
};

// --- result ------------------------------------------------------------------------------------------------

// New chroma of one pixel from its old value and its filtered value, under the mask value m.
float blend(float old, float filtered, float m)
{
    return (1.0f - m) * old + m * filtered;
}

// --- CPU path ---------------------------------------------------------------------------------------------

// The CPU path's row body over rows [y0, y1). Neighbour values come from the pre-scaled planes: 0.3·b and the
// chroma times k(b).
class _cpu_rows {
public:
    struct _shared {
        const _channel<float>* e;
        const _channel<float>* f;
        const _channel<float>* b3;
        const _channel<float>* es;
        const _channel<float>* fs;
        _channel<float>* out_e;
        _channel<float>* out_f;
        _task_step_counter* steps;
        float radius;
        float colour_limit;
        float spatial_limit;
        const _channel<float>* mask;
        int half;
    };

    explicit _cpu_rows(const _shared& shared)
        : s_(shared)
    {
    }

    void operator()(int y0, int y1) const
    {
        const int w = s_.e->width();
        const int hgt = s_.e->height();
        const int h = s_.half;
        const float r2 = s_.spatial_limit * s_.spatial_limit;
        const float t2 = s_.colour_limit * s_.colour_limit;
        std::vector<float> sw(static_cast<std::size_t>(w));
        std::vector<float> se(static_cast<std::size_t>(w));
        std::vector<float> sf(static_cast<std::size_t>(w));
        for (int y = y0; y < y1; ++y) {
            s_.steps->next();
            std::fill(sw.begin(), sw.end(), 0.0f);
            std::fill(se.begin(), se.end(), 0.0f);
            std::fill(sf.begin(), sf.end(), 0.0f);
            const float* cb = s_.b3->row(y);
            const float* ce = s_.es->row(y);
            const float* cf = s_.fs->row(y);
            const int dy1 = std::min(y + h, hgt - 1) - y;
            for (int dy = std::max(y - h, 0) - y; dy <= dy1; ++dy) {
                const float* nb = s_.b3->row(y + dy);
                const float* nes = s_.es->row(y + dy);
                const float* nfs = s_.fs->row(y + dy);
                const float* ne = s_.e->row(y + dy);
                const float* nf = s_.f->row(y + dy);
                // Offsets of a row's width or more reach no neighbour.
                const int dx1 = std::min(h, w - 1);
                for (int dx = -dx1; dx <= dx1; ++dx) {
                    const float d2 = static_cast<float>(dx * dx + dy * dy);
                    if (!(d2 < r2))
                        continue;
                    const float spatial = 1.0f - d2 / r2;
                    add_offset(cb, ce, cf, nb + dx, nes + dx, nfs + dx, ne + dx, nf + dx, std::max(0, -dx),
                        std::min(w, w - dx), spatial, t2, sw.data(), se.data(), sf.data());
                }
            }
            const float* e = s_.e->row(y);
            const float* f = s_.f->row(y);
            const float* m = s_.mask ? s_.mask->row(y) : nullptr;
            float* oe = s_.out_e->row(y);
            float* of = s_.out_f->row(y);
            for (int x = 0; x < w; ++x) {
                const float mx = m ? m[x] : 1.0f;
                const auto i = static_cast<std::size_t>(x);
                // No weight at all (a colour limit that rounds to 0): the pixel keeps its chroma.
                if (!(mx > 0.0f) || !(sw[i] > 0.0f)) {
                    oe[x] = e[x];
                    of[x] = f[x];
                    continue;
                }
                oe[x] = mx * (se[i] / sw[i]) + (1.0f - mx) * e[x];
                of[x] = mx * (sf[i] / sw[i]) + (1.0f - mx) * f[x];
            }
        }
    }

private:
    // Adds the contributions of one window offset to the pixels [x0, x1) of a row; the neighbour pointers are
    // already moved by the column offset.
    static void add_offset(const float* cb, const float* ce, const float* cf, const float* nb, const float* nes,
        const float* nfs, const float* ne, const float* nf, int x0, int x1, float spatial, float t2, float* sw,
        float* se, float* sf)
    {
        for (int x = x0; x < x1; ++x) {
            const float db = nb[x] - cb[x];
            const float de = nes[x] - ce[x];
            const float df = nfs[x] - cf[x];
            const float dd = db * db + de * de + df * df;
            const float t = 1.0f - dd / t2;
            const bool inside = dd < t2;
            const float v = inside ? spatial * (t * t) : 0.0f;
            sw[x] += v;
            se[x] += inside ? v * ne[x] : 0.0f;
            sf[x] += inside ? v * nf[x] : 0.0f;
        }
    }

    _shared s_;
};

// The image the calibrator times: b = 0 everywhere; the chroma runs from −0.5 to 0.5 across the columns (e)
// and down the rows (f).
std::unique_ptr<image::_internal_image> make_calibration_image(int size)
{
    auto image
        = std::make_unique<image::_internal_image>(std::make_unique<image::_internal_image_meta>(size, size, -30.0f));
    const float half = static_cast<float>(size) / 2.0f;
    for (int y = 0; y < size; ++y) {
        float* e = image->chne().row(y);
        float* f = image->chnf().row(y);
        for (int x = 0; x < size; ++x) {
            e[x] = (static_cast<float>(x) - half) * 0.5f / half;
            f[x] = (static_cast<float>(y) - half) * 0.5f / half;
        }
    }
    return image;
}

} // namespace

int half_window(float radius)
{
    // Far beyond any image's size: such a window is clipped to the image by both paths.
    const float n = std::ceil(2.0f * radius + 0.5f);
    if (!(n < 1e8f))
        return 100000000;
    return std::max(1, static_cast<int>(n));
}

void run(
    image::_internal_image& image, _task_controller& controller, float radius, float sigma, const _channel<float>* mask)
{
    if (!run_cl(image, controller, radius, sigma, mask))
        run_cpu(image, controller, radius, sigma, mask);
}

bool run_cl(
    image::_internal_image& image, _task_controller& controller, float radius, float sigma, const _channel<float>* mask)
{
    check_mask(mask, image);
    const int w = image.get_width();
    const int hgt = image.get_height();
    const int half = half_window(radius);
    const _planes planes { image.chnb(), image.chne(), image.chnf(), radius, sigma, half };
    const std::unique_ptr<_accumulator> sums
        = device_rows::run_window<_native_engine, _device_engine>(controller, k_key, w, hgt, half, 3, planes);
    if (!sums)
        return false;

    const float* sw = sums->plane(0).data();
    const float* se = sums->plane(1).data();
    const float* sf = sums->plane(2).data();
    float* e = image.chne().data();
    float* f = image.chnf().data();
    const float* m = mask ? mask->data() : nullptr;
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(hgt);
    for (std::size_t i = 0; i < n; ++i) {
        const float mx = m ? m[i] : 1.0f;
        // A pixel without weight (not a number somewhere in its colour) keeps its chroma.
        if (!(mx > 0.0f) || !(sw[i] > 0.0f))
            continue;
        e[i] = blend(e[i], se[i] / sw[i], mx);
        f[i] = blend(f[i], sf[i] / sw[i], mx);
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
    _channel<float> out_e(w, hgt);
    _channel<float> out_f(w, hgt);
    _channel<float> b3(w, hgt);
    _channel<float> es(w, hgt);
    _channel<float> fs(w, hgt);
    {
        const float* b = image.chnb().data();
        const float* e = image.chne().data();
        const float* f = image.chnf().data();
        threads::parallel_for(0, hgt, [&](int y0, int y1) {
            const std::size_t from = static_cast<std::size_t>(y0) * static_cast<std::size_t>(w);
            const std::size_t to = static_cast<std::size_t>(y1) * static_cast<std::size_t>(w);
            for (std::size_t i = from; i < to; ++i) {
                const float k = chroma_scale(b[i]);
                b3.data()[i] = 0.3f * b[i];
                es.data()[i] = e[i] * k;
                fs.data()[i] = f[i] * k;
            }
        });
    }
    const _cpu_rows::_shared shared { &image.chne(), &image.chnf(), &b3, &es, &fs, &out_e, &out_f, &steps, radius,
        0.0153f * sigma, radius + 1.0f, mask, half_window(radius) };
    threads::parallel_for(0, hgt, _cpu_rows(shared));
    std::copy(out_e.data(), out_e.data() + out_e.size(), image.chne().data());
    std::copy(out_f.data(), out_f.data() + out_f.size(), image.chnf().data());
}

void register_calibrator()
{
    device_rows::add_calibrator("nr-chromatic", k_key, &make_calibration_image, &run_cl, &run_cpu);
}

void limit_local_memory_for_testing(long long bytes)
{
    g_tests.limit_local_memory(bytes);
}

_kernel_launches take_kernel_launches_for_testing()
{
    return g_tests.take_launches();
}

} // namespace qel::transformation::nr_chromatic
