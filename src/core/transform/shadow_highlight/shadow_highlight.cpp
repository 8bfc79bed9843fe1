/*
 * Bends the shadows and highlights of plane b in place around a smoothed copy of that plane. Each
 * public form passes run_form two closures: one makes the base plane with one of three averages,
 * the other hands it to a core. Each core turns its gains and pivots into a small curve, and
 * run_core applies that curve to the pixels row by row. The base has to be finished before the
 * first pixel is written, because it is computed from the same plane that the pixel pass
 * overwrites.
 */
#include "transform/shadow_highlight/shadow_highlight.h"

#include "compute/average.h"
#include "compute/convolve_2d.h"
#include "compute/fast_average.h"
#include "image/internal_image.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "runtime/threads.h"
#include "transform/local_contrast/local_contrast.h"
#include "transform/mask.h"

#include <cmath>

namespace qel::transformation {

namespace {

bool neutral(float gain)
{
    return std::fabs(gain - 1.f) <= 0.001f;
}

/// Walks the rows in parallel; curve(w, t) answers whether the pixel over base w changes and, if so, sets t,
/// the bent base. v' = t + d (v − w), blended by the mask.
template <class Curve>
void run_core(image::_internal_image& image, _task_controller& controller, const _channel<float>& base, float lcntr_adj,
    const _channel<float>* mask, const Curve& curve)
{
    // Both size checks come before the first write, since the loop below indexes base and mask
    // rows with the image's own coordinates.
    check_mask(mask, image);
    if (base.width() != image.get_width() || base.height() != image.get_height())
        throw_bad_argument(QEL_FILE, __LINE__, "Shadow/highlight: the base plane does not have the image's size");
    const int width = image.get_width();
    const int height = image.get_height();
    // One step per row, matched by the single rows.next() at the end of each row; skipped pixels
    // do not affect the count.
    _task_step_counter rows(controller, height);
    _channel<float>& plane = image.chnb();
    // Rows can run in any order: a pixel reads only its own position in v, w and m, and each row
    // is written by the one range that holds it.
    threads::parallel_for(0, height, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* v = plane.row(y);
            const float* w = base.row(y);
            const float* m = mask == nullptr ? nullptr : mask->row(y);
            for (int x = 0; x < width; ++x) {
                float t;
                // Skipping the write, rather than writing t = w, keeps the pixel's exact bits and
                // leaves its detail unscaled.
                if (!curve(w[x], t))
                    continue;
                // With v = 2, w = 1.5, t = 1 and lcntr_adj = 2, the detail 0.5 doubles to 1 and n
                // is 2.
                const float n = t + lcntr_adj * (v[x] - w[x]);
                if (m == nullptr)
                    v[x] = n;
                else if (m[x] > 0.f)
                    v[x] = m[x] * n + (1.f - m[x]) * v[x];
            }
            rows.next();
        }
    });
}

/// Makes the base on the first half of the progress and runs the core on the second.
template <class MakeBase, class Core>
void run_form(image::_internal_image& image, _task_controller& controller, const _channel<float>* mask,
    const MakeBase& make_base, const Core& core)
{
    // Checked here as well as in the core, so that a wrong mask is refused before the costly
    // average starts.
    check_mask(mask, image);
    // Calling the lambda on the spot lets base be const and ends the first scaled controller
    // before the second one is made.
    const _channel<float> base = [&] {
        _task_controller_scaled part(controller, 0.f, 0.5f);
        return make_base(part);
    }();
    _task_controller_scaled part(controller, 0.5f, 1.f);
    core(part, base);
}

_channel<float> separable_base(
    const image::_internal_image& image, _task_controller& c, float radius, const _channel<float>* mask)
{
    return mask == nullptr ? image::average(image.chnb(), c, radius)
                           : image::average_masked(image.chnb(), c, radius, *mask);
}

// Here sigma goes to the averaging along with the radius; the mask again selects the variant.
_channel<float> edge_aware_base(
    const image::_internal_image& image, _task_controller& c, float radius, float sigma, const _channel<float>* mask)
{
    return mask == nullptr ? image::convolve_2d(image.chnb(), c, radius, sigma)
                           : image::convolve_2d_masked(image.chnb(), c, radius, sigma, *mask);
}

// No branch on the mask here: the callee takes the pointer itself, null included.
_channel<float> fast_base(const image::_internal_image& image, _task_controller& c, float radius, float sigma,
    float maskthreshold, float gridradius, const _channel<float>* mask)
{
    return fast_log_average(image.chnb(), c, radius, sigma, maskthreshold, gridradius, mask);
}

} // namespace

void shadow_highlight_core(image::_internal_image& image, _task_controller& controller, const _channel<float>& base,
    float shadow, float highlight, float binvariant, float lcntr_adj, const _channel<float>* mask)
{
    const bool keep_shadows = neutral(shadow);
    const bool keep_highlights = neutral(highlight);
    if (keep_shadows && keep_highlights) {
        // The pixel pass is skipped, so the mask check it would have made is done here and
        // progress is completed by hand.
        check_mask(mask, image);
        controller.set_progress(1.f);
        return;
    }
    const float p = binvariant;
    run_core(image, controller, base, lcntr_adj, mask, [=](float w, float& t) {
        // A base equal to p takes the highlight side, and so does a NaN base, as the comparison is
        // false. Both lines give t = p at the pivot, so the bent base has no jump there.
        if (w < p) {
            if (keep_shadows)
                return false;
            // With p = -2 and shadow = 0.5, a base of -6 lies 4 below the pivot and moves to -4; a
            // gain below 1 pulls it towards p, one above 1 pushes it away.
            t = p + shadow * (w - p);
        } else {
            if (keep_highlights)
                return false;
            t = p + highlight * (w - p);
        }
        return true;
    });
}

void shadow_highlight2_core(image::_internal_image& image, _task_controller& controller, const _channel<float>& base,
    float shadow, float highlight, float shadow_threshold, float highlight_threshold, float lcntr_adj,
    const _channel<float>* mask)
{
    const bool keep_shadows = neutral(shadow);
    const bool keep_highlights = neutral(highlight);
    if (keep_shadows && keep_highlights) {
        check_mask(mask, image);
        controller.set_progress(1.f);
        return;
    }
    const float s = shadow_threshold;
    const float h = highlight_threshold;
    run_core(image, controller, base, lcntr_adj, mask, [=](float w, float& t) {
        // The two tests are disjoint only while s <= h, which the caller has to ensure. Each line
        // meets t = w at its own threshold, so the bent base is continuous across both.
        if (w < s) {
            if (keep_shadows)
                return false;
            t = s + shadow * (w - s);
        } else if (w > h) {
            if (keep_highlights)
                return false;
            t = h + highlight * (w - h);
        } else {
            // Returning true with t = w still rewrites the pixel: w = 1, v = 1.5 and lcntr_adj = 2
            // give 2. The neutral flags play no part in this band.
            t = w;
        }
        return true;
    });
}

void shadow_highlight(image::_internal_image& image, _task_controller& controller, float radius, float shadow,
    float highlight, float binvariant, float lcntr_adj, const _channel<float>* mask)
{
    // The closures capture by reference, which holds because run_form calls both before it
    // returns.
    run_form(
        image, controller, mask, [&](_task_controller& c) { return separable_base(image, c, radius, mask); },
        [&](_task_controller& c, const _channel<float>& base) {
            shadow_highlight_core(image, c, base, shadow, highlight, binvariant, lcntr_adj, mask);
        });
}

void shadow_highlight2(image::_internal_image& image, _task_controller& controller, float radius, float shadow,
    float highlight, float binvariant, float lcntr_adj, const _channel<float>* mask, float sigma)
{
    run_form(
        image, controller, mask, [&](_task_controller& c) { return edge_aware_base(image, c, radius, sigma, mask); },
        [&](_task_controller& c, const _channel<float>& base) {
            shadow_highlight_core(image, c, base, shadow, highlight, binvariant, lcntr_adj, mask);
        });
}

void shadow_highlight3(image::_internal_image& image, _task_controller& controller, float radius, float shadow,
    float highlight, float binvariant, float lcntr_adj, float maskthreshold, float gridradius,
    const _channel<float>* mask, float sigma)
{
    // The values sigma, maskthreshold and gridradius shape only the base; the core is the same as
    // in the other two forms.
    run_form(
        image, controller, mask,
        [&](_task_controller& c) { return fast_base(image, c, radius, sigma, maskthreshold, gridradius, mask); },
        [&](_task_controller& c, const _channel<float>& base) {
            shadow_highlight_core(image, c, base, shadow, highlight, binvariant, lcntr_adj, mask);
        });
}

void shadow_highlight21(image::_internal_image& image, _task_controller& controller, float radius, float shadow,
    float highlight, float shadow_threshold, float highlight_threshold, float lcntr_adj, const _channel<float>* mask)
{
    // The base is made just as in shadow_highlight; only the curve applied to it differs.
    run_form(
        image, controller, mask, [&](_task_controller& c) { return separable_base(image, c, radius, mask); },
        [&](_task_controller& c, const _channel<float>& base) {
            shadow_highlight2_core(
                image, c, base, shadow, highlight, shadow_threshold, highlight_threshold, lcntr_adj, mask);
        });
}

void shadow_highlight22(image::_internal_image& image, _task_controller& controller, float radius, float shadow,
    float highlight, float shadow_threshold, float highlight_threshold, float lcntr_adj, const _channel<float>* mask,
    float sigma)
{
    run_form(
        image, controller, mask, [&](_task_controller& c) { return edge_aware_base(image, c, radius, sigma, mask); },
        [&](_task_controller& c, const _channel<float>& base) {
            shadow_highlight2_core(
                image, c, base, shadow, highlight, shadow_threshold, highlight_threshold, lcntr_adj, mask);
        });
}

void shadow_highlight23(image::_internal_image& image, _task_controller& controller, float radius, float shadow,
    float highlight, float shadow_threshold, float highlight_threshold, float lcntr_adj, float maskthreshold,
    float gridradius, const _channel<float>* mask, float sigma)
{
    run_form(
        image, controller, mask,
        [&](_task_controller& c) { return fast_base(image, c, radius, sigma, maskthreshold, gridradius, mask); },
        [&](_task_controller& c, const _channel<float>& base) {
            shadow_highlight2_core(
                image, c, base, shadow, highlight, shadow_threshold, highlight_threshold, lcntr_adj, mask);
        });
}

} // namespace qel::transformation
