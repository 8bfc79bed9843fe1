/*
 * Applies a sampled chroma mapping to a working image in place. Each entry point checks its input,
 * builds the complete grid and then runs a row body over the image in parallel. The 2D body
 * changes chroma row by row, while the 3D body also scales brightness and therefore works in
 * private linear buffers, one block of rows at a time. The bodies hold plain pointers, so image,
 * mask, grid and step counter must outlive the loop.
 */
#include "transform/grid/grid.h"

#include "color/block_runner.h"
#include "color/brightness.h"
#include "image/internal_image.h"
#include "runtime/channel.h"
#include "runtime/task_controller.h"
#include "transform/mask.h"

#include <algorithm>
#include <cstddef>

namespace qel::transformation::grid {

namespace {

// Pixels per block of the brightness pass: one block of the colour engine, so the conversions run
// directly on the worker that owns the rows.
constexpr int k_block_pixels = color::k_block_length;

// The row bodies index the mask with the image's own rows and columns, so a smaller mask would be
// read past its end.
void check_image_and_mask(const image::_internal_image& image, const _channel<float>* mask)
{
    QEL_ASSERT(image.is_resident());
    if (mask) {
        QEL_ASSERT(mask->width() == image.get_width() && mask->height() == image.get_height());
        QEL_ASSERT(!mask->buffer().is_swapped_out());
    }
}

} // namespace

_2d_runner::_2d_runner(
    image::_internal_image& image, _task_step_counter& steps, const _grid<_point_2d>& grid, const _channel<float>* mask)
    : image_(&image)
    , steps_(&steps)
    , grid_(&grid)
    , mask_(mask)
{
}

void _2d_runner::operator()(int begin, int end) const
{
    const int width = image_->chne().width();
    for (int y = begin; y < end; ++y) {
        steps_->next();
        float* e = image_->chne().row(y);
        float* f = image_->chnf().row(y);
        if (!mask_) {
            for (int x = 0; x < width; ++x) {
                // The lookup takes both old coordinates before either is overwritten, because the
                // result for f depends on e as well.
                const _point_2d v = grid_->lookup({ e[x], f[x] });
                e[x] = v.e;
                f[x] = v.f;
            }
            continue;
        }
        const float* w = mask_->row(y);
        for (int x = 0; x < width; ++x) {
            // Written as a negation so that a NaN weight also leaves the pixel alone.
            if (!(w[x] > 0.f))
                continue;
            const _point_2d v = grid_->lookup({ e[x], f[x] });
            e[x] = (1.f - w[x]) * e[x] + w[x] * v.e;
            f[x] = (1.f - w[x]) * f[x] + w[x] * v.f;
        }
    }
}

_3d_runner::_3d_runner(
    image::_internal_image& image, _task_step_counter& steps, const _grid<_point_3d>& grid, const _channel<float>* mask)
    : image_(&image)
    , steps_(&steps)
    , grid_(&grid)
    , mask_(mask)
{
}

void _3d_runner::operator()(int begin, int end) const
{
    // The lower limit of 1 avoids a division by zero for an image without columns. A row longer
    // than a block still gives one row per block; if a block held 4096 pixels, a width of 1000
    // would give 4 rows.
    const int width = std::max(image_->chnb().width(), 1);
    const int rows_per_block = std::max(k_block_pixels / width, 1);
    for (int y = begin; y < end; y += rows_per_block)
        run_block(y, std::min(end, y + rows_per_block));
}

void _3d_runner::run_block(int begin, int end) const
{
    const int width = image_->chnb().width();
    const int n = (end - begin) * width;
    // The step counter can throw partway through a block, so results collect in these copies and
    // the image rows stay untouched until the end.
    _buffer<float> B(n);
    _buffer<float> E(n);
    _buffer<float> F(n);
    // Each plane is addressed as one continuous run of samples, with row begin starting at begin ×
    // width.
    const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(begin) * width;
    color::_b2B(1.f).convert(image_->chnb().data() + first, B.data(), n);
    std::copy_n(image_->chne().data() + first, n, E.data());
    std::copy_n(image_->chnf().data() + first, n, F.data());

    for (int y = begin; y < end; ++y) {
        steps_->next();
        // Buffer offsets count from the block's first row, while the mask is addressed by image
        // row: with begin = 8 and a width of 100, row 10 starts at offset 200.
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y - begin) * width;
        float* b = B.data() + row;
        float* e = E.data() + row;
        float* f = F.data() + row;
        if (!mask_) {
            for (int x = 0; x < width; ++x) {
                const _point_3d v = grid_->lookup({ e[x], f[x] });
                b[x] = v.x * b[x];
                e[x] = v.y;
                f[x] = v.z;
            }
            continue;
        }
        const float* w = mask_->row(y);
        for (int x = 0; x < width; ++x) {
            if (!(w[x] > 0.f))
                continue;
            const _point_3d v = grid_->lookup({ e[x], f[x] });
            // The weight fades the factor towards 1 rather than the brightness towards a value: x
            // = 1.4 at weight 0.5 scales by 1.2.
            b[x] = ((v.x - 1.f) * w[x] + 1.f) * b[x];
            e[x] = (1.f - w[x]) * e[x] + w[x] * v.y;
            f[x] = (1.f - w[x]) * f[x] + w[x] * v.z;
        }
    }

    color::_B2b(1.f).convert(B.data(), B.data(), n);
    float* b_out = image_->chnb().data() + first;
    float* e_out = image_->chne().data() + first;
    float* f_out = image_->chnf().data() + first;
    if (!mask_) {
        std::copy_n(B.data(), n, b_out);
        std::copy_n(E.data(), n, e_out);
        std::copy_n(F.data(), n, f_out);
        return;
    }
    // Pixels of weight 0 keep their own samples: the brightness would not come back bit for bit from its
    // round trip through linear values.
    const float* w = mask_->data() + first;
    // This must stay the same test as in the blending loop, so that exactly the pixels computed
    // there are written back.
    for (int k = 0; k < n; ++k) {
        if (w[k] > 0.f) {
            b_out[k] = B.data()[k];
            e_out[k] = E.data()[k];
            f_out[k] = F.data()[k];
        }
    }
}

void apply_2d_grid(image::_internal_image& image, _task_controller& controller,
    const _converter_itf<_point_2d>& converter, const _channel<float>* mask, int density)
{
    check_image_and_mask(image, mask);
    const int height = image.get_height();
    // The total matches the single step each row body takes per row.
    _task_step_counter steps(controller, height);
    // The grid is filled before any row is mapped, so a converter that throws leaves the image as
    // it was. At density 768 this means 1539² = 2,368,521 evaluations, even for a tiny image.
    const _grid<_point_2d> grid(density, converter);
    threads::parallel_for(0, height, _2d_runner(image, steps, grid, mask));
}

void apply_3d_grid(image::_internal_image& image, _task_controller& controller,
    const _converter_itf<_point_3d>& converter, const _channel<float>* mask, int density)
{
    check_image_and_mask(image, mask);
    const int height = image.get_height();
    _task_step_counter steps(controller, height);
    // Here x is a brightness factor, so a converter meant to keep brightness has to return 1 for
    // it, not 0.
    const _grid<_point_3d> grid(density, converter);
    threads::parallel_for(0, height, _3d_runner(image, steps, grid, mask));
}

} // namespace qel::transformation::grid
