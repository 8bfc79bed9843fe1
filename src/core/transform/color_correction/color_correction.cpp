/*
 * Applies chroma corrections in two passes over the image. The converter turns the list of
 * corrections into a function from a chroma to its new chroma and a stop weight, and a grid
 * samples that function once. The first pass maps planes e and f through the grid and parks each
 * pixel's weight in a temporary shift plane; the second adds those weights to plane b. Converter
 * and grid are both built before the first pixel is written, so an error in either leaves the
 * image as it was.
 */
#include "transform/color_correction/color_correction.h"

#include "image/internal_image.h"
#include "runtime/channel.h"
#include "runtime/intl.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "runtime/threads.h"

#include <algorithm>
#include <cmath>

namespace qel::transformation {

namespace {

constexpr float k_epsilon = 1.1920929e-7f; // 2⁻²³
constexpr float k_at_source = 1e-4f;
constexpr int k_max_kept = 5;

float distance(const grid::_point_2d& a, const grid::_point_2d& b)
{
    const float de = a.e - b.e;
    const float df = a.f - b.f;
    return std::sqrt(de * de + df * df);
}

// Writes new chroma into the image and the brightness weight into the shift plane, rows [begin, end).
class _cc_runner {
public:
    _cc_runner(image::_internal_image& image, _channel<float>& shift, _task_step_counter& steps,
        const grid::_grid<grid::_point_3d>& grid, const _channel<float>* mask)
        : image_(&image)
        , shift_(&shift)
        , steps_(&steps)
        , grid_(&grid)
        , mask_(mask)
    {
    }

    // Rows are independent, so ranges can run in parallel. The step is counted before the row is
    // touched, so a cancellation raised there leaves that row whole.
    void operator()(int begin, int end) const
    {
        const int width = image_->chne().width();
        for (int y = begin; y < end; ++y) {
            steps_->next();
            float* e = image_->chne().row(y);
            float* f = image_->chnf().row(y);
            float* z = shift_->row(y);
            if (!mask_) {
                for (int x = 0; x < width; ++x) {
                    // Both coordinates are looked up before either is overwritten, since the grid
                    // needs the old e and f together.
                    const grid::_point_3d v = grid_->lookup({ e[x], f[x] });
                    e[x] = v.x;
                    f[x] = v.y;
                    z[x] = v.z;
                }
                continue;
            }
            const float* w = mask_->row(y);
            for (int x = 0; x < width; ++x) {
                // The negated test also catches a NaN weight. The explicit zero is needed because
                // the shift plane starts uncleared and the second pass reads every pixel of it.
                if (!(w[x] > 0.f)) {
                    z[x] = 0.f;
                    continue;
                }
                const grid::_point_3d v = grid_->lookup({ e[x], f[x] });
                e[x] = (1.f - w[x]) * e[x] + w[x] * v.x;
                f[x] = (1.f - w[x]) * f[x] + w[x] * v.y;
                z[x] = w[x] * v.z;
            }
        }
    }

private:
    image::_internal_image* image_;
    _channel<float>* shift_;
    _task_step_counter* steps_;
    const grid::_grid<grid::_point_3d>* grid_;
    const _channel<float>* mask_;
};

} // namespace

std::vector<_cc_entry> kept_corrections(std::span<const _cc_entry> entries)
{
    std::vector<_cc_entry> kept;
    // Equality is negated rather than tested with !=, and the brightness test is built the same
    // way, so a NaN in any field keeps the entry.
    for (const _cc_entry& c : entries)
        if (!(c.e == c.en) || !(c.f == c.fn) || !(std::abs(c.b) < k_epsilon))
            kept.push_back(c);
    return kept;
}

_converter_cc::_converter_cc(std::span<const _cc_entry> entries)
{
    QEL_ASSERT(entries.size() <= static_cast<std::size_t>(k_max_kept));
    for (const _cc_entry& c : entries) {
        sources_.push_back({ c.e, c.f });
        targets_.push_back({ c.en, c.fn });
        shifts_.push_back(c.b);
    }
    const grid::_point_2d neutral { 0.f, 0.f };
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        // Half the distance to neutral and to each other source means two radii never add up to
        // more than the gap between their sources, so discs can touch but not overlap. Sources 0.4
        // from neutral and 0.3 apart both get min(0.2, 0.15) = 0.15. A source on neutral or equal
        // to another gets 0 and influences no point.
        float r = 0.5f * distance(sources_[i], neutral);
        for (std::size_t j = 0; j < sources_.size(); ++j)
            if (j != i)
                r = std::min(r, 0.5f * distance(sources_[i], sources_[j]));
        // Written as a negated <= so that a NaN distance is refused too.
        if (!(distance(sources_[i], targets_[i]) <= r)) {
            const intl::_text_domain domain(intl::k_domain_transform);
            throw_runtime_error(QEL_FILE, __LINE__,
                (_mformat<char>(domain.translate("Color tuning error: source-target color #{0} shift is too big"))
                    % static_cast<int>(i))
                    .str());
        }
        radii_.push_back(r);
    }
}

// Starts from the unchanged point and adds the pull of the disc it lies in; with no corrections
// the result is the input chroma with weight 0.
void _converter_cc::convert(const grid::_point_2d* in, grid::_point_3d* out, int count) const
{
    const std::size_t n = sources_.size();
    for (int k = 0; k < count; ++k) {
        const grid::_point_2d p = in[k];
        float a = p.e;
        float b = p.f;
        float w = 0.f;
        for (std::size_t j = 0; j < n; ++j) {
            // Most of the plane lies outside every disc: the squared distance tells so without a root.
            const float de0 = p.e - sources_[j].e;
            const float df0 = p.f - sources_[j].f;
            const float r = radii_[j];
            if (de0 * de0 + df0 * df0 >= r * r)
                continue;
            const float d = std::sqrt(de0 * de0 + df0 * df0);
            // Rounding can let a point on the edge pass the squared test, so the root is compared
            // again.
            if (d >= r)
                continue;
            const float de = targets_[j].e - sources_[j].e;
            const float df = targets_[j].f - sources_[j].f;
            // At the source r / d would divide by zero, so points this close take the full move.
            if (d < k_at_source) {
                a += de;
                b += df;
            } else {
                // (kk − 1) / kk equals 1 − d / r. With r = 0.2 and d = 0.05, kk is 4 and the point
                // takes 0.75 of the move, the same share that the brightness weight gets below.
                const float kk = r / d;
                a += de * (kk - 1.f) / kk;
                b += df * (kk - 1.f) / kk;
            }
            w += (1.f - d / r) * shifts_[j];
        }
        out[k] = { a, b, w };
    }
}

void run_color_correction(image::_internal_image& image, _task_controller& controller, const _converter_cc& converter,
    const _channel<float>* mask)
{
    QEL_ASSERT(image.is_resident());
    const int width = image.get_width();
    const int height = image.get_height();
    if (mask) {
        QEL_ASSERT(mask->width() == width && mask->height() == height);
        QEL_ASSERT(!mask->buffer().is_swapped_out());
    }
    const grid::_grid<grid::_point_3d> grid(grid::k_density_fine, converter);
    // Every pixel's weight is written by the runner, so the plane needs no clearing first.
    _channel<float> shift(0, 0);
    shift.resize(width, height);
    {
        _task_controller_scaled half(controller, 0.f, 0.5f);
        _task_step_counter steps(half, height);
        threads::parallel_for(0, height, _cc_runner(image, shift, steps, grid, mask));
    }
    // Plane b changes only once every row's chroma is done, so a cancellation leaves it as it was. A weight of
    // one stop doubles the linear brightness; pixels without a shift keep b bit for bit.
    const float ln2 = std::log(2.f);
    threads::parallel_for(0, height, [&image, &shift, ln2, width](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            float* b = image.chnb().row(y);
            const float* z = shift.row(y);
            for (int x = 0; x < width; ++x)
                if (z[x] != 0.f)
                    b[x] = b[x] + ln2 * z[x];
        }
    });
}

void color_correction(image::_internal_image& image, _task_controller& controller, std::span<const _cc_entry> entries,
    const _channel<float>* mask)
{
    // The entries go in as given: kept_corrections is not applied here, and more than five fail
    // the converter's assertion.
    const _converter_cc converter(entries);
    run_color_correction(image, controller, converter, mask);
}

} // namespace qel::transformation
