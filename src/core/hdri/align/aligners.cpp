/*
 * Rotates and shifts an image in place, and shrinks a box to the part that the moved image still
 * covers. Resampling walks over the output pixels, looks up where each comes from in the source
 * and writes to a fresh block, which replaces the image's samples only once all rows are done. The
 * box is found with the inverse of that same mapping, so the two formulas must change together.
 * The base aligner leaves both pixels and box alone. A wrapper runs either kind while the samples
 * of another raster are swapped out to free memory.
 */
#include "hdri/align/aligners.h"

#include "runtime/buffer.h"
#include "runtime/nvterror.h"
#include "runtime/threads.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qel::hdri {

namespace {

// Rows of the resampling: the output pixel (i, a) takes the inverse-squared-distance mean
// of the four source pixels around its source position.
class _affine_transformer {
public:
    // The cosine and sine are taken once here, and the motion itself is not kept. Source and
    // target must be separate blocks, because a row reads source pixels that belong to other rows.
    _affine_transformer(const _align_images_plane_motion& motion, const float* source, float* target, int width,
        int height, int channels, _task_step_counter& steps)
        : source_(source)
        , target_(target)
        , width_(width)
        , height_(height)
        , channels_(channels)
        , steps_(&steps)
        , c_(std::cos(motion.angle()))
        , s_(std::sin(motion.angle()))
        , shift_x_(motion.shift_x())
        , shift_y_(motion.shift_y())
    {
    }

    void operator()(int from, int to) const
    {
        for (int a = from; a < to; ++a) {
            row(a);
            steps_->next();
        }
    }

private:
    void row(int a) const
    {
        const int w = width_;
        const int h = height_;
        const int channels = channels_;
        // The offset is computed in ptrdiff_t, since rows · width · channels can exceed int for
        // large images.
        float* out = target_ + static_cast<std::ptrdiff_t>(a) * w * channels;
        const float fa = static_cast<float>(a);
        float sums[16];
        const int nc = std::min(channels, 16);
        for (int i = 0; i < w; ++i, out += channels) {
            const float fi = static_cast<float>(i);
            // Maps output to source, so no output pixel is left without a value. With angle 0 and
            // a shift of 2.5, output column 10 reads from 12.5, which means a positive shift moves
            // the content to the left.
            const float sx = fi * c_ + fa * s_ + shift_x_;
            const float sy = -fi * s_ + fa * c_ + shift_y_;
            // Far outside (or not a number): no neighbour can lie inside the source, and
            // the conversion to int below must stay in range.
            if (!(sx > -2.0f && sx < static_cast<float>(w) + 1.0f && sy > -2.0f && sy < static_cast<float>(h) + 1.0f)) {
                std::fill(out, out + channels, k_no_source);
                continue;
            }
            // Floor rather than truncation: -0.5 must give the columns -1 and 0, where a plain
            // cast would give 0 and 1.
            const int j = static_cast<int>(std::floor(sx));
            const int k = static_cast<int>(std::floor(sy));
            const int cols[4] = { j, j, j + 1, j + 1 };
            const int rows[4] = { k, k + 1, k, k + 1 };
            std::fill(sums, sums + nc, 0.0f);
            float weights = 0.0f;
            bool hit = false;
            for (int n = 0; n < 4; ++n) {
                // Neighbours outside the source are left out, not clamped. Dividing by the sum of
                // the weights used keeps the mean right at the border.
                if (cols[n] < 0 || cols[n] >= w || rows[n] < 0 || rows[n] >= h)
                    continue;
                const float ddx = sx - static_cast<float>(cols[n]);
                const float ddy = sy - static_cast<float>(rows[n]);
                const float weight = 1.0f / (ddx * ddx + ddy * ddy);
                const float* in = source_ + (static_cast<std::ptrdiff_t>(rows[n]) * w + cols[n]) * channels;
                // Reached within about 0.032 pixels of a source pixel (squared distance 0.001). It
                // also catches an exact match, whose weight is infinite and would turn the mean
                // into NaN.
                if (weight >= 1000.0f) {
                    std::copy(in, in + channels, out);
                    hit = true;
                    break;
                }
                for (int ch = 0; ch < nc; ++ch)
                    sums[ch] += in[ch] * weight;
                weights += weight;
            }
            if (hit)
                continue;
            // The sum stays 0 when all four neighbours lie outside: a position of -1.5 passes the
            // range test above but has only the columns -2 and -1.
            if (weights > 0.0f) {
                for (int ch = 0; ch < nc; ++ch)
                    out[ch] = sums[ch] / weights;
            } else {
                std::fill(out, out + channels, k_no_source);
            }
        }
    }

    const float* source_;
    float* target_;
    int width_;
    int height_;
    int channels_;
    _task_step_counter* steps_;
    float c_;
    float s_;
    float shift_x_;
    float shift_y_;
};

// Converts a rounded float coordinate of the box to int without overflow.
int to_int(float v)
{
    // The negated comparison sends NaN here too. The limits of ±1e9 leave room for the + 1 that
    // the box adds.
    if (!(v > -1.0e9f))
        return -1000000000;
    if (!(v < 1.0e9f))
        return 1000000000;
    return static_cast<int>(v);
}

} // namespace

// ---- identity aligner ----

_align_images::~_align_images() = default;

void _align_images::apply(_raster&, _task_controller& controller) const
{
    controller.set_progress(1.0f);
}

void _align_images::bounding_box(int&, int&, int&, int&) const { }

std::unique_ptr<_align_images> _align_images::clone() const
{
    return std::make_unique<_align_images>();
}

std::unique_ptr<_align_images> create_identity_alignment()
{
    return std::make_unique<_align_images>();
}

// ---- plane-motion aligner ----

_align_images_plane_motion::_align_images_plane_motion(float shift_x, float shift_y, float angle, int width, int height)
    : shift_x_(shift_x)
    , shift_y_(shift_y)
    , angle_(angle)
    , width_(width)
    , height_(height)
{
}

// The size checks come first, so an image of another size is refused before any sample changes.
void _align_images_plane_motion::apply(_raster& image, _task_controller& controller) const
{
    const int width = image.get_width();
    const int height = image.get_height();
    if (!(width_ == width))
        throw_assertion(QEL_FILE, __LINE__, "Assertion 'm_width == width'", "");
    if (!(height_ == height))
        throw_assertion(QEL_FILE, __LINE__, "Assertion 'm_height == height'", "");
    QEL_ASSERT(image.channels() >= 1);
    QEL_ASSERT(!image.samples().is_swapped_out());

    // No motion at all maps every pixel exactly onto itself (the nearest source pixel is
    // taken as it is), so the samples stay as they are.
    if (angle_ == 0.0f && shift_x_ == 0.0f && shift_y_ == 0.0f) {
        controller.set_progress(1.0f);
        return;
    }

    // The moved samples go to a new block that then replaces the image's own, which
    // serves as the source: no copy of the source is needed.
    _buffer<float> moved(image.samples().count());
    {
        _task_step_counter steps(controller, height);
        threads::parallel_for(
            0, height, _affine_transformer(*this, image.data(), moved.data(), width, height, image.channels(), steps));
    }
    // Old and new samples exist together until this point, so the peak need is two blocks. If the
    // loop throws, for instance on cancellation, the image still has its old samples.
    image.samples() = std::move(moved);
    controller.set_progress(1.0f);
}

void _align_images_plane_motion::bounding_box(int& left, int& top, int& right, int& bottom) const
{
    const float c = std::cos(angle_);
    const float s = std::sin(angle_);
    const auto map_x = [&](float X, float Y) { return c * (X - shift_x_) - s * (Y - shift_y_); };
    const auto map_y = [&](float X, float Y) { return s * (X - shift_x_) + c * (Y - shift_y_); };
    const float x_last = static_cast<float>(width_ - 1);
    const float y_last = static_cast<float>(height_ - 1);

    // Each side takes the inner one of its two mapped corners, so that the box fits inside the
    // tilted image. This expects an angle small enough for the left corners to stay on the left
    // and the top ones on top.
    const float l = std::max(map_x(0.0f, 0.0f), map_x(0.0f, y_last));
    const float t = std::max(map_y(0.0f, 0.0f), map_y(x_last, 0.0f));
    const float r = std::min(map_x(x_last, 0.0f), map_x(x_last, y_last));
    const float b = std::min(map_y(0.0f, y_last), map_y(x_last, y_last));

    // Rounds inwards, with right and bottom exclusive. For width 100, angle 0 and a shift of 2.5
    // the last column maps to 96.5, so right becomes 97. The box only ever shrinks, so several
    // aligners can narrow it in turn; without overlap, right can end up below left.
    left = std::max(left, to_int(std::ceil(l)));
    top = std::max(top, to_int(std::ceil(t)));
    right = std::min(right, to_int(std::floor(r)) + 1);
    bottom = std::min(bottom, to_int(std::floor(b)) + 1);
}

std::unique_ptr<_align_images> _align_images_plane_motion::clone() const
{
    return std::make_unique<_align_images_plane_motion>(*this);
}

void apply_low_memory(const _align_images& aligner, _raster& image, _raster& parked, _task_controller& controller)
{
    _buffer<float>& samples = parked.samples();
    // Remembered so that samples which were already swapped out on entry stay that way on every
    // path.
    const bool was_parked = samples.is_swapped_out();
    if (!was_parked)
        samples.swap_out();
    try {
        aligner.apply(image, controller);
    } catch (...) {
        if (!was_parked) {
            try {
                samples.swap_in();
            } catch (...) {
                // The first failure is the one to report; the base stays in its swap file.
            }
        }
        // Passes on the aligner's own exception, cancellation included, after trying to bring the
        // samples back.
        throw;
    }
    // Outside the try block, so a failed swap-in does reach the caller here, with the image
    // already aligned.
    if (!was_parked)
        samples.swap_in();
}

} // namespace qel::hdri
