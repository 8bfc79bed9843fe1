#include "transform/chroma_hue/chroma_hue.h"

#include "color/ccs2ccs.h"
#include "color/ccs_converter.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "transform/mask.h"

#include <cmath>
#include <numbers>

namespace qel::transformation {

namespace {

// The polar conversions do not use a reference brightness; this is the value they are given.
constexpr float k_no_brightness = -1.f;

/// Weight of sector i at the fraction u of the way to sector i + 1.
float blend_weight(float u)
{
    const float u2 = u * u;
    return u2 < 0.25f ? 1.f - 2.f * u2 : 2.f * u2 - 4.f * u + 2.f;
}

} // namespace

_chroma_hexapoint::_chroma_hexapoint(const std::vector<float>& values)
    : values_(values)
{
    QEL_ASSERT(values_.size() == 7);
}

float _chroma_hexapoint::value(float h) const
{
    const float s = std::acos(0.5f);
    if (h < 0.f)
        h = h + 6.f * s;
    const float p = h / s;
    // Hues come from atan2, so p lies in [0, 6], and 6 is sector 0 again; anything else (a turned or
    // non-finite hue) is brought into the circle as well, so that the sector index stays in range.
    float q = p;
    if (!(q >= 0.f && q < 6.f)) {
        q = std::fmod(q, 6.f);
        if (q < 0.f)
            q += 6.f;
        if (!(q >= 0.f && q < 6.f))
            q = 0.f;
    }
    const int i = static_cast<int>(q);
    const float t = q - static_cast<float>(i);
    const std::size_t n = static_cast<std::size_t>(i);
    return blend_weight(t) * values_[n] + blend_weight(1.f - t) * values_[n + 1];
}

float chroma_curve_parameter(float gain)
{
    return std::tan(std::atan(gain) - std::atan(1.f));
}

_chroma_curve::_chroma_curve(float k)
{
    const float sqrt2 = std::sqrt(2.f);
    const float pi = std::numbers::pi_v<float>;
    const float c = std::cos(pi / 4.f);
    const float s = std::sin(pi / 4.f);
    const float step = 1.f / 6.f;
    for (int i = 0; i < 7; ++i) {
        const float d = static_cast<float>(i) * step;
        // The point (√2·d, √2·k·sin(π·d)/π) of the frame along the diagonal, turned by π/4.
        const float along = sqrt2 * d;
        const float across = sqrt2 * k * std::sin(pi * d) / pi;
        x_[static_cast<std::size_t>(i)] = along * c - across * s;
        y_[static_cast<std::size_t>(i)] = along * s + across * c;
    }
}

float _chroma_curve::lookup(float c) const
{
    if (c < 1.f) {
        for (std::size_t j = 1; j < 7; ++j) {
            if (x_[j - 1] <= c && c < x_[j]) {
                const float t = (x_[j] - c) / (x_[j] - x_[j - 1]);
                return (1.f - t) * y_[j] + t * y_[j - 1];
            }
        }
    }
    return y_[6];
}

_converter_locus_chroma_hue::_converter_locus_chroma_hue(std::unique_ptr<_round_effect_itf> effect, float hue_offset)
    : effect_(std::move(effect))
    , hue_offset_(hue_offset)
{
    QEL_ASSERT(effect_ != nullptr);
}

void _converter_locus_chroma_hue::convert(const grid::_point_2d* in, grid::_point_2d* out, int count) const
{
    if (count < 1)
        return;
    constexpr std::ptrdiff_t stride = sizeof(grid::_point_2d);
    const color::_ccs_converter to_polar(color::ccs_ef, color::ccs_ch);
    const color::_ccs_converter from_polar(color::ccs_ch, color::ccs_ef);
    to_polar.convert_interleaved(&in->e, stride, &out->e, stride, count, k_no_brightness, dummy_task_controller);
    // Neighbouring points mostly share their k (always, for a constant effect): the curve is rebuilt
    // only when k changes.
    float curve_k = 0.f;
    _chroma_curve curve(curve_k);
    for (int i = 0; i < count; ++i) {
        float& c = out[i].e;
        float& h = out[i].f;
        h = h + hue_offset_;
        if (!(c > 0.f))
            continue;
        const float k = effect_->value(h);
        if (k != curve_k) {
            curve = _chroma_curve(k);
            curve_k = k;
        }
        c = curve.lookup(c);
    }
    from_polar.convert_interleaved(&out->e, stride, &out->e, stride, count, k_no_brightness, dummy_task_controller);
}

void apply_ef_converter(image::_internal_image& image, _task_controller& controller,
    const grid::_converter_itf<grid::_point_2d>& converter, const _channel<float>* mask)
{
    check_mask(mask, image);
    grid::apply_2d_grid(image, controller, converter, mask, grid::k_density_common);
}

void chroma(image::_internal_image& image, _task_controller& controller, float gain, const _channel<float>* mask)
{
    const _converter_locus_chroma_hue converter(std::make_unique<_chroma_constant>(chroma_curve_parameter(gain)), 0.f);
    apply_ef_converter(image, controller, converter, mask);
}

void hue(image::_internal_image& image, _task_controller& controller, float angle, const _channel<float>* mask)
{
    const _converter_locus_chroma_hue converter(std::make_unique<_chroma_constant>(0.f), angle);
    apply_ef_converter(image, controller, converter, mask);
}

void color_equalizer(image::_internal_image& image, _task_controller& controller, const std::vector<float>& gains,
    const _channel<float>* mask)
{
    std::vector<float> values;
    values.reserve(gains.size() + 1);
    for (const float gain : gains)
        values.push_back(chroma_curve_parameter(gain));
    QEL_ASSERT(values.size() == 6);
    values.push_back(values.front());
    check_mask(mask, image);
    const _converter_locus_chroma_hue converter(std::make_unique<_chroma_hexapoint>(values), 0.f);
    grid::apply_2d_grid(image, controller, converter, mask, grid::k_density_common);
}

} // namespace qel::transformation
