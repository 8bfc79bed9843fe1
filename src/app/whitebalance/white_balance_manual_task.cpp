/*
 * Turns one camera bitmap into a working image. The constructor reads the balance, recovery and
 * crop edges, run develops and then crops the bitmap, and takeImage moves the result out. No lock
 * guards that result here, so take it only once run has ended.
 */
#include "whitebalance/white_balance_manual_task.h"

#include "base/nvt_core_lib.h"
#include "cmss/converter.h"
#include "image/internal_image.h"
#include "runtime/nvterror.h"
#include "transform/transform_driver.h"
#include "whitebalance/transformation_wbm.h"

#include <exception>

namespace {

// A value stored under another type also gives -1, just like a missing one.
int intOr(const qel::_config_params& parameters, const char* key)
{
    return parameters.is_int(key) ? parameters.get_int(key) : -1;
}

} // namespace

WhiteBalanceManualTask::WhiteBalanceManualTask(
    std::unique_ptr<qel::image::_generic_image> source, const qel::_config_params& parameters)
    : source_(std::move(source))
    , white_(parameters.get_float_or(wbm::k_e, 0.f), parameters.get_float_or(wbm::k_f, 0.f))
    , recovery_(parameters.get_float_or(wbm::k_recovery, 0.f))
    , parameters_(parameters)
{
    cropBottom_ = intOr(parameters, "crop.bottom");
    cropLeft_ = intOr(parameters, "crop.left");
    cropTop_ = intOr(parameters, "crop.top");
    cropRight_ = intOr(parameters, "crop.right");
    // Zero is a valid edge: left 0, top 0, right 99 without a bottom gives -1 there, so nothing is
    // cropped.
    if (cropBottom_ >= 0 && cropLeft_ >= 0 && cropTop_ >= 0 && cropRight_ >= 0) {
        cropParameters_.set_int("crop.bottom", cropBottom_);
        cropParameters_.set_int("crop.left", cropLeft_);
        cropParameters_.set_int("crop.top", cropTop_);
        cropParameters_.set_int("crop.right", cropRight_);
        cropWanted_ = true;
    }
}

WhiteBalanceManualTask::~WhiteBalanceManualTask() = default;

std::unique_ptr<qel::image::_internal_image> WhiteBalanceManualTask::takeImage()
{
    return std::move(result_);
}

void WhiteBalanceManualTask::run()
{
    setErrorMessage(QString());
    // restart keeps a cancel that came before the work began.
    restart(cropWanted_ ? 2 : 1);
    try {
        if (!source_)
            throw qel::_nvterror_logic("There is no camera image to balance", "", __FILE__, __LINE__);
        // Dropped first, so that a failing develop leaves null rather than an earlier image.
        result_.reset();
        result_ = wbm::develop(*source_, white_, recovery_, next_task());
        // Converting a bitmap into a working image records the source colour space under this key.
        result_->get_meta().external_blocks().erase(qel::cmss::k_external_colorspace_block);
        if (cropWanted_)
            NVTCoreLib::instance()->transformDriver()->run("crop", *result_, cropParameters_, next_task());
    } catch (const std::exception& error) {
        // Standard exceptions end here, so callers learn of a failure from the message.
        setErrorMessage(QString::fromUtf8(error.what()));
    }
}
