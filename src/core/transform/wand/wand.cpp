/*
 * Compresses a log-brightness plane b in place along three routes: contrast, highlights and shl.
 * The contrast and shl routes each keep their step order in one shared template, and the public
 * variants pass in a lambda with their own averaging or local contrast engine and progress limits.
 * The shl route bleaches first, averages the bleached plane into a base, and hands that base to
 * the core step, where the two-sided curve bends each pixel by the base beneath it. Since the
 * steps overwrite b, a maximum, mean or base is valid only at the point where it is measured, so
 * the steps cannot be reordered freely.
 */
#include "transform/wand/wand.h"

#include "compute/average.h"
#include "compute/convolve_2d.h"
#include "compute/fast_average.h"
#include "image/internal_image.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "runtime/threads.h"
#include "transform/bleaching/bleaching.h"
#include "transform/chroma_hue/chroma_hue.h"
#include "transform/contrast/contrast.h"
#include "transform/local_contrast/local_contrast.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace qel::transformation {

namespace {

// Plane b holds natural logarithms, so dividing a difference in b by ln 2 turns it into the stops
// that apply_exposure takes.
const float k_ln2 = std::log(2.f);

/// The largest value of a plane; NaN samples are passed over.
float plane_max(const _channel<float>& p)
{
    // An empty plane, or one of NaN samples alone, returns this starting value.
    float top = -std::numeric_limits<float>::infinity();
    const float* v = p.data();
    for (int i = 0; i < p.size(); ++i)
        top = v[i] > top ? v[i] : top;
    return top;
}

/// The smallest value and the mean of a plane. The sum is kept in double precision: a single-precision
/// running sum over millions of samples stops growing (or grows by whole units of its last place), which
/// would put the mean far from the truth on large images.
struct _plane_stats {
    float min;
    float max;
    float mean;
};

// A NaN sample fails both comparisons and leaves min and max alone, but it enters the sum and
// makes the mean NaN.
_plane_stats plane_stats(const _channel<float>& p)
{
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    double total = 0.0;
    for (int y = 0; y < p.height(); ++y) {
        const float* v = p.row(y);
        double row = 0.0;
        for (int x = 0; x < p.width(); ++x) {
            lo = v[x] < lo ? v[x] : lo;
            hi = v[x] > hi ? v[x] : hi;
            row += v[x];
        }
        total += row;
    }
    return { lo, hi, static_cast<float>(total / static_cast<double>(p.size())) };
}

/// The wand contrast steps around a local contrast engine lc(image, controller, radius, gain); the
/// progress ranges of the four steps end at p1, p2 and p3 (the last ends at 1).
template <class LocalContrast>
void run_wand_contrast(image::_internal_image& image, _task_controller& controller, float contrast, float p1, float p2,
    float p3, const LocalContrast& lc)
{
    const float radius = wand_stage_radius(image.get_width(), image.get_height());
    const float top = plane_max(image.chnb());
    // Gamma is the wished distance of the largest b above 1, ln(contrast / 16) − 1, over the
    // present distance. For contrast 1000 and a top of 7.27 that is 3.135 / 6.27 = 0.5. A top at
    // or barely above 1 would divide by nearly zero or by a negative number, so gamma is then 1.
    const float gamma = top - 1.f <= 0.001f ? 1.f : (std::log(contrast * 0.0625f) - 1.f) / (top - 1.f);
    {
        _task_controller_scaled part(controller, 0.f, p1);
        transformation::contrast(image, part, gamma, 0.3f, nullptr);
    }
    // The largest b is measured again because the contrast step has changed the plane. The shift
    // brings it to 1: a maximum of 3 gives −2 / ln 2, about −2.89 stops.
    const float moved = plane_max(image.chnb());
    apply_exposure(image, dummy_task_controller, (1.f - moved) / k_ln2, nullptr);
    {
        _task_controller_scaled part(controller, p1, p2);
        // The gain grows as the global curve gets flatter, to give back the local detail it took:
        // gamma 0.5 gives 2.25, gamma 1 gives 1.25.
        lc(image, part, radius, 1.f / gamma + 0.25f);
    }
    {
        _task_controller_scaled part(controller, p2, p3);
        lc(image, part, 0.4f, 2.f);
    }
    _task_controller_scaled part(controller, p3, 1.f);
    chroma(image, part, 1.1f, nullptr);
}

/// The wand shl steps around the averaging engine that makes the base; the base takes the progress from
/// 0.1 to base_end.
template <class MakeBase>
void run_wand_shl(image::_internal_image& image, _task_controller& controller, float contrast, float bmax,
    float base_end, const MakeBase& make_base)
{
    const float radius = wand_stage_radius(image.get_width(), image.get_height());
    {
        _task_controller_scaled part(controller, 0.f, 0.1f);
        wand_shl_prepare(image, part, radius);
    }
    // The base is made after the bleaching, from the plane the curve will act on. It is a separate
    // plane, so the later writes to b do not alter it.
    const _channel<float> base = [&] {
        _task_controller_scaled part(controller, 0.1f, base_end);
        return make_base(image.chnb(), part, radius);
    }();
    _task_controller_scaled part(controller, base_end, 1.f);
    wand_shl_core(image, part, base, contrast, bmax);
}

} // namespace

float wand_stage_radius(int width, int height)
{
    // A 4000 × 3000 image gets 30; 1920 × 1080 would get 10.8 and is raised to 20.
    const float r = 0.01f * static_cast<float>(std::min(width, height));
    return r <= 20.f ? 20.f : (r >= 100.f ? 100.f : r);
}

void wand_contrast(image::_internal_image& image, _task_controller& controller, float contrast)
{
    run_wand_contrast(image, controller, contrast, 0.25f, 0.5f, 0.75f,
        [](image::_internal_image& i, _task_controller& c, float radius, float gain) {
            local_contrast(i, c, radius, gain, 0.f, nullptr);
        });
}

void wand_contrast2(image::_internal_image& image, _task_controller& controller, float contrast)
{
    // The first local contrast pass takes half of the progress range here, against a quarter in
    // wand_contrast.
    run_wand_contrast(image, controller, contrast, 0.1f, 0.6f, 0.8f,
        [](image::_internal_image& i, _task_controller& c, float radius, float gain) {
            local_contrast2(i, c, radius, gain, 0.f, nullptr, 3.f);
        });
}

void wand_contrast3(
    image::_internal_image& image, _task_controller& controller, float contrast, float maskthreshold, float gridradius)
{
    run_wand_contrast(image, controller, contrast, 0.1f, 0.6f, 0.8f,
        [=](image::_internal_image& i, _task_controller& c, float radius, float gain) {
            local_contrast3(i, c, radius, gain, 0.f, maskthreshold, gridradius, nullptr, 3.f);
        });
}

float wand_highlights_slope(float h)
{
    const float m0 = -3.5f * k_ln2;
    // q is the distance from m0 up to h in stops. At h = 0 both branches give 3.5, so the slope
    // has no jump there and starts at 1 / √1.2, about 0.913. For h = 3 ln 2, q is 6.5 and the
    // slope about 0.49; the floor of 1/3 takes over once h passes about 4.2.
    const float q = h > 0.f ? (h - m0) / k_ln2 : 3.5f;
    const float k = 3.5f / (std::sqrt(1.2f) * q);
    return k <= 1.f / 3.f ? 1.f / 3.f : (k >= 1.f ? 1.f : k);
}

void wand_highlights(image::_internal_image& image, _task_controller& controller, float bavg)
{
    // Because b is logarithmic, a negative mean is quite ordinary, yet it cannot be passed in: it
    // falls under this test and the mean is measured instead.
    if (bavg <= FLT_MIN) {
        bavg = image.compute_mean_b();
        // An image without a single sample above the floor has no mean; it is then not shifted.
        if (!std::isfinite(bavg))
            bavg = std::log(0.18f);
    }
    {
        _task_controller_scaled part(controller, 0.f, 0.1f);
        // A mean of 0.3 gives (−1.715 − 0.3) / ln 2, about −2.9 stops; the fallback mean above
        // gives exactly 0.
        apply_exposure(image, part, (std::log(0.18f) - bavg) / k_ln2, nullptr);
    }
    {
        _task_controller_scaled part(controller, 0.1f, 0.2f);
        bleach_add(image, part, -0.0078125f, nullptr);
    }
    // This base uses a fixed radius of 50, not the stage radius. It must follow the exposure and
    // the black cut, because m0 is a fixed level that has meaning only on the shifted plane.
    const _channel<float> base = [&] {
        _task_controller_scaled part(controller, 0.2f, 0.9f);
        return fast_log_average(image.chnb(), part, 50.f, 3.f, 0.1f, 10.f, nullptr);
    }();
    const float m0 = -3.5f * k_ln2;
    const float k = wand_highlights_slope(plane_max(base));
    {
        _task_controller_scaled part(controller, 0.9f, 1.f);
        _task_step_counter rows(part, image.get_height());
        const int width = image.get_width();
        _channel<float>& plane = image.chnb();
        // The row ranges write separate rows of b and only read the base and the slope, so the
        // pixel work needs no lock.
        threads::parallel_for(0, image.get_height(), [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                float* v = plane.row(y);
                const float* w = base.row(y);
                // The detail v − w is scaled apart from the base. With k = 0.5, a base 4 above m0
                // (1.574) comes down to 2 above it (−0.426), and a detail of 0.5 becomes 0.6, so v
                // goes from 2.074 to 0.174. At w = m0 both branches give m0, which keeps the
                // change free of a visible edge.
                for (int x = 0; x < width; ++x)
                    v[x] = 1.2f * (v[x] - w[x]) + (w[x] > m0 ? m0 + k * (w[x] - m0) : w[x]);
                rows.next();
            }
        });
    }
    controller.set_progress(1.f);
}

void wand_shl_prepare(image::_internal_image& image, _task_controller& controller, float radius)
{
    float percent;
    {
        _task_controller_scaled part(controller, 0.f, 0.5f);
        // The average lives only in this block, so its memory is released before the bleaching
        // starts.
        const _channel<float> average = image::average(image.chnb(), part, radius);
        const _plane_stats stats = plane_stats(average);
        // A darkest average of 0.5 under a mean of 2 gives −0.25; a negative minimum under a
        // positive mean gives a positive percent.
        percent = -(stats.min / stats.mean);
        // A mean of 0 leaves the percent without a value: no bleaching then.
        if (stats.mean == 0.f)
            percent = std::numeric_limits<float>::quiet_NaN();
    }
    _task_controller_scaled part(controller, 0.5f, 1.f);
    // Progress still runs to the end of this range, so the caller's next range starts where it
    // expects.
    if (!std::isfinite(percent)) {
        part.set_progress(1.f);
        return;
    }
    bleach_average(image, part, percent, nullptr);
}

_wand_shl_curve::_wand_shl_curve(float wmax, float mean_value, float contrast)
    : mean(mean_value)
    , cap(1.f + std::log(FLT_MAX))
{
    // For contrast 1000, a is 1 + ln 15.625 = 3.749 and the target 1.874. The target lies above 1
    // only for contrasts above 64e, about 174.
    const float a = 1.f + std::log(contrast * 0.015625f);
    target = a / 2.f;
    // With a mean of 3 and a wmax of 8 the shadow power is 0.874 / 2 = 0.437 and the highlight
    // slope 1.874 / 5 = 0.375.
    gamma_shadows = (target - 1.f) / (mean - 1.f);
    gamma_highlights = (a - target) / (wmax - mean);
    // A mean of exactly 1 gives no shadow power, a flat base (its largest value not above its mean) no
    // highlight slope: that side keeps its pixels.
    if (!(gamma_shadows > 0.f && gamma_shadows < FLT_MAX))
        gamma_shadows = 1.f;
    // Written as a negated range test so that NaN, which fails both comparisons, is replaced as
    // well as zero, negative and infinite values.
    if (!(gamma_highlights > 0.f && gamma_highlights < FLT_MAX))
        gamma_highlights = 1.f;
}

float _wand_shl_curve::operator()(float v, float w) const
{
    // The negated comparison also lets a NaN pixel through unchanged, and it keeps the logarithms
    // below away from zero.
    if (!(v >= FLT_MIN))
        return v;
    if (w <= 1.f) {
        // Plane b is log brightness, so bases at or below 0 are ordinary in dark areas; a power of such a
        // base has no meaning, and the pixel keeps its value.
        if (!(w > 0.f))
            return v;
        // The level v (or e^(v − 1)) times w^(gamma − 1), worked in logarithms so that neither factor
        // overflows on its own.
        const float log_level = (v > 1.f ? v - 1.f : std::log(v)) + (gamma_shadows - 1.f) * std::log(w);
        // Level 0.5 over base 0.25 with power 0.5 has the logarithm −0.693 + 0.693 = 0, hence the
        // new value 1. The two forms meet at that point, and the cap keeps e^(v − 1) within the
        // float range.
        return log_level <= 0.f ? std::exp(log_level) : std::min(1.f + log_level, cap);
    }
    float u;
    // From here on v and w are on the logarithmic scale, so the power becomes a product. A pixel
    // equal to its base at the mean lands on the target, and one at wmax on a. At w = mean the two
    // branches agree when the shadow power is the computed one, since (gamma_shadows − 1)(mean −
    // 1) equals target − mean. A NaN base fails both tests and reaches the last branch.
    if (w <= mean)
        u = (v < 1.f ? 1.f + std::log(v) : v) + (gamma_shadows - 1.f) * (w - 1.f);
    else if (w > mean)
        u = (v < 1.f ? 1.f + std::log(v) : v) + (gamma_highlights - 1.f) * (w - mean) + (target - mean);
    else
        return v;
    // Results below 1 go back from the logarithm to the plain level: u = 0 gives e^−1, about
    // 0.368.
    return u >= 1.f ? std::min(u, cap) : std::exp(u - 1.f);
}

float wand_shl_exposure(float contrast, float bmax)
{
    // Contrast 1000 with bmax 250 gives log2(16) − 1 = 3 stops.
    return std::log(bmax * 64.f / contrast) / k_ln2 - 1.f;
}

void wand_shl_core(image::_internal_image& image, _task_controller& controller, const _channel<float>& base,
    float contrast, float bmax)
{
    const int width = image.get_width();
    const int height = image.get_height();
    if (width < 1 || height < 1)
        return;
    // The loop below reads the base with the image's row and column numbers, so a smaller base
    // would be read out of bounds.
    if (base.width() != width || base.height() != height)
        throw_bad_argument(QEL_FILE, __LINE__, "Wand tone mapping: the base plane does not have the image's size");
    const _plane_stats stats = plane_stats(base);
    // A mean below 1 would make the divisor mean − 1 negative, so the curve is built only from 1
    // upwards.
    if (stats.mean < 1.f) {
        controller.set_progress(1.f);
        return;
    }
    const _wand_shl_curve curve(stats.max, stats.mean, contrast);
    {
        _task_controller_scaled part(controller, 0.f, 0.25f);
        _task_step_counter rows(part, height);
        _channel<float>& plane = image.chnb();
        threads::parallel_for(0, height, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                float* v = plane.row(y);
                const float* w = base.row(y);
                for (int x = 0; x < width; ++x)
                    v[x] = curve(v[x], w[x]);
                rows.next();
            }
        });
    }
    // The exposure reports to a dummy controller, because the ranges around it already join at
    // 0.25.
    apply_exposure(image, dummy_task_controller, wand_shl_exposure(contrast, bmax), nullptr);
    {
        _task_controller_scaled part(controller, 0.25f, 0.5f);
        // This radius is 2.5 % of the shorter side with no upper limit, unlike the stage radius:
        // 4000 × 3000 gives 75 here and 30 there.
        const float radius = std::max(0.025f * static_cast<float>(std::min(width, height)), 20.f);
        local_contrast3(image, part, radius, 1.2f, 0.f, 0.1f, 10.f, nullptr, 3.f);
    }
    {
        _task_controller_scaled part(controller, 0.5f, 0.75f);
        local_contrast3(image, part, 0.4f, 2.5f, 0.f, 0.1f, 10.f, nullptr, 3.f);
    }
    _task_controller_scaled part(controller, 0.75f, 1.f);
    chroma(image, part, 1.05f, nullptr);
}

void wand_shl(image::_internal_image& image, _task_controller& controller, float contrast, float bmax)
{
    run_wand_shl(image, controller, contrast, bmax, 0.3f,
        [](const _channel<float>& b, _task_controller& c, float radius) { return image::average(b, c, radius); });
}

void wand_shl2(image::_internal_image& image, _task_controller& controller, float contrast, float bmax)
{
    // The base takes progress up to 0.7 here, against 0.3 for the separable average.
    run_wand_shl(
        image, controller, contrast, bmax, 0.7f, [](const _channel<float>& b, _task_controller& c, float radius) {
            return image::convolve_2d(b, c, radius, 3.f);
        });
}

void wand_shl3(image::_internal_image& image, _task_controller& controller, float contrast, float bmax,
    float maskthreshold, float gridradius)
{
    run_wand_shl(
        image, controller, contrast, bmax, 0.7f, [=](const _channel<float>& b, _task_controller& c, float radius) {
            return fast_log_average(b, c, radius, 3.f, maskthreshold, gridradius, nullptr);
        });
}

} // namespace qel::transformation
