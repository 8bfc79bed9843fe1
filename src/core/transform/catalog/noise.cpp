/*
 * Describes, checks and starts three noise-reduction steps. The brightness and chromatic ones
 * share a description helper, and with it the same parameters and defaults, but each reports
 * errors in its own words and calls its own engine with a mask. The dark one has a single
 * threshold and passes no mask. Once the checks pass, the engine is run; no parameter value is
 * treated as "no change".
 */
#include "transform/catalog/noise.h"

#include "runtime/config_node.h"
#include "runtime/config_params.h"
#include "transform/catalog/catalog_detail.h"
#include "transform/mask.h"
#include "transform/nr_brightness/nr_brightness.h"
#include "transform/nr_chromatic/nr_chromatic.h"
#include "transform/toning/toning.h"

namespace qel::transformation {

using catalog_detail::k_float_min;
using catalog_detail::refuse;
using catalog_detail::translate;

namespace {

constexpr char k_radius[] = "radius";
constexpr char k_sigma[] = "sigma";
constexpr float k_radius_default = 3.f;
constexpr float k_sigma_default = 8.f;
constexpr char k_threshold[] = "threshold";
// 2^-7 of the device white.
constexpr float k_threshold_default = 0.0078125f;

// The two callers differ only in the name they pass. The text, the parameters and their defaults
// are common, so a change here shows in both entries and has to suit the reads in both apply()
// functions.
_config_node describe_noise_reduction(const char* name)
{
    _config_node node(name, translate("Color noise reduction"));
    node.add_float_parameter(k_radius, translate("neigbourhoud radius, pixels, radius > 0"), k_radius_default);
    node.add_float_parameter(k_sigma, translate("color noise level, in MacAdam units, sigma > 0"), k_sigma_default);
    return node;
}

} // namespace

_config_node _nr_brightness::describe() const
{
    return describe_noise_reduction("nr-brightness");
}

void _nr_brightness::apply(
    image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    const float radius = parameters.get_float_or(k_radius, k_radius_default);
    const float sigma = parameters.get_float_or(k_sigma, k_sigma_default);
    // The limit is the smallest normal float rather than 0, so tiny subnormal values such as 1e-39
    // are refused although they are positive. The negated form refuses NaN too.
    if (!(radius > k_float_min))
        refuse(QEL_FILE, __LINE__, "Brightness noise reduction radius must be a positive number");
    if (!(sigma > k_float_min))
        refuse(QEL_FILE, __LINE__, "Brightness noise reduction sigma must be a positive number");
    nr_brightness::run(image, controller, radius, sigma, read_mask(parameters, image));
}

_config_node _nr_chromatic::describe() const
{
    return describe_noise_reduction("nr-chromatic");
}

void _nr_chromatic::apply(
    image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    const float radius = parameters.get_float_or(k_radius, k_radius_default);
    const float sigma = parameters.get_float_or(k_sigma, k_sigma_default);
    if (!(radius > k_float_min))
        refuse(QEL_FILE, __LINE__, "Chromatic noise reduction radius must be a positive number");
    if (!(sigma > k_float_min))
        refuse(QEL_FILE, __LINE__, "Chromatic noise reduction sigma must be a positive number");
    // read_mask() is called only after both checks, so a bad radius or sigma is reported before
    // the mask is looked at.
    nr_chromatic::run(image, controller, radius, sigma, read_mask(parameters, image));
}

_config_node _nr_dark::describe() const
{
    _config_node node("nr-dark", translate("Color noise reduction in darks (decolorizing)"));
    node.add_float_parameter(
        k_threshold, translate("Threshold of decolorizing, relative to device white"), k_threshold_default);
    return node;
}

void _nr_dark::apply(
    image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const
{
    const float threshold = parameters.get_float_or(k_threshold, k_threshold_default);
    // A threshold of 0 is refused rather than taken as "off"; the default, 1/128, is far above the
    // limit.
    if (!(threshold > k_float_min))
        refuse(QEL_FILE, __LINE__, "Dark noise threshold must be a positive number");
    nr_dark(image, controller, threshold);
}

} // namespace qel::transformation
