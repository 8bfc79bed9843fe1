/*
 * Pushes each brightness value away from or towards a local average of its surroundings. The three
 * entry points differ in the lambda that makes the average; run_local_contrast calls it while
 * plane b is still unchanged, then hands the finished base to local_contrast_core, which rewrites
 * plane b in place. The base is a separate plane, so rows can be processed in parallel without
 * reading each other's results. fast_log_average prepares the plane for the fast average used by
 * the third form.
 */
#include "transform/local_contrast/local_contrast.h"

#include "compute/average.h"
#include "compute/convolve_2d.h"
#include "compute/fast_average.h"
#include "image/internal_image.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "runtime/threads.h"
#include "transform/mask.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qel::transformation {

namespace {

// The base takes this share of the progress; the pixel pass the rest.
constexpr float k_base_share = 0.95f;

void check_base(const _channel<float>& base, const image::_internal_image& image)
{
    if (base.width() != image.get_width() || base.height() != image.get_height())
        throw_bad_argument(QEL_FILE, __LINE__, "Local contrast: the base plane does not have the image's size");
}

/// Builds the base on the first part of the progress and runs the pixel pass on the rest.
template <class MakeBase>
void run_local_contrast(image::_internal_image& image, _task_controller& controller, float gain, float threshold,
    const _channel<float>* mask, const MakeBase& make_base)
{
    // Checked before the base is built, because the averages already read the mask. The pixel pass
    // checks again since it can also be called on its own.
    check_mask(mask, image);
    // The inner scope ends the first progress part before the second one is created on the same
    // controller.
    _channel<float> base = [&] {
        _task_controller_scaled part(controller, 0.f, k_base_share);
        return make_base(part);
    }();
    _task_controller_scaled part(controller, k_base_share, 1.f);
    local_contrast_core(image, part, base, gain, threshold, mask);
}

} // namespace

_channel<float> fast_log_average(const _channel<float>& plane, _task_controller& controller, float radius, float sigma,
    float maskthreshold, float gridradius, const _channel<float>* mask)
{
    // The controller, parameters and mask are captured, so the plane and its lifted copy go
    // through the identical call.
    const auto average = [&](const _channel<float>& source) {
        return mask == nullptr
            ? image::fast_advanced_average(source, controller, radius, sigma, maskthreshold, gridradius)
            : image::fast_advanced_average_masked(source, controller, radius, sigma, maskthreshold, gridradius, *mask);
    };
    const int width = plane.width();
    const int height = plane.height();
    if (image::reduction_for(radius, gridradius, std::max(width, height)).factor == 1) {
        // Without a reduction the fast average is the edge-aware average of the plane itself; that is
        // computed directly, without the agreement pass over the full plane.
        _channel<float> result = image::convolve_2d(plane, controller, radius, sigma);
        // The average above ignores the mask, so the blend is done here. The mask must have the
        // plane's size; local_contrast3 has that checked before it gets here.
        if (mask != nullptr) {
            threads::parallel_for(0, height, [&](int y0, int y1) {
                for (int y = y0; y < y1; ++y) {
                    const float* s = plane.row(y);
                    const float* m = mask->row(y);
                    float* d = result.row(y);
                    for (int x = 0; x < width; ++x) {
                        // The comparison is false for NaN too, so such a weight counts as 0 and
                        // the source value is taken.
                        const float f = m[x] > 0.f ? m[x] : 0.f;
                        d[x] = (1.f - f) * s[x] + f * d[x];
                    }
                }
            });
        }
        return result;
    }
    // A NaN sample fails the comparison and is passed over. An empty plane, or one holding nothing
    // but NaN, leaves infinity here and takes the direct return below.
    float lowest = std::numeric_limits<float>::infinity();
    for (int i = 0; i < plane.size(); ++i)
        lowest = plane.data()[i] < lowest ? plane.data()[i] : lowest;
    // A plane with no negative value needs no lift. A minimum of minus infinity cannot be
    // subtracted usefully, as it would turn finite samples into infinity, so that plane is
    // averaged as it is.
    if (!(lowest < 0.f) || !std::isfinite(lowest))
        return average(plane);
    // With a lowest value of -3, samples -3 and -1 become 0 and 2; an average of 1 is then lowered
    // to -2, the average of the original pair.
    _channel<float> lifted(width, height);
    threads::parallel_for(0, plane.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const float* in = plane.row(y);
            float* out = lifted.row(y);
            for (int x = 0; x < width; ++x)
                out[x] = in[x] - lowest;
        }
    });
    _channel<float> result = average(lifted);
    threads::parallel_for(0, plane.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* out = result.row(y);
            for (int x = 0; x < width; ++x)
                out[x] = out[x] + lowest;
        }
    });
    return result;
}

void local_contrast_core(image::_internal_image& image, _task_controller& controller, const _channel<float>& base,
    float gain, float /*threshold*/, const _channel<float>* mask)
{
    // Both size checks come before the first write, since the loops index mask and base by the
    // image's dimensions.
    check_mask(mask, image);
    check_base(base, image);
    const int width = image.get_width();
    const int height = image.get_height();
    _task_step_counter rows(controller, height);
    _channel<float>& plane = image.chnb();
    threads::parallel_for(0, height, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* v = plane.row(y);
            const float* w = base.row(y);
            if (mask == nullptr) {
                for (int x = 0; x < width; ++x)
                    v[x] = w[x] + gain * (v[x] - w[x]);
            } else {
                const float* m = mask->row(y);
                for (int x = 0; x < width; ++x) {
                    // For v = -1, w = -2 and gain 2 the full change gives 0; a weight of 0.5 stops
                    // halfway at -0.5. Skipping other weights, instead of multiplying by 0, leaves
                    // those pixels unwritten.
                    if (m[x] > 0.f)
                        v[x] = (1.f - m[x]) * v[x] + m[x] * (w[x] + gain * (v[x] - w[x]));
                }
            }
            rows.next();
        }
    });
}

void local_contrast(image::_internal_image& image, _task_controller& controller, float radius, float gain,
    float threshold, const _channel<float>* mask)
{
    // The lambda runs inside this call, so capturing the arguments by reference is sound.
    run_local_contrast(image, controller, gain, threshold, mask, [&](_task_controller& part) {
        const _channel<float>& b = image.chnb();
        return mask == nullptr ? image::average(b, part, radius) : image::average_masked(b, part, radius, *mask);
    });
}

void local_contrast2(image::_internal_image& image, _task_controller& controller, float radius, float gain,
    float threshold, const _channel<float>* mask, float sigma)
{
    run_local_contrast(image, controller, gain, threshold, mask, [&](_task_controller& part) {
        const _channel<float>& b = image.chnb();
        return mask == nullptr ? image::convolve_2d(b, part, radius, sigma)
                               : image::convolve_2d_masked(b, part, radius, sigma, *mask);
    });
}

void local_contrast3(image::_internal_image& image, _task_controller& controller, float radius, float gain,
    float threshold, float maskthreshold, float gridradius, const _channel<float>* mask, float sigma)
{
    run_local_contrast(image, controller, gain, threshold, mask, [&](_task_controller& part) {
        return fast_log_average(image.chnb(), part, radius, sigma, maskthreshold, gridradius, mask);
    });
}

} // namespace qel::transformation
