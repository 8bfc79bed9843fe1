/*
 * Finds how far from neutral a target colour space reaches at each hue, then shortens chroma
 * beyond that reach. Ramps between pairs of target channels are converted to the working space,
 * where each ramp row is a polyline in the e-f plane; rays from neutral are intersected with these
 * lines to fill a radius table. The converter interpolates in that table, so measuring has to come
 * before the grid samples it.
 */
#include "transform/gamut_mapping/gamut_mapping.h"

#include "cmss/converter.h"
#include "color/colorspace.h"
#include "image/bitmap_image.h"
#include "image/internal_image.h"
#include "runtime/config_params.h"
#include "runtime/task_controller.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qel::transformation {

namespace {

// Determinants smaller than this count as parallel lines, which keeps zero and subnormal divisors
// out of the crossing formulas.
constexpr float k_smallest_normal = std::numeric_limits<float>::min();

float two_pi()
{
    return 2.f * std::acos(-1.f);
}

bool is_subtractive(const color::_colorspace& target)
{
    const int type = target.get_type();
    return type == color::cs_type_CMYK || type == color::cs_type_CMY;
}

// The farthest crossing, at each hue step, of the ray from neutral with the polyline of each converted ramp.
void measure_rows(const image::_internal_image& ramps, std::vector<float>& radii)
{
    const int width = ramps.get_width();
    const float full_turn = two_pi();
    for (int i = 0; i < k_gamut_hue_steps; ++i) {
        const float theta = static_cast<float>(i) / static_cast<float>(k_gamut_hue_steps) * full_turn;
        const float c = std::cos(theta);
        const float s = std::sin(theta);
        float& radius = radii[static_cast<std::size_t>(i)];
        for (int row = 0; row < ramps.get_height(); ++row) {
            const float* e = ramps.chne().row(row);
            const float* f = ramps.chnf().row(row);
            for (int k = 1; k < width; ++k) {
                const float de = e[k] - e[k - 1];
                const float df = f[k] - f[k - 1];
                // Solves m × (c, s) = P + t × (de, df), where P is the segment's start. For the
                // ray (1, 0) and a segment from (1, −1) to (1, 1), D = 2, t = 0.5 and m = 1. The
                // negated test below also skips a NaN determinant.
                const float D = c * df - s * de;
                if (!(std::abs(D) >= k_smallest_normal))
                    continue;
                const float t = (s * e[k - 1] - c * f[k - 1]) / D;
                // Both ends belong to the segment, so a ray through a shared vertex is not lost
                // between neighbours; finding it twice does not change the maximum.
                if (!(t >= 0.f && t <= 1.f))
                    continue;
                const float m = (e[k - 1] * df - f[k - 1] * de) / D;
                // A negative m is a crossing on the opposite ray, which belongs to the hue half a
                // turn away.
                if (!(m >= 0.f))
                    continue;
                radius = std::max(radius, m);
            }
        }
    }
}

} // namespace

void _converter_gamut_mapping::convert(const grid::_point_2d* in, grid::_point_2d* out, int count) const
{
    // The interpolation reads entry i + 1, up to index 720, so a converter that was never measured
    // has to stop here.
    QEL_ASSERT(radii.size() == k_gamut_hue_steps + 1);
    const float full_turn = two_pi();
    for (int k = 0; k < count; ++k) {
        const grid::_point_2d p = in[k];
        if (p.e == centre.e && p.f == centre.f) {
            out[k] = centre;
            continue;
        }
        // atan2 gives angles from −π to π, while the table starts at 0: −π/2 becomes 3π/2, which
        // is q = 540. A NaN angle passes both loops, leaves i at 0 and ends with the point
        // unchanged.
        float h = std::atan2(p.f, p.e);
        while (h >= full_turn)
            h -= full_turn;
        while (h < 0.f)
            h += full_turn;
        const float q = h * scale;
        // h just below 2π can round q up to 720; the last step is 719, so no read passes the table's end.
        int i = 0;
        if (q >= static_cast<float>(k_gamut_hue_steps - 1))
            i = k_gamut_hue_steps - 1;
        else if (q > 0.f)
            i = static_cast<int>(q);
        // Linear between two hue steps: q = 10.25 takes a quarter of entry 11 and three quarters
        // of entry 10.
        const float r = (q - static_cast<float>(i)) * radii[static_cast<std::size_t>(i + 1)]
            + (static_cast<float>(i + 1) - q) * radii[static_cast<std::size_t>(i)];
        const float de = p.e - centre.e;
        const float df = p.f - centre.f;
        const float l = std::sqrt(de * de + df * df);
        // Radii are not negative, so l is above 0 whenever the division runs. A radius of 0 sends
        // the point to the centre.
        if (l > r)
            out[k] = { centre.e + r / l * de, centre.f + r / l * df };
        else
            out[k] = p;
    }
}

std::unique_ptr<image::_bitmap_image_common<float>> make_gamut_ramps(const color::_colorspace& target)
{
    const int n = target.datacount();
    // One row per unordered pair: 3 channels give 3 rows, 4 give 6, and 1 gives none.
    const int rows = n * (n - 1) / 2;
    auto meta = std::make_unique<image::_bitmap_image_meta>(k_gamut_ramp_columns, rows, target.clone());
    auto ramps = std::make_unique<image::_bitmap_image_common<float>>(std::move(meta));
    // Subtractive samples hold 1 − ink: "no ink" is a sample of 1.
    const bool inverted = is_subtractive(target);
    const float none = inverted ? 1.f : 0.f;
    float* samples = ramps->data();
    // The loops below write just the two channels of each row's pair, so the others must already
    // hold their unused value.
    std::fill_n(samples, static_cast<std::size_t>(rows) * k_gamut_ramp_columns * static_cast<std::size_t>(n), none);
    int row = 0;
    for (int c1 = 0; c1 < n; ++c1) {
        for (int c2 = c1 + 1; c2 < n; ++c2, ++row) {
            for (int k = 0; k < k_gamut_ramp_columns; ++k) {
                float* pixel = samples + (static_cast<std::size_t>(row) * k_gamut_ramp_columns + k) * n;
                // The two amounts add up to 1 along the row: at k = 51 they are 0.8 and 0.2,
                // stored as 0.2 and 0.8 for a subtractive target.
                const float a = static_cast<float>(255 - k) / 255.f;
                const float b = static_cast<float>(k) / 255.f;
                pixel[c1] = inverted ? 1.f - a : a;
                pixel[c2] = inverted ? 1.f - b : b;
            }
        }
    }
    return ramps;
}

void measure_gamut_radii(_converter_gamut_mapping& converter, const color::_colorspace& target)
{
    std::vector<float> radii(k_gamut_hue_steps, 0.f);
    {
        auto ramps = make_gamut_ramps(target);
        // A grey target has no ramp: it shows neutral colours only, so every radius stays 0.
        if (ramps->get_height() > 0) {
            const auto converted = image::create_internal_image(*ramps);
            cmss::convert(*ramps, *converted, dummy_task_controller, _config_params());
            ramps.reset();
            measure_rows(*converted, radii);
        }
    }
    // Closes the circle, so that hues between step 719 and a full turn blend towards the radius at
    // hue 0.
    radii.push_back(radii.front());
    // Stored only after the conversion and measurement have succeeded; an exception before this
    // leaves the converter's earlier table in place.
    converter.radii = std::move(radii);
    converter.scale = static_cast<float>(k_gamut_hue_steps) / two_pi();
}

void gamut_mapping(image::_internal_image& image, _task_controller& controller, const color::_colorspace& target)
{
    _converter_gamut_mapping converter;
    measure_gamut_radii(converter, target);
    grid::apply_2d_grid(image, controller, converter, nullptr, grid::k_density_gamut_mapping);
}

} // namespace qel::transformation
