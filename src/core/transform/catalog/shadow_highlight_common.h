#pragma once
// The parameters, their checks and the identity test shared by the two shadow/highlight families of the
// catalog. Each family keeps its own refusal texts.

#include "runtime/config_node.h"
#include "runtime/config_params.h"
#include "transform/catalog/catalog_detail.h"

#include <cmath>

namespace qel::transformation::shadow_highlight_detail {

using catalog_detail::k_float_min;
using catalog_detail::refuse;
using catalog_detail::translate;

constexpr char k_radius[] = "radius";
constexpr char k_shadow[] = "shadow";
constexpr char k_highlight[] = "highlight";
constexpr char k_lcntr_adj[] = "lcntr-adj";
constexpr char k_sigma[] = "sigma";
constexpr char k_maskthreshold[] = "maskthreshold";
constexpr char k_gridradius[] = "gridradius";
constexpr float k_radius_default = 20.f;
constexpr float k_power_default = 1.f;
constexpr float k_pivot_default = 0.4f;
constexpr float k_lcntr_adj_default = 1.f;
constexpr float k_sigma_default = 3.f;
constexpr float k_maskthreshold_default = 0.1f;
constexpr float k_gridradius_default = 10.f;

inline void add_leading_parameters(_config_node& node)
{
    node.add_float_parameter(k_radius, translate("Neighbourhood radius, pixels (radius > 0)"), k_radius_default);
    node.add_float_parameter(k_shadow, translate("Brightness gain in shadows (any positive number)"), k_power_default);
    node.add_float_parameter(
        k_highlight, translate("Brightness fall in highlights (any positive number)"), k_power_default);
}

inline void add_lcntr_adj_parameter(_config_node& node)
{
    node.add_float_parameter(k_lcntr_adj,
        translate("Local Contrast (details recognition) adjustment, lcntr-adj=1 means keep local contrast"),
        k_lcntr_adj_default);
}

inline void add_sigma_parameter(_config_node& node)
{
    node.add_float_parameter(k_sigma,
        translate("Sigma for advanced average - more sigma, more neighbors influence upon average @ pixel"),
        k_sigma_default);
}

inline void add_fast_parameters(_config_node& node)
{
    node.add_float_parameter(k_maskthreshold,
        translate("threshold for using heavy calculation instead of interpolation"), k_maskthreshold_default);
    node.add_float_parameter(k_gridradius, translate("Miniature characteristic radius"), k_gridradius_default);
    node.add_float_parameter(k_sigma,
        translate("Sigma for fast advanced average - more sigma, more neighbors influence upon average @ pixel"),
        k_sigma_default);
}

// Both powers within FLT_MIN of 1: nothing to do.
inline bool neutral(float shadow, float highlight)
{
    return std::abs(shadow - 1.f) <= k_float_min && std::abs(highlight - 1.f) <= k_float_min;
}

/// A family's refusals of bad powers.
struct _power_texts {
    const char* radius;
    const char* shadow;
    const char* highlight;
    const char* lcntr_adj;
};

/// Reads radius, shadow, highlight and lcntr-adj into the family's parameters and checks them in the order
/// every entry does: radius, shadow, highlight; then, unless both powers are neutral (false: nothing more is
/// checked, so an image too dark for the pivots still accepts them), the family's pivots (check_pivots
/// refuses) and lcntr-adj.
template <class Common, class CheckPivots>
bool read_powers(
    const _config_params& parameters, const _power_texts& texts, Common& powers, const CheckPivots& check_pivots)
{
    powers.radius = parameters.get_float_or(k_radius, k_radius_default);
    powers.shadow = parameters.get_float_or(k_shadow, k_power_default);
    powers.highlight = parameters.get_float_or(k_highlight, k_power_default);
    powers.lcntr_adj = parameters.get_float_or(k_lcntr_adj, k_lcntr_adj_default);
    if (!(powers.radius > 0.f))
        refuse(QEL_FILE, __LINE__, texts.radius);
    if (!(powers.shadow > 0.f))
        refuse(QEL_FILE, __LINE__, texts.shadow);
    if (!(powers.highlight > 0.f))
        refuse(QEL_FILE, __LINE__, texts.highlight);
    if (neutral(powers.shadow, powers.highlight))
        return false;
    check_pivots();
    if (!(powers.lcntr_adj > 0.f))
        refuse(QEL_FILE, __LINE__, texts.lcntr_adj);
    return true;
}

/// "sigma" of the edge-aware forms, checked.
inline float read_sigma(const _config_params& parameters)
{
    const float sigma = parameters.get_float_or(k_sigma, k_sigma_default);
    if (!(sigma > 0.f))
        refuse(QEL_FILE, __LINE__, "Shadow/Highlight sigma must be a positive number");
    return sigma;
}

/// The parameters of the fast forms.
struct _fast_parameters {
    float maskthreshold;
    float gridradius;
    float sigma;
};

/// Reads and checks the fast forms' parameters in order: maskthreshold (refused with the family's text),
/// gridradius, sigma.
inline _fast_parameters read_fast_parameters(const _config_params& parameters, const char* maskthreshold_text)
{
    const _fast_parameters fast { parameters.get_float_or(k_maskthreshold, k_maskthreshold_default),
        parameters.get_float_or(k_gridradius, k_gridradius_default),
        parameters.get_float_or(k_sigma, k_sigma_default) };
    if (!(fast.maskthreshold >= 0.f))
        refuse(QEL_FILE, __LINE__, maskthreshold_text);
    if (!(fast.gridradius > 0.f))
        refuse(QEL_FILE, __LINE__, "Shadow/Highlight gridradius must be a positive number");
    if (!(fast.sigma > 0.f))
        refuse(QEL_FILE, __LINE__, "Shadow/Highlight sigma must be a positive number");
    return fast;
}

} // namespace qel::transformation::shadow_highlight_detail
