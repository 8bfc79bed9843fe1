/*
 * Shortens chroma that reaches beyond the locus radius at its hue, using a converter that the grid
 * samples at its nodes before blending for each pixel.
 */
#include "transform/gamut_clip/gamut_clip.h"

#include "color/locus.h"
#include "runtime/nvterror.h"

#include <cmath>

namespace qel::transformation {

namespace {

const utils::locus::_radius_table& locus_table()
{
    const utils::locus::_radius_table* table = utils::locus::table();
    QEL_ASSERT(table != nullptr);
    return *table;
}

} // namespace

_converter_gamut_clip::_converter_gamut_clip()
    : table_(locus_table())
{
}

void _converter_gamut_clip::convert(const grid::_point_2d* in, grid::_point_2d* out, int count) const
{
    for (int i = 0; i < count; ++i) {
        const float e = in[i].e;
        const float f = in[i].f;
        if (e == 0.f && f == 0.f) {
            out[i] = { 0.f, 0.f };
            continue;
        }
        // Both coordinates shrink by the same factor, which keeps the hue: with R = 0.5, the point
        // (0.6, 0.8) has rho = 1 and becomes (0.3, 0.4). A NaN rho fails the comparison and the
        // point passes through.
        const float R = table_.radius(std::atan2(f, e));
        const float rho = std::sqrt(e * e + f * f);
        out[i] = rho > R ? grid::_point_2d { e * R / rho, f * R / rho } : grid::_point_2d { e, f };
    }
}

void gamut_clip(image::_internal_image& image, _task_controller& controller)
{
    const _converter_gamut_clip converter;
    grid::apply_2d_grid(image, controller, converter, nullptr, grid::k_density_fine);
}

} // namespace qel::transformation
