#pragma once
// The preview transformation of the manual white balance: white balance and highlight recovery
// of a camera bitmap, then conversion into a working image.

#include "color/color.h"
#include "runtime/config_params.h"

#include <QSharedPointer>

#include <memory>
#include <mutex>

namespace qel {
class _task_controller;
}

namespace qel::image {
class _generic_image;
class _internal_image;
} // namespace qel::image

/// Keys of the manual white balance's parameter set.
namespace wbm {
inline constexpr char k_enabled[] = "wbm.enabled";
inline constexpr char k_e[] = "wbm.wb.e";
inline constexpr char k_f[] = "wbm.wb.f";
inline constexpr char k_recovery[] = "wbm.wb.highlight.recovery";

/// A copy of a bitmap of 8-bit, 16-bit or float samples, of its own class; std::bad_cast for
/// any other image.
std::unique_ptr<qel::image::_generic_image> cloneBitmap(const qel::image::_generic_image& bitmap);

/// The threshold of the highlight blending for a recovery r > 0: 2^(-r).
float recoveryThreshold(float recovery);

/// Balances the camera bitmap in place to the white (e, f), blends its near-clipped pixels when
/// the recovery is above 0, and converts it into a new working image carrying its extra meta,
/// with the noise floor set (setNoiseFloor). The controller sees the conversion.
std::unique_ptr<qel::image::_internal_image> develop(qel::image::_generic_image& bitmap, const qel::color::_ef& white,
    float recovery, qel::_task_controller& controller);

/// Sets "NVT::bnoise" to n × 1.416372 × 0.18 / m (n the image's effective noise floor, m the
/// mean of b over the samples above -30), in single precision with the two products first. When
/// no sample qualifies, the mean is 0 or the quotient is not finite, the tag stays as it is.
void setNoiseFloor(qel::image::_internal_image& image);
} // namespace wbm

/// The preview transformation's interface.
class _transformation_wbm {
public:
    /// A new object with the same state.
    virtual QSharedPointer<_transformation_wbm> clone() const = 0;
    virtual ~_transformation_wbm() = default;
    /// Takes the four keys of `parameters`; true when anything that affects the result changed.
    virtual bool setParameters(const qel::_config_params& parameters) = 0;
    /// Replaces `output` with the input balanced and converted; without input, nothing. The input
    /// stays untouched; `parameters` is not read.
    virtual void run(std::unique_ptr<qel::image::_internal_image>& output, const qel::image::_generic_image* input,
        const qel::_config_params& parameters, qel::_task_controller& controller)
        = 0;
};

/// The preview transformation.
class _transformation_wbm_impl : public _transformation_wbm {
public:
    _transformation_wbm_impl();
    QSharedPointer<_transformation_wbm> clone() const override;
    bool setParameters(const qel::_config_params& parameters) override;
    void run(std::unique_ptr<qel::image::_internal_image>& output, const qel::image::_generic_image* input,
        const qel::_config_params& parameters, qel::_task_controller& controller) override;

    qel::_config_params parameters() const;
    qel::color::_ef white() const { return white_; }
    float recovery() const { return recovery_; }

private:
    mutable std::mutex lock_;
    qel::_config_params parameters_;
    qel::color::_ef white_ { 0.f, 0.f };
    float recovery_ = 0.f;
};

/// A new preview transformation.
QSharedPointer<_transformation_wbm> createTransformationWbm();
