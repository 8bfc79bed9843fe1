#include "transform/resize/resize.h"

#include "color/ccs2ccs.h"
#include "color/ccs_converter.h"
#include "image/internal_image.h"
#include "runtime/channel.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "runtime/threads.h"
#include "transform/resize/resize_detail.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

namespace qel::transformation {

namespace resize_detail {

namespace {

constexpr std::ptrdiff_t k_stride = k_slots * sizeof(float);

} // namespace

// A width whose row would not fit one allocator block asks for more than any block holds (std::bad_alloc).
_row_buffer::_row_buffer(int width)
    : buffer_(width <= INT_MAX / k_slots ? width * k_slots : INT_MAX)
{
}

_accessor_base::~_accessor_base() = default;

_accessor_img_id::_accessor_img_id(const image::_internal_image& image, const color::_ccs_converter& qoz_to_def)
    : _accessor_base(image.chnb().width(), image.chnb().height())
    , image_(image)
    , qoz_to_def_(qoz_to_def)
{
}

void _accessor_img_id::get_row(int y, float* row)
{
    const float* b = image_.chnb().row(y);
    qoz_to_def_.convert_planar_to_interleaved(
        b, image_.chne().row(y), image_.chnf().row(y), row + 1, k_stride, width(), 1.f, dummy_task_controller);
    for (int x = 0; x < width(); ++x)
        row[x * k_slots] = b[x] > k_black_b ? 1.f : 0.f;
}

_accessor_img_3x::_accessor_img_3x(_accessor_base& source)
    : _accessor_base(3 * source.width(), source.height())
    , source_(source)
    , in_(source.width())
{
}

void _accessor_img_3x::get_row(int y, float* row)
{
    source_.get_row(y, in_.data());
    const int n = source_.width();
    const float* p = in_.data();
    for (int k = 0; k < n; ++k) {
        // Mirrored ends: the first pixel has pixel 1 on both sides, the last pixel n − 2; a lone pixel itself.
        const int left = k > 0 ? k - 1 : std::min(1, n - 1);
        const int right = k < n - 1 ? k + 1 : std::max(n - 2, 0);
        const float* l = p + left * k_slots;
        const float* c = p + k * k_slots;
        const float* r = p + right * k_slots;
        float* out = row + 3 * k * k_slots;
        for (int s = 0; s < k_slots; ++s)
            split3(l[s], c[s], r[s], out[s], out[s + k_slots], out[s + 2 * k_slots]);
    }
}

_accessor_img_shrink_x::_accessor_img_shrink_x(_accessor_base& source, int width)
    : _accessor_base(width, source.height())
    , source_(source)
    , in_(source.width())
    , ratio_(static_cast<float>(source.width()) / static_cast<float>(width))
    , inverse_ratio_(1.f / ratio_)
{
}

void _accessor_img_shrink_x::get_row(int y, float* row)
{
    source_.get_row(y, in_.data());
    const int n = source_.width();
    const float* p = in_.data();
    // Output pixel i is the integral of the row, read as a step function, over [i·c, (i + 1)·c), divided by c.
    int start = 0;
    float start_used = 0.f;
    for (int i = 0; i < width(); ++i) {
        const float end_position = static_cast<float>(i + 1) * ratio_;
        const int end = std::min(static_cast<int>(std::floor(end_position)), n);
        const float end_part = end_position - static_cast<float>(end);
        float* out = row + i * k_slots;
        for (int s = 0; s < k_slots; ++s) {
            float sum = (1.f - start_used) * p[start * k_slots + s];
            for (int k = start + 1; k < end; ++k)
                sum += p[k * k_slots + s];
            if (end < n)
                sum += end_part * p[end * k_slots + s];
            out[s] = sum * inverse_ratio_;
        }
        start = std::min(end, n - 1);
        start_used = end < n ? end_part : 1.f;
    }
}

_accessor_img_3y::_accessor_img_3y(_accessor_base& source)
    : _accessor_base(source.width(), 3 * source.height())
    , source_(source)
{
    for (int k = 0; k < 3; ++k) {
        window_.push_back(std::make_unique<_row_buffer>(width()));
        out_.push_back(std::make_unique<_row_buffer>(width()));
    }
}

int _accessor_img_3y::mirrored(int row) const
{
    const int h = source_.height();
    if (h == 1)
        return 0;
    if (row < 0)
        return 1;
    if (row >= h)
        return h - 2;
    return row;
}

void _accessor_img_3y::get_row(int y, float* row)
{
    const int centre = y / 3;
    if (centre != centre_) {
        int first_fetch = 0;
        if (centre == centre_ + 1) {
            std::rotate(window_.begin(), window_.begin() + 1, window_.end());
            first_fetch = 2;
        } else if (centre == centre_ + 2) {
            std::rotate(window_.begin(), window_.begin() + 2, window_.end());
            first_fetch = 1;
        }
        // Marked stale first: a failed fetch must not leave a half-made window that looks current.
        centre_ = -100;
        for (int k = first_fetch; k < 3; ++k)
            source_.get_row(mirrored(centre + k - 1), window_[k]->data());
        const float* l = window_[0]->data();
        const float* c = window_[1]->data();
        const float* r = window_[2]->data();
        float* o0 = out_[0]->data();
        float* o1 = out_[1]->data();
        float* o2 = out_[2]->data();
        const int n = width() * k_slots;
        for (int i = 0; i < n; ++i)
            split3(l[i], c[i], r[i], o0[i], o1[i], o2[i]);
        centre_ = centre;
    }
    std::copy_n(out_[y % 3]->data(), static_cast<std::size_t>(width()) * k_slots, row);
}

_accessor_img_shrink_y::_accessor_img_shrink_y(_accessor_base& source, int height)
    : _accessor_base(source.width(), height)
    , source_(source)
    , last_(source.width())
    , ratio_(static_cast<float>(source.height()) / static_cast<float>(height))
    , inverse_ratio_(1.f / ratio_)
{
}

void _accessor_img_shrink_y::get_row(int y, float* row)
{
    const int h = source_.height();
    const int n = width() * k_slots;
    float* last = last_.data();
    const float start_position = static_cast<float>(y) * ratio_;

    float weight;
    if (y == next_y_ && last_row_ >= 0) {
        weight = 1.f - used_;
    } else {
        // Out of order (or the first request): start from the source row where output row y begins.
        next_y_ = -1;
        last_row_ = std::clamp(static_cast<int>(std::floor(start_position)), 0, h - 1);
        source_.get_row(last_row_, last);
        weight = 1.f - (start_position - static_cast<float>(last_row_));
    }
    for (int i = 0; i < n; ++i)
        row[i] = weight * last[i];

    const float end_position = static_cast<float>(y + 1) * ratio_;
    const int end = static_cast<int>(std::floor(end_position));
    // The carried state is only valid once this row is complete.
    next_y_ = -1;
    for (int r = last_row_ + 1; r < std::min(end, h); ++r) {
        source_.get_row(r, last);
        last_row_ = r;
        for (int i = 0; i < n; ++i)
            row[i] += last[i];
    }
    if (end < h) {
        const float part = end_position - static_cast<float>(end);
        source_.get_row(end, last);
        last_row_ = end;
        for (int i = 0; i < n; ++i)
            row[i] += part * last[i];
        used_ = part;
        next_y_ = y + 1;
    }
    for (int i = 0; i < n; ++i)
        row[i] *= inverse_ratio_;
}

std::vector<std::unique_ptr<_accessor_base>> build_chain(
    const image::_internal_image& image, const color::_ccs_converter& qoz_to_def, int new_width, int new_height)
{
    std::vector<std::unique_ptr<_accessor_base>> chain;
    chain.push_back(std::make_unique<_accessor_img_id>(image, qoz_to_def));
    while (chain.back()->width() < new_width)
        chain.push_back(std::make_unique<_accessor_img_3x>(*chain.back()));
    if (chain.back()->width() != new_width)
        chain.push_back(std::make_unique<_accessor_img_shrink_x>(*chain.back(), new_width));
    while (chain.back()->height() < new_height)
        chain.push_back(std::make_unique<_accessor_img_3y>(*chain.back()));
    if (chain.back()->height() != new_height)
        chain.push_back(std::make_unique<_accessor_img_shrink_y>(*chain.back(), new_height));
    return chain;
}

} // namespace resize_detail

namespace {

using namespace resize_detail;

// Row body of the parallel loop: pulls destination rows from its own chain and converts them into the new
// planes. Copies share the images, converters and step counter, and build a chain of their own when first
// used, since a chain's accessors carry state from row to row.
class _resizer {
public:
    _resizer(const image::_internal_image& source, _channel<float>* planes, _task_step_counter& steps,
        const color::_ccs_converter& qoz_to_def, const color::_ccs_converter& def_to_qoz, _black_pixels black)
        : source_(&source)
        , planes_(planes)
        , steps_(&steps)
        , qoz_to_def_(&qoz_to_def)
        , def_to_qoz_(&def_to_qoz)
        , black_(black)
    {
    }
    _resizer(const _resizer& other)
        : source_(other.source_)
        , planes_(other.planes_)
        , steps_(other.steps_)
        , qoz_to_def_(other.qoz_to_def_)
        , def_to_qoz_(other.def_to_qoz_)
        , black_(other.black_)
    {
    }
    _resizer& operator=(const _resizer&) = delete;

    void operator()(int begin, int end)
    {
        const int width = planes_[0].width();
        if (chain_.empty()) {
            chain_ = build_chain(*source_, *qoz_to_def_, width, planes_[0].height());
            row_ = std::make_unique<_row_buffer>(width);
        }
        for (int y = begin; y < end; ++y) {
            steps_->next();
            chain_.back()->get_row(y, row_->data());
            if (black_ == _black_pixels::apart)
                keep_black_apart(row_->data(), width);
            def_to_qoz_->convert_interleaved_to_planar(row_->data() + 1, k_slots * sizeof(float), planes_[0].row(y),
                planes_[1].row(y), planes_[2].row(y), width, 1.f, dummy_task_controller);
        }
    }

private:
    // Slot 0 holds the lit share of each pixel's area: mostly black stays black, the rest shows the light
    // alone (the black samples add nothing but the floor's trace to the sums).
    static void keep_black_apart(float* row, int width)
    {
        // An area that saw light throughout keeps its plain mean (the summed shares may miss 1 by rounding).
        constexpr float k_all_lit = 1.f - 1e-4f;
        for (int x = 0; x < width; ++x) {
            float* p = row + x * k_slots;
            const float lit = p[0];
            for (int s = 1; s < k_slots; ++s)
                p[s] = lit < 0.5f ? 0.f : lit < k_all_lit ? p[s] / lit : p[s];
        }
    }

    const image::_internal_image* source_;
    _channel<float>* planes_; // b, e, f of the destination
    _task_step_counter* steps_;
    const color::_ccs_converter* qoz_to_def_;
    const color::_ccs_converter* def_to_qoz_;
    _black_pixels black_;
    std::vector<std::unique_ptr<_accessor_base>> chain_;
    std::unique_ptr<_row_buffer> row_;
};

// A plane of width × height whose samples are left as they come: every row is written before it is used.
_channel<float> unfilled_plane(int width, int height)
{
    _channel<float> plane(0, 0);
    plane.resize(width, height);
    return plane;
}

} // namespace

void resize(
    image::_internal_image& image, _task_controller& controller, int new_width, int new_height, _black_pixels black)
{
    QEL_ASSERT(new_width >= 1 && new_height >= 1);
    QEL_ASSERT(image.is_resident());

    _channel<float> planes[3] = { unfilled_plane(new_width, new_height), unfilled_plane(new_width, new_height),
        unfilled_plane(new_width, new_height) };
    const color::_ccs_converter qoz_to_def(color::ccs_qoz, color::ccs_DEF);
    const color::_ccs_converter def_to_qoz(color::ccs_DEF, color::ccs_qoz);
    _task_step_counter steps(controller, new_height);
    threads::parallel_for(0, new_height, _resizer(image, planes, steps, qoz_to_def, def_to_qoz, black));
    image.take_planes(std::move(planes[0]), std::move(planes[1]), std::move(planes[2]));
}

} // namespace qel::transformation
