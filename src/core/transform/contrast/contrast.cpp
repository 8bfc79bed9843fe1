/*
 * Scales plane b by gamma and then adds a constant through apply_exposure, so that the brightness
 * at the pivot comes out unchanged.
 */
#include "transform/contrast/contrast.h"

#include "image/internal_image.h"
#include "runtime/task_controller.h"
#include "transform/bleaching/bleaching.h"
#include "transform/mask.h"

#include <cmath>
#include <string>

namespace qel::transformation {

void contrast(image::_internal_image& image, _task_controller& controller, float gamma, float binvariant,
    const _channel<float>* mask)
{
    check_mask(mask, image);
    const int width = image.get_width();
    const int height = image.get_height();
    {
        _task_controller_scaled part(controller, 0.f, 0.99f, std::wstring());
        _task_step_counter rows(part, height);
        for (int y = 0; y < height; ++y) {
            // Counted before the row is scaled, so a cancellation here leaves this row untouched.
            rows.next();
            float* b = image.chnb().row(y);
            if (mask == nullptr) {
                for (int x = 0; x < width; ++x)
                    b[x] = b[x] * gamma;
            } else {
                const float* m = mask->row(y);
                for (int x = 0; x < width; ++x) {
                    if (m[x] > 0.f)
                        b[x] = (1.f - m[x]) * b[x] + (b[x] * gamma) * m[x];
                }
            }
        }
    }
    // The pivot is read after the scaling, as the shift itself moves the tag.
    const float bnoise = image.get_bnoise();
    // Dividing by ln 2 turns the log offset into stops. With gamma 2 and a pivot of −ln 2 the
    // shift is 1 stop: a pixel at the pivot is scaled to −2 ln 2 and lifted back to −ln 2. Gamma 1
    // gives 0. binvariant must be above 0 for the logarithm to be finite.
    const float shift = (std::log(binvariant) - bnoise) * (1.f - gamma) / std::log(2.f);
    _task_controller_scaled part(controller, 0.99f, 1.f, std::wstring());
    apply_exposure(image, part, shift, mask);
}

} // namespace qel::transformation
