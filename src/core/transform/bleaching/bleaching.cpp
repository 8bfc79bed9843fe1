#include "transform/bleaching/bleaching.h"

#include "color/brightness.h"
#include "color/ccs2ccs.h"
#include "color/ccs_converter.h"
#include "color/locus.h"
#include "image/internal_image.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "transform/mask.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>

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

/// The state of one bleaching run: the image in DEF coordinates while its D plane changes, and the
/// progress of the row stage. The image's own planes change only in store().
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
        const color::_ccs_converter to_def(color::ccs_qoz, color::ccs_DEF);
        to_def.convert_planar(image_.chnb().data(), image_.chne().data(), image_.chnf().data(), D_.data(), E_.data(),
            F_.data(), width_ * height_, 1.f, progress);
    }

    _bleaching_context(const _bleaching_context&) = delete;
    _bleaching_context& operator=(const _bleaching_context&) = delete;

    /// Converts the DEF planes back into the image, reporting 0.67 to 1.
    void store()
    {
        _task_controller_scaled progress(controller_, 0.67f, 1.f, std::wstring());
        const color::_ccs_converter to_qoz(color::ccs_DEF, color::ccs_qoz);
        to_qoz.convert_planar(D_.data(), E_.data(), F_.data(), image_.chnb().data(), image_.chne().data(),
            image_.chnf().data(), width_ * height_, 1.f, progress);
    }

    int width() const { return width_; }
    const float* mask_row(int y) const { return mask_ == nullptr ? nullptr : mask_->row(y); }
    float* D_row(int y) { return D_.row(y); }
    float* E_row(int y) { return E_.row(y); }
    float* F_row(int y) { return F_.row(y); }
    /// Counts one finished row.
    void row_done() { steps_.advance(width_); }

private:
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
            for (int x = 0; x < width; ++x) {
                const float a = m == nullptr ? v_ : v_ * m[x];
                D[x] = a < 0.f ? lowered(D[x], E[x], F[x], a) : D[x] + a;
            }
            context_->row_done();
        }
    }

private:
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
