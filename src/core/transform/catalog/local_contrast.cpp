/*
 * Describes, checks and starts three variants of local contrast. The parameters they share are
 * declared and read by two static helpers of the base class, which keeps names, defaults and
 * limits the same in all three. Where a variant has parameters of its own, apply() checks them
 * first and the shared ones second. Only when gamma asks for a change is the mask read and the
 * variant's function called.
 */
#include "transform/catalog/local_contrast.h"

#include "runtime/config_node.h"
#include "runtime/config_params.h"
#include "transform/catalog/catalog_detail.h"
#include "transform/local_contrast/local_contrast.h"
#include "transform/mask.h"

#include <cfloat>
#include <cmath>

namespace qel::transformation {

using catalog_detail::refuse;
using catalog_detail::translate;

namespace {

constexpr char k_radius[] = "radius";
constexpr char k_gamma[] = "gamma";
constexpr char k_threshold[] = "threshold";
constexpr char k_sigma[] = "sigma";
constexpr char k_maskthreshold[] = "maskthreshold";
constexpr char k_gridradius[] = "gridradius";
constexpr float k_radius_default = 0.5f;
constexpr float k_gamma_default = 1.f;
constexpr float k_threshold_default = 0.f;
constexpr float k_threshold_limit = 60.f;
constexpr float k_sigma_default = 1.07f;
constexpr float k_maskthreshold_default = 0.1f;
constexpr float k_gridradius_default = 10.f;

} // namespace

// A parameter added here must also be read in read_common_parameters() and passed on by the three
// apply() functions, or it would be offered without having an effect.
void _local_contrast_base::add_common_parameters(_config_node& node)
{
    node.add_float_parameter(k_radius, translate("Radius of sensitivity, pixels (radius >= 0)"), k_radius_default);
    node.add_float_parameter(k_gamma, translate("Microcontrast increase/decrease gamma (0 <= gamma)"), k_gamma_default);
    node.add_float_parameter(k_threshold,
        translate("Do-not-modify threshold, use for noisy images (0 <= threshold <= 60)"), k_threshold_default);
}

// Fills all three fields, checks them, and then tells the caller whether to go on. The answer
// comes after the checks, so a bad radius or threshold is reported even when gamma is 1 and the
// image would not change.
bool _local_contrast_base::read_common_parameters(const _config_params& parameters, _common& common)
{
    common.radius = parameters.get_float_or(k_radius, k_radius_default);
    common.gamma = parameters.get_float_or(k_gamma, k_gamma_default);
    common.threshold = parameters.get_float_or(k_threshold, k_threshold_default);
    // The checks are negated comparisons so that NaN, for which each comparison is false, is
    // refused as well.
    if (!(common.radius >= 0.f))
        refuse(QEL_FILE, __LINE__, "Local Contrast radius must be a non-negative number");
    if (!(common.gamma >= 0.f))
        refuse(QEL_FILE, __LINE__, "Local Contrast gamma must be a non-negative number");
    // Both ends belong to the range: 0 and 60 pass, 60.5 and −1 do not.
    if (!(common.threshold >= 0.f && common.threshold <= k_threshold_limit))
        refuse(QEL_FILE, __LINE__, "Local Contrast threshold must be in the range 0..60");
    // The comparison is strict and made in double, so a gamma one float step above 1 (1 +
    // FLT_EPSILON) still counts as 1, while two steps above it is a change. Gamma 0 is a change
    // too, since its distance from 1 is 1.
    return std::abs(static_cast<double>(common.gamma) - 1.0) > FLT_EPSILON;
}

_config_node _local_contrast::describe() const
{
    _config_node node("local-contrast", translate("Local Contrast using Gaussian average"));
    add_common_parameters(node);
    return node;
}

void _local_contrast::apply(
    image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    _common common {};
    // An identity run ends here, before read_mask(), so the mask is neither read nor checked in
    // that case.
    if (!read_common_parameters(parameters, common))
        return;
    local_contrast(image, controller, common.radius, common.gamma, common.threshold, read_mask(parameters, image));
}

_config_node _local_contrast2::describe() const
{
    _config_node node("2local-contrast", translate("Local Contrast using advanced average"));
    add_common_parameters(node);
    node.add_float_parameter(k_sigma,
        translate("Sigma for advanced average - more sigma, more neighbors influence upon average @ pixel"),
        k_sigma_default);
    return node;
}

void _local_contrast2::apply(
    image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    const float sigma = parameters.get_float_or(k_sigma, k_sigma_default);
    // This check stands before the shared ones because the early return for gamma 1 would
    // otherwise skip it and let a bad sigma pass unnoticed.
    if (!(sigma > 0.f))
        refuse(QEL_FILE, __LINE__, "Local Contrast sigma should be a positive number");
    _common common {};
    if (!read_common_parameters(parameters, common))
        return;
    local_contrast2(
        image, controller, common.radius, common.gamma, common.threshold, read_mask(parameters, image), sigma);
}

_config_node _local_contrast3::describe() const
{
    _config_node node("3local-contrast", translate("Local Contrast using fast advanced average"));
    add_common_parameters(node);
    node.add_float_parameter(k_maskthreshold,
        translate("Threshold for using heavy calculation instead of interpolation"), k_maskthreshold_default);
    node.add_float_parameter(k_gridradius, translate("Miniature characteristic radius"), k_gridradius_default);
    node.add_float_parameter(k_sigma,
        translate("Sigma for fast advanced average - more sigma, more neighbors influence upon average @ pixel"),
        k_sigma_default);
    return node;
}

void _local_contrast3::apply(
    image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    const float maskthreshold = parameters.get_float_or(k_maskthreshold, k_maskthreshold_default);
    const float gridradius = parameters.get_float_or(k_gridradius, k_gridradius_default);
    const float sigma = parameters.get_float_or(k_sigma, k_sigma_default);
    // Of the three values only maskthreshold may be 0; gridradius and sigma must lie above it. As
    // in the second variant, they are checked before the early return, so they are refused even
    // when gamma is 1.
    if (!(maskthreshold >= 0.f))
        refuse(QEL_FILE, __LINE__, "Local Contrast maskthreshold must be a non-negative number");
    if (!(gridradius > 0.f))
        refuse(QEL_FILE, __LINE__, "Local Contrast gridradius must be a positive number");
    if (!(sigma > 0.f))
        refuse(QEL_FILE, __LINE__, "Local Contrast sigma must be a positive number");
    _common common {};
    if (!read_common_parameters(parameters, common))
        return;
    // The two extra grid values go before the mask and sigma goes after it. The floats before the
    // mask can be swapped without a compile error, so keep to the order radius, gamma, threshold,
    // maskthreshold, gridradius.
    local_contrast3(image, controller, common.radius, common.gamma, common.threshold, maskthreshold, gridradius,
        read_mask(parameters, image), sigma);
}

} // namespace qel::transformation
