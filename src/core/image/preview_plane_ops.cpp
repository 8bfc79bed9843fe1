#include "image/preview_plane_ops.h"

#include "color/ccs2ccs.h"
#include "color/ccs_converter.h"
#include "compute/pyramid_convolver.h"
#include "image/internal_image.h"
#include "runtime/buffer.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace qel::image {

namespace {

// The chroma conversions do not read a reference brightness; -1 marks it as unused.
constexpr float k_unused_B0 = -1.f;

// Brightness samples at or below this level (about e^-17 of the unit) carry no usable detail: they are
// flattened before the convolution so that deep shadows and empty samples do not show up as edges.
constexpr float k_brightness_floor = -17.f;

// Converts e and f to (c, h), multiplies c by `factor` unless it is null, and converts back into e and f.
void through_polar_chroma(_internal_image& image, const float* factor)
{
    QEL_ASSERT(image.is_resident());
    _channel<float>& e = image.chne();
    _channel<float>& f = image.chnf();
    const int count = e.size();

    const color::_ccs_converter to_polar(color::ccs_ef, color::ccs_ch);
    const color::_ccs_converter from_polar(color::ccs_ch, color::ccs_ef);
    // Both temporaries are had before e and f are touched, so running out of memory changes nothing.
    _buffer<float> c(count);
    _buffer<float> h(count);

    to_polar.convert_planar(
        e.data(), f.data(), nullptr, c.data(), h.data(), nullptr, count, k_unused_B0, dummy_task_controller);
    if (factor) {
        float* chroma = c.data();
        const float k = *factor;
        for (int i = 0; i < count; ++i)
            chroma[i] *= k;
    }
    from_polar.convert_planar(
        c.data(), h.data(), nullptr, e.data(), f.data(), nullptr, count, k_unused_B0, dummy_task_controller);
}

} // namespace

void normalize_chroma(_internal_image& image)
{
    through_polar_chroma(image, nullptr);
}

void scale_chroma(_internal_image& image, float factor)
{
    if (std::fabs(factor - 1.f) < FLT_MIN)
        return;
    through_polar_chroma(image, &factor);
}

_plane convolve_brightness(const _internal_image& image, _task_controller& controller)
{
    QEL_ASSERT(image.is_resident());
    const _channel<float>& b = image.chnb();
    const int width = b.width();
    const int height = b.height();

    _plane floored(width, height);
    const float* source = b.data();
    float* target = floored.data();
    for (int i = 0, n = b.size(); i < n; ++i)
        target[i] = source[i] > k_brightness_floor ? source[i] : k_brightness_floor; // NaN fails the test

    Laplassian_Piramid_Convolver convolver(std::min(width, height) / 8, 2, 1);
    return convolver.convolve(floored, controller);
}

} // namespace qel::image
