#pragma once
// Helpers shared by the catalog entries: the text domain of their texts, the refusal of a bad parameter and
// the tolerances of their identity tests.

#include "runtime/intl.h"
#include "runtime/nvterror.h"

#include <cfloat>
#include <string>

namespace qel::transformation::catalog_detail {

/// The tolerance of most identity tests, on the absolute difference.
inline constexpr float k_epsilon = FLT_EPSILON;
/// The tolerance of the shadow/highlight identity tests and the lower bound of the noise-reduction checks.
inline constexpr float k_float_min = FLT_MIN;

/// A catalog text translated in the transformations' text domain.
inline std::string translate(const char* text)
{
    return intl::_text_domain(intl::k_domain_transform).translate(text);
}

/// Throws _nvterror_bad_argument with the translated message and the place of the check.
[[noreturn]] inline void refuse(const char* file, int line, const char* message)
{
    throw_bad_argument(file, line, translate(message));
}

} // namespace qel::transformation::catalog_detail
