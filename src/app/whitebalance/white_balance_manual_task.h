#pragma once
// The background job that applies the manual white balance to the whole camera image and makes
// the working image a document is built from.

#include "base/progress_task.h"

#include "color/color.h"
#include "runtime/config_params.h"

#include <memory>

namespace qel::image {
class _generic_image;
class _internal_image;
} // namespace qel::image

/// White balance, highlight recovery, conversion into the working image and an optional crop of
/// one camera bitmap. Runs once on the progress thread; its result is taken afterwards.
class WhiteBalanceManualTask : public ProgressTask {
    Q_OBJECT

public:
    /// Takes ownership of the camera bitmap and reads "wbm.wb.e", "wbm.wb.f",
    /// "wbm.wb.highlight.recovery" (floats, 0 when missing) and "crop.left", "crop.top",
    /// "crop.right", "crop.bottom" (integers, -1 when missing): all four at 0 or more crop.
    WhiteBalanceManualTask(std::unique_ptr<qel::image::_generic_image> source, const qel::_config_params& parameters);
    ~WhiteBalanceManualTask() override;

    void run() override;
    /// The working image; null before a successful run or once taken.
    std::unique_ptr<qel::image::_internal_image> takeImage();

    bool cropWanted() const { return cropWanted_; }
    qel::color::_ef white() const { return white_; }
    float recovery() const { return recovery_; }

private:
    std::unique_ptr<qel::image::_generic_image> source_;
    std::unique_ptr<qel::image::_internal_image> result_;
    qel::color::_ef white_;
    float recovery_ = 0.f;
    qel::_config_params parameters_;
    int cropLeft_ = -1;
    int cropTop_ = -1;
    int cropRight_ = -1;
    int cropBottom_ = -1;
    bool cropWanted_ = false;
    qel::_config_params cropParameters_;
};
