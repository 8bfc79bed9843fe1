/*
 * Makes the white-balance preview from a camera bitmap and holds the settings it is made with. A
 * caller first passes the settings to setParameters, which tells whether they matter, then calls
 * run, which copies the input and hands the copy to develop for balancing, optional highlight
 * blending, conversion and the noise tag. The mutex guards the stored settings while they are
 * copied or replaced.
 */
#include "whitebalance/transformation_wbm.h"

#include "cmss/converter.h"
#include "image/bitmap_image.h"
#include "image/internal_image.h"
#include "io/raw/raw_processor.h"
#include "runtime/meta/meta_adapter.h"
#include "transform/interactive/interactive_transformation.h"

#include <cmath>
#include <typeinfo>

namespace {

// The mid-grey that the monitor white is scaled by: together they give the noise level of a
// display swatch, 1.416372 × 0.18 = 0.25494695.
constexpr float k_mid_grey = 0.18f;

} // namespace

namespace wbm {

std::unique_ptr<qel::image::_generic_image> cloneBitmap(const qel::image::_generic_image& bitmap)
{
    if (const auto* f = dynamic_cast<const qel::image::_bitmap_image_common<float>*>(&bitmap))
        return f->clone();
    if (const auto* s = dynamic_cast<const qel::image::_bitmap_image_common<unsigned short>*>(&bitmap))
        return s->clone();
    if (const auto* b = dynamic_cast<const qel::image::_bitmap_image_common<unsigned char>*>(&bitmap))
        return b->clone();
    throw std::bad_cast();
}

float recoveryThreshold(float recovery)
{
    // A stronger recovery lowers the threshold: 1 gives 0.5, 2 gives 0.25 and 3 gives 0.125.
    return std::exp2(-recovery);
}

void setNoiseFloor(qel::image::_internal_image& image)
{
    const float mean = image.get_mean_b();
    if (!std::isfinite(mean) || mean == 0.f)
        return;
    // With a noise floor of 2 and a mean of 0.5 the tag becomes 2 × 0.25494695 / 0.5, about
    // 1.0198.
    const float numerator = image.get_effective_bnoise() * qel::interactive::k_monitor_white * k_mid_grey;
    const float bnoise = numerator / mean;
    if (!std::isfinite(bnoise))
        return;
    image.get_meta().set(qel::image::_internal_image_meta::bnoise_tag_name(), qel::image::make_float_tag(bnoise));
}

std::unique_ptr<qel::image::_internal_image> develop(
    qel::image::_generic_image& bitmap, const qel::color::_ef& white, float recovery, qel::_task_controller& controller)
{
    // Changes the caller's bitmap, so a second call on the same one would balance it twice.
    qel::raw::apply_wb(bitmap, white);
    if (recovery > 0.f)
        qel::raw::blend_overlights(bitmap, recoveryThreshold(recovery));
    std::unique_ptr<qel::image::_internal_image> result = qel::image::create_internal_image(bitmap);
    qel::cmss::convert(bitmap, *result, controller, qel::_config_params());
    // Has to follow the conversion, because the mean is taken from the converted pixels.
    setNoiseFloor(*result);
    return result;
}

} // namespace wbm

_transformation_wbm_impl::_transformation_wbm_impl()
{
    parameters_.set_bool(wbm::k_enabled, false);
    parameters_.set_float(wbm::k_e, 0.f);
    parameters_.set_float(wbm::k_f, 0.f);
    parameters_.set_float(wbm::k_recovery, 0.f);
}

QSharedPointer<_transformation_wbm> _transformation_wbm_impl::clone() const
{
    auto copy = QSharedPointer<_transformation_wbm_impl>::create();
    std::lock_guard<std::mutex> guard(lock_);
    copy->parameters_ = parameters_;
    copy->white_ = white_;
    copy->recovery_ = recovery_;
    return copy;
}

qel::_config_params _transformation_wbm_impl::parameters() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return parameters_;
}

bool _transformation_wbm_impl::setParameters(const qel::_config_params& parameters)
{
    // Read before the guard below is taken: parameters() locks the same non-recursive mutex, which
    // this thread must not already hold.
    const qel::_config_params before = this->parameters();
    // Built from the four known keys, so an absent number counts as 0, an absent switch as off,
    // and other keys cannot make the comparison differ.
    qel::_config_params next;
    next.set_bool(wbm::k_enabled, parameters.is_bool(wbm::k_enabled) && parameters.get_bool(wbm::k_enabled));
    next.set_float(wbm::k_e, parameters.get_float_or(wbm::k_e, 0.f));
    next.set_float(wbm::k_f, parameters.get_float_or(wbm::k_f, 0.f));
    next.set_float(wbm::k_recovery, parameters.get_float_or(wbm::k_recovery, 0.f));
    if (next == before)
        return false;
    // Off before and off after: new numbers are neither stored nor reported, for instance e = 0.1
    // sent to a fresh object without the switch.
    if (!before.get_bool_or(wbm::k_enabled, false) && !next.get_bool(wbm::k_enabled))
        return false;
    const float e = next.get_float(wbm::k_e);
    const float f = next.get_float(wbm::k_f);
    const float recovery = next.get_float(wbm::k_recovery);
    std::lock_guard<std::mutex> guard(lock_);
    parameters_ = next;
    white_ = qel::color::_ef(e, f);
    recovery_ = recovery;
    return true;
}

void _transformation_wbm_impl::run(std::unique_ptr<qel::image::_internal_image>& output,
    const qel::image::_generic_image* input, const qel::_config_params& parameters, qel::_task_controller& controller)
{
    (void)parameters;
    if (!input)
        return;
    // Every preview starts from the same, untouched screen copy.
    std::unique_ptr<qel::image::_generic_image> copy = wbm::cloneBitmap(*input);
    output = wbm::develop(*copy, white_, recovery_, controller);
}

QSharedPointer<_transformation_wbm> createTransformationWbm()
{
    return QSharedPointer<_transformation_wbm_impl>::create();
}
