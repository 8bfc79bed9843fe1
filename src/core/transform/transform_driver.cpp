/*
 * Looks up a transformation by name among the registered subdrivers, logs the request and applies
 * it to the image in place. The lookup and type check come first, so an unknown name throws before
 * anything is logged or changed. The log gets the full parameter set, while the transformation
 * receives only its own subset.
 */
#include "transform/transform_driver.h"

#include "image/internal_image.h"

#include "runtime/charconv.h"
#include "runtime/config_params.h"
#include "runtime/intl.h"
#include "runtime/logger.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"

namespace qel::transformation {

namespace {

constexpr char k_driver_name[] = "transformation_driver";
constexpr char k_wrong_transformation[] = "Can't run image transformation: it's wrong or unsupported";
// The location that callers and logs know this failure by.
constexpr char k_run_file[] = "src/qellib/qellibsrc/transformbase/transform_driver";
constexpr int k_run_line = 66;

// "transform (<name>) <key> <value> ...", the whole parameter set in key order, values in UTF-8.
std::string run_log_line(const std::string& name, const _config_params& parameters)
{
    std::string line = (_mformat<char>("transform ({0})") % name).str();
    // The pattern is const, so every pass of the loop fills it afresh. A resize with resize.width
    // 800 gives "transform (resize) resize.width 800".
    const _mformat<char> entry(" {0} {1}");
    for (const auto& [key, value] : parameters)
        line += (entry % key % utils::wide_to_utf8(value)).str();
    return line;
}

} // namespace

_transform_transform_itf::~_transform_transform_itf() = default;

std::string _transform_driver::name() const
{
    return k_driver_name;
}

void _transform_driver::run(const std::string& transformation_name, image::_internal_image& image,
    const _config_params& parameters, _task_controller& controller) const
{
    const intl::_text_domain domain(intl::k_domain_transform);

    common_driver::_common_subdriver* subdriver = common_driver::find_subdriver(subdrivers(), transformation_name);
    // The cast yields null both for a null subdriver and for one that lacks the transformation
    // interface, so the single test below covers both cases.
    const auto* transformation = dynamic_cast<const _transform_transform_itf*>(subdriver);
    if (!transformation)
        throw _nvterror_logic(domain.translate(k_wrong_transformation), "", k_run_file, k_run_line);

    // Logged before apply, so the image passed along is still the input; the test avoids building
    // the line when logging is off.
    if (utils::logger::logging_enabled()) {
        utils::logger::log_image(run_log_line(transformation_name, parameters), &image);
    }

    transformation->apply(image, parameters.subset(transformation_name), controller);
}

} // namespace qel::transformation
