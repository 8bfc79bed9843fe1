#include "transform/rotate/rotate.h"

#include "color/ccs2ccs.h"
#include "color/ccs_converter.h"
#include "image/internal_image.h"
#include "runtime/buffer.h"
#include "runtime/channel.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "runtime/threads.h"
#include "transform/rotate/rotate_detail.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <vector>

namespace qel::transformation {

namespace {

// Four floats per pixel in DEF rows: slot 0 unused, then D, E, F.
constexpr int k_slots = 4;
constexpr std::ptrdiff_t k_stride = k_slots * sizeof(float);
// 1 − 2⁻²³: shrinks the exact new size just enough that quarter and half turns keep whole pixel counts.
constexpr double k_size_factor = 0.9999998807907104;
// Pixels per pixel of w + h by which a computed size may exceed the whole number it stands for (2⁻²⁰).
constexpr float k_size_slack = 1.f / 1048576.f;
// The largest float below 2¹²⁶: a weight at or above it means the sample sits on the pixel's centre.
constexpr float k_exact_hit = 8.5070587e37f;
// The source in DEF is held in blocks of at most this many bytes, so any image fits the allocator's blocks.
constexpr int k_source_block_bytes = 1 << 26;

} // namespace

namespace rotate_detail {

_imdesc describe_turn(int w, int h, float angle)
{
    _imdesc d {};
    d.cos = std::cos(angle);
    d.sin = std::sin(angle);
    const float fw = static_cast<float>(w);
    const float fh = static_cast<float>(h);
    d.W = static_cast<float>(
        std::max(std::abs(fw * d.cos + fh * d.sin), std::abs(fw * d.cos - fh * d.sin)) * k_size_factor);
    d.H = static_cast<float>(
        std::max(std::abs(fh * d.cos + fw * d.sin), std::abs(fw * d.sin - fh * d.cos)) * k_size_factor);
    d.width = w;
    d.height = h;
    // A size that is not a positive finite number comes only from an angle that is none; tested before the
    // conversion to an integer, which would be undefined for it.
    if (!(d.W > 0.f && d.W <= static_cast<float>(w + h)))
        throw_assertion(QEL_FILE, __LINE__, "Assertion '0 < imdesc.new_width'", "");
    if (!(d.H > 0.f && d.H <= static_cast<float>(w + h)))
        throw_assertion(QEL_FILE, __LINE__, "Assertion '0 < imdesc.new_height'", "");
    // The sizes carry the rounding of cos and sin (sin π is not 0 in single precision), a few ulps of w + h:
    // a size that close above a whole number is that number, so a half or quarter turn keeps its pixel count
    // instead of gaining a black row or column.
    const float slack = static_cast<float>(w + h) * k_size_slack;
    d.new_width = std::max(1, static_cast<int>(std::ceil(d.W - slack)));
    d.new_height = std::max(1, static_cast<int>(std::ceil(d.H - slack)));
    d.tx = (fw - d.W * d.cos + d.H * d.sin) * 0.5f;
    d.ty = (fh - d.W * d.sin - d.H * d.cos) * 0.5f;
    return d;
}

} // namespace rotate_detail

namespace {

using rotate_detail::_imdesc;

// A float count for one allocator block; a count beyond what a block can hold asks for more than any block
// holds, which fails as out of memory.
int float_count(long long count)
{
    return count <= INT_MAX / static_cast<long long>(sizeof(float)) ? static_cast<int>(count) : INT_MAX;
}

// The whole source image in DEF, rows of width × k_slots floats, held in blocks of whole rows.
class _def_source {
public:
    _def_source(int width, int height)
        : rows_(static_cast<std::size_t>(height))
    {
        const long long row_floats = static_cast<long long>(width) * k_slots;
        const long long rows_per_block = std::clamp<long long>(
            k_source_block_bytes / (row_floats * static_cast<long long>(sizeof(float))), 1, height);
        for (int y = 0; y < height; y += static_cast<int>(rows_per_block)) {
            const int rows = static_cast<int>(std::min<long long>(rows_per_block, height - y));
            blocks_.emplace_back(float_count(rows * row_floats));
            for (int k = 0; k < rows; ++k)
                rows_[static_cast<std::size_t>(y + k)] = blocks_.back().data() + k * row_floats;
        }
    }
    float* row(int y) const { return rows_[static_cast<std::size_t>(y)]; }

private:
    std::vector<_buffer<float>> blocks_;
    std::vector<float*> rows_;
};

// Fills the source rows [begin, end) from the planes.
class _qoz2DEF {
public:
    _qoz2DEF(const color::_ccs_converter& converter, _task_step_counter& steps, const image::_internal_image& image,
        const _def_source& source)
        : converter_(&converter)
        , steps_(&steps)
        , image_(&image)
        , source_(&source)
    {
    }
    void operator()(int begin, int end) const
    {
        const int width = image_->chnb().width();
        for (int y = begin; y < end; ++y) {
            steps_->next();
            converter_->convert_planar_to_interleaved(image_->chnb().row(y), image_->chne().row(y),
                image_->chnf().row(y), source_->row(y) + 1, k_stride, width, 1.f, dummy_task_controller);
        }
    }

private:
    const color::_ccs_converter* converter_;
    _task_step_counter* steps_;
    const image::_internal_image* image_;
    const _def_source* source_;
};

// Makes the output rows [begin, end). Every copy has its own row buffer; the rest is shared.
class _rotator {
public:
    _rotator(const _def_source& source, _task_step_counter& steps, image::_internal_image& image, const _imdesc& d,
        const color::_ccs_converter& def_to_qoz)
        : source_(&source)
        , steps_(&steps)
        , image_(&image)
        , d_(&d)
        , def_to_qoz_(&def_to_qoz)
    {
    }
    _rotator(const _rotator& other)
        : source_(other.source_)
        , steps_(other.steps_)
        , image_(other.image_)
        , d_(other.d_)
        , def_to_qoz_(other.def_to_qoz_)
    {
    }
    _rotator& operator=(const _rotator&) = delete;

    void operator()(int begin, int end)
    {
        const _imdesc& d = *d_;
        if (!row_)
            row_ = std::make_unique<_buffer<float>>(float_count(static_cast<long long>(d.new_width) * k_slots));
        for (int a = begin; a < end; ++a) {
            steps_->next();
            float* row = row_->data();
            std::fill_n(row, static_cast<std::size_t>(d.new_width) * k_slots, 0.f);
            const float ya = static_cast<float>(a) + 0.5f;
            for (int j = 0; j < d.new_width; ++j) {
                const float xj = static_cast<float>(j) + 0.5f;
                const float x = d.cos * xj - d.sin * ya + d.tx - 0.5f;
                const float y = d.sin * xj + d.cos * ya + d.ty - 0.5f;
                sample(x, y, row + j * k_slots);
            }
            def_to_qoz_->convert_interleaved_to_planar(row + 1, k_stride, image_->chnb().row(a), image_->chne().row(a),
                image_->chnf().row(a), d.new_width, 1.f, dummy_task_controller);
        }
    }

private:
    // Inverse-squared-distance mean of the up to four source pixels around (x, y), in the order (x0, y0),
    // (x0 + 1, y0), (x0 + 1, y0 + 1), (x0, y0 + 1); a copy of the first one the sample sits on; black (left
    // as it is) when none lies inside the source.
    void sample(float x, float y, float* out) const
    {
        const float fx0 = std::floor(x);
        const float fy0 = std::floor(y);
        // Far outside the source: nothing to read (this also keeps the integer conversion defined).
        if (!(fx0 >= -1.f && fx0 < static_cast<float>(d_->width) && fy0 >= -1.f
                && fy0 < static_cast<float>(d_->height)))
            return;
        const int x0 = static_cast<int>(fx0);
        const int y0 = static_cast<int>(fy0);
        const int cx[4] = { x0, x0 + 1, x0 + 1, x0 };
        const int cy[4] = { y0, y0, y0 + 1, y0 + 1 };
        const float* pixel[4];
        float weight[4];
        int count = 0;
        float total = 0.f;
        for (int k = 0; k < 4; ++k) {
            if (cx[k] < 0 || cx[k] >= d_->width || cy[k] < 0 || cy[k] >= d_->height)
                continue;
            const float dx = x - static_cast<float>(cx[k]);
            const float dy = y - static_cast<float>(cy[k]);
            const float w = 1.f / (dx * dx + dy * dy);
            const float* p = source_->row(cy[k]) + cx[k] * k_slots;
            if (!(w < k_exact_hit)) {
                out[1] = p[1];
                out[2] = p[2];
                out[3] = p[3];
                return;
            }
            pixel[count] = p;
            weight[count] = w;
            total += w;
            ++count;
        }
        for (int k = 0; k < count; ++k) {
            const float share = weight[k] / total;
            out[1] += share * pixel[k][1];
            out[2] += share * pixel[k][2];
            out[3] += share * pixel[k][3];
        }
    }

    const _def_source* source_;
    _task_step_counter* steps_;
    image::_internal_image* image_;
    const _imdesc* d_;
    const color::_ccs_converter* def_to_qoz_;
    std::unique_ptr<_buffer<float>> row_;
};

// A quarter turn of the three planes into new ones of height × width; `clockwise` picks the direction. The
// planes are installed only once all three are done.
void quarter_turn(image::_internal_image& image, _task_controller& controller, bool clockwise)
{
    QEL_ASSERT(image.is_resident());
    const int w = image.get_width();
    const int h = image.get_height();
    _channel<float> turned[3] = { _channel<float>(h, w), _channel<float>(h, w), _channel<float>(h, w) };
    const _channel<float>* planes[3] = { &image.chnb(), &image.chne(), &image.chnf() };
    const float from[3] = { 0.f, 0.33f, 0.66f };
    const float to[3] = { 0.33f, 0.66f, 0.99f };
    // Source rows go in bands, so that the writes into each target row stay close together.
    constexpr int k_band = 16;
    for (int p = 0; p < 3; ++p) {
        _task_controller_scaled part(controller, from[p], to[p]);
        _task_step_counter steps(part, h);
        const float* src = planes[p]->data();
        float* dst = turned[p].data();
        for (int y0 = 0; y0 < h; y0 += k_band) {
            const int y1 = std::min(h, y0 + k_band);
            for (int x = 0; x < w; ++x) {
                // Clockwise: (x, y) goes to column h − 1 − y of row x; counter-clockwise: to column y of row
                // w − 1 − x.
                float* target = clockwise ? dst + static_cast<std::ptrdiff_t>(x) * h + (h - 1)
                                          : dst + static_cast<std::ptrdiff_t>(w - 1 - x) * h;
                for (int y = y0; y < y1; ++y) {
                    const float v = src[static_cast<std::ptrdiff_t>(y) * w + x];
                    if (clockwise)
                        target[-y] = v;
                    else
                        target[y] = v;
                }
            }
            steps.advance(y1 - y0);
        }
    }
    image.take_planes(std::move(turned[0]), std::move(turned[1]), std::move(turned[2]));
    controller.set_progress(1.f);
}

} // namespace

void rotate(image::_internal_image& image, _task_controller& controller, float angle)
{
    QEL_ASSERT(image.is_resident());
    const int w = image.get_width();
    const int h = image.get_height();
    if (w < 1 || h < 1)
        return;
    const _imdesc d = rotate_detail::describe_turn(w, h, angle);

    _def_source source(w, h);
    {
        const color::_ccs_converter qoz_to_def(color::ccs_qoz, color::ccs_DEF);
        _task_controller_scaled first_half(controller, 0.f, 0.5f);
        _task_step_counter steps(first_half, h);
        threads::parallel_for(0, h, _qoz2DEF(qoz_to_def, steps, image, source));
    }

    image.resize(d.new_width, d.new_height);

    const color::_ccs_converter def_to_qoz(color::ccs_DEF, color::ccs_qoz);
    _task_controller_scaled second_half(controller, 0.5f, 1.f);
    _task_step_counter steps(second_half, d.new_height);
    threads::parallel_for(0, d.new_height, _rotator(source, steps, image, d, def_to_qoz));
}

void rotate_cw(image::_internal_image& image, _task_controller& controller)
{
    quarter_turn(image, controller, true);
}

void rotate_ccw(image::_internal_image& image, _task_controller& controller)
{
    quarter_turn(image, controller, false);
}

} // namespace qel::transformation
