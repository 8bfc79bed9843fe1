/*
 * Blends the chroma planes e and f toward one tone, leaving plane b unwritten. The dark-pixel
 * reduction builds a weight plane from linear brightness and hands it to the general blend as a
 * mask with a neutral tone of 0, 0. Both scratch planes are complete before the first chroma
 * write.
 */
#include "transform/toning/toning.h"

#include "color/brightness.h"
#include "image/internal_image.h"
#include "runtime/task_controller.h"
#include "transform/mask.h"

#include <algorithm>
#include <string>

namespace qel::transformation {

void toning(image::_internal_image& image, _task_controller& controller, float e, float f, const _channel<float>* mask)
{
    check_mask(mask, image);
    if (mask == nullptr) {
        _channel<float>& pe = image.chne();
        _channel<float>& pf = image.chnf();
        std::fill(pe.data(), pe.data() + pe.size(), e);
        std::fill(pf.data(), pf.data() + pf.size(), f);
        controller.set_progress(1.f);
        return;
    }
    const int width = image.get_width();
    const int height = image.get_height();
    _task_step_counter rows(controller, height);
    for (int y = 0; y < height; ++y) {
        rows.next();
        float* pe = image.chne().row(y);
        float* pf = image.chnf().row(y);
        const float* m = mask->row(y);
        for (int x = 0; x < width; ++x) {
            // Weights outside 0 to 1 extrapolate. With m 0.25, a chroma of 8 and a tone of 0, the
            // result is 0.75 × 8 = 6.
            pe[x] = (1.f - m[x]) * pe[x] + m[x] * e;
            pf[x] = (1.f - m[x]) * pf[x] + m[x] * f;
        }
    }
}

void nr_dark(image::_internal_image& image, _task_controller& controller, float threshold)
{
    const int width = image.get_width();
    const int height = image.get_height();
    _channel<float> weights(width, height);
    _channel<float> linear(width, height);
    const int n = weights.size();
    {
        _task_controller_scaled part(controller, 0.f, 0.3f, std::wstring());
        color::_b2B(1.f).convert_with_progress(image.chnb().data(), linear.data(), n, part);
    }
    {
        constexpr int k_chunk = 0x40000;
        _task_controller_scaled part(controller, 0.3f, 0.9f, std::wstring());
        _task_step_counter steps(part, n);
        const float* b = linear.data();
        float* m = weights.data();
        for (int start = 0; start < n; start += k_chunk) {
            const int end = std::min(n, start + k_chunk);
            // With threshold 0.2, a brightness of 0.05 gives weight 0.75, so a quarter of the
            // chroma stays. Brightness is not negative, so the comparison also keeps a zero
            // threshold from reaching the division; a NaN brightness fails it and gets weight 0.
            for (int i = start; i < end; ++i)
                m[i] = threshold > b[i] ? 1.f - b[i] / threshold : 0.f;
            steps.advance(end - start);
        }
    }
    _task_controller_scaled part(controller, 0.9f, 1.f, std::wstring());
    toning(image, part, 0.f, 0.f, &weights);
}

} // namespace qel::transformation
