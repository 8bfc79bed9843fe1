#include "transform/interactive/color_grid.h"

#include "image/preview_plane_ops.h"
#include "runtime/config_params.h"
#include "runtime/nvterror.h"
#include "transform/white_balance/white_balance.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qel::interactive {

namespace {

bool is_set(float c)
{
    return c >= -2.f;
} // NaN is not

float chroma_or_not_set(float c)
{
    return std::isnan(c) ? k_chroma_not_set : c;
}

// Where a chroma coordinate falls on the grid axis, in grid steps from the first point: NaN is read as the
// neutral 0, values beyond the grid as its edge.
float grid_position(float scaled)
{
    const float low = scaled > 0.f ? scaled : 0.f;
    const float clamped = low < 2.f * _grid_image::k_half ? low : 2.f * _grid_image::k_half;
    return scaled == scaled ? clamped : _grid_image::k_half; // branch-free, so the loop vectorises
}

} // namespace

_grid_image::_grid_image()
    : image::_internal_image(k_size, k_size, 1.f)
{
    float* b = chnb().data();
    float* e = chne().data();
    float* f = chnf().data();
    for (int i = 0; i < k_size; ++i) {
        for (int j = 0; j < k_size; ++j) {
            const int k = i * k_size + j;
            b[k] = 1.f;
            e[k] = static_cast<float>(j) / k_half - 1.f;
            f[k] = 1.f - static_cast<float>(i) / k_half;
        }
    }
}

void _grid_image::seal()
{
    const int count = k_size * k_size;
    // One float of padding: lookup_row reads the channels of a point four at a time.
    nodes_.assign(static_cast<std::size_t>(count) * 3 + 1, 0.f);
    const float* b = chnb().data();
    const float* e = chne().data();
    const float* f = chnf().data();
    for (int k = 0; k < count; ++k) {
        nodes_[3 * k] = b[k] - 1.f;
        nodes_[3 * k + 1] = e[k];
        nodes_[3 * k + 2] = f[k];
    }
}

void _grid_image::lookup_row(float* b, float* e, float* f, int n) const
{
    QEL_ASSERT(!nodes_.empty());
    constexpr int k_block = 256;
    constexpr int last = k_size - 2; // lower point of the last cell
    const float* nodes = nodes_.data();
    int corner[k_block];
    float wx[k_block];
    float wy[k_block];
    for (int p0 = 0; p0 < n; p0 += k_block) {
        const int count = std::min(k_block, n - p0);
        // Positions and weights first (no table reads, so the loop vectorises), then the blend.
        for (int p = 0; p < count; ++p) {
            const float X = grid_position(k_half * (e[p0 + p] + 1.f));
            const float Y = grid_position(k_half * (1.f - f[p0 + p]));
            // X = 2h falls in the last cell with weight 0 on its left column: the last column stands alone.
            const int j0 = std::min(static_cast<int>(X), last);
            const int i0 = std::min(static_cast<int>(Y), last);
            wx[p] = static_cast<float>(j0 + 1) - X;
            wy[p] = static_cast<float>(i0 + 1) - Y;
            corner[p] = 3 * (i0 * k_size + j0);
        }
        for (int p = 0; p < count; ++p) {
            const float* p00 = nodes + corner[p];
            const float* p10 = p00 + 3 * k_size;
            const float a = wx[p];
            const float c = wy[p];
            float v[4];
#if defined(__SSE2__)
            // The three channels of a point side by side in one vector (the fourth lane reads the
            // next point, or the padding after the last, and is not used): the same products and
            // sums as below, in the same order, so the results are the same to the bit.
            const __m128 left = _mm_set1_ps(a);
            const __m128 right = _mm_set1_ps(1.f - a);
            const __m128 upper
                = _mm_add_ps(_mm_mul_ps(left, _mm_loadu_ps(p00)), _mm_mul_ps(right, _mm_loadu_ps(p00 + 3)));
            const __m128 lower
                = _mm_add_ps(_mm_mul_ps(left, _mm_loadu_ps(p10)), _mm_mul_ps(right, _mm_loadu_ps(p10 + 3)));
            _mm_storeu_ps(v, _mm_add_ps(_mm_mul_ps(upper, _mm_set1_ps(c)), _mm_mul_ps(lower, _mm_set1_ps(1.f - c))));
#else
            for (int q = 0; q < 3; ++q)
                v[q] = (a * p00[q] + (1.f - a) * p00[q + 3]) * c + (a * p10[q] + (1.f - a) * p10[q + 3]) * (1.f - c);
#endif
            b[p0 + p] = b[p0 + p] + v[0];
            e[p0 + p] = v[1];
            f[p0 + p] = v[2];
        }
    }
}

_color_settings _color_settings::from(const _config_params& p)
{
    _color_settings s;
    s.toning_e = chroma_or_not_set(p.get_float_or(k_toning_e, k_chroma_not_set));
    s.toning_f = chroma_or_not_set(p.get_float_or(k_toning_f, k_chroma_not_set));
    s.wb_e = chroma_or_not_set(p.get_float_or(k_wb_e, k_chroma_not_set));
    s.wb_f = chroma_or_not_set(p.get_float_or(k_wb_f, k_chroma_not_set));
    s.saturation = p.get_int_or(k_saturation, 0);
    return s;
}

_config_params _color_settings::to_params() const
{
    _config_params c;
    c.set_float(k_toning_e, toning_e);
    c.set_float(k_toning_f, toning_f);
    c.set_float(k_wb_e, wb_e);
    c.set_float(k_wb_f, wb_f);
    c.set_int(k_saturation, saturation);
    return c;
}

void white_balance(image::_internal_image& image, float e1, float f1, float e2, float f2)
{
    if (!is_set(e1) || !is_set(f1) || !is_set(e2) || !is_set(f2))
        return;
    if (e1 == e2 && f1 == f2)
        return;
    std::unique_ptr<transformation::_converter_bradford> converter;
    try {
        converter = std::make_unique<transformation::_converter_bradford>(
            transformation::grid::_point_2d { e1, f1 }, transformation::grid::_point_2d { e2, f2 });
    } catch (const _nvterror_runtime&) {
        return; // a white without response in some cone has no adaptation: the colours stay
    }
    QEL_ASSERT(image.is_resident());
    float* b = image.chnb().data();
    float* e = image.chne().data();
    float* f = image.chnf().data();
    const int count = image.chnb().size();
    std::vector<transformation::grid::_point_2d> in(static_cast<std::size_t>(count));
    std::vector<transformation::grid::_point_3d> out(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k)
        in[k] = { e[k], f[k] };
    converter->convert(in.data(), out.data(), count);
    for (int k = 0; k < count; ++k) {
        const transformation::grid::_point_3d& v = out[k];
        // The adaptation scales linear brightness by v.x; a colour that leaves the colour model keeps its values.
        if (!(v.x > 0.f) || !std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
            continue;
        b[k] += std::log(v.x);
        e[k] = v.y;
        f[k] = v.z;
    }
}

std::shared_ptr<const _grid_image> build_color_grid(const _color_settings& s)
{
    const float l = static_cast<float>(std::clamp(s.saturation, -100, 100) + 100) / 100.f;
    const bool balances = std::fabs(s.wb_e) > FLT_MIN || std::fabs(s.wb_f) > FLT_MIN;
    const bool tones = is_set(s.toning_e) && is_set(s.toning_f);
    const bool saturates = std::fabs(l - 1.f) > FLT_MIN;
    if (!balances && !is_set(s.toning_e) && !is_set(s.toning_f) && !saturates)
        return nullptr;

    auto grid = std::make_shared<_grid_image>();
    // Chroma beyond the spectral locus is brought onto it before anything else reads it.
    image::normalize_chroma(*grid);
    white_balance(*grid, s.wb_e, s.wb_f, 0.f, 0.f);
    if (tones) {
        std::fill_n(grid->chne().data(), grid->chne().size(), s.toning_e);
        std::fill_n(grid->chnf().data(), grid->chnf().size(), s.toning_f);
    }
    image::scale_chroma(*grid, l);
    grid->seal();
    return grid;
}

} // namespace qel::interactive
