#include "transform/bleaching/bleaching.h"

#include "color/block_runner.h"
#include "color/brightness.h"
#include "color/ccs2ccs.h"
#include "color/ccs_converter.h"
#include "color/conv_map.h"
#include "color/locus.h"
#include "image/internal_image.h"
#include "runtime/logger.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "transform/mask.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qel::transformation {

namespace {

// Beyond these the power of two underflows to 0 or overflows in float.
constexpr float k_relative_zero = -126.f;
constexpr float k_relative_max = 128.f;
// Within this band 2^p differs from 1 by at most one unit in the last place.
constexpr float k_relative_low = -1.7198266e-7f;
constexpr float k_relative_high = 1.7198263e-7f;

// Chroma energies below this (a denormal) count as grey.
constexpr float k_grey_energy = 1e-40f;

/// A plane of width × height samples left uninitialised: the conversion that follows writes every one.
_channel<float> uninitialised_plane(int width, int height)
{
    _channel<float> plane(0, 0);
    plane.resize(width, height);
    return plane;
}

// Items per piece of a conversion stage: the three planes of a piece (192 KiB) stay in a core's cache from
// the copy through every step of the conversion. A multiple of 4, so the vector lanes of the conversion
// steps line up as they do over the converter's blocks.
constexpr int k_piece_items = 16384;

/// Whether the converter between the two systems would hand its blocks to an OpenCL device.
bool converter_uses_devices(int from, int to)
{
    const color::_device_list devices = color::block_devices().devices_for(color::operation_key(from, to));
    return std::any_of(devices.begin(), devices.end(), [](color::_device_id id) { return id != nullptr; });
}

/// Converts count items from the planes src into the planes dst (which may be the same) with the pair's
/// conversion steps, piece by piece on all threads, so that every thread first touches the parts of dst it
/// writes. Each step does the arithmetic of the converter's CPU path, so the results are the converter's
/// bit for bit. One progress step per piece.
void convert_in_pieces(
    int from, int to, const float* const (&src)[3], float* const (&dst)[3], int count, _task_controller& progress)
{
    const color::_chain& chain = color::find_chain(from, to);
    const int pieces = static_cast<int>((static_cast<std::int64_t>(count) + k_piece_items - 1) / k_piece_items);
    _task_step_counter steps(progress, pieces);
    threads::parallel_for(0, pieces, [&](int p0, int p1) {
        for (int p = p0; p < p1; ++p) {
            const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(p) * k_piece_items;
            const int items = static_cast<int>(std::min<std::int64_t>(k_piece_items, count - first));
            float* const out[3] = { dst[0] + first, dst[1] + first, dst[2] + first };
            for (int k = 0; k < 3; ++k) {
                if (src[k] != dst[k])
                    std::memcpy(out[k], src[k] + first, static_cast<std::size_t>(items) * sizeof(float));
            }
            for (const color::_ccs2ccs_itf* step : chain.functors)
                step->run_planar(out[0], out[1], out[2], items, 1.f);
            steps.next();
        }
    });
}

/// The state of one bleaching run: the image in DEF coordinates while its D plane changes, and the
/// progress of the row stage. The DEF planes are new ones; they are converted back in place and only then
/// take the place of the image's planes, so a run that fails or is cancelled at any stage leaves the image
/// as it was.
class _bleaching_context {
public:
    /// Converts the image into the DEF planes, reporting 0 to 0.33 of the controller.
    _bleaching_context(image::_internal_image& image, _task_controller& controller, const _channel<float>* mask)
        : image_(image)
        , controller_(controller)
        , mask_(mask)
        , width_(image.get_width())
        , height_(image.get_height())
        , stage_(controller, 0.33f, 0.67f, std::wstring())
        , steps_(stage_, width_ * height_)
        , D_(uninitialised_plane(width_, height_))
        , E_(uninitialised_plane(width_, height_))
        , F_(uninitialised_plane(width_, height_))
    {
        _task_controller_scaled progress(controller_, 0.f, 0.33f, std::wstring());
        const float* const src[3] = { image_.chnb().data(), image_.chne().data(), image_.chnf().data() };
        float* const dst[3] = { D_.data(), E_.data(), F_.data() };
        convert(color::ccs_qoz, color::ccs_DEF, src, dst, progress);
    }

    _bleaching_context(const _bleaching_context&) = delete;
    _bleaching_context& operator=(const _bleaching_context&) = delete;

    /// Converts the DEF planes back, reporting 0.67 to 1, and puts them in place of the image's planes.
    void store()
    {
        _task_controller_scaled progress(controller_, 0.67f, 1.f, std::wstring());
        float* const planes[3] = { D_.data(), E_.data(), F_.data() };
        convert(color::ccs_DEF, color::ccs_qoz, planes, planes, progress);
        if (width_ > 0 && height_ > 0)
            image_.take_planes(std::move(D_), std::move(E_), std::move(F_));
    }

    int width() const { return width_; }
    const float* mask_row(int y) const { return mask_ == nullptr ? nullptr : mask_->row(y); }
    float* D_row(int y) { return D_.row(y); }
    float* E_row(int y) { return E_.row(y); }
    float* F_row(int y) { return F_.row(y); }
    /// Counts one finished row.
    void row_done() { steps_.advance(width_); }

private:
    /// One conversion stage. When an OpenCL device is chosen for the pair, the converter's runners do the
    /// work; otherwise it runs in pieces on all threads.
    void convert(int from, int to, const float* const (&src)[3], float* const (&dst)[3], _task_controller& progress)
    {
        const int count = width_ * height_;
        if (count < 1)
            return;
        if (converter_uses_devices(from, to)) {
            const color::_ccs_converter converter(from, to);
            converter.convert_planar(src[0], src[1], src[2], dst[0], dst[1], dst[2], count, 1.f, progress);
        } else {
            convert_in_pieces(from, to, src, dst, count, progress);
        }
    }

    image::_internal_image& image_;
    _task_controller& controller_;
    const _channel<float>* mask_;
    int width_;
    int height_;
    _task_controller_scaled stage_;
    _task_step_counter steps_;
    _channel<float> D_;
    _channel<float> E_;
    _channel<float> F_;
};

/// Adds an amount to D, no lower than the locus floor of the pixel's hue when the amount is negative.
class _bleaching_add_runner {
public:
    _bleaching_add_runner(_bleaching_context& context, float v)
        : context_(&context)
        , v_(v)
        , table_(utils::locus::table())
    {
        QEL_ASSERT(table_ != nullptr);
        // The floor sqrt(1 − ρ²)·sqrt(g)/ρ falls as ρ grows, so the smallest radius bounds it from above for
        // every hue; the margin covers the rounding of the floor's own formula.
        float smallest = (*table_)[0];
        for (int i = 1; i < utils::locus::_radius_table::size; ++i)
            smallest = std::min(smallest, (*table_)[i]);
        floor_bound_ = smallest > 0.f && smallest < 1.f ? std::sqrt(1.f - smallest * smallest) / smallest * 1.0001f
                                                        : std::numeric_limits<float>::infinity();
    }

    void operator()(int y0, int y1) const
    {
        const int width = context_->width();
        for (int y = y0; y < y1; ++y) {
            float* D = context_->D_row(y);
            float* E = context_->E_row(y);
            float* F = context_->F_row(y);
            const float* m = context_->mask_row(y);
            if (m != nullptr) {
                for (int x = 0; x < width; ++x) {
                    const float a = v_ * m[x];
                    D[x] = a < 0.f ? lowered(D[x], E[x], F[x], a) : D[x] + a;
                }
            } else if (v_ < 0.f) {
                lower_row(D, E, F, width);
            } else {
                for (int x = 0; x < width; ++x)
                    D[x] = D[x] + v_;
            }
            context_->row_done();
        }
    }

private:
    /// Lowers a row by v_ (negative) without a mask. Most colours end well above the floor of any hue;
    /// four at a time are checked for that, and only a group with a grey colour or one that may meet its
    /// floor takes the full rule. Both ways round and compare exactly alike.
    void lower_row(float* D, float* E, float* F, int width) const
    {
        int x = 0;
#if defined(__SSE2__)
        if (utils::use_sse()) {
            const __m128 a = _mm_set1_ps(v_);
            const __m128 grey = _mm_set1_ps(k_grey_energy);
            const __m128 bound = _mm_set1_ps(floor_bound_);
            for (; x + 4 <= width; x += 4) {
                const __m128 e = _mm_loadu_ps(E + x);
                const __m128 f = _mm_loadu_ps(F + x);
                const __m128 g = _mm_add_ps(_mm_mul_ps(e, e), _mm_mul_ps(f, f));
                const __m128 plain = _mm_add_ps(_mm_loadu_ps(D + x), a);
                const __m128 clear
                    = _mm_and_ps(_mm_cmpge_ps(g, grey), _mm_cmpge_ps(plain, _mm_mul_ps(_mm_sqrt_ps(g), bound)));
                if (_mm_movemask_ps(clear) == 0xF) {
                    _mm_storeu_ps(D + x, plain);
                } else {
                    for (int k = x; k < x + 4; ++k)
                        D[k] = lowered(D[k], E[k], F[k], v_);
                }
            }
        }
#endif
        for (; x < width; ++x)
            D[x] = lowered(D[x], E[x], F[x], v_);
    }

    float lowered(float D, float& E, float& F, float a) const
    {
        const float g = E * E + F * F;
        const float lowered = D + a;
        float floor = 0.f;
        if (g < k_grey_energy) {
            E = 0.f;
            F = 0.f;
        } else if (!(lowered >= std::sqrt(g) * floor_bound_)) {
            // (Well above the highest floor any hue can have, this hue's need not be found.)
            // The D at which the chroma ratio sqrt(g) / sqrt(D² + g) reaches the locus radius rho.
            const float l = std::sqrt(D * D + g);
            const float rho = table_->radius(std::atan2(F, E));
            floor = std::sqrt(1.f - rho * rho) * l * (std::sqrt(g) / l) / rho;
        }
        return floor > lowered ? floor : lowered;
    }

    _bleaching_context* context_;
    float v_;
    const utils::locus::_radius_table* table_;
    float floor_bound_; // the floor of any hue is at most sqrt(g) times this
};

/// Multiplies D by a factor, blended by the mask.
class _bleaching_mult_runner {
public:
    _bleaching_mult_runner(_bleaching_context& context, float v)
        : context_(&context)
        , v_(v)
    {
    }

    void operator()(int y0, int y1) const
    {
        const int width = context_->width();
        for (int y = y0; y < y1; ++y) {
            float* D = context_->D_row(y);
            const float* m = context_->mask_row(y);
            if (m == nullptr) {
                for (int x = 0; x < width; ++x)
                    D[x] = D[x] * v_;
            } else {
                for (int x = 0; x < width; ++x)
                    D[x] = D[x] * ((v_ - 1.f) * m[x] + 1.f);
            }
            context_->row_done();
        }
    }

private:
    _bleaching_context* context_;
    float v_;
};

/// Sets D wherever the mask is not exactly 0.
class _bleaching_set_runner {
public:
    _bleaching_set_runner(_bleaching_context& context, float v)
        : context_(&context)
        , v_(v)
    {
    }

    void operator()(int y0, int y1) const
    {
        const int width = context_->width();
        for (int y = y0; y < y1; ++y) {
            float* D = context_->D_row(y);
            const float* m = context_->mask_row(y);
            for (int x = 0; x < width; ++x) {
                // A NaN weight is not 0 either.
                if (m == nullptr || !(m[x] == 0.f))
                    D[x] = v_;
            }
            context_->row_done();
        }
    }

private:
    _bleaching_context* context_;
    float v_;
};

/// Converts the image to DEF, runs the row body over every row and converts back.
template <class Runner>
void run_bleaching(image::_internal_image& image, _task_controller& controller, float v, const _channel<float>* mask)
{
    _bleaching_context context(image, controller, mask);
    threads::parallel_for(0, image.get_height(), Runner(context, v));
    context.store();
}

bool empty(const image::_internal_image& image)
{
    return image.get_width() == 0 || image.get_height() == 0;
}

} // namespace

void bleach_add(image::_internal_image& image, _task_controller& controller, float v, const _channel<float>* mask)
{
    check_mask(mask, image);
    if (empty(image))
        return;
    run_bleaching<_bleaching_add_runner>(image, controller, v, mask);
}

void bleach_multiply(
    image::_internal_image& image, _task_controller& controller, float factor, const _channel<float>* mask)
{
    check_mask(mask, image);
    run_bleaching<_bleaching_mult_runner>(image, controller, factor, mask);
}

void bleach_set(image::_internal_image& image, _task_controller& controller, float v, const _channel<float>* mask)
{
    check_mask(mask, image);
    run_bleaching<_bleaching_set_runner>(image, controller, v, mask);
}

void bleach_relative(image::_internal_image& image, _task_controller& controller, float p, const _channel<float>* mask)
{
    check_mask(mask, image);
    if (empty(image))
        return;
    if (p <= k_relative_zero)
        run_bleaching<_bleaching_set_runner>(image, controller, 0.f, mask);
    else if (p >= k_relative_max)
        bleach_set(image, controller, FLT_MAX, mask);
    else if (p >= k_relative_low && p <= k_relative_high)
        return;
    else
        bleach_multiply(image, controller, std::exp2(p), mask);
}

void bleach_average(
    image::_internal_image& image, _task_controller& controller, float percent, const _channel<float>* mask)
{
    check_mask(mask, image);
    if (empty(image))
        return;
    float mean = -1.f;
    {
        _task_controller_scaled progress(controller, 0.f, 0.3f, std::wstring());
        _task_step_counter rows(progress, image.get_height());
        _mean_calculator calculator(image, rows, mask);
        run_mean_calculator(calculator);
        if (calculator.count() > 0)
            mean = static_cast<float>(calculator.sum() / calculator.count());
    }
    float b = -20.f;
    if (mean > 0.f)
        b = color::_B2b(1.f)(mean);
    if (b <= -20.f)
        return;
    const float v = color::_b2B(1.f)(b) * (percent * 0.01f);
    _task_controller_scaled progress(controller, 0.3f, 1.f, std::wstring());
    run_bleaching<_bleaching_add_runner>(image, progress, v, mask);
}

void apply_exposure(image::_internal_image& image, _task_controller& controller, float ev, const _channel<float>* mask)
{
    check_mask(mask, image);
    const float a = std::log(2.f) * ev;
    const int width = image.get_width();
    const int height = image.get_height();
    _task_step_counter rows(controller, height);
    if (mask == nullptr) {
        image.get_internal_meta().set(
            image::_internal_image_meta::bnoise_tag_name(), image::make_float_tag(image.get_bnoise() + a));
        for (int y = 0; y < height; ++y) {
            float* b = image.chnb().row(y);
            for (int x = 0; x < width; ++x)
                b[x] = b[x] + a;
            rows.next();
        }
    } else {
        for (int y = 0; y < height; ++y) {
            float* b = image.chnb().row(y);
            const float* m = mask->row(y);
            for (int x = 0; x < width; ++x)
                b[x] = b[x] + a * m[x];
            rows.next();
        }
    }
}

_mean_calculator::_mean_calculator(
    const image::_internal_image& image, _task_step_counter& counter, const _channel<float>* mask)
    : image_(&image)
    , counter_(&counter)
    , mask_(mask)
{
}

_mean_calculator::_mean_calculator(_mean_calculator& other, threads::split)
    : image_(other.image_)
    , counter_(other.counter_)
    , mask_(other.mask_)
{
}

void _mean_calculator::operator()(int y0, int y1)
{
    const color::_b2B to_linear(1.f);
    const int width = image_->get_width();
    for (int y = y0; y < y1; ++y) {
        counter_->next();
        const float* b = image_->chnb().row(y);
        const float* m = mask_ == nullptr ? nullptr : mask_->row(y);
        for (int x = 0; x < width; ++x) {
            if (m != nullptr && !(m[x] > 0.f))
                continue;
            const float B = to_linear(b[x]);
            if (B > FLT_MIN) {
                ++count_;
                sum_ += B;
            }
        }
    }
}

int _mean_calculator::rows() const
{
    return image_->get_height();
}

void _mean_calculator::join(const _mean_calculator& other)
{
    count_ += other.count_;
    sum_ += other.sum_;
}

void run_mean_calculator(_mean_calculator& calculator)
{
    threads::parallel_reduce(0, calculator.rows(), calculator);
}

} // namespace qel::transformation
