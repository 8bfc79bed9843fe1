#include "color/locus.h"

#include "color/cie1931_cmf.h"
#include "color/functors.h"
#include "runtime/intl.h"
#include "runtime/nvterror.h"

#include <cfloat>
#include <cmath>
#include <memory>

namespace qel::utils::locus {

namespace {

std::unique_ptr<std::vector<_ef_point>> g_polygon;
std::unique_ptr<_radius_table> g_table;
float g_average = 0.f;

// Wavelengths closer than this in the chroma plane add no point to the polygon.
constexpr float k_min_step = 0.001f;
// Points sampled along the line of purples, of which every one farther than half
// the longest spectral step from the last kept point is kept.
constexpr int k_purple_samples = 10000;

/// XYZ → ef through the colour functors; the reference brightness plays no part.
class _xyz_to_ef {
public:
    _ef_point operator()(float X, float Y, float Z) const
    {
        float c[3] = { X, Y, Z };
        xyz2def_.run_interleaved(c, sizeof c, 1, -1.f);
        def2qoz_.run_interleaved(c, sizeof c, 1, -1.f);
        qoz2ef_.run_interleaved(c, sizeof c, 1, -1.f);
        return { c[0], c[1] };
    }

private:
    color::_XYZ2DEF xyz2def_;
    color::_DEF2Qoz def2qoz_;
    color::_Qoz2ef qoz2ef_;
};

float distance(const _ef_point& a, const _ef_point& b)
{
    const float de = b.e - a.e;
    const float df = b.f - a.f;
    return std::sqrt(de * de + df * df);
}

[[noreturn]] void throw_outside_gamut()
{
    throw _nvterror_runtime(
        intl::gettext(intl::k_domain_core, "Non-existent color (outside of human gamut)"), "", QEL_FILE, __LINE__);
}

} // namespace

std::vector<_ef_point> build_polygon()
{
    const _xyz_to_ef to_ef;
    std::vector<_ef_point> polygon;
    polygon.reserve(cie1931_cmf_rows + 64);

    // Spectral colours. A point is compared with the point of the previous
    // wavelength, whether or not that one was kept, so a slow stretch of the
    // locus is thinned but never skipped altogether.
    _ef_point previous {};
    for (int i = 0; i < cie1931_cmf_rows; ++i) {
        const _cmf_row& row = cie1931_cmf[i];
        const _ef_point p = to_ef(row.x, row.y, row.z);
        if (i == 0 || distance(previous, p) >= k_min_step)
            polygon.push_back(p);
        previous = p;
    }

    float longest = 0.f;
    for (std::size_t i = 1; i < polygon.size(); ++i)
        longest = std::max(longest, distance(polygon[i - 1], polygon[i]));

    // Line of purples: mixtures of the 830 nm and 360 nm colours, spaced about
    // as densely as the spectral part.
    const _cmf_row& red = cie1931_cmf[cie1931_cmf_rows - 1];
    const _cmf_row& violet = cie1931_cmf[0];
    const float spacing = longest / 2.f;
    for (int l = 0; l < k_purple_samples; ++l) {
        const float o = static_cast<float>(l) / static_cast<float>(k_purple_samples);
        const float w = 1.f - o;
        const _ef_point p = to_ef(w * red.x + o * violet.x, w * red.y + o * violet.y, w * red.z + o * violet.z);
        if (distance(polygon.back(), p) > spacing)
            polygon.push_back(p);
    }

    polygon.push_back(polygon.front());
    return polygon;
}

_radius_table::_radius_table(const std::vector<_ef_point>& polygon)
{
    if (polygon.size() < 2)
        throw_outside_gamut();
    const float pi = std::acos(-1.f);
    for (int i = 0; i < size; ++i) {
        const float theta = static_cast<float>(i) * (2.f * pi) / static_cast<float>(size);
        const float c = std::cos(theta);
        const float s = std::sin(theta);
        // The first segment in polygon order that the ray meets, not the nearest.
        bool found = false;
        for (std::size_t k = 1; k < polygon.size() && !found; ++k) {
            const float e0 = polygon[k - 1].e, f0 = polygon[k - 1].f;
            const float de = polygon[k].e - e0;
            const float df = polygon[k].f - f0;
            const float l = c * df - s * de;
            if (std::fabs(l) < FLT_MIN)
                continue; // parallel to the ray
            const float t = (e0 * s - f0 * c) / l;
            if (t < 0.f || t > 1.f)
                continue;
            const float r = (e0 * df - f0 * de) / l;
            if (r < 0.f)
                continue;
            radii_[static_cast<std::size_t>(i)] = r;
            found = true;
        }
        if (!found)
            throw_outside_gamut();
    }
    scale_ = static_cast<float>(size) / (2.f * pi);
}

float _radius_table::radius(float hue) const
{
    if (!std::isfinite(hue))
        return 0.f;
    constexpr float two_pi = 6.2831855f;
    const float a = std::floor(hue / two_pi);
    float x = (hue - a * two_pi) * scale_;
    if (static_cast<float>(size) - x < 0.001f)
        x = 0.f;
    // Rounding of a huge hue (or of one just below a multiple of 2π) can put x
    // outside the table; keep the index inside it.
    if (!(x >= 0.f))
        x = 0.f;
    if (x >= static_cast<float>(size))
        x = 0.f;
    const int i = static_cast<int>(x);
    const int j = i + 1 == size ? 0 : i + 1;
    return (x - static_cast<float>(i)) * radii_[static_cast<std::size_t>(j)]
        + (static_cast<float>(i + 1) - x) * radii_[static_cast<std::size_t>(i)];
}

void initialize()
{
    if (!g_polygon)
        g_polygon = std::make_unique<std::vector<_ef_point>>(build_polygon());
    if (!g_table) {
        auto built = std::make_unique<_radius_table>(*g_polygon);
        float sum = 0.f;
        for (int i = 1; i < _radius_table::size; ++i)
            sum += (*built)[i];
        g_average = sum / static_cast<float>(_radius_table::size);
        g_table = std::move(built);
    }
}

void finalize()
{
    g_table.reset();
    g_polygon.reset();
    g_average = 0.f;
}

const _radius_table* table()
{
    return g_table.get();
}

const std::vector<_ef_point>* polygon()
{
    return g_polygon.get();
}

float average()
{
    return g_average;
}

} // namespace qel::utils::locus
