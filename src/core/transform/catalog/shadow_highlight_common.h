#pragma once
// The parameters and the identity test shared by the two shadow/highlight families of the catalog.

#include "runtime/config_node.h"
#include "transform/catalog/catalog_detail.h"

#include <cmath>

namespace qel::transformation::shadow_highlight_detail {

using catalog_detail::k_float_min;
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

} // namespace qel::transformation::shadow_highlight_detail
